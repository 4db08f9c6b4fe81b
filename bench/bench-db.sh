# Shared by the database benchmarks (sourced): bench_prepare TARGET [DB-FILE]
# builds TARGET and the generator, writes the ten-year test database once and
# sets $build and $db.
#
# DB-FILE (or $TALLBEX_BENCH_DB) is reused when it exists; otherwise it is
# generated with the default sizes (ten years of ten users, five years of
# twenty other computers), which takes a few minutes. By default it lives in a
# folder under $TMPDIR (or /tmp). $TALLBEX_BENCH_BUILD overrides the build
# folder (build-bench in the repository), $BUILD_TYPE the build type.

bench_prepare() {
    root=$(cd "$(dirname "$0")/.." && pwd)
    build=${TALLBEX_BENCH_BUILD:-$root/build-bench}
    db=${2:-${TALLBEX_BENCH_DB:-${TMPDIR:-/tmp}/tallbex-bench/periods.db}}

    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
        -DTALLBEX_BUILD_TESTS=OFF -DTALLBEX_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target tallbex-bench-gendb "$1"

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
}
