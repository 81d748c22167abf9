#!/usr/bin/env bash
# Throughput of the encrypted track file's chunk writer and reader on a 100 MB
# track, each as a ratio of track_file_anchor (beside this file): the same
# file layout read and written the plainest way in C over OpenSSL alone,
# measured in the same run, five runs of
#
#   writer, anchor's writer, reader, anchor's reader, openssl speed
#
# (the anchor goes first in every other run, so that neither side always
# meets the machine as the other left it).
#
# Each side is counted on the same clock as its anchor:
#   writer  reads, seals and writes on two threads, so both writers run on
#           the same two cores and count plaintext bytes per wall-clock
#           second, the file really read and written (the anchor: each
#           thread preads a chunk's plaintext into a page-aligned buffer,
#           seals it there and pwrites it to a new file).
#   reader  one thread on the first core, bytes per CPU second of that
#           thread (user and system time, its file I/O included), both
#           reading the file the project's writer made (the anchor: one
#           pread of each stored chunk into a page-aligned buffer, opened
#           there).
# `openssl speed -evp aes-256-gcm` (16 KiB blocks, which stay in the
# processor's cache) on the first core is a reference line, per wall-clock
# second for the writer and per CPU second for the reader.
#
# Before the runs, a round trip checks that both sides read and write the
# same layout: the anchor's reader opens the project's file and the
# project's reader the anchor's, each compared with the plaintext.
#
# Goals: median writer ratio >= 0.9, median reader ratio >= 0.9. Min,
# median and max are printed: on a shared machine the anchors themselves
# spread from run to run.
#
#   native/bench/track_file_throughput.sh [build-dir]     (default: build/native)
#   SONVEX_BENCH_CORE=4 SONVEX_BENCH_SECOND_CORE=5 native/bench/track_file_throughput.sh
#
# The files go to a scratch directory inside the build directory and are
# read and written through the page cache.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}

# Configured once; the programs rebuilt when their sources changed.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root/native" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target track_file_bench track_file_anchor >/dev/null

scratch=$(mktemp -d "$build/track-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

/usr/bin/python3 - "$build/bench" "$scratch" <<'PY'
import json
import os
import shutil
import statistics
import subprocess
import sys

bench_dir, scratch = sys.argv[1], sys.argv[2]
bench = os.path.join(bench_dir, "track_file_bench")
anchor = os.path.join(bench_dir, "track_file_anchor")
runs = 5
core = int(os.environ.get("SONVEX_BENCH_CORE", "0"))
second_core = int(os.environ.get("SONVEX_BENCH_SECOND_CORE", str(core + 1)))
taskset = shutil.which("taskset")
files = os.path.join(scratch, "files")
plain, encrypted, keys = (os.path.join(files, n) for n in ("track.plain", "track.svxe", "track.keys"))
anchor_out = os.path.join(files, "anchor.svxe")


def pinned(cores, argv):
    return [taskset, "-c", ",".join(map(str, cores))] + argv if taskset else argv


def run(argv, what):
    p = subprocess.run(argv, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (what, p.stdout, p.stderr))
    return p.stdout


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
    subprocess.run(pinned(cores, [bench, "--benchmark_filter=^%s(/|$)" % name, "--benchmark_format=json",
                                  "--benchmark_out=" + out, "--benchmark_out_format=json"]),
                   env=dict(os.environ, SONVEX_BENCH_DIR=files), stdout=subprocess.DEVNULL, check=True)
    return json.load(open(out))["benchmarks"][0]["bytes_per_second"]


def theirs(mode, cores):
    argv = [anchor, "read", encrypted, keys] if mode == "read" else [anchor, "write", plain, anchor_out, keys]
    return float(run(pinned(cores, argv), "track_file_anchor " + mode))


# The same layout on both sides, checked both ways before anything is timed.
run([bench, "--prepare", files], "track_file_bench --prepare")
run([anchor, "check", encrypted, keys, plain], "the anchor's reader on the project's file")
run([anchor, "write", plain, anchor_out, keys], "the anchor's writer")
run([bench, "--open", anchor_out, plain, keys], "the project's reader on the anchor's file")
os.remove(anchor_out)
print("round trip: the anchor's reader opens the project's file, the project's reader the anchor's (ok)")

def pair(anchor_side, our_side, anchor_first):
    """(anchor's figure, ours), measured in the order given."""
    if anchor_first:
        a = anchor_side()
        return a, our_side()
    o = our_side()
    return anchor_side(), o


two = [core, second_core]
rows = []
for i in range(runs):
    anchor_first = i % 2 == 1
    w = pair(lambda: theirs("write", two), lambda: ours("BM_Writer", two), anchor_first)
    os.remove(anchor_out)
    r = pair(lambda: theirs("read", [core]), lambda: ours("BM_Reader", [core]), anchor_first)
    rows.append((w, r, openssl()))

print("writer: two threads, per wall-clock second; reader: one thread, per CPU second; MB = 10^6 bytes")
print("%-4s %12s %12s %7s   %12s %12s %7s   %16s %16s" % (
    "run", "writer MB/s", "anchor MB/s", "ratio", "reader MB/s", "anchor MB/s", "ratio",
    "openssl wall MB/s", "openssl CPU MB/s"))
ratios = {"writer": [], "reader": [], "writer/openssl": [], "reader/openssl": []}
for i, ((w_anchor, w_ours), (r_anchor, r_ours), (ssl_wall, ssl_cpu)) in enumerate(rows, 1):
    ratios["writer"].append(w_ours / w_anchor)
    ratios["reader"].append(r_ours / r_anchor)
    ratios["writer/openssl"].append(w_ours / ssl_wall)
    ratios["reader/openssl"].append(r_ours / ssl_cpu)
    print("%-4d %12.0f %12.0f %7.2f   %12.0f %12.0f %7.2f   %16.0f %16.0f" % (
        i, w_ours / 1e6, w_anchor / 1e6, ratios["writer"][-1], r_ours / 1e6, r_anchor / 1e6,
        ratios["reader"][-1], ssl_wall / 1e6, ssl_cpu / 1e6))


def spread(xs):
    return "min %.2f  median %.2f  max %.2f" % (min(xs), statistics.median(xs), max(xs))


for label, goal in (("writer", 0.9), ("reader", 0.9)):
    m = statistics.median(ratios[label])
    print("%-6s / anchor:          %s   goal: median >= %.1f (%s)" % (label, spread(ratios[label]), goal,
                                                                      "met" if m >= goal else "missed"))
for label in ("writer/openssl", "reader/openssl"):
    print("%-14s speed:   %s   (reference)" % (label, spread(ratios[label])))
for label, column in (("writer", 0), ("reader", 1)):
    ours_mb = [row[column][1] / 1e6 for row in rows]
    anchor_mb = [row[column][0] / 1e6 for row in rows]
    print("%-6s MB/s: ours min %.0f  median %.0f  max %.0f; anchor min %.0f  median %.0f  max %.0f" % (
        label, min(ours_mb), statistics.median(ours_mb), max(ours_mb),
        min(anchor_mb), statistics.median(anchor_mb), max(anchor_mb)))
PY
