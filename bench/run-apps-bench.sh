#!/usr/bin/env bash
# What per-application accounting costs the traffic it counts: iperf3's TCP
# throughput between two network namespaces with the helper's eBPF programs
# attached to the cgroup of both iperf3 ends, against the same without them,
# in the same run, rounds alternating; and the programs' own run time per
# packet from the kernel's BPF statistics (bpftool prog show).
#
#   sudo bench/run-apps-bench.sh [SECONDS] [ROUNDS]
#
# Each round runs iperf3 for SECONDS (default 8) without and then with the
# programs, once with the link's offloads on (large segments, as a desktop's
# link mostly carries) and once with them off (every packet a frame, the
# programs' worst case); the figure is the median of ROUNDS rounds (default
# 3); OFFLOADS="off" (or "on") runs only that half, for a quick look, and
# leaves the kept figures alone. Both ends are counted, so every packet passes the programs twice: an
# upper bound for a computer that is one end. Needs root, iproute2, ethtool,
# iperf3, bpftool and python3.
#
# The last figures are kept in bench/figures/apps.txt; the run prints the
# change against them and writes its own. $TALLBEX_BIN_DIR names the folder
# of tallbex-helper (build/bin).
set -euo pipefail
seconds=${1:-8}
rounds=${2:-3}
for n in "$seconds" "$rounds"; do
  case $n in '' | *[!0-9]*) echo "SECONDS and ROUNDS must be whole numbers" >&2; exit 2 ;; esac
done
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, eBPF)" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TALLBEX_BIN_DIR:-$root/build/bin}
figures=$root/bench/figures/apps.txt
[ -x "$bin/tallbex-helper" ] || { echo "no $bin/tallbex-helper: build it first" >&2; exit 2; }
for tool in iperf3 bpftool ethtool python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "$tool is missing (scripts/install-deps bench)" >&2; exit 2; }
done
PATH=$PATH:/usr/sbin:/sbin
cgroot=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
[ -n "$cgroot" ] || { echo "no cgroup2 hierarchy is mounted" >&2; exit 2; }

