#!/bin/sh
# run.sh BUILD - runs the benchmark and writes the report.
#
# Rounds: in each round, for each N, our engine without per-operation sync
# (TALLOWAY_SYNC=off) and SQLite at its fastest per-operation setting
# (sqlite-best: WAL, locking_mode=EXCLUSIVE, mmap_size 1 GiB,
# synchronous=OFF) run one after the other, each as a process of its own,
# and then our engine once more with the page cache in place of mapped
# reads (TALLOWAY_CACHE=pages), the figures of that choice;
# then both with per-operation sync (our default, against sqlite-full: the
# same with synchronous=FULL) at the smaller N_SYNC; then the import of a
# CSV of N_IMPORT records by the companion tool and by the sqlite3 shell's
# .import into a table of the same ten columns, both with their final sync.
# Engines are interleaved round by round, so that a change in the machine's
# load falls on both; the report takes each round's ratio and their median.
# After the rounds, our engine runs once more per N with --io-profile and
# the default read path (the block transfers and system calls of single operations;
# its times are not used).
#
# Every process runs on one CPU (taskset -c BENCH_CPU, the last one by
# default), so that rounds compare like with like; each JSON line carries
# the load average when its process started and the core count, and the
# report calls no must-hold met from a round whose load was above a quarter
# of the cores ("not measured: machine busy").
#
# Sizes of 5,000,000 and more (BENCH_LARGE_FROM) are not run through the
# workloads above (whose expected sets are kept whole in memory): for such
# an N, once, the CSV of N records is imported by the tool and by sqlite3
# .import, then each is timed on the same work: check against PRAGMA
# integrity_check, rebuild against REINDEX (of an index over the entry
# number, SQLite's counterpart of the index over the record numbers), the open over a stale index
# (the marker of a writer that did not end left beside the pair), export
# against SELECT * as CSV, and the program's full search for names
# beginning SM (talloway-bench --search-pair, every record listed read
# again) against SELECT ... WHERE name GLOB 'SM*'; the list view's opening
# and narrowing over the imported pair (talloway-bench-list --pair); and
# the sequential read of the data file (talloway-bench --read-file: 1 MiB
# preads, as the workloads' own, from the system's cache, as the searches
# had it), timed three times in turn with the full search, the median of
# each kept.
# Memory of each command: its peak resident size, and the largest part of
# it that was not mapped files (sampled from /proc/PID/smaps_rollup).
#
# Results: BUILD/bench-results/ (results.jsonl, profile.jsonl, import.jsonl,
# large.jsonl, machine.txt, tables.md, throughput.svg).
#
# Settings (environment):
#   BENCH_SIZES    the values of N (default "10000 100000 1000000")
#   BENCH_ROUNDS   rounds (default 3)
#   BENCH_SYNC_N   N of the synced pair (default 5000)
#   BENCH_IMPORT_N records of the import (default: the largest N)
#   BENCH_SEED     the seed of the records (default: the program's own)
#   BENCH_CPU      the CPU every process is pinned to (default: the last)
#   BENCH_LARGE_FROM  N from which a size runs the large rounds (5000000)
#   BENCH_WIDE     0: no run of the workloads on a pair of wide records
#                  (default 1: each round, after the page cache's run, the
#                  unsynced run once more with --record wide)
set -eu

