#!/usr/bin/env bash
# What one sample costs the monitor when its source is the router (SNMP v2c,
# one interface's 64-bit ifHCInOctets and ifHCOutOctets from a real snmpd),
# beside the same monitor reading a local interface's kernel counters, and
# beside the snmpget command reading the same two objects once a second, in
# the same run:
#
#   tallbex --headless --interface router   (the poller's GET once a second,
#       the tick reading its last counters)
#   tallbex --headless --interface h0       (one netlink reading per tick)
#   snmpget -v2c -c public -Oqv 198.18.0.2 ifHCInOctets.N ifHCOutOctets.N
#
#   sudo bench/run-router-bench.sh [SECONDS]
#
# Two network namespaces joined by a veth pair: the router's (snmpd as
# nobody, answering the community "public" from the host's address only)
# and the host's, where both monitors run at once as nobody, each with a
# database, home and runtime folder of its own in a temporary folder, and
# where snmpget runs. The link carries the SNMP exchanges of the router
# monitor and of snmpget, so both monitors see their counters move every
# second. The router monitor asks with its default community ("public"; a
# stored one would be encrypted with a per-user key).
#
# How it is measured. Each monitor runs in a cgroup of its own, whose
# usage_usec counts the CPU (user and system) of every thread it ever ran,
# to the microsecond. The monitors start together; once both have taken
# their first sample and a few seconds more have passed (the router's
# interface table looked up, the first reading taken as the baseline), the
# cgroups' counts are the reference: start-up is left out (it is printed
# apart). Then tallbex-bench-router spawn starts snmpget SECONDS times, one
# start a second, and sums the CPU of these children from wait4; when it is
# done the cgroups are read again. The monitors' figure is their CPU in that
# window over its length in seconds (each takes one sample a second on a
# precise timer); snmpget's is its CPU over its runs, which includes what
# starting a process costs, since that is how the command is used. SECONDS
# (default 60) should be a whole number of minutes: each minute has one
# write of the usage, and both monitors then have the same number of them.
# The window also gives each monitor's peak resident memory (VmHWM). The
# agent's own CPU is in no figure; it runs on a CPU of its own and the rest
# on the others (taskset), as a router is another computer (see below).
#
# Then, with the monitors gone, the tight loop, for the cost of a reading
# alone: tallbex-bench-router poll reads the agent's counters through one
# TSNMPSession and the local link's through TNetlinkLinkSource, 1000 times a
# round, the two taking turns for 7 rounds: the median CPU per reading; and
# snmpget runs back to back, $POLL_RUNS times a round (default 40) for 5
# rounds: the median CPU per run.
#
# Needs root, iproute2, setpriv, taskset, sqlite3, snmpd, snmpget
# (scripts/install-deps bench) and a cgroup2 hierarchy. The last figures are kept in
# bench/figures/router.txt; the run prints the change against them and
# writes its own. $TALLBEX_BIN_DIR names the folder of tallbex and
# tallbex-bench-router (build/bin), $SETTLE the seconds between the first
# samples and the window (default 5).
set -euo pipefail
seconds=${1:-60}
settle=${SETTLE:-5}
poll_runs=${POLL_RUNS:-40}
for n in "$seconds" "$settle" "$poll_runs"; do
  case $n in '' | *[!0-9]*) echo "SECONDS, SETTLE and POLL_RUNS must be whole numbers" >&2; exit 2 ;; esac
done
[ "$seconds" -ge 10 ] || { echo "SECONDS must be at least 10" >&2; exit 2; }
[ "$poll_runs" -ge 1 ] || { echo "POLL_RUNS must be at least 1" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces, cgroups)" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TALLBEX_BIN_DIR:-$root/build/bin}
figures=$root/bench/figures/router.txt
for program in tallbex tallbex-bench-router; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: build it first" >&2; exit 2; }
done
PATH=$PATH:/usr/sbin:/sbin
for tool in ip setpriv sqlite3 snmpd snmpget; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps bench)" >&2; exit 2; }
done
snmpd=$(command -v snmpd)
snmpget=$(command -v snmpget)
cgroot=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
[ -n "$cgroot" ] || { echo "no cgroup2 hierarchy is mounted" >&2; exit 2; }
nobody_uid=$(id -u nobody)
nobody_gid=$(id -g nobody)

