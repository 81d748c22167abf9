#!/usr/bin/env python3
"""Benchmark (not a test): the memory and CPU of the window's web process,
against Chromium's renderer on the same routes and data in the same run.

The program (the test build embedding the export made against the local
backend) runs in a real window under Xvfb, driven by WebKitWebDriver as the
end-to-end tests drive it; Chromium (Debian's, through playwright-core,
ui/browser/bench-window-anchor.ts) opens the same export in a window on the
same display. Both go through the same steps against one local backend:

  sign-in      the sign-in page
  signed in    /home/ with a stored session
  1,000 tracks /tracks/ listing 1,000 tracks
  scrolled     the list scrolled to its end
  playing      one of them playing (a sox tone on repeat)

and after each step the resident memory is read: the sum of VmRSS of the
program's WebKitWebProcess children, and of the page's Chromium renderer.
While the track plays, both are sampled for --play-seconds (120 by default;
--long for 30 minutes), and the CPU time of the web process and of the
renderer over that period is taken from /proc/<pid>/stat.

Printed: each step's RSS and the ratio to Chromium's (goal <= 1.3), the
growth over the playback period (goal: none), and the web process's CPU
while playing in a shown window in percent of one core (goal <= 10 %).
With --breakdown, also each step's resident memory of both by kind of
mapping, from /proc/<pid>/smaps: what the engines' heaps hold against the
libraries each maps (the GL stack, GStreamer, the engine itself).

  scripts/build-local-export
  cmake -S native -B build/native -DSONVEX_UI_OUT_LOCAL=$PWD/ui/out-local && cmake --build build/native
  python3 native/bench/window_memory.py [--play-seconds N | --long] [--breakdown] [--program PATH]
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SHELL_TESTS = os.path.join(ROOT, "native", "tests", "shell")

SETTLE_SECONDS = 5
SAMPLE_EVERY = 10
CLK_TCK = os.sysconf("SC_CLK_TCK")
STEPS = ["sign-in", "signed in", "1,000 tracks", "scrolled", "playing"]
TRACKS = 1000
TONE_SECONDS = 180


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--play-seconds", type=int, default=120, help="how long the track plays while sampled")
    p.add_argument("--long", action="store_true", help="play for 30 minutes")
    p.add_argument("--breakdown", action="store_true",
                   help="also print each step's resident memory by kind of mapping (from /proc/<pid>/smaps)")
    p.add_argument("--program", default=os.path.join(ROOT, "build", "native", "bin", "sonvex-e2e-local"),
                   help="the test build embedding the local export")
    a = p.parse_args()
    if a.long:
        a.play_seconds = 30 * 60
    return a


ARGS = parse_args()
os.environ.setdefault("SONVEX_DESKTOP_E2E", ARGS.program)
os.environ.setdefault("SONVEX_E2E_ARTIFACTS", os.path.join(ROOT, "build", "bench-window"))
sys.path.insert(0, SHELL_TESTS)

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, driver)
import page_window  # noqa: E402
from local_backend import SESSION_KEY, SITE  # noqa: E402
from webdriver import await_condition, end_process  # noqa: E402


# --- processes ---------------------------------------------------------------

def children_map():
    kids = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(pid))
    return kids


def descendants(roots):
    kids = children_map()
    out, todo = [], list(roots)
    while todo:
        p = todo.pop()
        for c in kids.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def rss_kib(pid):
    for line in read("/proc/%d/status" % pid).decode(errors="replace").splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    data = read("/proc/%d/stat" % pid).decode(errors="replace")
    if ")" not in data:
        return 0.0
    fields = data.rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime


def is_renderer(pid):
    # Chromium rewrites the title of the processes its zygote forks: their
    # arguments are one string.
    return b"--type=renderer" in read("/proc/%d/cmdline" % pid)


# Kinds of mapping, by the mapped file's path: the first pattern a path
# contains names its kind. Mappings of no file are "anonymous" (the
# allocators' heaps: malloc, bmalloc/libpas, V8's), except those the kernel
# names itself ([stack], [vdso] ...).
KINDS = [
    ("GL (Mesa, LLVM)", ("libLLVM", "/dri/", "libgallium", "swrast", "libGL", "libEGL", "libgbm", "libglapi",
                         "libepoxy", "libdrm", "libvulkan")),
    ("GStreamer", ("gstreamer", "libgst", "libav", "libFLAC", "libmpg123", "libasound", "libpulse", "liborc")),
    ("WebKit, JSC", ("libwebkit2gtk", "libjavascriptcoregtk", "WebKitWebProcess")),
    ("Chromium", ("/chromium", "/chrome")),
    ("ICU", ("libicu", ".dat")),
    ("fonts", ("/fonts/", ".ttf", ".otf", ".pcf", "fontconfig")),
    ("shared memory", ("/dev/shm", "memfd:", "/SYSV", "/dev/zero")),
    ("other libraries", (".so",)),
]


def breakdown_kib(pid):
    """Resident KiB of one process by kind of mapping, from smaps."""
    out = {}
    kind = None
    for line in read("/proc/%d/smaps" % pid).decode(errors="replace").splitlines():
        head = line.split(None, 5)
        if len(head) >= 5 and "-" in head[0] and ":" not in head[0]:
            path = head[5].strip() if len(head) == 6 else ""
            if not path:
                kind = "anonymous"
            elif path.startswith("[") and not path.startswith("[anon"):
                kind = "anonymous" if path == "[heap]" else "kernel-named"
            elif path.startswith("[anon"):
                kind = "anonymous"
            else:
                kind = next((k for k, pats in KINDS if any(pt in path for pt in pats)), "other files")
        elif line.startswith("Rss:") and kind:
            out[kind] = out.get(kind, 0) + int(line.split()[1])
    return out


# --- the two windows ---------------------------------------------------------

class WebKitWindow:
    name = "WebKitGTK web process"

    def __init__(self, desktop):
        self.desktop = desktop
        self.s = desktop.session()
        self.origin = shell.APP_ORIGIN

    def navigate(self, url):
        self.s.navigate(url)

    def execute(self, script, *args):
        return self.s.execute(script, *args)

    def processes(self):
        return self.desktop.web_processes()

    def own(self):
        return self.desktop.program_pids()

    def close(self):
        self.s.close()


class ChromiumWindow:
    name = "Chromium renderer"

    def __init__(self, env, width, height, log_path):
        tsx = os.path.join(ROOT, "backend", "node_modules", ".bin", "tsx")
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen([tsx, os.path.join(ROOT, "ui", "browser", "bench-window-anchor.ts"),
                                      str(width), str(height)], cwd=os.path.join(ROOT, "ui"), env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        first = self._line()
        if not first.get("ready"):
            raise AssertionError("Chromium did not start: %r (see %s)" % (first, log_path))
        self.origin = "http://127.0.0.1:%d" % SITE["pagePort"]

    def _line(self):
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the Chromium helper ended")
        return json.loads(line)

    def _call(self, req):
        self.proc.stdin.write((json.dumps(req) + "\n").encode())
        self.proc.stdin.flush()
        r = self._line()
        if "error" in r:
            raise AssertionError(r["error"])
        return r["ok"]

    def navigate(self, url):
        self._call({"op": "goto", "url": url})

    def execute(self, script, *args):
        return self._call({"op": "eval", "script": script, "args": list(args)})

    def processes(self):
        # The page's renderer: the largest. Chromium keeps others beside it
        # (a spare one for the next navigation among them).
        renderers = [p for p in descendants([self.proc.pid]) if is_renderer(p)]
        return [max(renderers, key=rss_kib)] if renderers else []

    def own(self):
        return []

    def close(self):
        try:
            self._call({"op": "close"})
        except AssertionError:
            pass
        end_process(self.proc, terminate=False)  # asked to close above
        self.log.close()


# --- the steps ---------------------------------------------------------------

def settle_and_measure(w, step, kinds):
    """MiB of the window's page processes once the step has settled: the
    median of three readings a second apart. With --breakdown, the step's
    MiB by kind of mapping go into kinds[step]."""
    time.sleep(SETTLE_SECONDS)
    readings = []
    for _ in range(3):
        readings.append(sum(rss_kib(p) for p in w.processes()) / 1024)
        time.sleep(1)
    if ARGS.breakdown:
        total = {}
        for p in w.processes():
            for k, v in breakdown_kib(p).items():
                total[k] = total.get(k, 0) + v / 1024
        kinds[step] = total
    return sorted(readings)[1]


def path_is(w, path):
    return w.execute("return location.pathname + location.search") == path


PLAY = """
const e = window.__sonvexPlayer;
for (let i = 0; i < 3 && e.getState().repeatMode !== "one"; i++) e.toggleRepeat();
e.playTracks([arguments[0]], 0, "bench");
"""
PLAYING = "const e = window.__sonvexPlayer; return !!e && !e.current.paused && e.current.currentTime > 0.5;"
SCROLL_STEP = """
window.scrollBy(0, 400);
const end = document.documentElement.scrollHeight - window.innerHeight;
return window.scrollY >= end - 1;
"""


def wait_for(w, check, what, **kw):
    """await_condition, telling where the page was when it times out."""
    try:
        return await_condition(check, what, **kw)
    except AssertionError:
        where = w.execute("return location.href + '\\n' + document.body.innerText.slice(0, 400)")
        raise AssertionError("%s timed out at %s" % (what, where))


def run_steps(w, session, track, play_seconds):
    """RSS after each step, the samples while playing and the CPU seconds of
    the page processes and of the program over the playback period."""
    out = {"kinds": {}}
    w.navigate(w.origin + "/sign-in/")
    # The window's sign-in page opens on its device-link code, a browser's
    # on the form: both say this.
    wait_for(w, lambda: w.execute("return document.body.innerText.includes('Sign in')"), "the sign-in page")
    out["sign-in"] = settle_and_measure(w, "sign-in", out["kinds"])

    w.execute("localStorage.clear(); localStorage.setItem(arguments[0], arguments[1]);", SESSION_KEY,
              json.dumps(session))
    for attempt in range(3):
        w.navigate(w.origin + "/home/")
        try:
            wait_for(w, lambda: path_is(w, "/home/"), "the home page", timeout=30)
            break
        except AssertionError:
            if attempt == 2:
                raise
    out["signed in"] = settle_and_measure(w, "signed in", out["kinds"])

    w.navigate(w.origin + "/tracks/")
    wait_for(w, lambda: w.execute(
        "const l = document.querySelector('[aria-label=\"Track list\"]'); return !!l && l.children.length >= 10"),
        "the track list")
    out["1,000 tracks"] = settle_and_measure(w, "1,000 tracks", out["kinds"])

    wait_for(w, lambda: w.execute(SCROLL_STEP), "the list scrolled to its end", timeout=300, interval=0.03)
    out["scrolled"] = settle_and_measure(w, "scrolled", out["kinds"])

    wait_for(w, lambda: w.execute("return !!window.__sonvexPlayer"), "the player")
    w.execute(PLAY, track)
    wait_for(w, lambda: w.execute(PLAYING), "the track to play")
    out["playing"] = settle_and_measure(w, "playing", out["kinds"])

    procs = w.processes()
    own = w.own()
    cpu0 = sum(cpu_seconds(p) for p in procs)
    own0 = sum(cpu_seconds(p) for p in own)
    t0 = time.monotonic()
    samples = []
    while True:
        elapsed = time.monotonic() - t0
        samples.append((elapsed, sum(rss_kib(p) for p in w.processes()) / 1024,
                        sum(rss_kib(p) for p in own) / 1024))
        if elapsed >= play_seconds:
            break
        time.sleep(min(SAMPLE_EVERY, play_seconds - elapsed))
    wall = time.monotonic() - t0
    still = w.execute(PLAYING)
    out["cpu"] = (sum(cpu_seconds(p) for p in procs) - cpu0) / wall * 100
    out["own cpu"] = (sum(cpu_seconds(p) for p in own) - own0) / wall * 100 if own else None
    out["samples"] = samples
    out["still playing"] = still
    out["processes"] = len(procs)
    return out


def growth(samples, column):
    """MiB gained from the first quarter of the period to the last (the
    means of each), which a single collection does not swing as much as
    two single readings."""
    n = max(1, len(samples) // 4)
    first = sum(s[column] for s in samples[:n]) / n
    last = sum(s[column] for s in samples[-n:]) / n
    return first, last, last - first


def main():
    import tempfile
    backend, desktop = page_window.start("local-backend-bench-window.log")
    try:
        user = backend.create_user("bench@example.com", username="bench")
        session = backend.session(user["id"])
        token = session["access_token"]
        with tempfile.TemporaryDirectory() as d:
            tone_path = os.path.join(d, "tone.flac")
            subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone_path,
                            "synth", str(TONE_SECONDS), "sine", "440", "vol", "0.3"], check=True)
            with open(tone_path, "rb") as f:
                audio = f.read()
        path = "%s/bench-tone.flac" % user["id"]
        status, answer = page_window.post_track_object(backend, token, path, audio, "audio/flac")
        if status != 200:
            raise AssertionError("storing the tone: %s %r" % (status, answer))
        rows = backend.sql(
            "insert into public.tracks (user_id, title, artist, album, duration, format, file_size, storage_path,"
            " created_at) select $1::uuid, 'Bench track ' || lpad(i::text, 4, '0'), 'Artist ' || (i % 97),"
            " 'Album ' || (i % 31), $2::int, 'FLAC', $3::int, $4, now() - make_interval(secs => i)"
            " from generate_series(1, $5::int) i returning id, title",
            [user["id"], TONE_SECONDS, len(audio), path, TRACKS])
        first = min(rows, key=lambda r: r["title"])
        track = page_window.queue_track(first["id"], first["title"], path, "FLAC", TONE_SECONDS,
                                        encryption_version=None)

        results = {}
        webkit = WebKitWindow(desktop)
        try:
            width, height = webkit.execute("return [window.innerWidth, window.innerHeight]")
            results["webkit"] = run_steps(webkit, session, track, ARGS.play_seconds)
        finally:
            webkit.close()
        await_condition(lambda: not desktop.program_pids(), "the program to end")
        # The window stored the waveform it computed while the track played:
        # without it Chromium decodes the track as the window did.
        backend.sql("delete from public.track_waveforms")
        chromium = ChromiumWindow(desktop.env, width, height, os.path.join(shell.ARTIFACTS, "bench-window-chromium.log"))
        try:
            results["chromium"] = run_steps(chromium, session, track, ARGS.play_seconds)
        finally:
            chromium.close()
    finally:
        page_window.stop(backend, desktop)
    report(results, width, height)


def report(results, width, height):
    wk, cr = results["webkit"], results["chromium"]
    print("window %dx%d, %d tracks, playback sampled for %d s" % (width, height, TRACKS, ARGS.play_seconds))
    print("%-14s %12s %12s %8s" % ("RSS (MiB)", "web process", "Chromium", "ratio"))
    worst = 0.0
    for step in STEPS:
        ratio = wk[step] / cr[step] if cr[step] else float("inf")
        worst = max(worst, ratio)
        print("%-14s %12.1f %12.1f %8.2f" % (step, wk[step], cr[step], ratio))
    print("worst ratio %.2f (goal <= 1.3): %s" % (worst, "met" if worst <= 1.3 else "NOT met"))
    for name, r in (("web process", wk), ("Chromium renderer", cr)):
        a, b, g = growth(r["samples"], 1)
        peak = max(s[1] for s in r["samples"])
        print("%s while playing: %.1f -> %.1f MiB (%+.1f MiB, peak %.1f) over %d s; CPU %.1f %% of one core; "
              "%d process(es); still playing at the end: %s"
              % (name, a, b, g, peak, ARGS.play_seconds, r["cpu"], r["processes"], r["still playing"]))
    if ARGS.breakdown:
        report_breakdown(wk["kinds"], cr["kinds"])
    a, b, g = growth(wk["samples"], 2)
    print("the program's own process while playing: %.1f -> %.1f MiB (%+.1f MiB); CPU %.1f %% of one core"
          % (a, b, g, wk["own cpu"] or 0.0))
    print("web process CPU while playing %.1f %% of one core (goal <= 10 %%): %s; Chromium's renderer %.1f %%"
          % (wk["cpu"], "met" if wk["cpu"] <= 10 else "NOT met", cr["cpu"]))


def report_breakdown(wk, cr):
    kinds = ["anonymous"] + [k for k, _ in KINDS] + ["other files", "kernel-named"]
    print("resident MiB by kind of mapping, web process / Chromium renderer:")
    print("%-16s" % "" + "".join("%17s" % s for s in STEPS))
    for k in kinds:
        print("%-16s" % k + "".join("%8.1f /%7.1f" % (wk.get(s, {}).get(k, 0), cr.get(s, {}).get(k, 0)) for s in STEPS))


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    main()
