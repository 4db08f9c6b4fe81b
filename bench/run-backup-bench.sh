#!/usr/bin/env bash
# Times the usage backup and its restore of a database of a million hourly
# rows beside sqlite3 dumping the same database as SQL and reading the dump
# into a new file, in the same run:
#
#   tallbex-bench-backup backup DB FILE     (BackupToFile: the XML backup)
#   tallbex-bench-backup restore FILE NEW   (RestoreFromBackup into a new,
#       empty database of the current layout)
#   sqlite3 DB .dump >dump.sql
#   sqlite3 REF <dump.sql
#
#   bench/run-backup-bench.sh [ROWS]
#
# The database (ROWS hourly rows, default 1000000, over ten users, with 1000
# dial-up sessions and 120 application rows) is written once by
# tallbex-bench-backup generate, to $TALLBEX_BENCH_BACKUP_DB or a file under
# $TMPDIR (or /tmp), and kept for later runs. Each of the four runs in a
# process of its own under /usr/bin/time, which gives its wall time, its CPU
# time (user and system: steadier than the wall time on a busy machine) and
# its peak resident memory; the four take turns, $ROUNDS times (default 3), after
# one run each to fill the page cache, and the figures are the medians. The
# program's own timing of the call alone (without starting the process and
# opening the database) is printed beside its figures. The restored
# database's usage, dial-up and application tables must equal the original's,
# and so must sqlite3's copy, or the run fails: a broken restore is not timed.
# The goal: each of backup and restore under 10 s and under 50 MB.
#
# The last figures are kept in bench/figures/backup.txt; the run prints the
# change against them and writes its own. $TALLBEX_BENCH_BUILD overrides the
# build folder (build-bench in the repository), $BUILD_TYPE the build type
# (Release).
set -euo pipefail

rows=${1:-1000000}
rounds=${ROUNDS:-3}
case $rows$rounds in
'' | *[!0-9]*) echo "ROWS and ROUNDS must be whole numbers" >&2; exit 2 ;;
esac
[ "$rounds" -ge 1 ] || { echo "ROUNDS must be at least 1" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLBEX_BENCH_BUILD:-$root/build-bench}
db=${TALLBEX_BENCH_BACKUP_DB:-${TMPDIR:-/tmp}/tallbex-bench/backup-$rows.db}
figures=$root/bench/figures/backup.txt
for tool in sqlite3 sha256sum; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (scripts/install-deps bench)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (the time package)" >&2; exit 2; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
    -DTALLBEX_BUILD_TESTS=OFF -DTALLBEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target tallbex-bench-backup
bench=$build/bin/tallbex-bench-backup

if [ ! -f "$db" ]; then
    # Written under another name first, so that an interrupted run is not
    # mistaken for a finished file next time.
    mkdir -p "$(dirname "$db")"
    rm -f "$db.part" "$db.part-wal" "$db.part-shm"
    echo "generating $db"
    "$bench" generate --out "$db.part" --rows "$rows" >/dev/null
    mv "$db.part" "$db"
fi
echo "database $db ($(du -h "$db" | cut -f1), $rows hourly rows)"

