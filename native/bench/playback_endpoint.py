#!/usr/bin/python3
"""The playback endpoint against two anchors serving the same 50 MB track in
the same run, in server CPU per request: playback_anchor (beside this file),
a minimal C server that does only what the endpoint must (pread the
encrypted chunks of a range, open them with OpenSSL's EVP AES-256-GCM, send
the plaintext with one writev on a keep-alive connection), the limit; and
nginx serving the track as a plain file over TLS 1.3 with
TLS_AES_256_GCM_SHA384 only (a throw-away certificate), the same class of
work: read the file, encrypt it with AES-256-GCM, send it. nginx serving the
plain file with sendfile (no copy, no encryption), plus the AES-256-GCM time
of the bytes a request serves (`openssl speed`, 16 KiB blocks), stays as a
reference line. Every server answers one range checked against the
plaintext first.

The servers run on cores of their own (SONVEX_BENCH_SERVER_CORES, default
0,1), wrk on others (SONVEX_BENCH_CLIENT_CORES, default 2-5), with random
64 KiB-aligned 256 KiB ranges over 8 connections (four wrk threads and no
per-answer Lua hook, so that the client does not set the pace); five runs,
each server once per run in turns. A server's CPU comes from
/proc/<pid>/stat (utime + stime of the process, of nginx's master and
workers) read around its part; wrk's own CPU share of its cores is printed
beside it, to show it is not what limits the rate. Then a single client's
cold 64 KiB seeks on the endpoint (every chunk asked for once per cycle, so
no answer comes from the chunk cache), and its resident memory after each
of five rounds of 40 sessions read end to end.

Run by playback_endpoint.sh, which builds sonvex-invoke and the anchor first:
    playback_endpoint.py <sonvex-invoke> <scratch dir> <playback_anchor>

Goals: endpoint CPU per request <= 1.2 x the limit server's and <= 0.8 x
nginx-TLS's (medians of the five runs' ratios), cold-seek p99 < 5 ms,
resident < 64 MiB and less than 8 MiB more after the last round than after
the first."""

import concurrent.futures
import http.client
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import time
import urllib.parse
import urllib.request
import uuid

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "commands"))
invoke_path, scratch, anchor_path = (os.path.abspath(a) for a in sys.argv[1:4])
os.environ["SONVEX_INVOKE"] = invoke_path

from invoke import Runner  # noqa: E402
import tracks_crypto as tc  # noqa: E402

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
SIZE = 50 * 1000 * 1000
LENGTH = 262144
DURATION = os.environ.get("SONVEX_BENCH_SECONDS", "5")
CONNECTIONS = 8
RUNS = 5
ROUNDS = 5
SESSIONS_PER_ROUND = 40
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def cores(text):
    """A taskset-style list: "0,1", "2-5"."""
    out = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        out += range(int(first), int(last or first) + 1)
    return out


SERVER_CORES = cores(os.environ.get("SONVEX_BENCH_SERVER_CORES", "0,1"))
CLIENT_CORES = cores(os.environ.get("SONVEX_BENCH_CLIENT_CORES", "2-5"))
if set(SERVER_CORES) & set(CLIENT_CORES):
    sys.exit("the servers' cores and wrk's must not overlap")

for tool in ("nginx", "wrk", "curl", "openssl", "taskset"):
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
    """openssl speed's AES-256-GCM rate at 16 KiB blocks, per CPU second, on
    the servers' first core."""
    p = subprocess.run(["taskset", "-c", str(SERVER_CORES[0]), "openssl", "speed", "-mr", "-seconds", "2",
                        "-bytes", "16384", "-evp", "aes-256-gcm"], capture_output=True, text=True)
    for line in p.stdout.splitlines():
        if line.startswith("+F:"):
            return 1 / float(line.strip().split(":")[-1])
    sys.exit("no result from openssl speed:\n" + p.stdout + p.stderr)


