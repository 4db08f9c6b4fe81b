#!/usr/bin/env bash
# What one pull of the LAN synchronisation costs per peer: the whole table
# against the last hours in steady state, for a peer with ten years of ten
# users (tallbex-bench-gendb --years 10 --users 10 --peers 0, 876,000 rows):
#
#   sudo bench/run-sync-bench.sh [PULLS]
#
# Two network namespaces joined by a veth pair, the serving side's at
# 198.18.7.2 and the pulling side's at 198.18.7.1; tallbex-bench-sync puts a
# TLanSync in each (the serving one reading the generated file through its
# own connection, as the resident does; the pulling one storing into a new
# file with the other as its only listed computer). It makes $WHOLE pulls of
# the whole table (default 3), then PULLS pulls of the last hours (default
# 20), each after a minute's change at the serving side (the newest hour's
# rows grow; every other time the next hour begins). Per pull, from its
# TSyncPullReport: the bytes on the wire (the answer, framing included), the
# rows written, and the time the store's database lock was held, which is
# what the sampling loop would wait for; and the wall time from the request
# to the report. The medians are printed side by side with the ratio whole /
# last hours. The goal for the last hours: under 100 rows and under 10 ms of
# lock per peer and pull.
#
# Needs root and iproute2. The last figures are kept in bench/figures/sync.txt;
# the run prints the change against them and writes its own.
# $TALLBEX_BIN_DIR names the folder of tallbex-bench-gendb and
# tallbex-bench-sync (build/bin).
set -euo pipefail
pulls=${1:-20}
whole=${WHOLE:-3}
for n in "$pulls" "$whole"; do
  case $n in '' | *[!0-9]*) echo "PULLS and WHOLE must be whole numbers" >&2; exit 2 ;; esac
done
[ "$pulls" -ge 1 ] && [ "$whole" -ge 1 ] || { echo "PULLS and WHOLE must be at least 1" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TALLBEX_BIN_DIR:-$root/build/bin}
figures=$root/bench/figures/sync.txt
for program in tallbex-bench-gendb tallbex-bench-sync; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: build it first" >&2; exit 2; }
done
PATH=$PATH:/usr/sbin:/sbin
command -v ip >/dev/null || { echo "ip is missing (iproute2)" >&2; exit 2; }

tag=$$
S=tbxsyncbench-$tag-s
C=tbxsyncbench-$tag-c
server_addr=198.18.7.2
client_addr=198.18.7.1
work=$(mktemp -d)
bench_pid=
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ -z "$bench_pid" ] || kill "$bench_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns delete "$S" 2>/dev/null || true
  ip netns delete "$C" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for ns in "$S" "$C"; do
  ip netns add "$ns"
  ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$ns" link set lo up
done
ip -n "$C" link add c0 type veth peer name s0 netns "$S"
ip -n "$C" addr add "$client_addr/24" dev c0
ip -n "$S" addr add "$server_addr/24" dev s0
ip -n "$C" link set c0 up
ip -n "$S" link set s0 up

echo "writing ten years of ten users..."
"$bin/tallbex-bench-gendb" --out "$work/peer.db" --years 10 --users 10 --peers 0 >/dev/null
"$bin/tallbex-bench-sync" --db "$work/peer.db" --work "$work" --server-ns "$S" --client-ns "$C" \
  --peer "$server_addr" --whole "$whole" --pulls "$pulls" >"$work/figures.txt" &
bench_pid=$!
wait "$bench_pid"
bench_pid=

declare -A figure
while read -r key value; do figure[$key]=$value; done <"$work/figures.txt"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4g\n", (b > 0 ? a / b : 0) }'; }
for what in bytes rows lock_us pull_ms; do
  figure[ratio_$what]=$(ratio "${figure[whole_$what]}" "${figure[recent_$what]}")
done

# shellcheck source=figures-lib.sh
source "$root/bench/figures-lib.sh"
echo "one pull of a peer with ten years of ten users; medians of $whole whole and $pulls recent pulls"
printf '%-22s %-34s %-34s %s\n' "" "whole table" "last hours" "ratio whole/last hours"
for what in bytes rows lock_us pull_ms; do
  printf '%-22s %-34s %-34s %s\n' "$what" "$(change "whole_$what")" "$(change "recent_$what")" \
    "$(change "ratio_$what")"
done
echo "largest lock of the recent pulls: $(change recent_lock_max_us) us"
goal=met
awk -v r="${figure[recent_rows]}" -v l="${figure[recent_lock_max_us]}" 'BEGIN { exit !(r < 100 && l < 10000) }' ||
  goal=missed
echo "goal for the last hours (under 100 rows and 10 ms of lock per pull): $goal"

[ "$(last pulls)" = "" ] || [ "$(last pulls)" = "$pulls" ] ||
  echo "(the last run made $(last pulls) recent pulls)"
mkdir -p "$(dirname "$figures")"
{
  echo "# bench/run-sync-bench.sh, last run: medians per pull of a ten-year, ten-user peer; bytes on the wire, rows written, lock us, wall ms"
  echo "whole $whole"
  echo "pulls $pulls"
  for key in whole_bytes whole_rows whole_lock_us whole_pull_ms recent_bytes recent_rows \
    recent_lock_us recent_pull_ms recent_lock_max_us ratio_bytes ratio_rows ratio_lock_us \
    ratio_pull_ms; do
    echo "$key ${figure[$key]}"
  done
} >"$figures"
echo "figures written to ${figures#"$root"/}"
