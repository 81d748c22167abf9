#!/usr/bin/env bash
# Throughput of the encrypted track file's chunk writer and reader on a 100 MB
# track, each as a ratio of `openssl speed -evp aes-256-gcm` (16 KiB blocks)
# measured right before and right after it: five runs, each
#
#   openssl, writer, openssl, reader, openssl
#
# so that every figure of ours has an anchor on each side (the machine's
# speed drifts between runs, and other work on it comes and goes); its ratio
# is against the mean of the two, and both are printed.
#
# Each figure is set against openssl on the same clock:
#   writer  reads, seals and writes on two threads side by side, so it
#           runs on two cores and its figure is plaintext bytes per
#           wall-clock second, the file really read and written. openssl
#           is timed on the wall clock too (-elapsed), on the first of the
#           writer's two cores: a busy machine slows both
#           alike, where openssl's CPU time would not notice the wait for a
#           core that the writer's wall clock does.
#   reader  one thread, bytes per CPU second (user and system time, its
#           file I/O included), against openssl's bytes per CPU second
#           (user and system time of the same openssl run), both on the
#           first core.
#
# Targets: writer 0.70 or more, reader 0.85 or more, and the max of each
# within 10 % of its min.
#
#   native/bench/track_file_throughput.sh [build-dir]     (default: build/native)
#
# The files go to a scratch directory inside the build directory and are
# read and written through the page cache.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}

if [ ! -x "$build/bench/track_file_bench" ]; then
  cmake -S "$root/native" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target track_file_bench >/dev/null
fi

scratch=$(mktemp -d "$build/track-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

/usr/bin/python3 - "$build/bench/track_file_bench" "$scratch" <<'PY'
import json
import os
import shutil
import subprocess
import sys
import time

bench, scratch = sys.argv[1], sys.argv[2]
runs = 5
core = int(os.environ.get("SONVEX_BENCH_CORE", "0"))
second_core = int(os.environ.get("SONVEX_BENCH_SECOND_CORE", str(core + 1)))
taskset = shutil.which("taskset")


def pinned(cores, argv):
    return [taskset, "-c", ",".join(map(str, cores))] + argv if taskset else argv


def openssl():
    """AES-256-GCM over 16 KiB blocks on the first core: bytes per wall-clock
    second and bytes per CPU second (user + system) of the same run."""
    argv = pinned([core], ["openssl", "speed", "-elapsed", "-mr", "-seconds", "2", "-bytes", "16384",
                           "-evp", "aes-256-gcm"])
    out = os.path.join(scratch, "openssl.txt")
    with open(out, "w") as f:
        p = subprocess.Popen(argv, stdout=f, stderr=subprocess.STDOUT)  # "+R:" comes on stderr
        _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("openssl speed failed")
    count = wall = None
    for line in open(out):
        if line.startswith("+R:"):  # +R:<blocks>:<cipher>:<seconds>
            fields = line.strip().split(":")
            count, wall = int(fields[1]), float(fields[3])
    if not count or not wall:
        sys.exit("no result from openssl speed")
    nbytes = count * 16384
    return nbytes / wall, nbytes / (usage.ru_utime + usage.ru_stime)


def ours(name, cores):
    out = os.path.join(scratch, "bench.json")
    env = dict(os.environ, SONVEX_BENCH_DIR=os.path.join(scratch, "files"))
    subprocess.run(pinned(cores, [bench, "--benchmark_filter=^%s(/|$)" % name, "--benchmark_format=json",
                                  "--benchmark_out=" + out, "--benchmark_out_format=json"]),
                   env=env, stdout=subprocess.DEVNULL, check=True)
    return json.load(open(out))["benchmarks"][0]["bytes_per_second"]


rows = []
for _ in range(runs):
    before = openssl()
    writer = ours("BM_Writer", [core, second_core])
    between = openssl()
    reader = ours("BM_Reader", [core])
    after = openssl()
    rows.append((before, writer, between, reader, after))

print("each figure of ours against openssl speed right before and right after it (mean of the two)")
print("writer: two threads, per wall-clock second, against openssl per wall-clock second (-elapsed)")
print("reader: one thread, per CPU second, against openssl per CPU second")
print("%-4s %22s %12s %8s   %22s %12s %8s" % ("run", "openssl wall MB/s", "writer MB/s", "writer",
                                              "openssl CPU MB/s", "reader MB/s", "reader"))
writer_ratios, reader_ratios = [], []
for i, (before, writer, between, reader, after) in enumerate(rows, 1):
    w_anchor = (before[0] + between[0]) / 2
    r_anchor = (between[1] + after[1]) / 2
    writer_ratios.append(writer / w_anchor)
    reader_ratios.append(reader / r_anchor)
    print("%-4d %10.0f / %-10.0f %12.0f %8.2f   %10.0f / %-10.0f %12.0f %8.2f" % (
        i, before[0] / 1e6, between[0] / 1e6, writer / 1e6, writer_ratios[-1],
        between[1] / 1e6, after[1] / 1e6, reader / 1e6, reader_ratios[-1]))
for label, ratios, goal in (("writer", writer_ratios, 0.70), ("reader", reader_ratios, 0.85)):
    lo, hi = min(ratios), max(ratios)
    verdict = []
    if lo < goal:
        verdict.append("min below the %.2f target" % goal)
    if hi > lo * 1.10:
        verdict.append("max more than 10 % above min")
    print("%-6s ratio of openssl speed: min %.2f  max %.2f  (max/min %.3f)  %s" %
          (label, lo, hi, hi / lo, "; ".join(verdict) or "ok"))
PY
