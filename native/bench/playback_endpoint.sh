#!/usr/bin/env bash
# The playback endpoint beside two anchors on the same 50 MB track, in the
# same run: playback_anchor, a minimal C server doing only the endpoint's
# work (pread the encrypted chunks, open them with OpenSSL, one writev), and
# nginx serving the plain file over TLS 1.3 (AES-256-GCM); nginx's plain
# sendfile plus the AES time of the bytes stays as a reference line. Server
# CPU per request of each under wrk (random 64 KiB-aligned 256 KiB ranges,
# 8 connections, wrk on cores of its own and its CPU share printed), five
# runs; requests per second and p50/p99 beside them, the p99 of cold
# 64 KiB seeks, and the resident memory after each of five rounds of 40
# sessions read end to end. See playback_endpoint.py.
#
#   native/bench/playback_endpoint.sh [build-dir]     (default: build/native)
#   SONVEX_BENCH_SECONDS=10 SONVEX_BENCH_SERVER_CORES=0,1 SONVEX_BENCH_CLIENT_CORES=2-5 \
#     native/bench/playback_endpoint.sh
#
# Goals: CPU per request <= 1.2 x the C server's and <= 0.8 x nginx-TLS's
# (medians of five runs), cold-seek p99 < 5 ms, resident < 64 MiB and flat
# (less than 8 MiB more after the last round than after the first).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}

# Configured once; the programs rebuilt when their sources changed.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root/native" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target sonvex-invoke playback_anchor >/dev/null

scratch=$(mktemp -d "$build/playback-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

/usr/bin/python3 "$root/native/bench/playback_endpoint.py" "$build/tools/sonvex-invoke" "$scratch" \
  "$build/bench/playback_anchor"