tag=$$
H=tbxapps-$tag-h
W=tbxapps-$tag-w
cg=$cgroot/tallbex-bench-$tag
work=$(mktemp -d)
stats_before=$(sysctl -n kernel.bpf_stats_enabled)
pids=()
helper=
cleanup() {
  for p in "${pids[@]}" $helper; do kill "$p" 2>/dev/null || true; done
  # Whatever still runs in the bench's cgroup (the iperf3 server) goes too,
  # or the cgroup could not be removed.
  [ -f "$cg/cgroup.procs" ] && while read -r p; do kill "$p" 2>/dev/null || true; done <"$cg/cgroup.procs"
  wait 2>/dev/null || true
  for _ in $(seq 50); do [ -s "$cg/cgroup.procs" ] || break; sleep 0.1; done
  sysctl -q -w kernel.bpf_stats_enabled="$stats_before" || true
  ip netns delete "$H" 2>/dev/null || true
  ip netns delete "$W" 2>/dev/null || true
  rmdir "$cg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$H"
ip netns add "$W"
for ns in "$H" "$W"; do
  ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$ns" link set lo up
done
ip -n "$H" link add h0 type veth peer name w0 netns "$W"
ip -n "$H" addr add 198.51.100.1/24 dev h0
ip -n "$W" addr add 198.51.100.2/24 dev w0
ip -n "$H" link set h0 up
ip -n "$W" link set w0 up
mkdir "$cg"

# Runs a command in the namespace, inside the bench's cgroup.
in_cg() { local ns=$1; shift; sh -c 'echo $$ > "$0/cgroup.procs" && exec "$@"' "$cg" ip netns exec "$ns" "$@"; }

in_cg "$W" iperf3 -s -B 198.51.100.2 -p 5201 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do ip netns exec "$W" ss -Hltn 'sport = :5201' | grep -q . && break; sleep 0.1; done

# Bits per second of one iperf3 run.
throughput() {
  in_cg "$H" iperf3 -c 198.51.100.2 -p 5201 -t "$seconds" -J >"$work/run.json"
  python3 -c 'import json,sys; print(int(json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"]))' "$work/run.json"
}
start_helper() {
  "$bin/tallbex-helper" --socket "$work/helper.sock" --cgroup "$cg" 2>"$work/helper.log" &
  helper=$!
  for _ in $(seq 100); do grep -q "serving" "$work/helper.log" && break; sleep 0.1; done
  grep -q "counting per application with eBPF" "$work/helper.log" ||
    { cat "$work/helper.log" >&2; exit 1; }
}
stop_helper() { kill "$helper"; wait "$helper" 2>/dev/null || true; helper=; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

runtime_total=0
runs_total=0
offloads=${OFFLOADS:-on off}
for offload in $offloads; do
  ip netns exec "$H" ethtool -K h0 tso $offload gso $offload gro $offload >/dev/null
  ip netns exec "$W" ethtool -K w0 tso $offload gso $offload gro $offload >/dev/null
  : >"$work/without.$offload"
  : >"$work/with.$offload"
  for _ in $(seq "$rounds"); do
    throughput >>"$work/without.$offload"
    start_helper
    throughput >>"$work/with.$offload"
    stop_helper
  done
done
# The programs' run time per packet in a run of its own: the kernel's
# statistics cost every run two clock readings, which the throughput runs
# are spared. Offloads off: every packet a frame.
start_helper
sysctl -q -w kernel.bpf_stats_enabled=1
throughput >/dev/null
read -r runtime_total runs_total < <(bpftool prog show -j | python3 -c '
import json, sys
t = n = 0
for p in json.load(sys.stdin):
    if p.get("name") in ("tbx_ingress", "tbx_egress"):
        t += p.get("run_time_ns", 0); n += p.get("run_cnt", 0)
print(t, n)')
sysctl -q -w kernel.bpf_stats_enabled="$stats_before"
stop_helper

declare -A figure
for offload in $offloads; do
  without=$(median <"$work/without.$offload")
  with=$(median <"$work/with.$offload")
  figure[without_$offload]=$(awk -v b="$without" 'BEGIN { printf "%.0f", b / 1e6 }')
  figure[with_$offload]=$(awk -v b="$with" 'BEGIN { printf "%.0f", b / 1e6 }')
  figure[ratio_$offload]=$(awk -v a="$without" -v b="$with" 'BEGIN { printf "%.4f", b / a }')
done
figure[ns_per_packet]=$(awk -v t="$runtime_total" -v n="$runs_total" 'BEGIN { printf "%.1f", (n > 0 ? t / n : 0) }')

last() { [ -f "$figures" ] && awk -v key="$1" '$1 == key { print $2 }' "$figures" || true; }
change() { # key, figure
  local before; before=$(last "$1")
  if [ -n "$before" ]; then awk -v a="$before" -v b="$2" 'BEGIN { printf " (last %s, change %+.1f%%)", a, (a > 0 ? 100 * (b - a) / a : 0) }'; fi
}
for offload in $offloads; do
  echo "offloads $offload: without ${figure[without_$offload]} Mbit/s$(change without_$offload "${figure[without_$offload]}"), with ${figure[with_$offload]} Mbit/s$(change with_$offload "${figure[with_$offload]}")"
  echo "  ratio with/without: ${figure[ratio_$offload]}$(change ratio_$offload "${figure[ratio_$offload]}")"
done
echo "eBPF run time: ${figure[ns_per_packet]} ns per packet and program run$(change ns_per_packet "${figure[ns_per_packet]}")"
[ "$offloads" = "on off" ] || exit 0
mkdir -p "$(dirname "$figures")"
{
  echo "# bench/run-apps-bench.sh, last run: iperf3 Mbit/s without and with the eBPF programs on both ends (median of $rounds rounds of $seconds s), and their run time"
  for key in without_on with_on ratio_on without_off with_off ratio_off ns_per_packet; do
    echo "$key ${figure[$key]}"
  done
} >"$figures"
echo "figures written to ${figures#"$root"/}"
