#!/bin/sh
# Runs the resident monitor and vnStat's daemon side by side on the same veth
# link, with steady traffic through it, and compares what each costs per
# reading of the counters and what each recorded. Needs root (namespaces).
#
#   bench/run-monitor-bench.sh [SECONDS]
#
# SECONDS (default 60) is how long the traffic flows while both are measured.
# $RATE is the traffic rate as tc understands it (default 8mbit),
# $TALLBEX_BENCH_BUILD the build folder (build-bench in the repository),
# $BUILD_TYPE its build type (RelWithDebInfo), $TALLBEX_BENCH_NO_BUILD=1 skips
# the build, $KEEP=1 keeps the work folder with both databases and logs.
# $DESKTOP=1 runs the monitor with its windows instead of --headless: on a
# private X server (Xvfb) with a tray host (trayer), the graph window shown and
# the tray icon drawing its graph, so the two runs give the cost of the
# windows side by side.
#
# The figures of the last run stay in bench/figures/monitor.txt (with
# DESKTOP=1 in monitor-desktop.txt), and each run prints its change.
#
# CPU time is measured from a few seconds after both started (their start-up is
# printed apart) until the traffic has stopped and both have read the counters
# once more; then both are ended, write their buffers, and their totals are
# compared with the kernel's counters of the link.
set -eu

seconds=${1:-60}
rate=${RATE:-8mbit}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLBEX_BENCH_BUILD:-$root/build-bench}

case $seconds in
'' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;;
esac
if [ "$seconds" -lt 60 ]; then
    echo "SECONDS must be at least 60, so that both write at least once" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "run-monitor-bench.sh needs root for the network namespaces" >&2
    exit 2
fi
desktop=${DESKTOP:-0}
tools="ip tc nc vnstatd vnstat sqlite3 python3"
[ "$desktop" = 1 ] && tools="$tools Xvfb trayer xdpyinfo"
for tool in $tools; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "$tool is missing (scripts/install-deps bench)" >&2
        exit 2
    }
done

if [ "${TALLBEX_BENCH_NO_BUILD:-0}" != 1 ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DTALLBEX_BUILD_TESTS=OFF -DTALLBEX_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target tallbex
fi
tallbex=$build/bin/tallbex
[ -x "$tallbex" ] || { echo "no $tallbex" >&2; exit 2; }

# vnstatd reads the interface counters every UpdateInterval seconds; its
# smallest allowed value is PollInterval, whose smallest is 2. SaveInterval
# (minutes) is set to 1, the once-a-minute write the monitor does as well.
vn_update=2
vn_poll=2
vn_save=1

ns_a=tbxbench-a-$$
ns_b=tbxbench-b-$$
if_a=tbxa$$
if_b=tbxb$$
addr_a=10.199.0.1
addr_b=10.199.0.2
port=5001
work=$(mktemp -d "${TMPDIR:-/tmp}/tallbex-monitor-bench.XXXXXX")
tallbex_pid=
vnstatd_pid=
sink_pid=
source_pid=
xvfb_pid=
trayer_pid=

cleanup() {
    status=$?
    trap - EXIT INT TERM
    for pid in $source_pid $sink_pid $tallbex_pid $vnstatd_pid $trayer_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $source_pid $sink_pid $tallbex_pid $vnstatd_pid $trayer_pid $xvfb_pid; do
        wait "$pid" 2>/dev/null || true
    done
    ip netns delete "$ns_a" 2>/dev/null || true
    ip netns delete "$ns_b" 2>/dev/null || true
    if [ "${KEEP:-0}" = 1 ]; then
        echo "work folder kept: $work"
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_a() { ip netns exec "$ns_a" "$@"; }

# Two namespaces joined by a veth pair, IPv6 off so that no router or neighbour
# solicitations add traffic of their own.
for ns in "$ns_a" "$ns_b"; do
    ip netns add "$ns"
    ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1
    ip netns exec "$ns" sysctl -q -w net.ipv6.conf.default.disable_ipv6=1
    ip -n "$ns" link set lo up
done
ip -n "$ns_a" link add "$if_a" type veth peer name "$if_b" netns "$ns_b"
ip -n "$ns_a" addr add "$addr_a/24" dev "$if_a"
ip -n "$ns_b" addr add "$addr_b/24" dev "$if_b"
ip -n "$ns_a" link set "$if_a" up
ip -n "$ns_b" link set "$if_b" up
# The sender is limited by the link, so the stream stays steady and nc does
# not spin.
tc -n "$ns_a" qdisc add dev "$if_a" root tbf rate "$rate" burst 32kb latency 400ms

kernel_bytes() { # rx tx of the measured link
    in_a cat "/sys/class/net/$if_a/statistics/rx_bytes" "/sys/class/net/$if_a/statistics/tx_bytes" |
        tr '\n' ' '
}

cpu_ms() { # utime+stime of a process in milliseconds
    awk -v tck="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) * 1000 / tck }' \
        "/proc/$1/stat"
}
run_ns() { # CPU time of all threads of a process in nanoseconds, to the nanosecond
    cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f\n", s }'
}
status_kb() { # a field of /proc/PID/status in kB
    awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"
}
now_ms() { date +%s%3N; }
same_program() { # whether a process id is the program meant, once it has started
    sleep 0.2
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] || {
        echo "process $1 is not $2; the figures would be of something else" >&2
        exit 1
    }
}

# The monitor: its database gets PhysicalAdaptersOnly off before it measures,
# because a veth is virtual.
mkdir -p "$work/tallbex" "$work/run" "$work/vnstat"
chmod 700 "$work/run"
db=$work/tallbex/Tallbex.db
XDG_RUNTIME_DIR=$work/run "$tallbex" -regtosql --db-dir "$work/tallbex"
sqlite3 "$db" "CREATE TABLE IF NOT EXISTS config (SECTION TEXT NOT NULL, PARAM TEXT NOT NULL,
    VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM));
    INSERT OR REPLACE INTO config (SECTION, PARAM, VALUE) VALUES ('Main', 'PhysicalAdaptersOnly', '0');"

