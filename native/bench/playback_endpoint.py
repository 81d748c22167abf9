#!/usr/bin/python3
"""The playback endpoint against nginx: the same 50 MB track, as a plain file
through nginx (sendfile on, tcp_nopush off) and encrypted through our
endpoint (decrypting), both on loopback and driven by wrk with random
64 KiB-aligned 256 KiB ranges over 8 connections. Then a single client's
cold 64 KiB seeks on the local encrypted file (every chunk asked for once
per cycle, so no answer comes from the chunk cache), and the resident memory
of the process after 200 sessions have each been read end to end.

Run by playback_endpoint.sh, which builds sonvex-invoke first:
    playback_endpoint.py <sonvex-invoke> <scratch dir>

Targets: throughput ratio >= 0.50, cold-seek p99 < 5 ms, RSS < 64 MiB."""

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
invoke_path, scratch = sys.argv[1], sys.argv[2]
os.environ["SONVEX_INVOKE"] = invoke_path

from invoke import Runner  # noqa: E402
import tracks_crypto as tc  # noqa: E402

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
SIZE = 50 * 1000 * 1000
DURATION = os.environ.get("SONVEX_BENCH_SECONDS", "10")
CONNECTIONS = 8
SESSIONS = 200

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
function response(status, headers, body)
  if status ~= 206 then error("status " .. status) end
end
function done(summary, latency, requests)
  io.write(string.format("RESULT %%d %%d %%d %%d %%d %%d\\n", summary.requests, summary.duration,
    latency:percentile(50), latency:percentile(99), summary.errors.status + summary.errors.read, summary.bytes))
end
"""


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
            return n / (duration_us / 1e6), p50_us / 1000, p99_us / 1000
    sys.exit("no result from wrk:\n" + out)


def start_nginx(root):
    port = free_port()
    conf = os.path.join(scratch, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""
daemon off;
worker_processes auto;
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
""" % {"d": scratch, "port": port, "root": root})
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-c", conf, "-p", scratch], stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("nginx did not start")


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
            plain = wrk("http://127.0.0.1:%d/track.svx" % port, 262144, CONNECTIONS, 4)
        finally:
            nginx.terminate()
            nginx.wait(10)
        ours = wrk(url, 262144, CONNECTIONS, 4)
        cold = wrk(r.ok("playback_open", args), 65536, 1, 1)

        pid = r.proc.pid
        urls = [r.ok("playback_open", args) for _ in range(SESSIONS)]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            sizes = list(pool.map(read_whole, urls))
        if any(n != SIZE for n in sizes):
            sys.exit("a session was not read whole")
        rss = rss_mib(pid)
    finally:
        r.close()

    ratio = ours[0] / plain[0]
    print("50 MB track, random 64 KiB-aligned 256 KiB ranges, %d connections, %s s each" % (CONNECTIONS, DURATION))
    print("%-40s %10s %9s %9s" % ("", "req/s", "p50 ms", "p99 ms"))
    print("%-40s %10.0f %9.2f %9.2f" % ("nginx, plain file (sendfile)", *plain))
    print("%-40s %10.0f %9.2f %9.2f" % ("endpoint, encrypted local file", *ours))
    print("%-40s %10.2f   %s" % ("throughput ratio (endpoint / nginx)", ratio,
                                 "ok" if ratio >= 0.50 else "below the 0.50 target"))
    print("%-40s %10.0f %9.2f %9.2f   %s" % ("cold 64 KiB seeks, 1 connection", *cold,
                                              "ok" if cold[2] < 5 else "p99 above the 5 ms target"))
    print("%-40s %10.1f MiB" % ("resident at start", rss_start))
    print("%-40s %10.1f MiB            %s" % ("resident after %d sessions read whole" % SESSIONS, rss,
                                              "ok" if rss < 64 else "above the 64 MiB target"))


main()
