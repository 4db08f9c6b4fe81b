#!/usr/bin/env bash
# Times the capture's classification of a large capture file beside tcpdump
# reading the same file with the capture's kernel filter, in the same run:
#
#   tallbex-bench-capture classify FILE      (libpcap reads the file; every
#       frame is parsed, classified and added to the per-connection tables,
#       in runs as the capture thread does it)
#   tcpdump -r FILE -w /dev/null 'ip or ip6'
#
#   bench/run-capture-bench.sh [FRAMES]
#
# FRAMES (default 2000000) Ethernet frames of a realistic mix are written once
# by tallbex-bench-capture generate, to $TALLBEX_BENCH_PCAP or a file under
# $TMPDIR (or /tmp), and kept for later runs. Each program runs $ROUNDS times
# (default 5), the two taking turns, after one run each to fill the page
# cache; the figure is the median CPU time (user and system) per frame. The
# classification without the per-connection tables is timed as well.
#
# The last figures are kept in bench/figures/capture-bench.txt; the run
# prints the change against them and writes its own. $TALLBEX_BENCH_BUILD
# overrides the build folder (build-bench in the repository), $BUILD_TYPE the
# build type (Release).
set -euo pipefail

frames=${1:-2000000}
rounds=${ROUNDS:-5}
case $frames$rounds in
'' | *[!0-9]*) echo "FRAMES and ROUNDS must be whole numbers" >&2; exit 2 ;;
esac
[ "$rounds" -ge 1 ] || { echo "ROUNDS must be at least 1" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLBEX_BENCH_BUILD:-$root/build-bench}
file=${TALLBEX_BENCH_PCAP:-${TMPDIR:-/tmp}/tallbex-bench/capture-$frames.pcap}
figures=$root/bench/figures/capture-bench.txt
command -v tcpdump >/dev/null 2>&1 || { echo "tcpdump is missing (scripts/install-deps bench)" >&2; exit 2; }
tcpdump=$(command -v tcpdump)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
    -DTALLBEX_BUILD_TESTS=OFF -DTALLBEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target tallbex-bench-capture
bench=$build/bin/tallbex-bench-capture

if [ ! -f "$file" ]; then
    # Written under another name first, so that an interrupted run is not
    # mistaken for a finished file next time.
    mkdir -p "$(dirname "$file")"
    echo "generating $file"
    "$bench" generate --out "$file.part" --frames "$frames"
    mv "$file.part" "$file"
fi
echo "capture file $file ($(du -h "$file" | cut -f1), $frames frames)"

# tcpdump drops root to its own user; the file must be readable to it.
tcpdump_args=(-r "$file" -w /dev/null)
[ "$(id -u)" -eq 0 ] && tcpdump_args+=(-Z root)

# CPU seconds (user + system) of one run of a command, output discarded.
cpu_seconds() {
    local TIMEFORMAT='%3U %3S' times
    times=$({ time "$@" >/dev/null 2>&1; } 2>&1) || { echo "failed: $*" >&2; exit 1; }
    awk '{ printf "%.3f\n", $1 + $2 }' <<<"$times"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours=() untracked=() theirs=()
cpu_seconds "$bench" classify "$file" >/dev/null
cpu_seconds "$tcpdump" "${tcpdump_args[@]}" 'ip or ip6' >/dev/null
for _ in $(seq "$rounds"); do
    ours+=("$(cpu_seconds "$bench" classify "$file")")
    theirs+=("$(cpu_seconds "$tcpdump" "${tcpdump_args[@]}" 'ip or ip6')")
    untracked+=("$(cpu_seconds "$bench" classify "$file" --no-track)")
done
# What the classification found, once, and its own timing of the loop alone.
"$bench" classify "$file" | sed 's/^/  /'

per_frame() { printf '%s\n' "$@" | median | awk -v n="$frames" '{ printf "%.1f\n", $1 * 1e9 / n }'; }
ns_ours=$(per_frame "${ours[@]}")
ns_untracked=$(per_frame "${untracked[@]}")
ns_tcpdump=$(per_frame "${theirs[@]}")
ratio=$(awk -v a="$ns_ours" -v b="$ns_tcpdump" 'BEGIN { printf "%.3f\n", (b > 0 ? a / b : 0) }')

previous() { # a figure of the last run, empty when there is none
    [ -f "$figures" ] && awk -v key="$1" '$1 == key { print $2 }' "$figures" || true
}
line() { # name, figure, key in the figures file
    local was
    was=$(previous "$3")
    if [ -n "$was" ] && [ "$(previous frames)" = "$frames" ]; then
        awk -v name="$1" -v now="$2" -v was="$was" 'BEGIN {
            printf "%-40s %10.1f   (last run %.1f, %+.1f %%)\n", name, now, was, (was > 0 ? (now - was) * 100 / was : 0) }'
    else
        printf '%-40s %10.1f\n' "$1" "$2"
    fi
}

echo
echo "CPU time per frame, median of $rounds runs (ns):"
line "tallbex classification" "$ns_ours" tallbex
line "tallbex without per-connection tables" "$ns_untracked" tallbex_untracked
line "tcpdump -r -w /dev/null 'ip or ip6'" "$ns_tcpdump" tcpdump
was_ratio=$(previous ratio)
printf '%-40s %10s' "ratio tallbex / tcpdump" "$ratio"
[ -n "$was_ratio" ] && printf '   (last run %s)' "$was_ratio"
echo

mkdir -p "$(dirname "$figures")"
{
    echo "# bench/run-capture-bench.sh, last run: CPU ns per frame (median of $rounds)"
    echo "frames $frames"
    echo "tallbex $ns_ours"
    echo "tallbex_untracked $ns_untracked"
    echo "tcpdump $ns_tcpdump"
    echo "ratio $ratio"
} >"$figures"
echo "figures written to ${figures#"$root"/}"
