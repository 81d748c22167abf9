#!/usr/bin/python3
"""The playback endpoint against nginx, in server CPU per request: the same
50 MB track as a plain file through nginx (sendfile on, tcp_nopush off) and
encrypted through our endpoint (decrypting), both on loopback and driven by
wrk with random 64 KiB-aligned 256 KiB ranges over 8 connections (four wrk
threads and no per-answer Lua hook, so that the client does not set the
pace). The CPU of each server comes from /proc/<pid>/stat (utime + stime of
our process, of nginx's master and workers) read around its run; the anchor
is nginx's CPU per request plus the AES-256-GCM time of the 256 KiB a
request serves, from `openssl speed -evp aes-256-gcm` (per CPU second, 16 KiB
blocks) measured right before and right after our run (the mean of the two:
the machine's speed drifts, and other work on it comes and goes). Then a single client's cold 64 KiB seeks
on the local encrypted file (every chunk asked for once per cycle, so no
answer comes from the chunk cache), and the resident memory of the process
after each of five rounds of 40 sessions read end to end.

Run by playback_endpoint.sh, which builds sonvex-invoke first:
    playback_endpoint.py <sonvex-invoke> <scratch dir>

Targets: CPU per request <= 1.3 x (nginx + AES), cold-seek p99 < 5 ms,
resident < 64 MiB and less than 8 MiB more after the last round than after
the first."""

import concurrent.futures
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.request
import uuid

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "commands"))
invoke_path, scratch = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.environ["SONVEX_INVOKE"] = invoke_path

from invoke import Runner  # noqa: E402
import tracks_crypto as tc  # noqa: E402

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
SIZE = 50 * 1000 * 1000
DURATION = os.environ.get("SONVEX_BENCH_SECONDS", "10")
CONNECTIONS = 8
ROUNDS = 5
SESSIONS_PER_ROUND = 40
CLOCK_TICK = os.sysconf("SC_CLK_TCK")

for tool in ("nginx", "wrk", "curl"):
    if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
        sys.exit("%s not found: run scripts/setup" % tool)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


RANGES_LUA = """
-- Random 64 KiB-aligned ranges of %(length)d bytes within %(size)d bytes.
local blocks = math.floor((%(size)d - %(length)d) / 65536)
local order, next_index = {}, 1
function setup(thread) thread:set("seed", math.random(1, 1000000)) end
function init(args)
  math.randomseed(seed)
  -- Without repetition: every block once per cycle, in random order.
  for i = 0, blocks do order[#order + 1] = i end
  for i = #order, 2, -1 do local j = math.random(1, i); order[i], order[j] = order[j], order[i] end
end
function request()
  local b = order[next_index]
  next_index = next_index %% #order + 1
  local first = b * 65536
  return wrk.format("GET", nil, {["Range"] = "bytes=" .. first .. "-" .. (first + %(length)d - 1)})
end
function done(summary, latency, requests)
  io.write(string.format("RESULT %%d %%d %%d %%d %%d %%d\\n", summary.requests, summary.duration,
    latency:percentile(50), latency:percentile(99), summary.errors.status + summary.errors.read, summary.bytes))
end
"""


def cpu_seconds(pids):
    """utime + stime of the processes, in seconds."""
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # fields 14 and 15 of proc(5)'s stat
    return total / CLOCK_TICK


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    out.append(int(entry))
        except OSError:
            pass
    return out


def aes_gcm_seconds_per_byte():
    """openssl speed's AES-256-GCM rate at 16 KiB blocks, per CPU second."""
    p = subprocess.run(["openssl", "speed", "-mr", "-seconds", "2", "-bytes", "16384", "-evp", "aes-256-gcm"],
                       capture_output=True, text=True)
    for line in p.stdout.splitlines():
        if line.startswith("+F:"):
            return 1 / float(line.strip().split(":")[-1])
    sys.exit("no result from openssl speed:\n" + p.stdout + p.stderr)


def wrk(url, length, connections, threads):
    lua = os.path.join(scratch, "ranges-%d.lua" % length)
    with open(lua, "w") as f:
        f.write(RANGES_LUA % {"length": length, "size": SIZE})
    p = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", DURATION + "s", "-s", lua, url],
                       capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit("wrk failed for %s:\n%s%s" % (url, p.stdout, p.stderr))
    out = p.stdout
    for line in out.splitlines():
        if line.startswith("RESULT"):
            n, duration_us, p50_us, p99_us, errors, nbytes = map(int, line.split()[1:])
            if errors:
                sys.exit("wrk saw %d failed answers for %s" % (errors, url))
            if nbytes < n * length:
                sys.exit("wrk got short bodies from %s" % url)
            return n / (duration_us / 1e6), p50_us / 1000, p99_us / 1000, n
    sys.exit("no result from wrk:\n" + out)