class Load:
    """One wrk run: rate, latency and wrk's own CPU."""

    def __init__(self, rate, p50, p99, requests, duration, wrk_cpu):
        self.rate, self.p50, self.p99, self.requests, self.duration = rate, p50, p99, requests, duration
        # wrk's CPU as a share of the cores it runs on: near 1, it sets the pace.
        self.wrk_share = wrk_cpu / (duration * len(CLIENT_CORES))


def wrk(url, length, connections, threads):
    lua = os.path.join(scratch, "ranges-%d.lua" % length)
    with open(lua, "w") as f:
        f.write(RANGES_LUA % {"length": length, "size": SIZE})
    out_path = os.path.join(scratch, "wrk.out")
    with open(out_path, "w") as out:
        p = subprocess.Popen(["taskset", "-c", ",".join(map(str, CLIENT_CORES)), "wrk", "-t", str(threads), "-c",
                              str(connections), "-d", DURATION + "s", "-s", lua, url], stdout=out,
                             stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(p.pid, 0)
    text = open(out_path).read()
    if status != 0:
        sys.exit("wrk failed for %s:\n%s" % (url, text))
    for line in text.splitlines():
        if line.startswith("RESULT"):
            n, duration_us, p50_us, p99_us, errors, nbytes = map(int, line.split()[1:])
            if errors:
                sys.exit("wrk saw %d failed answers for %s" % (errors, url))
            if nbytes < n * length:
                sys.exit("wrk got short bodies from %s" % url)
            duration = duration_us / 1e6
            return Load(n / duration, p50_us / 1000, p99_us / 1000, n, duration, usage.ru_utime + usage.ru_stime)
    sys.exit("no result from wrk:\n" + text)


def fetch(url, start, end, tls=None):
    """The body of a GET of bytes start..end-1, and the TLS version and cipher."""
    u = urllib.parse.urlsplit(url)
    conn = (http.client.HTTPSConnection(u.hostname, u.port, context=tls, timeout=60) if tls else
            http.client.HTTPConnection(u.hostname, u.port, timeout=60))
    try:
        conn.request("GET", u.path, headers={"Range": "bytes=%d-%d" % (start, end - 1)})
        r = conn.getresponse()
        body = r.read()
        cipher = conn.sock.cipher() if tls else None
        if r.status != 206:
            sys.exit("%s answered %d to a range" % (url, r.status))
        return body, cipher
    finally:
        conn.close()


def start_nginx(root):
    """nginx with the plain file (sendfile) on one port and over TLS 1.3 on
    another; its processes and the two ports."""
    plain_port, tls_port = free_port(), free_port()
    workers = len(SERVER_CORES)  # one per core it may use, as "auto" would
    key, cert = os.path.join(scratch, "key.pem"), os.path.join(scratch, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"],
                   capture_output=True, check=True)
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
    listen 127.0.0.1:%(plain)d;
    root %(root)s;
  }
  # Encrypted in user space (no kernel TLS), so sendfile does not apply.
  server {
    listen 127.0.0.1:%(tls)d ssl;
    ssl_certificate %(cert)s;
    ssl_certificate_key %(key)s;
    ssl_protocols TLSv1.3;
    ssl_conf_command Ciphersuites TLS_AES_256_GCM_SHA384;
    root %(root)s;
  }
}
""" % {"d": scratch, "plain": plain_port, "tls": tls_port, "root": root, "workers": workers, "cert": cert,
       "key": key})
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-c", conf, "-p", scratch], stderr=subprocess.DEVNULL)
    # Its CPU is that of the master and of every worker: all of them must be
    # there before it is first read.
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", plain_port), 1).close()
            socket.create_connection(("127.0.0.1", tls_port), 1).close()
            if len(children(proc.pid)) >= workers:
                return proc, plain_port, tls_port
        except OSError:
            pass
        time.sleep(0.05)
    proc.kill()
    sys.exit("nginx did not start its %d workers" % workers)


def start_anchor(encrypted, keys):
    proc = subprocess.Popen([anchor_path, encrypted, keys], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.strip().isdigit():
        proc.kill()
        sys.exit("playback_anchor did not start")
    return proc, int(line)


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


def spread(xs, fmt="%.2f"):
    return ("min " + fmt + "  median " + fmt + "  max " + fmt) % (min(xs), statistics.median(xs), max(xs))


def main():
    # The servers (ours, the anchors, openssl) inherit these cores; wrk is
    # started on its own.
    os.sched_setaffinity(0, SERVER_CORES)
    plaintext = os.urandom(SIZE)
    www = os.path.join(scratch, "www")
    os.makedirs(www, exist_ok=True)
    with open(os.path.join(www, "track.svx"), "wb") as f:
        f.write(plaintext)
    # nginx's workers drop root's rights: let them read the file.
    for p, mode in ((scratch, 0o755), (www, 0o755), (os.path.join(www, "track.svx"), 0o644)):
        os.chmod(p, mode)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE

    r = Runner()
    nginx = anchor = None
    try:
        account_key, key_id = os.urandom(32), str(uuid.uuid4())
        tc.restore(r, USER, account_key, key_id)
        track, file_id, file_key = str(uuid.uuid4()), str(uuid.uuid4()), os.urandom(32)
        offline = os.path.join(r.app_data, "Offline", USER)
        os.makedirs(offline, exist_ok=True)
        encrypted = os.path.join(offline, "track.svxe")
        with open(encrypted, "wb") as f:
            f.write(tc.encrypt_track(plaintext, file_key, file_id, track))
        keys = os.path.join(scratch, "track.keys")
        with open(keys, "w") as f:
            f.write("%s %s\n" % (file_key.hex(), uuid.UUID(track).hex))
        args = {"args": {"userId": USER, "trackId": track, "format": "flac",
                         "source": {"kind": "local", "file": "track.svxe"},
                         "encryption": {"keyId": key_id, "fileId": file_id,
                                        "wrappedFileKey": tc.wrap_file_key(account_key, file_key, track, file_id,
                                                                           key_id)}}}
        url = r.ok("playback_open", args)
        pid = r.proc.pid
        rss_start = rss_mib(pid)

        nginx, plain_port, tls_port = start_nginx(www)
        nginx_pids = [nginx.pid] + children(nginx.pid)
        anchor, anchor_port = start_anchor(encrypted, keys)
        servers = [
            ("nginx, plain file (sendfile)", "http://127.0.0.1:%d/track.svx" % plain_port, nginx_pids),
            ("nginx, TLS 1.3 AES-256-GCM", "https://127.0.0.1:%d/track.svx" % tls_port, nginx_pids),
            ("limit: C server (pread, EVP, writev)", "http://127.0.0.1:%d/track" % anchor_port, [anchor.pid]),
            ("endpoint, encrypted local file", url, [pid]),
        ]

        # Every server answers with the track's bytes: an aligned range and
        # one that runs to the end.
        cipher = None
        for _, u, _ in servers:
            for start, end in ((3 * 65536, 3 * 65536 + LENGTH), (SIZE - 70000, SIZE)):
                body, c = fetch(u, start, end, tls if u.startswith("https") else None)
                if body != plaintext[start:end]:
                    sys.exit("%s answered other bytes than the track's" % u)
                cipher = c or cipher
        if cipher[:2] != ("TLS_AES_256_GCM_SHA384", "TLSv1.3"):
            sys.exit("nginx negotiated %s" % (cipher,))

        results = {name: [] for name, _, _ in servers}
        aes = []
        for run in range(RUNS):
            aes.append(aes_gcm_seconds_per_byte() * LENGTH)
            k = run % len(servers)
            for name, u, pids in servers[k:] + servers[:k]:
                before = cpu_seconds(pids)
                load = wrk(u, LENGTH, CONNECTIONS, 4)
                load.cpu = (cpu_seconds(pids) - before) / load.requests
                load.server_share = load.cpu * load.requests / (load.duration * len(SERVER_CORES))
                results[name].append(load)
        if sorted(nginx_pids) != sorted([nginx.pid] + children(nginx.pid)):
            sys.exit("nginx's workers changed during the runs: its CPU cannot be counted")
        cold = wrk(r.ok("playback_open", args), 65536, 1, 1)

        rss_rounds = []
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for _ in range(ROUNDS):
                urls = [r.ok("playback_open", args) for _ in range(SESSIONS_PER_ROUND)]
                if any(n != SIZE for n in pool.map(read_whole, urls)):
                    sys.exit("a session was not read whole")
                rss_rounds.append(rss_mib(pid))
    finally:
        for proc in (nginx, anchor):
            if proc:
                proc.terminate()
                proc.wait(10)
        r.close()

    names = [name for name, _, _ in servers]
    plain, nginx_tls, limit, ours = (results[n] for n in names)
    print("50 MB track, random 64 KiB-aligned 256 KiB ranges, %d connections, %s s each, %d runs" % (
        CONNECTIONS, DURATION, RUNS))
    print("servers on cores %s, wrk (4 threads) on cores %s; medians of the runs" % (
        ",".join(map(str, SERVER_CORES)), ",".join(map(str, CLIENT_CORES))))
    print("%-38s %9s %8s %8s %11s %20s %9s %9s" % ("", "req/s", "p50 ms", "p99 ms", "CPU us/req", "CPU us/req min-max",
                                                   "server", "wrk CPU"))
    med = statistics.median
    for name in names:
        rs = results[name]
        cpus = [x.cpu * 1e6 for x in rs]
        print("%-38s %9.0f %8.2f %8.2f %11.1f %9.1f - %-8.1f %8.0f%% %8.0f%%" % (
            name, med([x.rate for x in rs]), med([x.p50 for x in rs]), med([x.p99 for x in rs]), med(cpus),
            min(cpus), max(cpus), 100 * med([x.server_share for x in rs]), 100 * max(x.wrk_share for x in rs)))
    print("%-38s %37.1f   (%s)" % ("AES-256-GCM of 256 KiB (openssl speed)", med(aes) * 1e6,
                                    spread([a * 1e6 for a in aes], "%.1f")))
    print("(server: its CPU as a share of its %d cores; wrk CPU: the most of any run, as a share of its %d)" % (
        len(SERVER_CORES), len(CLIENT_CORES)))
    busiest = max(x.wrk_share for rs in results.values() for x in rs)
    if busiest > 0.9:
        print("wrk used %.0f %% of its cores in a run: it may have set the pace there" % (100 * busiest))

    def per_run(a, b):
        return [x.cpu / y for x, y in zip(a, b)]

    ratios = [
        ("endpoint / limit", per_run(ours, [x.cpu for x in limit]), 1.2),
        ("endpoint / nginx-TLS", per_run(ours, [x.cpu for x in nginx_tls]), 0.8),
        ("endpoint / (nginx plain + AES)", per_run(ours, [x.cpu + a for x, a in zip(plain, aes)]), None),
        ("limit / (nginx plain + AES)", per_run(limit, [x.cpu + a for x, a in zip(plain, aes)]), None),
    ]
    print("CPU per request, ratio per run:")
    for label, xs, goal in ratios:
        verdict = ("goal: median <= %.1f (%s)" % (goal, "met" if med(xs) <= goal else "missed")) if goal else \
            "(reference)"
        print("  %-32s %s   %s   [%s]" % (label, spread(xs), verdict, " ".join("%.2f" % x for x in xs)))
    print("%-44s %10.0f %9.2f %9.2f   %s" % ("cold 64 KiB seeks, 1 connection", cold.rate, cold.p50, cold.p99,
                                              "ok" if cold.p99 < 5 else "p99 above the 5 ms target"))
    print("%-44s %10.1f MiB" % ("resident at start", rss_start))
    print("%-44s %s MiB" % ("resident after each round of %d sessions" % SESSIONS_PER_ROUND,
                            " ".join("%.1f" % x for x in rss_rounds)))
    growth = rss_rounds[-1] - rss_rounds[0]
    ok = growth < 8 and max(rss_rounds) < 64
    print("%-44s %10.1f MiB   %s" % ("first round to last", growth,
                                     "ok" if ok else "above the target (64 MiB, 8 MiB more)"))


main()