tag=$$
H=tbxrouter-$tag-h
R=tbxrouter-$tag-r
host_addr=198.18.0.1
agent=198.18.0.2
modes=(router interface)
declare -A cg pid
for mode in "${modes[@]}"; do cg[$mode]=$cgroot/tallbex-bench-$tag-$mode; done
work=$(mktemp -d)
snmpd_pid=
waiting_pid=
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for p in $waiting_pid "${pid[@]}" $snmpd_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for mode in "${modes[@]}"; do
    local dir=${cg[$mode]}
    [ -f "$dir/cgroup.procs" ] || continue
    while read -r p; do kill -KILL "$p" 2>/dev/null || true; done <"$dir/cgroup.procs"
    for _ in $(seq 50); do [ -s "$dir/cgroup.procs" ] || break; sleep 0.1; done
    rmdir "$dir" 2>/dev/null || echo "cgroup $dir could not be removed" >&2
  done
  ip netns delete "$H" 2>/dev/null || true
  ip netns delete "$R" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Runs a command that takes a while in the background and waits for it, so
# that a signal to this script ends the run at once: the shell would act on
# it only after a command in the foreground had ended.
waiting() {
  "$@" &
  waiting_pid=$!
  wait "$waiting_pid"
  waiting_pid=
}

# The namespaces; IPv6 off so that no solicitations of its own cross the link.
for ns in "$H" "$R"; do
  ip netns add "$ns"
  ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$ns" link set lo up
done
ip -n "$H" link add h0 type veth peer name r0 netns "$R"
ip -n "$H" addr add "$host_addr/24" dev h0
ip -n "$R" addr add "$agent/24" dev r0
ip -n "$H" link set h0 up
ip -n "$R" link set r0 up
ifindex=$(ip netns exec "$R" cat /sys/class/net/r0/ifindex)
oid_in=1.3.6.1.2.1.31.1.1.1.6.$ifindex
oid_out=1.3.6.1.2.1.31.1.1.1.10.$ifindex

# The agent has a CPU of its own and everything else the others, as a router
# is another computer: a request's answer then always wakes its asker from
# sleep. Were the agent to run on the asker's CPU now and then, the asker's
# caches would be warm when the answer came, and a figure would swing
# between the two cases from run to run (the tight loop by a factor of 3).
# The tight loop runs on one CPU of the others.
pin_agent=() pin_rest=() pin_loop=()
read -r cpu_agent cpus_rest < <(awk '$1 == "Cpus_allowed_list:" {
  n = split($2, parts, ",")
  for (i = 1; i <= n; ++i) {
    split(parts[i], range, "-"); last = (range[2] == "" ? range[1] : range[2])
    for (c = range[1] + 0; c <= last + 0; ++c) cpu[count++] = c
  }
  rest = ""
  for (i = 1; i < count; ++i) rest = rest (i > 1 ? "," : "") cpu[i]
  print cpu[0], rest }' /proc/self/status)
if [ -n "$cpus_rest" ] && command -v taskset >/dev/null; then
  pin_agent=(taskset -c "$cpu_agent")
  pin_rest=(taskset -c "$cpus_rest")
  pin_loop=(taskset -c "${cpus_rest%%,*}")
fi

# The agent, as nobody on the standard port (the namespace lets anyone bind
# it); its configuration is read from here and its state written below.
chmod 755 "$work"
mkdir -p "$work/snmpd/persist"
chown "$nobody_uid:$nobody_gid" "$work/snmpd/persist"
cat >"$work/snmpd/snmpd.conf" <<EOF
agentAddress udp:$agent:161
rocommunity public $host_addr
EOF
ip netns exec "$R" sysctl -q -w net.ipv4.ip_unprivileged_port_start=0
SNMP_PERSISTENT_DIR=$work/snmpd/persist MIBS='' "${pin_agent[@]}" ip netns exec "$R" setpriv \
  --reuid="$nobody_uid" --regid="$nobody_gid" --clear-groups "$snmpd" -f -Lo -C \
  -c "$work/snmpd/snmpd.conf" -I -smux -p "$work/snmpd/persist/snmpd.pid" \
  >"$work/snmpd/log" 2>&1 &