mode_args=--headless
display_env="-u DISPLAY"
if [ "$desktop" = 1 ]; then
    display=
    for n in 81 82 83 84 85 86 87 88 89; do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
    done
    [ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    DISPLAY=$display trayer --edge top --align right --widthtype pixel --width 120 --height 28 \
        --transparent false >/dev/null 2>&1 &
    trayer_pid=$!
    sleep 1
    sqlite3 "$db" "INSERT OR REPLACE INTO config (SECTION, PARAM, VALUE) VALUES
        ('Main', 'UserLanguage', 'English'), ('Main', 'DisplayOnStartup', '1'),
        ('Graph', 'ShowInTray', '1'), ('Graph', 'GraphIconType', '0'),
        ('AutoUpdate', 'QueryForAutoCheck', '0');"
    mode_args=
    display_env="DISPLAY=$display QT_QPA_PLATFORM=xcb"
    echo "monitor with windows on $display: graph window shown, tray icon drawing the graph"
fi

# vnStat with a configuration and database of its own.
vn_conf=$work/vnstat/vnstat.conf
cat >"$vn_conf" <<EOF
Interface "$if_a"
DatabaseDir "$work/vnstat"
PidFile "$work/vnstat/vnstatd.pid"
UseLogging 0
UpdateInterval $vn_update
PollInterval $vn_poll
SaveInterval $vn_save
OfflineSaveInterval 30
SaveOnStatusChange 1
AlwaysAddNewInterfaces 0
BandwidthDetection 0
TimeSyncWait 0
CheckDiskSpace 0
EOF
in_a vnstatd --config "$vn_conf" --initdb >"$work/vnstat/init.log" 2>&1
in_a vnstat --config "$vn_conf" --add -i "$if_a" >>"$work/vnstat/init.log" 2>&1

echo "vnstatd settings: UpdateInterval $vn_update s (reads the counters; its minimum is" \
    "PollInterval), PollInterval $vn_poll s (minimum 2), SaveInterval $vn_save min"
echo "link $if_a in namespace $ns_a, traffic $rate for $seconds s"

set -- $(kernel_bytes)
k0_rx=$1 k0_tx=$2

# Started directly rather than through in_a: `ip netns exec` and env replace
# themselves, so $! is the program's own id, while a function run in the
# background would be a subshell of its own.
# shellcheck disable=SC2086 # the settings and switch are words on purpose
ip netns exec "$ns_a" env -u WAYLAND_DISPLAY $display_env XDG_RUNTIME_DIR="$work/run" \
    "$tallbex" $mode_args --db-dir "$work/tallbex" --interface "$if_a" \
    >"$work/tallbex.log" 2>&1 &
tallbex_pid=$!
# Without windows tallbex hands over to tallbex-headless (its name cut to the
# kernel's 15 characters).
if [ "$desktop" = 1 ]; then
    same_program "$tallbex_pid" tallbex
else
    same_program "$tallbex_pid" tallbex-headles
fi
ip netns exec "$ns_a" vnstatd -n -t --noadd --config "$vn_conf" >"$work/vnstatd.log" 2>&1 &
vnstatd_pid=$!
same_program "$vnstatd_pid" vnstatd
start_ms=$(now_ms)

# Past the start-up, both have taken their first reading.
sleep 4
for pid in $tallbex_pid $vnstatd_pid; do
    kill -0 "$pid" 2>/dev/null || {
        echo "a monitor ended early; its log:" >&2
        cat "$work/tallbex.log" "$work/vnstatd.log" >&2
        exit 1
    }
done
t_start_cpu=$(cpu_ms "$tallbex_pid")
v_start_cpu=$(cpu_ms "$vnstatd_pid")
t_cpu0=$t_start_cpu v_cpu0=$v_start_cpu
t_run0=$(run_ns "$tallbex_pid")
v_run0=$(run_ns "$vnstatd_pid")
t0_ms=$(now_ms)

ip netns exec "$ns_b" nc -l -k "$addr_b" "$port" >/dev/null 2>&1 &
sink_pid=$!
same_program "$sink_pid" nc
sleep 0.5
ip netns exec "$ns_a" nc "$addr_b" "$port" </dev/zero >/dev/null 2>&1 &
source_pid=$!
same_program "$source_pid" nc
sleep "$seconds"
kill "$source_pid"
wait "$source_pid" 2>/dev/null || true
source_pid=
# Both read the counters at least once more after the last byte.
sleep $((vn_update + 2))

t_cpu1=$(cpu_ms "$tallbex_pid")
v_cpu1=$(cpu_ms "$vnstatd_pid")
t_run1=$(run_ns "$tallbex_pid")
v_run1=$(run_ns "$vnstatd_pid")
t1_ms=$(now_ms)
t_hwm=$(status_kb "$tallbex_pid" VmHWM)
v_hwm=$(status_kb "$vnstatd_pid" VmHWM)
t_rss=$(status_kb "$tallbex_pid" VmRSS)
v_rss=$(status_kb "$vnstatd_pid" VmRSS)

kill "$tallbex_pid" "$vnstatd_pid"
wait "$tallbex_pid" 2>/dev/null || true
wait "$vnstatd_pid" 2>/dev/null || true
tallbex_pid= vnstatd_pid=
kill "$sink_pid"
wait "$sink_pid" 2>/dev/null || true
sink_pid=

set -- $(kernel_bytes)
k_rx=$(($1 - k0_rx)) k_tx=$(($2 - k0_tx))

set -- $(sqlite3 -separator ' ' "$db" "SELECT CAST(TOTAL(DATA_IN) AS INTEGER), CAST(TOTAL(DATA_OUT) AS INTEGER) FROM usage")
t_rx=$1 t_tx=$2
set -- $(in_a vnstat --config "$vn_conf" --json -i "$if_a" | python3 -c '
import json, sys
total = json.load(sys.stdin)["interfaces"][0]["traffic"]["total"]
print(total["rx"], total["tx"])')
v_rx=$1 v_tx=$2

# The last run's figures, kept in the tree, to print the change against.
mode=headless figures=$root/bench/figures/monitor.txt
if [ "$desktop" = 1 ]; then
    mode=desktop figures=$root/bench/figures/monitor-desktop.txt
fi
last_figures=
if [ -f "$figures" ]; then
    last_figures=$(grep -v '^#' "$figures" | tr '\n' ' ')
fi

awk -v sec="$seconds" -v window_ms=$((t1_ms - t0_ms)) -v start_ms=$((t0_ms - start_ms)) \
    -v last="$last_figures" -v figures="$figures" -v mode="$mode" \
    -v vn_update="$vn_update" \
    -v t_start="$t_start_cpu" -v v_start="$v_start_cpu" \
    -v t_cpu=$(awk -v a="$t_cpu1" -v b="$t_cpu0" 'BEGIN { print a - b }') \
    -v v_cpu=$(awk -v a="$v_cpu1" -v b="$v_cpu0" 'BEGIN { print a - b }') \
    -v t_run=$((t_run1 - t_run0)) -v v_run=$((v_run1 - v_run0)) \
    -v t_hwm="$t_hwm" -v v_hwm="$v_hwm" -v t_rss="$t_rss" -v v_rss="$v_rss" '
function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "n/a" }
BEGIN {
    window = window_ms / 1000
    t_samples = int(window)            # one reading per second
    v_samples = int(window / vn_update) # one reading per UpdateInterval
    printf "\nmeasured window: %.1f s (after %.1f s of start-up)\n", window, start_ms / 1000
    printf "%-34s %14s %14s %10s\n", "", "tallbex", "vnstatd", "ratio"
    printf "%-34s %14.0f %14.0f %10s\n", "CPU at start-up (ms, stat)", t_start, v_start, ratio(t_start, v_start)
    printf "%-34s %14.0f %14.0f %10s\n", "CPU in window (ms, stat)", t_cpu, v_cpu, ratio(t_cpu, v_cpu)
    printf "%-34s %14.2f %14.2f %10s\n", "CPU in window (ms, schedstat)", t_run / 1e6, v_run / 1e6, ratio(t_run, v_run)
    printf "%-34s %14d %14d %10s\n", "samples in window", t_samples, v_samples, ratio(t_samples, v_samples)
    printf "%-34s %14.3f %14.3f %10s\n", "CPU per sample (ms, stat)", t_cpu / t_samples, v_cpu / v_samples, ratio(t_cpu / t_samples, v_cpu / v_samples)
    printf "%-34s %14.3f %14.3f %10s\n", "CPU per sample (ms, schedstat)", t_run / 1e6 / t_samples, v_run / 1e6 / v_samples, ratio(t_run / t_samples, v_run / v_samples)
    printf "%-34s %14d %14d %10s\n", "VmHWM (kB)", t_hwm, v_hwm, ratio(t_hwm, v_hwm)
    printf "%-34s %14d %14d %10s\n", "VmRSS at the end (kB)", t_rss, v_rss, ratio(t_rss, v_rss)

    # Against the last run: the figures that matter, and their change.
    n = split(last, words, " ")
    for (i = 1; i < n; i += 2) before[words[i]] = words[i + 1]
    now["tallbex_ms_per_sample"] = sprintf("%.3f", t_run / 1e6 / t_samples)
    now["vnstatd_ms_per_poll"] = sprintf("%.3f", v_run / 1e6 / v_samples)
    now["ratio_cpu"] = ratio(t_run / t_samples, v_run / v_samples)
    now["tallbex_hwm_kb"] = t_hwm
    now["vnstatd_hwm_kb"] = v_hwm
    now["ratio_hwm"] = ratio(t_hwm, v_hwm)
    split("tallbex_ms_per_sample vnstatd_ms_per_poll ratio_cpu tallbex_hwm_kb vnstatd_hwm_kb ratio_hwm", keys, " ")
    printf "\n%-34s %14s %14s %10s\n", "against the last run (" mode ")", "now", "last", "change"
    print "# bench/run-monitor-bench.sh, last run (" mode "): CPU per reading by schedstat, VmHWM, ratios to vnstatd" > figures
    for (k = 1; k <= 6; ++k) {
        key = keys[k]
        was = (key in before) ? before[key] : "-"
        change = (key in before && before[key] + 0 > 0) ? sprintf("%+.1f%%", 100 * (now[key] - before[key]) / before[key]) : "-"
        printf "%-34s %14s %14s %10s\n", key, now[key], was, change
        print key, now[key] > figures
    }
    close(figures)
}'
echo "(stat: utime+stime in clock ticks of $(awk -v t="$(getconf CLK_TCK)" 'BEGIN { print 1000 / t }') ms;" \
    "schedstat: run time of all threads in ns)"

printf '\n%-34s %16s %16s\n' "bytes on $if_a" received sent
printf '%-34s %16d %16d\n' "kernel counters" "$k_rx" "$k_tx"
printf '%-34s %16d %16d\n' "tallbex" "$t_rx" "$t_tx"
printf '%-34s %16d %16d\n' "vnstatd" "$v_rx" "$v_tx"

# Both take every byte between their first and last reading; nothing moves on
# the link before the first one, so each should match the kernel exactly. A
# few hundred bytes of slack cover a stray packet between readings.
status=0
for who in tallbex vnstatd; do
    case $who in tallbex) rx=$t_rx tx=$t_tx ;; vnstatd) rx=$v_rx tx=$v_tx ;; esac
    if [ $((rx > k_rx ? rx - k_rx : k_rx - rx)) -gt 1024 ] ||
        [ $((tx > k_tx ? tx - k_tx : k_tx - tx)) -gt 1024 ]; then
        echo "*** $who recorded other traffic than the kernel counted ***"
        status=1
    fi
done
[ $status -eq 0 ] && echo "both recorded what the kernel counted (within 1 kB)"
if [ "${KEEP:-0}" = 1 ]; then
    echo "logs: $work/tallbex.log $work/vnstatd.log"
fi
exit $status