build=$(cd "${1:?usage: bench/run.sh BUILD-DIRECTORY}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bench/talloway-bench
tool=$build/talloway-tool
listBin=$build/bench/talloway-bench-list
[ -x "$bin" ] || { echo "run.sh: $bin is not built" >&2; exit 1; }

allSizes=${BENCH_SIZES:-"10000 100000 1000000"}
largeFrom=${BENCH_LARGE_FROM:-5000000}
sizes=""
largeSizes=""
for n in $allSizes; do
    if [ "$n" -ge "$largeFrom" ]; then largeSizes="$largeSizes $n"; else sizes="$sizes $n"; fi
done
cores=$(nproc)
cpu=${BENCH_CPU:-$((cores - 1))}
pin=""
command -v taskset >/dev/null 2>&1 && pin="taskset -c $cpu"
rounds=${BENCH_ROUNDS:-3}
wide=${BENCH_WIDE:-1}
syncN=${BENCH_SYNC_N:-5000}
importN=${BENCH_IMPORT_N:-$(echo "$sizes" | tr ' ' '\n' | grep . | sort -n | tail -1)}
out=$build/bench-results
data=$build/bench-data
mkdir -p "$out"
: >"$out/results.jsonl"
: >"$out/profile.jsonl"
: >"$out/import.jsonl"
: >"$out/large.jsonl"
seedArg=""
[ -n "${BENCH_SEED:-}" ] && seedArg="--seed $BENCH_SEED"

{
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //') ($(nproc) cores online)"
    echo "memory: $(free -h | awk '/^Mem:/ {print $2}')"
    echo "kernel: $(uname -sr)"
    echo "filesystem: $(df -T "$build" | awk 'NR == 2 {print $2}')"
    echo "compiler: $(${CXX:-c++} --version | head -1)"
    echo "sqlite3: $(sqlite3 --version 2>/dev/null | cut -d' ' -f1)"
    echo "rounds: $rounds; sizes: $sizes; synced N: $syncN; import N: $importN; large: ${largeSizes:-none}"
    echo "pinned: ${pin:-no (taskset missing)}"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$out/machine.txt"

# run ROUND ENV... -- ARGS: one process, its JSON lines tagged with the round
# and appended to $target.
run() {
    round=$1
    shift
    rm -rf "$data"
    mkdir -p "$data"
    echo "  round $round: $*" >&2
    load=$(cut -d' ' -f1 /proc/loadavg)
    if ! $pin env "$@" --dir "$data" $seedArg >"$data.out"; then
        echo "run.sh: failed: $*" >&2
        exit 1
    fi
    sed "s/^{/{\"round\": $round, \"load\": $load, \"cores\": $cores, /" "$data.out" >>"$target"
    rm -rf "$data" "$data.out"
}

# seconds, peak memory and processor seconds of one command, pinned, and
# the largest resident size it had outside mapped files (anonymous memory,
# from /proc/PID/smaps_rollup, looked at every 50 ms):
# "SECONDS KIB CPU-SECONDS OWN-KIB"
timed() {
    $pin /usr/bin/time -f '%e %M %U %S' -o "$data.time" "$@" >"$data.cmdout" 2>"$data.cmderr" &
    timer=$!
    own=0
    while kill -0 $timer 2>/dev/null; do
        for p in $(pgrep -P $timer 2>/dev/null); do
            # The process may end between pgrep and the read: a failed
            # read is no value (and, under set -e, must not end the run).
            a=$(awk '/^Anonymous:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null || true)
            [ -n "$a" ] && [ "$a" -gt "$own" ] && own=$a
        done
        sleep 0.05
    done
    wait $timer || {
        echo "run.sh: failed: $*" >&2
        cat "$data.cmderr" >&2
        exit 1
    }
    awk -v own="$own" '{printf "%s %s %.2f %s\n", $1, $2, $3 + $4, own}' "$data.time"
}

csv=$build/bench-import.csv
[ -n "$importN" ] && "$bin" --make-csv "$csv" --n "$importN" $seedArg
columns="entry INTEGER, name TEXT, addr1 TEXT, addr2 TEXT, city TEXT, state TEXT, zip TEXT, phone TEXT, fax TEXT, type TEXT"

import_round() {
    round=$1
    # The tool: a new pair, every row validated and added, synced.
    rm -rf "$data"
    mkdir -p "$data"
    load=$(cut -d' ' -f1 /proc/loadavg)
    set -- $(timed "$tool" -d "$data" import -c "$csv")
    toolSeconds=$1
    toolKib=$2
    toolCpu=$3
    toolOwn=$4
    toolRows=$("$tool" -d "$data" export | tail -n +2 | wc -l)
    rm -rf "$data"
    mkdir -p "$data"
    set -- $(timed sqlite3 "$data/import.db" -cmd "CREATE TABLE mail($columns)" -cmd '.mode csv' \
        -cmd ".import --skip 1 $csv mail" "SELECT count(*) FROM mail")
    sqliteSeconds=$1
    sqliteKib=$2
    sqliteCpu=$3
    sqliteRows=$(tr -d '\r\n' <"$data.cmdout")
    [ "$toolRows" = "$importN" ] && [ "$sqliteRows" = "$importN" ] || {
        echo "run.sh: import counts: tool $toolRows, sqlite3 $sqliteRows, expected $importN" >&2
        exit 1
    }
    echo "{\"round\": $round, \"load\": $load, \"cores\": $cores, \"n\": $importN, \"workload\": \"import\"," \
        "\"tool_seconds\": $toolSeconds, \"tool_cpu_seconds\": $toolCpu, \"tool_own_kb\": $toolOwn," \
        "\"sqlite_cpu_seconds\": $sqliteCpu," \
        "\"tool_maxrss_kb\": $toolKib, \"sqlite_seconds\": $sqliteSeconds, \"sqlite_maxrss_kb\": $sqliteKib," \
        "\"rows\": $importN, \"csv_bytes\": $(wc -c <"$csv")}" >>"$out/import.jsonl"
    rm -rf "$data" "$data.time" "$data.cmdout" "$data.cmderr"
}

target=$out/results.jsonl
r=1
while [ $r -le "$rounds" ]; do
    echo "round $r of $rounds" >&2
    [ -n "$sizes" ] && for n in $sizes; do
        run $r TALLOWAY_SYNC=off "$bin" --engine isam --n "$n"
        run $r "$bin" --engine sqlite-best --n "$n"
        run $r TALLOWAY_SYNC=off TALLOWAY_CACHE=pages "$bin" --engine isam --n "$n"
        if [ "$wide" != 0 ]; then
            run $r TALLOWAY_SYNC=off "$bin" --engine isam --record wide --n "$n"
        fi
    done
    if [ -n "$sizes" ]; then
        run $r "$bin" --engine isam --n "$syncN"
        run $r "$bin" --engine sqlite-full --n "$syncN"
    fi
    if [ -n "$importN" ]; then
        echo "  round $r: import of $importN records" >&2
        [ -x "$tool" ] && import_round $r
    fi
    r=$((r + 1))
done

# one large-N measure: "NAME SECONDS KIB CPU OWN" appended to large.jsonl
# (or to $largeTo)
large_one() {
    name=$1
    shift
    load=$(cut -d' ' -f1 /proc/loadavg)
    set -- $(timed "$@")
    echo "{\"n\": $n, \"workload\": \"$name\", \"seconds\": $1, \"maxrss_kb\": $2, \"cpu_seconds\": $3," \
        "\"own_kb\": $4, \"load\": $load, \"cores\": $cores}" >>"${largeTo:-$out/large.jsonl}"
    echo "  $name: $1 s, peak $2 KiB, own $4 KiB" >&2
}

# The full search and the sequential read it is held against, each a tenth
# of a second or so and timed to a hundredth: three of each, in turn, and
# the line of each one's median time kept in large.jsonl.
large_search_and_read() {
    largeTo=$data.trials
    : >"$largeTo"
    for k in 1 2 3; do
        large_one sequential-read "$bin" --read-file "$data/maillst_.DAT"
        large_one search "$bin" --search-pair "$data"
    done
    unset largeTo
    for w in sequential-read search; do
        grep "\"workload\": \"$w\"" "$data.trials" |
            sed 's/.*"seconds": \([0-9.]*\),.*/\1 &/' | sort -n | sed -n 2p | cut -d' ' -f2- >>"$out/large.jsonl"
    done
    rm -f "$data.trials"
}

for n in $largeSizes; do
    echo "large N = $n" >&2
    big=$build/bench-large.csv
    "$bin" --make-csv "$big" --n "$n" $seedArg
    rm -rf "$data"
    mkdir -p "$data"
    db=$data/large.db
    large_one import "$tool" -d "$data" import -c "$big"
    large_one sqlite-import sqlite3 "$db" -cmd "CREATE TABLE mail($columns)" -cmd '.mode csv' \
        -cmd ".import --skip 1 $big mail" "SELECT count(*) FROM mail"
    rm -f "$big"
    # SQLite's counterpart of the index over the record numbers: an index
    # over the entry column, made once here (not timed), which its check
    # walks and REINDEX makes again.
    sqlite3 "$db" "CREATE INDEX mail_entry ON mail(entry)"
    large_one check "$tool" -d "$data" check
    large_one sqlite-check sqlite3 "$db" "PRAGMA integrity_check"
    large_one rebuild "$tool" -d "$data" rebuild
    large_one sqlite-reindex sqlite3 "$db" "REINDEX"
    : >"$data/maillst_.IDX.dirty"
    large_one stale-index-open "$bin" --open-pair "$data"
    large_one export "$tool" -d "$data" export -o /dev/null
    large_one sqlite-export sqlite3 -csv -cmd ".output /dev/null" "$db" "SELECT * FROM mail"
    large_search_and_read
    large_one sqlite-search sqlite3 -csv "$db" -cmd ".output /dev/null" "SELECT * FROM mail WHERE name GLOB 'SM*'"
    # The list view over the imported pair: its opening and its narrowing
    # as letters are typed (each the median of three, timed inside).
    if [ -x "$listBin" ]; then
        load=$(cut -d' ' -f1 /proc/loadavg)
        $pin "$listBin" --pair "$data" --rounds 3 >"$data.list"
        sed "s/^{/{\"load\": $load, \"cores\": $cores, /" "$data.list" >>"$out/large.jsonl"
        sed 's/^/  /' "$data.list" >&2
        rm -f "$data.list"
    fi
    rm -rf "$data" "$data.time" "$data.cmdout" "$data.cmderr"
done

target=$out/profile.jsonl
[ -n "$sizes" ] && for n in $sizes; do
    run 0 TALLOWAY_SYNC=off "$bin" --engine isam --n "$n" --io-profile
done
rm -f "$csv"

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/machine.txt"
python3 "$here/report.py" "$out"
echo "report: $out/tables.md, chart: $out/throughput.svg" >&2