def start_nginx(root):
    port = free_port()
    workers = len(os.sched_getaffinity(0))  # one per usable core, as "auto" would
    conf = os.path.join(scratch, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""
daemon off;
worker_processes %(workers)d;
pid %(d)s/nginx.pid;
error_log %(d)s/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush off;
  keepalive_requests 100000000;
  client_body_temp_path %(d)s/body;
  proxy_temp_path %(d)s/proxy;
  fastcgi_temp_path %(d)s/fastcgi;
  uwsgi_temp_path %(d)s/uwsgi;
  scgi_temp_path %(d)s/scgi;
  types { application/octet-stream svx; }
  server {
    listen 127.0.0.1:%(port)d;
    root %(root)s;
  }
}
""" % {"d": scratch, "port": port, "root": root, "workers": workers})
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-c", conf, "-p", scratch], stderr=subprocess.DEVNULL)
    # Its CPU is that of the master and of every worker: all of them must be
    # there before it is first read.
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            if len(children(proc.pid)) >= workers:
                return proc, port
        except OSError:
            pass
        time.sleep(0.05)
    proc.kill()
    sys.exit("nginx did not start its %d workers" % workers)


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def read_whole(url):
    with urllib.request.urlopen(url, timeout=600) as r:
        n = 0
        while True:
            piece = r.read(1 << 20)
            if not piece:
                return n
            n += len(piece)


def main():
    plaintext = os.urandom(SIZE)
    www = os.path.join(scratch, "www")
    os.makedirs(www, exist_ok=True)
    with open(os.path.join(www, "track.svx"), "wb") as f:
        f.write(plaintext)
    # nginx's workers drop root's rights: let them read the file.
    for p, mode in ((scratch, 0o755), (www, 0o755), (os.path.join(www, "track.svx"), 0o644)):
        os.chmod(p, mode)

    r = Runner()
    try:
        account_key, key_id = os.urandom(32), str(uuid.uuid4())
        tc.restore(r, USER, account_key, key_id)
        track, file_id, file_key = str(uuid.uuid4()), str(uuid.uuid4()), os.urandom(32)
        offline = os.path.join(r.app_data, "Offline", USER)
        os.makedirs(offline, exist_ok=True)
        with open(os.path.join(offline, "track.svxe"), "wb") as f:
            f.write(tc.encrypt_track(plaintext, file_key, file_id, track))
        del plaintext
        args = {"args": {"userId": USER, "trackId": track, "format": "flac",
                         "source": {"kind": "local", "file": "track.svxe"},
                         "encryption": {"keyId": key_id, "fileId": file_id,
                                        "wrappedFileKey": tc.wrap_file_key(account_key, file_key, track, file_id,
                                                                           key_id)}}}
        url = r.ok("playback_open", args)
        rss_start = rss_mib(r.proc.pid)

        nginx, port = start_nginx(www)
        try:
            servers = [nginx.pid] + children(nginx.pid)
            before = cpu_seconds(servers)
            plain = wrk("http://127.0.0.1:%d/track.svx" % port, 262144, CONNECTIONS, 4)
            nginx_cpu = (cpu_seconds(servers) - before) / plain[3]
            if sorted(servers) != sorted([nginx.pid] + children(nginx.pid)):
                sys.exit("nginx's workers changed during the run: its CPU cannot be counted")
        finally:
            nginx.terminate()
            nginx.wait(10)
        pid = r.proc.pid
        aes_before = aes_gcm_seconds_per_byte() * 262144
        before = cpu_seconds([pid])
        ours = wrk(url, 262144, CONNECTIONS, 4)
        ours_cpu = (cpu_seconds([pid]) - before) / ours[3]
        aes_after = aes_gcm_seconds_per_byte() * 262144
        aes_per_request = (aes_before + aes_after) / 2
        cold = wrk(r.ok("playback_open", args), 65536, 1, 1)

        rss_rounds = []
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for _ in range(ROUNDS):
                urls = [r.ok("playback_open", args) for _ in range(SESSIONS_PER_ROUND)]
                if any(n != SIZE for n in pool.map(read_whole, urls)):
                    sys.exit("a session was not read whole")
                rss_rounds.append(rss_mib(pid))
    finally:
        r.close()

    ratio = ours_cpu / (nginx_cpu + aes_per_request)
    growth = rss_rounds[-1] - rss_rounds[0]
    print("50 MB track, random 64 KiB-aligned 256 KiB ranges, %d connections, %s s each" % (CONNECTIONS, DURATION))
    print("%-44s %10s %9s %9s %11s" % ("", "req/s", "p50 ms", "p99 ms", "CPU us/req"))
    print("%-44s %10.0f %9.2f %9.2f %11.1f" % ("nginx, plain file (sendfile)", *plain[:3], nginx_cpu * 1e6))
    print("%-44s %10.0f %9.2f %9.2f %11.1f" % ("endpoint, encrypted local file", *ours[:3], ours_cpu * 1e6))
    print("%-44s %42.1f   (%.1f before our run, %.1f after)" % (
        "AES-256-GCM of 256 KiB (openssl speed)", aes_per_request * 1e6, aes_before * 1e6, aes_after * 1e6))
    print("%-44s %42.2f   %s" % ("CPU ratio endpoint / (nginx + AES)", ratio,
                                 "ok" if ratio <= 1.3 else "above the 1.3 target"))
    print("%-44s %10.0f %9.2f %9.2f   %s" % ("cold 64 KiB seeks, 1 connection", *cold[:3],
                                              "ok" if cold[2] < 5 else "p99 above the 5 ms target"))
    print("%-44s %10.1f MiB" % ("resident at start", rss_start))
    print("%-44s %s MiB" % ("resident after each round of %d sessions" % SESSIONS_PER_ROUND,
                            " ".join("%.1f" % x for x in rss_rounds)))
    ok = growth < 8 and max(rss_rounds) < 64
    print("%-44s %10.1f MiB   %s" % ("first round to last", growth,
                                     "ok" if ok else "above the target (64 MiB, 8 MiB more)"))


main()
