#!/usr/bin/env bash
# CPU of tallbex-helper while it captures a steady 100 Mbit/s, beside tcpdump
# capturing the same interface with the same snap length and kernel filter,
# in the same run:
#
#   tallbex-helper, capture on h0 with the per-connection tables kept
#   tcpdump -i h0 -s 54 -w /dev/null 'ip or ip6'
#
#   sudo bench/run-helper-cpu.sh [SECONDS]
#
# Two network namespaces joined by a veth pair (offloads off, so the frames
# are the wire's); a token bucket holds the sender at 100 Mbit/s; nc sends
# zeros for SECONDS (default 20). The figure is each process's user and
# time on a CPU over the measured seconds (from /proc/PID/task/*/schedstat), as a share of
# one core, and the ratio helper / tcpdump. Needs root, iproute2, tc, nc,
# tcpdump and python3 (which asks the helper to capture).
#
# The last figures are kept in bench/figures/helper-cpu.txt; the run prints
# the change against them and writes its own. $TALLBEX_BIN_DIR names the
# folder of tallbex-helper (build/bin).
set -euo pipefail
seconds=${1:-20}
case $seconds in '' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, capture)" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TALLBEX_BIN_DIR:-$root/build/bin}
figures=$root/bench/figures/helper-cpu.txt
[ -x "$bin/tallbex-helper" ] || { echo "no $bin/tallbex-helper: build it first" >&2; exit 2; }

tag=$$
H=tbxcpu-$tag-h
W=tbxcpu-$tag-w
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns delete "$H" 2>/dev/null || true
  ip netns delete "$W" 2>/dev/null || true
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
ip -n "$H" addr add 10.77.0.1/24 dev h0
ip -n "$W" addr add 10.77.0.2/24 dev w0
ip netns exec "$H" ethtool -K h0 tso off gso off gro off >/dev/null
ip netns exec "$W" ethtool -K w0 tso off gso off gro off >/dev/null
tc -n "$H" qdisc replace dev h0 root tbf rate 100mbit burst 64kb latency 50ms
ip -n "$H" link set h0 up
ip -n "$W" link set w0 up

socket=$work/helper.sock
ip netns exec "$H" "$bin/tallbex-helper" --socket "$socket" 2>"$work/helper.log" &
helper=$!
pids+=("$helper")
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { cat "$work/helper.log" >&2; exit 1; }
# SetCapture h0 with the per-connection tables, in the helper's own framing.
python3 - "$socket" <<'PY'
import socket, struct, sys
name = b"h0"
payload = struct.pack(">H", len(name)) + name + b"\x01"
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(struct.pack(">HHI", 1, 4, len(payload)) + payload)
header = s.recv(8, socket.MSG_WAITALL)
kind = struct.unpack(">HHI", header)[1]
if kind != 0x8004:
    sys.exit("the helper refused to capture: reply type %#x" % kind)
PY

ip netns exec "$H" tcpdump -i h0 -s 54 -n -w /dev/null 'ip or ip6' 2>"$work/tcpdump.log" &
tcpdump=$!
pids+=("$tcpdump")
for _ in $(seq 100); do grep -q "listening on" "$work/tcpdump.log" && break; sleep 0.1; done

ip netns exec "$W" nc -l 10.77.0.2 5001 >/dev/null &
pids+=($!)
sleep 0.5
ip netns exec "$H" nc 10.77.0.2 5001 </dev/zero >/dev/null &
pids+=($!)
sleep 2 # the bucket's rate reached

# Nanoseconds on a CPU, summed over the process's threads (schedstat: the
# tick counts of /proc/PID/stat are too coarse for a fraction of a percent).
ticks() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d\n", sum }'; }
rx() { ip netns exec "$W" cat /sys/class/net/w0/statistics/rx_bytes; }
hz=1000000000
h0=$(ticks "$helper"); t0=$(ticks "$tcpdump"); b0=$(rx); s0=$(date +%s.%N)
sleep "$seconds"
h1=$(ticks "$helper"); t1=$(ticks "$tcpdump"); b1=$(rx); s1=$(date +%s.%N)

read -r mbit helper_pct tcpdump_pct ratio < <(awk -v h="$((h1 - h0))" -v t="$((t1 - t0))" \
  -v b="$((b1 - b0))" -v s0="$s0" -v s1="$s1" -v hz="$hz" 'BEGIN {
    s = s1 - s0
    hp = 100 * h / hz / s; tp = 100 * t / hz / s
    printf "%.1f %.2f %.2f %.3f\n", b * 8 / s / 1e6, hp, tp, (t > 0 ? h / t : 0) }')

last() { [ -f "$figures" ] && awk -v key="$1" '$1 == key { print $2 }' "$figures" || true; }
change() { # key, figure
  local before; before=$(last "$1")
  if [ -n "$before" ]; then awk -v a="$before" -v b="$2" 'BEGIN { printf " (last %s, change %+.1f%%)", a, (a > 0 ? 100 * (b - a) / a : 0) }'; fi
}
echo "traffic: $mbit Mbit/s over $seconds s"
echo "tallbex-helper: $helper_pct% of one core$(change helper "$helper_pct")"
echo "tcpdump:        $tcpdump_pct% of one core$(change tcpdump "$tcpdump_pct")"
echo "ratio helper/tcpdump: $ratio$(change ratio "$ratio")"
mkdir -p "$(dirname "$figures")"
{
  echo "# bench/run-helper-cpu.sh, last run: CPU share of one core at the traffic below"
  echo "mbit $mbit"
  echo "helper $helper_pct"
  echo "tcpdump $tcpdump_pct"
  echo "ratio $ratio"
} >"$figures"
echo "figures written to ${figures#"$root"/}"
