#!/bin/sh
# Builds the report benchmark, writes its test database once (the same file as
# bench/run-period-bench.sh) and runs it.
#
#   bench/run-report-bench.sh [DB-FILE [tallbex-bench-report options...]]
#
# DB-FILE (or $TALLBEX_BENCH_DB) is reused when it exists; otherwise it is
# generated with the default sizes (ten years of ten users, five years of
# twenty other computers), which takes a few minutes. By default it lives in a
# folder under $TMPDIR (or /tmp). $TALLBEX_BENCH_BUILD overrides the build
# folder (build-bench in the repository), $BUILD_TYPE the build type.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLBEX_BENCH_BUILD:-$root/build-bench}
db=${TALLBEX_BENCH_DB:-${TMPDIR:-/tmp}/tallbex-bench/periods.db}
if [ $# -gt 0 ]; then
    db=$1
    shift
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
    -DTALLBEX_BUILD_TESTS=OFF -DTALLBEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target tallbex-bench-gendb tallbex-bench-report

if [ ! -f "$db" ]; then
    # Written under another name first, so that an interrupted run is not
    # mistaken for a finished file next time.
    mkdir -p "$(dirname "$db")"
    rm -f "$db.part" "$db.part-wal" "$db.part-shm"
    echo "generating $db"
    "$build/bin/tallbex-bench-gendb" --out "$db.part"
    mv "$db.part" "$db"
fi
echo "benchmark on $db"
"$build/bin/tallbex-bench-report" --db "$db" "$@"
