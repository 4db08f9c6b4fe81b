#!/bin/sh
# Builds the benchmark of the period queries, writes its test database once (see
# bench-db.sh) and runs it.
#
#   bench/run-period-bench.sh [DB-FILE [tallbex-bench-periods options...]]
set -eu

. "$(dirname "$0")/bench-db.sh"
bench_prepare tallbex-bench-periods "${1:-}"
[ $# -gt 0 ] && shift
"$build/bin/tallbex-bench-periods" --db "$db" "$@"
