#!/bin/sh
# Counts the instructions one tick of the sampling loop takes, under callgrind.
#
#   bench/run-tick-callgrind.sh [TICKS1 TICKS2 [tallbex-bench-tick options...]]
#
# The tick program runs twice, with TICKS1 (default 600) and TICKS2 (default
# 1200) ticks; the difference of the two totals over the difference of the
# counts is the cost of one tick, start-up and the temporary database left
# out. Both counts should be whole minutes, so both runs hold the same share of
# once-a-minute writes. $TALLBEX_BENCH_BUILD overrides the build folder
# (build-bench in the repository), $BUILD_TYPE the build type (RelWithDebInfo,
# which keeps the symbols callgrind_annotate needs); $KEEP=1 keeps the
# callgrind files for callgrind_annotate.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLBEX_BENCH_BUILD:-$root/build-bench}
low=600
high=1200
if [ $# -ge 2 ]; then
    low=$1
    high=$2
    shift 2
fi
case $low$high in
*[!0-9]*) echo "tick counts must be whole numbers" >&2; exit 2 ;;
esac
if [ "$high" -le "$low" ]; then
    echo "the second tick count must be larger than the first" >&2
    exit 2
fi
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is missing (scripts/install-deps bench)" >&2; exit 2; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DTALLBEX_BUILD_TESTS=OFF -DTALLBEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target tallbex-bench-tick

out=$(mktemp -d "${TMPDIR:-/tmp}/tallbex-tick-callgrind.XXXXXX")
cleanup() {
    if [ "${KEEP:-0}" = 1 ]; then
        echo "callgrind files kept in $out (callgrind.tick.* hold the tick alone):"
        echo "  callgrind_annotate --inclusive=yes $out/callgrind.tick.$high"
    else
        rm -rf "$out"
    fi
}
trap cleanup EXIT

total() { # the Ir total of a callgrind file
    awk '/^(summary|totals):/ { print $2; exit }' "$1"
}

for ticks in $low $high; do
    echo "callgrind, $ticks ticks"
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out.$ticks" \
        "$build/bin/tallbex-bench-tick" --ticks "$ticks" "$@" >"$out/run.$ticks" 2>"$out/valgrind.$ticks" || {
        cat "$out/run.$ticks" "$out/valgrind.$ticks" >&2
        exit 1
    }
    sed 's/^/  /' "$out/run.$ticks"
    # Once more counting only inside the tick: without the benchmark's own
    # clock and counter updates, and the file for callgrind_annotate.
    valgrind --tool=callgrind --toggle-collect='TSamplingLoop::TimerTimer()' \
        --callgrind-out-file="$out/callgrind.tick.$ticks" \
        "$build/bin/tallbex-bench-tick" --ticks "$ticks" "$@" >/dev/null 2>"$out/valgrind.tick.$ticks" || {
        cat "$out/valgrind.tick.$ticks" >&2
        exit 1
    }
done

ir_low=$(total "$out/callgrind.out.$low")
ir_high=$(total "$out/callgrind.out.$high")
tick_low=$(total "$out/callgrind.tick.$low")
tick_high=$(total "$out/callgrind.tick.$high")
flush_low=$(awk '/^flush ticks:/ { print $3 }' "$out/run.$low")
flush_high=$(awk '/^flush ticks:/ { print $3 }' "$out/run.$high")
awk -v lo="$low" -v hi="$high" -v a="$ir_low" -v b="$ir_high" -v ta="$tick_low" -v tb="$tick_high" -v fa="$flush_low" -v fb="$flush_high" 'BEGIN {
    printf "\ninstructions, %d ticks:  %.0f\n", lo, a
    printf "instructions, %d ticks: %.0f\n", hi, b
    printf "instructions per tick:    %.0f  ((%.0f - %.0f) / (%d - %d))\n", (b - a) / (hi - lo), b, a, hi, lo
    printf "start-up and end:         %.0f\n", a - (b - a) / (hi - lo) * lo
    printf "of which in TimerTimer:   %.0f per tick (%.1f %%; the rest is the benchmark moving its clock and counters)\n", (tb - ta) / (hi - lo), 100 * (tb - ta) / (b - a)
    printf "flush ticks:              %d of %d (%.2f %%) in the difference\n", fb - fa, hi - lo, 100 * (fb - fa) / (hi - lo)
}'