snmpd_pid=$!

# snmpget with a configuration of its own, Debian's ("mibs :", no MIB files
# loaded: the objects are numeric), and its state in the work folder.
mkdir -p "$work/snmpget/persist"
echo "mibs :" >"$work/snmpget/snmp.conf"
in_host=(ip netns exec "$H" env -i PATH=/usr/bin:/bin SNMPCONFPATH="$work/snmpget"
  SNMP_PERSISTENT_DIR="$work/snmpget/persist")
snmpget_args=("$snmpget" -v2c -c public -Oqv "$agent" "$oid_in" "$oid_out")
up=0
for _ in $(seq 100); do
  "${in_host[@]}" "${snmpget_args[@]}" >/dev/null 2>&1 && { up=1; break; }
  sleep 0.2
done
[ $up = 1 ] || { echo "snmpd does not answer; its log:" >&2; cat "$work/snmpd/log" >&2; exit 1; }

# The monitors' settings, as the program reads them from its database.
router_addr=$(awk -v a="$agent" 'BEGIN { # the address in network order, as a signed int
  split(a, b, "."); v = b[4] * 16777216 + b[3] * 65536 + b[2] * 256 + b[1]
  if (v >= 2147483648) v -= 4294967296; printf "%d\n", v }')
declare -A settings=(
  [router]="('Main', 'PhysicalAdaptersOnly', '0'), ('Main', 'RouterSNMP', '1'),
    ('Main', 'RouterAddr', '$router_addr'), ('Main', 'RouterIntf', 'r0'), ('Main', 'SNMPVersion', '2')"
  [interface]="('Main', 'PhysicalAdaptersOnly', '0')"
)
declare -A source=([router]=router [interface]=h0)
for mode in "${modes[@]}"; do
  dir=$work/$mode
  mkdir -p "$dir/db" "$dir/run"
  sqlite3 "$dir/db/Tallbex.db" "CREATE TABLE config(SECTION TEXT NOT NULL, PARAM TEXT NOT NULL,
    VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); INSERT INTO config VALUES ${settings[$mode]};"
  chown -R "$nobody_uid:$nobody_gid" "$dir"
  chmod 700 "$dir" "$dir/run"
  mkdir "${cg[$mode]}"
done
link_bytes() { ip netns exec "$H" cat /sys/class/net/h0/statistics/rx_bytes \
  /sys/class/net/h0/statistics/tx_bytes | awk '{ s += $1 } END { print s }'; }
link_before=$(link_bytes)
for mode in "${modes[@]}"; do
  dir=$work/$mode
  # Into its cgroup first; every program after replaces the one before, so
  # the id is the monitor's own.
  sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "${cg[$mode]}" "${pin_rest[@]}" \
    ip netns exec "$H" setpriv --reuid="$nobody_uid" --regid="$nobody_gid" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir/run" \
    "$bin/tallbex" --headless --db-dir "$dir/db" --interface "${source[$mode]}" \
    >"$dir/out.log" 2>"$dir/err.log" &
  pid[$mode]=$!
done

started=$(date +%s%N)
for mode in "${modes[@]}"; do
  for _ in $(seq 200); do grep -q "recording usage in" "$work/$mode/err.log" && break; sleep 0.1; done
  if ! grep -q "recording usage in" "$work/$mode/err.log" ||
    # Without windows tallbex hands over to tallbex-headless (its name cut
    # to the kernel's 15 characters).
    [ "$(cat "/proc/${pid[$mode]}/comm" 2>/dev/null)" != tallbex-headles ]; then
    echo "the $mode monitor did not start; its messages:" >&2
    cat "$work/$mode/err.log" >&2
    exit 1
  fi