work=$(mktemp -d "$(dirname "$db")/backup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
backup=$work/backup.xml restored=$work/restored.db dump=$work/dump.sql ref=$work/ref.db

# Runs a command under /usr/bin/time; appends "seconds peak-kB cpu-seconds" to the file
# named first. Its output goes to $work/out.txt (or where $out names).
timed() {
    local into=$1
    shift
    /usr/bin/time -o "$work/time.txt" -f '%e %M %U %S' "$@" >"${out:-$work/out.txt}" ||
        { echo "failed: $*" >&2; cat "$work/time.txt" >&2; exit 1; }
    awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.txt" >>"$into"
}
clear_db() { rm -f "$1" "$1-wal" "$1-shm" "$1-journal"; }
# One round of the four; the program's own milliseconds of the call go to
# $work/call-backup and $work/call-restore.
round() {
    local into=$1
    rm -f "$backup"
    timed "$into.backup" "$bench" backup "$db" "$backup"
    awk '$1 == "ms" { print $2 }' "$work/out.txt" >>"$into.call-backup"
    clear_db "$restored"
    timed "$into.restore" "$bench" restore "$backup" "$restored"
    awk '$1 == "ms" { print $2 }' "$work/out.txt" >>"$into.call-restore"
    [ "$(awk '$1 == "usage" { print $2 }' "$work/out.txt")" = "$rows" ] ||
        { echo "the restore did not read $rows hourly rows:" >&2; cat "$work/out.txt" >&2; exit 1; }
    out=$dump timed "$into.dump" sqlite3 "$db" .dump
    clear_db "$ref"
    timed "$into.load" sqlite3 -bail "$ref" ".read $dump"
}
round "$work/warm"
for _ in $(seq "$rounds"); do round "$work/m"; done

# The copies hold what the original holds.
table_hash() {
    sqlite3 -bail "$1" "SELECT * FROM usage ORDER BY 1, 2, 3; SELECT * FROM dialup ORDER BY 1, 2;
      SELECT * FROM application ORDER BY 1, 2;" | sha256sum | cut -d' ' -f1
}
want=$(table_hash "$db")
for copy in "$restored" "$ref"; do
    [ "$(table_hash "$copy")" = "$want" ] ||
        { echo "$(basename "$copy") differs from the original database" >&2; exit 1; }
done
echo "the restored database and sqlite3's copy equal the original (usage, dialup, application)"
echo "backup file $(du -h "$backup" | cut -f1), SQL dump $(du -h "$dump" | cut -f1)"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A figure
for job in backup restore dump load; do
    figure[${job}_s]=$(awk '{ print $1 }' "$work/m.$job" | median)
    figure[${job}_mb]=$(awk '{ print $2 }' "$work/m.$job" | median | awk '{ printf "%.1f\n", $1 / 1024 }')
    figure[${job}_cpu]=$(awk '{ print $3 }' "$work/m.$job" | median)
done
for job in backup restore; do
    figure[${job}_call_s]=$(median <"$work/m.call-$job" | awk '{ printf "%.2f\n", $1 / 1000 }')
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", (b > 0 ? a / b : 0) }'; }
figure[ratio_backup_s]=$(ratio "${figure[backup_s]}" "${figure[dump_s]}")
figure[ratio_backup_cpu]=$(ratio "${figure[backup_cpu]}" "${figure[dump_cpu]}")
figure[ratio_backup_mb]=$(ratio "${figure[backup_mb]}" "${figure[dump_mb]}")
figure[ratio_restore_s]=$(ratio "${figure[restore_s]}" "${figure[load_s]}")
figure[ratio_restore_cpu]=$(ratio "${figure[restore_cpu]}" "${figure[load_cpu]}")
figure[ratio_restore_mb]=$(ratio "${figure[restore_mb]}" "${figure[load_mb]}")

previous() { # a figure of the last run, empty when there is none
    [ -f "$figures" ] && awk -v key="$1" '$1 == key { print $2 }' "$figures" || true
}
cell() { # key [unit]: the figure and, when the last run had the same rows, its change
    local was
    was=$(previous "$1")
    printf '%s%s' "${figure[$1]}" "${2:+ $2}"
    if [ -n "$was" ] && [ "$(previous rows)" = "$rows" ]; then
        awk -v now="${figure[$1]}" -v was="$was" 'BEGIN {
            printf " (last %s, %+.1f %%)", was, (was > 0 ? (now - was) * 100 / was : 0) }'
    fi
}
goal() { # seconds, MB: whether both are within the goal
    awk -v s="$1" -v mb="$2" 'BEGIN { print (s < 10 && mb < 50) ? "within the goal" : "OUTSIDE THE GOAL" }'
}

echo
echo "median of $rounds rounds; of the whole process: wall time, CPU time, peak resident memory:"
row() { printf '  %-32s %-30s %-30s %s\n' "$@"; }
row "backup (BackupToFile)" "$(cell backup_s s)" "$(cell backup_cpu 's CPU')" "$(cell backup_mb MB)"
row "sqlite3 .dump" "$(cell dump_s s)" "$(cell dump_cpu 's CPU')" "$(cell dump_mb MB)"
row "ratio backup / .dump" "$(cell ratio_backup_s)" "$(cell ratio_backup_cpu)" "$(cell ratio_backup_mb)"
row "restore (RestoreFromBackup)" "$(cell restore_s s)" "$(cell restore_cpu 's CPU')" "$(cell restore_mb MB)"
row "sqlite3 new.db <dump.sql" "$(cell load_s s)" "$(cell load_cpu 's CPU')" "$(cell load_mb MB)"
row "ratio restore / reading the dump" "$(cell ratio_restore_s)" "$(cell ratio_restore_cpu)" "$(cell ratio_restore_mb)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
echo "the calls alone: BackupToFile ${figure[backup_call_s]} s, RestoreFromBackup ${figure[restore_call_s]} s"
echo "backup: $(goal "${figure[backup_s]}" "${figure[backup_mb]}"); restore: $(goal "${figure[restore_s]}" "${figure[restore_mb]}")"
echo "goal: backup and restore each under 10 s and under 50 MB"

mkdir -p "$(dirname "$figures")"
{
    echo "# bench/run-backup-bench.sh, last run: wall s, CPU s and peak MB of each process (median of $rounds), ratios ours / sqlite3"
    echo "rows $rows"
    for key in backup_s backup_cpu backup_mb backup_call_s dump_s dump_cpu dump_mb ratio_backup_s \
        ratio_backup_cpu ratio_backup_mb restore_s restore_cpu restore_mb restore_call_s load_s \
        load_cpu load_mb ratio_restore_s ratio_restore_cpu ratio_restore_mb; do
        echo "$key ${figure[$key]}"
    done
} >"$figures"
echo "figures written to ${figures#"$root"/}"
