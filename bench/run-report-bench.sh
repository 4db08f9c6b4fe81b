#!/bin/sh
# Builds the benchmark of the usage reports, writes its test database once (see
# bench-db.sh) and runs it.
#
#   bench/run-report-bench.sh [DB-FILE [tallbex-bench-report options...]]
set -eu

. "$(dirname "$0")/bench-db.sh"
bench_prepare tallbex-bench-report "${1:-}"
[ $# -gt 0 ] && shift
"$build/bin/tallbex-bench-report" --db "$db" "$@"
