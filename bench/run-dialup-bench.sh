#!/bin/bash
# What following a dial-up session costs the resident monitor: two monitors
# side by side, each in a namespace of its own on a veth link with the same
# steady traffic, both on one system bus where python-dbusmock's
# NetworkManager has an active mobile connection whose IP link is the first
# monitor's link. The first logs the session, the second (the reference) has
# none. Prints the CPU per second of each and their ratio, the peak memory,
# and the session's row against the kernel's counters of its link. Needs root.
#
#   bench/run-dialup-bench.sh [SECONDS]
#
# SECONDS (default 60) is how long the traffic flows while both are measured;
# $RATE the traffic rate as tc understands it (default 8mbit);
# $TALLBEX_BENCH_BUILD the build folder (build-bench in the repository);
# $TALLBEX_BENCH_NO_BUILD=1 skips the build; $KEEP=1 keeps the work folder.
# The figures of the last run stay in bench/figures/dialup.txt, and each run
# prints its change against them.
set -euo pipefail

seconds=${1:-60}
rate=${RATE:-8mbit}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLBEX_BENCH_BUILD:-$root/build-bench}
figures=$root/bench/figures/dialup.txt

case $seconds in
'' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "run-dialup-bench.sh needs root for the namespaces" >&2; exit 2; }
for tool in ip tc nc sqlite3 dbus-daemon gdbus /usr/bin/python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (scripts/install-deps)" >&2; exit 2; }
done
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
    { echo "python3-dbusmock is missing (scripts/install-deps)" >&2; exit 2; }

if [ "${TALLBEX_BENCH_NO_BUILD:-0}" != 1 ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTALLBEX_BUILD_TESTS=OFF -DTALLBEX_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target tallbex
fi
tallbex=$build/bin/tallbex
[ -x "$tallbex" ] || { echo "no $tallbex" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tallbex-dialup-bench.XXXXXX")
peer=tbxdp-peer-$$
pids=()
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for ns in "$peer" tbxdp-s-$$ tbxdp-r-$$; do ip netns delete "$ns" 2>/dev/null || true; done
    if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One peer namespace; each monitor's namespace has a veth link to it, IPv6 off
# so that only the test's traffic moves.
ip netns add "$peer"
ip -n "$peer" link set lo up
n=0
for side in s r; do
    n=$((n + 1))
    ns=tbxdp-$side-$$
    ip netns add "$ns"
    for each in "$ns" "$peer"; do
        ip netns exec "$each" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 \
            net.ipv6.conf.default.disable_ipv6=1
    done
    ip -n "$ns" link set lo up
    ip -n "$ns" link add "${side}0" type veth peer name "p${side}0" netns "$peer"
    ip -n "$ns" addr add "10.198.$n.1/24" dev "${side}0"
    ip -n "$peer" addr add "10.198.$n.2/24" dev "p${side}0"
    ip -n "$ns" link set "${side}0" up
    ip -n "$peer" link set "p${side}0" up
    tc -n "$ns" qdisc add dev "${side}0" root tbf rate "$rate" burst 32kb latency 400ms
done

# The system bus both monitors use, with NetworkManager's mock on it.
dbus-daemon --session --nofork --print-address=1 --address="unix:path=$work/system_bus_socket" \
    >"$work/bus.address" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
/usr/bin/python3 -m dbusmock --system --template networkmanager >"$work/mock.log" 2>&1 &
pids+=($!)
nm=(gdbus call --system --dest org.freedesktop.NetworkManager)
for _ in $(seq 100); do
    "${nm[@]}" --object-path /org/freedesktop/NetworkManager \
        --method org.freedesktop.DBus.Properties.Get org.freedesktop.NetworkManager Version \
        >/dev/null 2>&1 && break
    sleep 0.1
done
device=$("${nm[@]}" --object-path /org/freedesktop/NetworkManager \
    --method org.freedesktop.DBus.Mock.AddEthernetDevice mock_Modem ttyUSB0 30 |
    sed -E "s/^\('(.*)',\)$/\1/")
"${nm[@]}" --object-path /org/freedesktop/NetworkManager --method org.freedesktop.DBus.Mock.SetProperty \
    "$device" org.freedesktop.NetworkManager.Device IpInterface "<'s0'>" >/dev/null
connection=$("${nm[@]}" --object-path /org/freedesktop/NetworkManager/Settings \
    --method org.freedesktop.NetworkManager.Settings.AddConnection \
    "{'connection': {'type': <'gsm'>, 'id': <'Mobile'>, 'uuid': <'u-bench'>}}" |
    sed -E "s/^\(objectpath '(.*)',\)$/\1/")

kernel_bytes() { # rx tx of the session's link
    ip netns exec "tbxdp-s-$$" cat /sys/class/net/s0/statistics/rx_bytes /sys/class/net/s0/statistics/tx_bytes |
        tr '\n' ' '
}
run_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
now_ms() { date +%s%3N; }

declare -A pid
for side in s r; do
    mkdir -p "$work/$side/run"
    chmod 700 "$work/$side/run"
    XDG_RUNTIME_DIR=$work/$side/run "$tallbex" -regtosql --db-dir "$work/$side"
    sqlite3 "$work/$side/Tallbex.db" "CREATE TABLE IF NOT EXISTS config (SECTION TEXT NOT NULL,
        PARAM TEXT NOT NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM));
        INSERT OR REPLACE INTO config VALUES ('Main', 'PhysicalAdaptersOnly', '0');"
    # The reference has no NetworkManager at all.
    bus=$DBUS_SYSTEM_BUS_ADDRESS
    [ "$side" = r ] && bus=unix:path=$work/no-bus-here
    ip netns exec "tbxdp-$side-$$" env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/$side/run" \
        DBUS_SYSTEM_BUS_ADDRESS="$bus" \
        "$tallbex" --headless --db-dir "$work/$side" --interface "${side}0" >"$work/$side.log" 2>&1 &
    pid[$side]=$!
    pids+=($!)
