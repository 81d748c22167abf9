#!/usr/bin/env bash
# Builds the Range-reading fuzzer with clang and runs it for a while.
#
#   native/fuzz/run-range-fuzzer.sh [seconds]        (default: 60)
#
# The build goes to build/fuzz; the corpus grows in build/fuzz/corpus/range,
# seeded from native/fuzz/corpus/range. Crashes are written to build/fuzz/.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
build=$root/build/fuzz

# The project insists on a front-end export; the fuzzer does not use it.
ui_out=$root/ui/out
if [ ! -f "$ui_out/index.html" ]; then
  ui_out=$build/stub-ui
  mkdir -p "$ui_out"
  echo '<!doctype html>' > "$ui_out/index.html"
fi

CC=clang CXX=clang++ cmake -S "$root/native" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONVEX_FUZZ=ON -DSONVEX_BUILD_SHELL=OFF -DSONVEX_BUILD_BENCH=OFF -DSONVEX_UI_OUT="$ui_out" >/dev/null
cmake --build "$build" --target range_fuzzer

mkdir -p "$build/corpus/range"
cd "$build"
./fuzz/range_fuzzer -max_total_time="$seconds" -max_len=256 -print_final_stats=1 \
  -dict="$root/native/fuzz/range.dict" \
  "$build/corpus/range" "$root/native/fuzz/corpus/range"
