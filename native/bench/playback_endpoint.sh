#!/usr/bin/env bash
# The playback endpoint beside nginx on the same 50 MB track: server CPU per
# request of each under wrk (random 64 KiB-aligned 256 KiB ranges, 8
# connections), the AES-256-GCM time of the bytes a request serves (openssl
# speed right before and right after our run, the mean of the two) and the
# ratio ours / (nginx + AES); requests per second and p50/p99 beside them,
# the p99 of cold 64 KiB seeks, and the resident memory after each of five
# rounds of 40 sessions read end to end. See playback_endpoint.py.
#
#   native/bench/playback_endpoint.sh [build-dir]     (default: build/native)
#   SONVEX_BENCH_SECONDS=20 native/bench/playback_endpoint.sh
#
# Targets: CPU ratio <= 1.3, cold-seek p99 < 5 ms, resident < 64 MiB and
# flat (less than 8 MiB more after the last round than after the first).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}

if [ ! -x "$build/tools/sonvex-invoke" ]; then
  cmake -S "$root/native" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target sonvex-invoke >/dev/null
fi

scratch=$(mktemp -d "$build/playback-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

/usr/bin/python3 "$root/native/bench/playback_endpoint.py" "$build/tools/sonvex-invoke" "$scratch"