done
waiting sleep "$settle"

usage_us() { awk '$1 == "usage_usec" { print $2 }' "$1/cpu.stat"; }
hwm_kb() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$1/status"; }
declare -A cpu0 cpu1 lines0 hwm
for mode in "${modes[@]}"; do
  lines0[$mode]=$(wc -l <"$work/$mode/err.log")
  cpu0[$mode]=$(usage_us "${cg[$mode]}")
done
t0=$(date +%s%N)
waiting "${in_host[@]}" "${pin_rest[@]}" "$bin/tallbex-bench-router" spawn "$seconds" 1000 "${snmpget_args[@]}" >"$work/snmpget.txt"
for mode in "${modes[@]}"; do cpu1[$mode]=$(usage_us "${cg[$mode]}"); done
t1=$(date +%s%N)
for mode in "${modes[@]}"; do hwm[$mode]=$(hwm_kb "${pid[$mode]}"); done

# A monitor that lost its source in the window measured nothing; so did a
# snmpget that failed.
for mode in "${modes[@]}"; do
  kill -0 "${pid[$mode]}" 2>/dev/null || { echo "the $mode monitor ended early:" >&2; cat "$work/$mode/err.log" >&2; exit 1; }
  if tail -n +"$((lines0[$mode] + 1))" "$work/$mode/err.log" |
    grep -E "cannot be read|has not answered|down or absent|nothing is counted" >&2; then
    echo "the $mode monitor could not read its source in the window" >&2
    exit 1
  fi
done
value() { awk -v key="$2" '$1 == key { print $2 }' "$1"; }
runs=$(value "$work/snmpget.txt" runs)
failed=$(value "$work/snmpget.txt" failed)
snmpget_cpu=$(value "$work/snmpget.txt" cpu_us)
[ "$failed" = 0 ] || { echo "$failed of $runs snmpget runs failed" >&2; exit 1; }

# Ended with SIGTERM, each writes its buffer: what it recorded, beside the
# kernel's counters of the link.
for mode in "${modes[@]}"; do kill "${pid[$mode]}"; done
for mode in "${modes[@]}"; do wait "${pid[$mode]}" 2>/dev/null || true; done
pid=()
declare -A recorded
for mode in "${modes[@]}"; do
  recorded[$mode]=$(sqlite3 "$work/$mode/db/Tallbex.db" \
    "SELECT CAST(TOTAL(DATA_IN) + TOTAL(DATA_OUT) AS INTEGER) FROM usage")
done
kernel_total=$(($(link_bytes) - link_before))

# The tight loop, with the monitors gone.
waiting "${in_host[@]}" "${pin_loop[@]}" "$bin/tallbex-bench-router" poll --agent "$agent" --community public --router-intf r0 \
  --link h0 >"$work/poll.txt"
: >"$work/snmpget-loop.txt"
for _ in 1 2 3 4 5; do
  waiting "${in_host[@]}" "${pin_loop[@]}" "$bin/tallbex-bench-router" spawn "$poll_runs" 0 "${snmpget_args[@]}" >"$work/round.txt"
  [ "$(value "$work/round.txt" failed)" = 0 ] || { echo "snmpget failed in the tight loop" >&2; exit 1; }
  value "$work/round.txt" cpu_us >>"$work/snmpget-loop.txt"
done

declare -A figure
read -r window 'figure[router_us]' 'figure[interface_us]' 'figure[snmpget_us]' \
  startup_router startup_interface < <(awk -v t0="$t0" -v t1="$t1" -v started="$started" \
  -v r0="${cpu0[router]}" -v r1="${cpu1[router]}" -v i0="${cpu0[interface]}" -v i1="${cpu1[interface]}" \
  -v s="$snmpget_cpu" -v n="$runs" 'BEGIN {
    w = (t1 - t0) / 1e9
    printf "%.3f %.1f %.1f %.1f %.1f %.1f\n", w, (r1 - r0) / w, (i1 - i0) / w, s / n, r0 / 1000, i0 / 1000 }')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4g\n", (b > 0 ? a / b : 0) }'; }