done
sleep 3
set -- $(kernel_bytes)
up_rx=$1 up_tx=$2
active=$("${nm[@]}" --object-path /org/freedesktop/NetworkManager \
    --method org.freedesktop.DBus.Mock.AddActiveConnection "['$device']" "$connection" / bench 2 |
    sed -E "s/^\('(.*)',\)$/\1/")
for _ in $(seq 100); do grep -q "dial-up connection Mobile is up" "$work/s.log" && break; sleep 0.1; done
grep -q "dial-up connection Mobile is up" "$work/s.log" ||
    { echo "the monitor did not take the session up; its log:" >&2; cat "$work/s.log" >&2; exit 1; }

declare -A run0 run1
for side in s r; do run0[$side]=$(run_ns "${pid[$side]}"); done
t0=$(now_ms)
n=0
for side in s r; do
    n=$((n + 1))
    ip netns exec "$peer" nc -l -k "10.198.$n.2" 5001 >/dev/null 2>&1 &
    pids+=($!)
done
sleep 0.5
n=0
for side in s r; do
    n=$((n + 1))
    ip netns exec "tbxdp-$side-$$" nc "10.198.$n.2" 5001 </dev/zero >/dev/null 2>&1 &
    pids+=($!)
done
sleep "$seconds"
for p in "${pids[@]:${#pids[@]}-4}"; do kill "$p" 2>/dev/null || true; done
sleep 2
for side in s r; do run1[$side]=$(run_ns "${pid[$side]}"); done
t1=$(now_ms)
hwm_s=$(status_kb "${pid[s]}" VmHWM)
hwm_r=$(status_kb "${pid[r]}" VmHWM)
set -- $(kernel_bytes)
down_rx=$1 down_tx=$2
"${nm[@]}" --object-path /org/freedesktop/NetworkManager \
    --method org.freedesktop.DBus.Mock.RemoveActiveConnection "$device" "$active" >/dev/null
row=
for _ in $(seq 100); do
    row=$(sqlite3 -separator ' ' "$work/s/Tallbex.db" "SELECT DATA_IN, DATA_OUT, DURATION FROM dialup" 2>/dev/null || true)
    [ -n "$row" ] && break
    sleep 0.1
done
for side in s r; do kill "${pid[$side]}"; wait "${pid[$side]}" 2>/dev/null || true; done

declare -A figure
window=$(awk -v ms=$((t1 - t0)) 'BEGIN { printf "%.1f", ms / 1000 }')
figure[session_us_per_s]=$(awk -v ns=$((run1[s] - run0[s])) -v ms=$((t1 - t0)) 'BEGIN { printf "%.1f", ns / 1000 / (ms / 1000) }')
figure[reference_us_per_s]=$(awk -v ns=$((run1[r] - run0[r])) -v ms=$((t1 - t0)) 'BEGIN { printf "%.1f", ns / 1000 / (ms / 1000) }')
figure[ratio_cpu]=$(awk -v a="${figure[session_us_per_s]}" -v b="${figure[reference_us_per_s]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
figure[session_hwm_kb]=$hwm_s
figure[reference_hwm_kb]=$hwm_r
figure[ratio_hwm]=$(awk -v a="$hwm_s" -v b="$hwm_r" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')

# shellcheck source=figures-lib.sh
source "$root/bench/figures-lib.sh"
echo "two monitors for $window s of $rate each; the first follows a dial-up session on its link"
printf '%-28s %-30s %-30s %s\n' "" "with a session" "reference" "ratio"
printf '%-28s %-30s %-30s %s\n' "CPU (us per second)" "$(change session_us_per_s)" \
    "$(change reference_us_per_s)" "$(change ratio_cpu)"
printf '%-28s %-30s %-30s %s\n' "VmHWM (kB)" "$(change session_hwm_kb)" "$(change reference_hwm_kb)" \
    "$(change ratio_hwm)"

set -- $row
status=0
echo "session row: received ${1:-?} sent ${2:-?} in ${3:-?} s; the link counted $((down_rx - up_rx)) and $((down_tx - up_tx))"
if [ "${1:-x}" != $((down_rx - up_rx)) ] || [ "${2:-x}" != $((down_tx - up_tx)) ]; then
    echo "*** the session's row is not what its link counted ***"
    status=1
fi
mkdir -p "$(dirname "$figures")"
{
    echo "# bench/run-dialup-bench.sh, last run: CPU us per second and VmHWM kB of a monitor following a session beside one without"
    for key in session_us_per_s reference_us_per_s ratio_cpu session_hwm_kb reference_hwm_kb ratio_hwm; do
        echo "$key ${figure[$key]}"
    done
} >"$figures"
echo "figures written to ${figures#"$root"/}"
exit $status
