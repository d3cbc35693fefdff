#!/bin/sh
# run.sh BUILD - runs the benchmark matrix and writes the report.
#
# For each N, runs our engine with the page cache (the default) and with
# plain reads (TALLOWAY_CACHE=off), and SQLite in its three settings, each as
# a process of its own; then once more our engine in both modes with
# --io-profile (single-operation I/O patterns; their times are not used).
# After the profiled run with the cache, the companion tool checks the pair
# it left (tool-check-N.txt).  Results: BUILD/bench-results/ (results.jsonl,
# profile.jsonl, machine.txt, tool-check-N.txt, tables.md, throughput.svg).
#
# Settings (environment):
#   BENCH_SIZES   the values of N (default "10000 100000 1000000")
#   BENCH_REPEAT  timed runs per engine and N, the report takes the median
#                 (default 3 for N up to 100000, 1 above)
#   BENCH_SEED    the seed of the records (default: the program's own)
set -eu

build=${1:?usage: bench/run.sh BUILD-DIRECTORY}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bench/talloway-bench
[ -x "$bin" ] || { echo "run.sh: $bin is not built" >&2; exit 1; }

sizes=${BENCH_SIZES:-"10000 100000 1000000"}
out=$build/bench-results
data=$build/bench-data
mkdir -p "$out"
: >"$out/results.jsonl"
: >"$out/profile.jsonl"
seedArg=""
[ -n "${BENCH_SEED:-}" ] && seedArg="--seed $BENCH_SEED"

{
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //') ($(nproc) cores online)"
    echo "memory: $(free -h | awk '/^Mem:/ {print $2}')"
    echo "kernel: $(uname -sr)"
    echo "filesystem: $(df -T "$build" | awk 'NR == 2 {print $2}')"
    echo "compiler: $(${CXX:-c++} --version | head -1)"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$out/machine.txt"

# run LABEL ENV... -- ARGS: one process, its JSON lines appended to $target.
run() {
    rm -rf "$data"
    mkdir -p "$data"
    echo "  $*" >&2
    if ! env "$@" --dir "$data" $seedArg >>"$target"; then
        echo "run.sh: failed: $*" >&2
        exit 1
    fi
    [ -n "${keep:-}" ] || rm -rf "$data"
}

for n in $sizes; do
    repeat=${BENCH_REPEAT:-}
    [ -n "$repeat" ] || { [ "$n" -le 100000 ] && repeat=3 || repeat=1; }
    echo "N = $n ($repeat run(s) each)" >&2
    target=$out/results.jsonl
    i=0
    while [ $i -lt "$repeat" ]; do
        run TALLOWAY_CACHE=on "$bin" --engine isam --n "$n"
        run TALLOWAY_CACHE=off "$bin" --engine isam --n "$n"
        for mode in journal wal txn; do
            run "$bin" --engine "sqlite-$mode" --n "$n"
        done
        i=$((i + 1))
    done
    target=$out/profile.jsonl
    run TALLOWAY_CACHE=off "$bin" --engine isam --n "$n" --io-profile
    keep=1
    run TALLOWAY_CACHE=on "$bin" --engine isam --n "$n" --io-profile
    keep=
    # The companion tool's check of the pair the run left.
    if [ -x "$build/talloway-tool" ]; then
        "$build/talloway-tool" -d "$data" -b bench check >"$out/tool-check-$n.txt" 2>&1 ||
            echo "run.sh: talloway-tool check reported findings for N = $n" >&2
    fi
    rm -rf "$data"
done

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/machine.txt"
python3 "$here/report.py" "$out"
echo "report: $out/tables.md, chart: $out/throughput.svg" >&2
