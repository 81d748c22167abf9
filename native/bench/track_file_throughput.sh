#!/usr/bin/env bash
# Throughput of the encrypted track file's chunk writer and reader on a 100 MB
# track, beside `openssl speed -evp aes-256-gcm` with 16 KiB blocks measured in
# the same run on the same core, as ratios. Target: 0.60 or more for each.
#
#   native/bench/track_file_throughput.sh [build-dir]     (default: build/native)
#
# The writer's and reader's numbers include their file I/O (page cache); the
# files go to a scratch directory inside the build directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
core=${SONVEX_BENCH_CORE:-0}

if [ ! -x "$build/bench/track_file_bench" ]; then
  cmake -S "$root/native" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target track_file_bench >/dev/null
fi

pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "$core"); fi

scratch=$(mktemp -d "$build/track-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

SONVEX_BENCH_DIR="$scratch/files" "${pin[@]}" "$build/bench/track_file_bench" \
  --benchmark_format=json --benchmark_out="$scratch/bench.json" --benchmark_out_format=json >/dev/null
"${pin[@]}" openssl speed -mr -seconds 3 -bytes 16384 -evp aes-256-gcm 2>/dev/null >"$scratch/openssl.txt"

/usr/bin/python3 - "$scratch/bench.json" "$scratch/openssl.txt" <<'PY'
import json
import sys

bench = {b["name"].split("/")[0]: b["bytes_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
openssl = None
for line in open(sys.argv[2]):
    if line.startswith("+F:"):
        openssl = float(line.strip().split(":")[-1])  # bytes per second, 16 KiB blocks
if openssl is None:
    sys.exit("no result from openssl speed")

print("%-34s %10s %8s" % ("", "MB/s", "ratio"))
print("%-34s %10.0f %8s" % ("openssl speed aes-256-gcm 16 KiB", openssl / 1e6, "1.00"))
for name, label in (("BM_Writer", "writer (encrypt_track_file)"), ("BM_Reader", "reader (decrypt_track_chunk)")):
    r = bench[name] / openssl
    print("%-34s %10.0f %8.2f  %s" % (label, bench[name] / 1e6, r, "ok" if r >= 0.60 else "below the 0.60 target"))
PY