figure[ratio_router_interface]=$(ratio "${figure[router_us]}" "${figure[interface_us]}")
figure[ratio_router_snmpget]=$(ratio "${figure[router_us]}" "${figure[snmpget_us]}")
figure[hwm_router_kb]=${hwm[router]}
figure[hwm_interface_kb]=${hwm[interface]}
figure[poll_snmp_ns]=$(value "$work/poll.txt" snmp_cpu_ns)
figure[poll_netlink_ns]=$(value "$work/poll.txt" netlink_cpu_ns)
figure[poll_snmpget_ns]=$(sort -n "$work/snmpget-loop.txt" | awk -v n="$poll_runs" \
  '{ v[NR] = $1 } END { printf "%.0f\n", v[(NR + 1) / 2] * 1000 / n }')
figure[ratio_poll_snmp_netlink]=$(ratio "${figure[poll_snmp_ns]}" "${figure[poll_netlink_ns]}")
figure[ratio_poll_snmp_snmpget]=$(ratio "${figure[poll_snmp_ns]}" "${figure[poll_snmpget_ns]}")

last() { [ -f "$figures" ] && awk -v key="$1" '$1 == key { print $2 }' "$figures" || true; }
change() { # key: the figure and, when there is one, its change against the last run
  local now=${figure[$1]} before
  before=$(last "$1")
  if [ -n "$before" ]; then
    awk -v a="$before" -v b="$now" 'BEGIN { printf "%s (last %s, change %+.1f%%)", b, a, (a > 0 ? 100 * (b - a) / a : 0) }'
  else
    printf '%s' "$now"
  fi
}
startup_ms() { awk -v ms="$1" -v from="$started" -v to="$t0" 'BEGIN { printf "%.1f ms of CPU in the first %.1f s", ms, (to - from) / 1e9 }'; }
echo "window: $window s, one sample a second; snmpget $runs times, one start a second"
echo "start-up, left out:  router $(startup_ms "$startup_router"), interface $(startup_ms "$startup_interface")"
echo "CPU per sample (us):"
echo "  router mode (SNMP v2c)      $(change router_us)"
echo "  interface mode (netlink)    $(change interface_us)"
echo "  snmpget, one run a second   $(change snmpget_us)"
echo "  ratio router/interface      $(change ratio_router_interface)"
echo "  ratio router/snmpget        $(change ratio_router_snmpget)"
echo "peak resident memory (kB): router $(change hwm_router_kb), interface $(change hwm_interface_kb)"
echo "tight loop, CPU per reading (ns):"
echo "  TSNMPSession::Counters      $(change poll_snmp_ns)"
echo "  TNetlinkLinkSource::ReadLink $(change poll_netlink_ns)"
echo "  snmpget, back to back       $(change poll_snmpget_ns)"
echo "  ratio SNMP/netlink          $(change ratio_poll_snmp_netlink)"
echo "  ratio SNMP/snmpget          $(change ratio_poll_snmp_snmpget)"
echo "bytes on h0 while the monitors ran: $kernel_total by the kernel's count; recorded by the" \
  "router monitor ${recorded[router]} (the agent's counters lag a few seconds), by the" \
  "interface monitor ${recorded[interface]}"

[ "$(last seconds)" = "" ] || [ "$(last seconds)" = "$seconds" ] ||
  echo "(the last run had a window of $(last seconds) s)"
mkdir -p "$(dirname "$figures")"
{
  echo "# bench/run-router-bench.sh, last run: CPU us per one-second sample, the tight loop's ns per reading, peak memory kB"
  echo "seconds $seconds"
  for key in router_us interface_us snmpget_us ratio_router_interface ratio_router_snmpget \
    hwm_router_kb hwm_interface_kb poll_snmp_ns poll_netlink_ns poll_snmpget_ns \
    ratio_poll_snmp_netlink ratio_poll_snmp_snmpget; do
    echo "$key ${figure[$key]}"
  done
} >"$figures"
echo "figures written to ${figures#"$root"/}"
