#!/bin/sh
# fuzz/run.sh SECONDS - coverage-guided fuzzing of the targets.
#
# Builds the targets with clang++-14 and -fsanitize=fuzzer,address,undefined
# into build-fuzz/, then runs each for SECONDS (default 60).  Inputs that
# reach new code are merged into fuzz/corpus/TARGET/; an input that crashes,
# hangs or runs out of memory is kept in fuzz/crashes/TARGET/, where the
# ordinary test builds run it on every `make test` from then on.
# Exit status: 0 when no target found anything, 1 otherwise.
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" \
  -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALLOWAY_LIBFUZZER=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$build" --target fuzz_index fuzz_forms fuzz_csv fuzz_log fuzz_vcard fuzz_journal fuzz_sheet -j "$jobs"

found=0
for target in index forms csv log vcard journal sheet; do
  corpus=$root/fuzz/corpus/$target
  crashes=$root/fuzz/crashes/$target
  fresh=$build/fuzz/new-$target
  mkdir -p "$corpus" "$crashes"
  rm -rf "$fresh"
  mkdir -p "$fresh"
  echo "== fuzz_$target for ${seconds}s"
  # New inputs land in a scratch corpus first; only those that add
  # coverage are merged into the kept one.
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" "$fresh" "$corpus"; then
    found=1
    echo "== fuzz_$target found a problem; its input is in $crashes"
  fi
  "$build/fuzz/fuzz_$target" -merge=1 -max_len=16384 "$corpus" "$fresh" >/dev/null 2>&1 || true
  rm -rf "$fresh"
done
exit $found
