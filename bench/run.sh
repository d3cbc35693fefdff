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
# Results: BUILD/bench-results/ (results.jsonl, profile.jsonl, import.jsonl,
# machine.txt, tables.md, throughput.svg).
#
# Settings (environment):
#   BENCH_SIZES    the values of N (default "10000 100000 1000000")
#   BENCH_ROUNDS   rounds (default 3)
#   BENCH_SYNC_N   N of the synced pair (default 5000)
#   BENCH_IMPORT_N records of the import (default: the largest N)
#   BENCH_SEED     the seed of the records (default: the program's own)
set -eu

build=$(cd "${1:?usage: bench/run.sh BUILD-DIRECTORY}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bench/talloway-bench
tool=$build/talloway-tool
[ -x "$bin" ] || { echo "run.sh: $bin is not built" >&2; exit 1; }

sizes=${BENCH_SIZES:-"10000 100000 1000000"}
rounds=${BENCH_ROUNDS:-3}
syncN=${BENCH_SYNC_N:-5000}
importN=${BENCH_IMPORT_N:-$(echo "$sizes" | tr ' ' '\n' | sort -n | tail -1)}
out=$build/bench-results
data=$build/bench-data
mkdir -p "$out"
: >"$out/results.jsonl"
: >"$out/profile.jsonl"
: >"$out/import.jsonl"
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
    echo "rounds: $rounds; sizes: $sizes; synced N: $syncN; import N: $importN"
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
    if ! env "$@" --dir "$data" $seedArg >"$data.out"; then
        echo "run.sh: failed: $*" >&2
        exit 1
    fi
    sed "s/^{/{\"round\": $round, /" "$data.out" >>"$target"
    rm -rf "$data" "$data.out"
}

# seconds and peak memory of one command: "SECONDS KIB"
timed() {
    /usr/bin/time -f '%e %M' -o "$data.time" "$@" >"$data.cmdout" 2>"$data.cmderr" || {
        echo "run.sh: failed: $*" >&2
        cat "$data.cmderr" >&2
        exit 1
    }
    cat "$data.time"
}

csv=$build/bench-import.csv
"$bin" --make-csv "$csv" --n "$importN" $seedArg
columns="entry INTEGER, name TEXT, addr1 TEXT, addr2 TEXT, city TEXT, state TEXT, zip TEXT, phone TEXT, fax TEXT, type TEXT"

import_round() {
    round=$1
    # The tool: a new pair, every row validated and added, synced.
    rm -rf "$data"
    mkdir -p "$data"
    set -- $(timed "$tool" -d "$data" import -c "$csv")
    toolSeconds=$1
    toolKib=$2
    toolRows=$("$tool" -d "$data" export | tail -n +2 | wc -l)
    rm -rf "$data"
    mkdir -p "$data"
    set -- $(timed sqlite3 "$data/import.db" -cmd "CREATE TABLE mail($columns)" -cmd '.mode csv' \
        -cmd ".import --skip 1 $csv mail" "SELECT count(*) FROM mail")
    sqliteSeconds=$1
    sqliteKib=$2
    sqliteRows=$(tr -d '\r\n' <"$data.cmdout")
    [ "$toolRows" = "$importN" ] && [ "$sqliteRows" = "$importN" ] || {
        echo "run.sh: import counts: tool $toolRows, sqlite3 $sqliteRows, expected $importN" >&2
        exit 1
    }
    echo "{\"round\": $round, \"n\": $importN, \"workload\": \"import\", \"tool_seconds\": $toolSeconds," \
        "\"tool_maxrss_kb\": $toolKib, \"sqlite_seconds\": $sqliteSeconds, \"sqlite_maxrss_kb\": $sqliteKib," \
        "\"rows\": $importN, \"csv_bytes\": $(wc -c <"$csv")}" >>"$out/import.jsonl"
    rm -rf "$data" "$data.time" "$data.cmdout" "$data.cmderr"
}

target=$out/results.jsonl
r=1
while [ $r -le "$rounds" ]; do
    echo "round $r of $rounds" >&2
    for n in $sizes; do
        run $r TALLOWAY_SYNC=off "$bin" --engine isam --n "$n"
        run $r "$bin" --engine sqlite-best --n "$n"
        run $r TALLOWAY_SYNC=off TALLOWAY_CACHE=pages "$bin" --engine isam --n "$n"
    done
    run $r "$bin" --engine isam --n "$syncN"
    run $r "$bin" --engine sqlite-full --n "$syncN"
    echo "  round $r: import of $importN records" >&2
    [ -x "$tool" ] && import_round $r
    r=$((r + 1))
done

target=$out/profile.jsonl
for n in $sizes; do
    run 0 TALLOWAY_SYNC=off "$bin" --engine isam --n "$n" --io-profile
done
rm -f "$csv"

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/machine.txt"
python3 "$here/report.py" "$out"
echo "report: $out/tables.md, chart: $out/throughput.svg" >&2
