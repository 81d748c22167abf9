"""End-to-end: the desktop program itself, in a real window on a private X
server (Xvfb), driven through WebKitWebDriver (Debian's webkit2gtk-driver).
A driver comes in only through the --automation switch of the test build,
sonvex-e2e (the same program, run here without its SONVEX_TEST_* variables);
the program that ships, sonvex, ignores the switch, and its start-up is
tested as it is.

Everything runs in throw-away directories: HOME and the XDG directories, a
private D-Bus session with a throw-away gnome-keyring-daemon for the key
commands (the script re-starts itself inside dbus-run-session), and a fake
default browser (a desktop entry made the handler of http, https and mailto)
that records the addresses the program hands to the system.

A screenshot of the window is kept in $SONVEX_E2E_ARTIFACTS."""

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import uuid
import wave
import math

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "commands"))

import test_upload as tu  # noqa: E402  (the upload helpers, the independent decryption)
from http_fixture import HttpFixture, Reply  # noqa: E402
from test_keyring import Keyring  # noqa: E402
from webdriver import Driver, WebDriverError, Xvfb, await_condition  # noqa: E402
import xwindow  # noqa: E402

PROGRAM = os.environ.get("SONVEX_DESKTOP_E2E", "sonvex-e2e")  # driven
SHIPPED = os.environ.get("SONVEX_DESKTOP", "sonvex")
# The test build embedding the export against the local backend, when the
# build has one.
LOCAL_PROGRAM = os.environ.get("SONVEX_DESKTOP_E2E_LOCAL")
ARTIFACTS = os.environ.get("SONVEX_E2E_ARTIFACTS", os.path.join(HERE, "artifacts"))
SESSION_MARK = "SONVEX_E2E_SESSION"
APP_ORIGIN = "svxapp://localhost"
IDENTIFIER = "app.sonvex.desktop"
USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
TRACK = "7c9e6679-7425-40de-944b-e07fc1f90ae7"

RECORD_URL = """import json, os, sys
with open(%r, "a") as f:
    f.write(" ".join(sys.argv[1:]) + "\\n")
with open(%r, "a") as f:
    f.write(json.dumps({k: v for k, v in os.environ.items() if k.startswith("JSC_") or k == "GLIBC_TUNABLES"}) + "\\n")
"""

# What the program puts into the environment its web process inherits.
WEB_PROCESS_ENVIRONMENT = {
    "JSC_useDFGJIT": "false",
    "JSC_useConcurrentJIT": "false",
    "JSC_numberOfGCMarkers": "1",
    "GLIBC_TUNABLES": "glibc.malloc.trim_threshold=131072",
}


class Desktop:
    """The X server, the keyring, the fake browser and the driver, shared by
    every test of this file."""

    def start(self):
        self.root = tempfile.mkdtemp(prefix="sonvex-e2e-")
        self.run_id = str(uuid.uuid4())
        self.opened_log = os.path.join(self.root, "opened.txt")
        self.opened_env_log = os.path.join(self.root, "opened-env.txt")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": os.path.join(self.root, "home"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "no_proxy": "*",
            "SONVEX_E2E_RUN": self.run_id,
            # No accessibility bus on a test display.
            "NO_AT_BRIDGE": "1",
            # Nor a sound card or a sound server: the media engine's audio
            # goes to GStreamer's stand-in sink, which keeps time as a real
            # one does, rather than to a sink that fails to open a device.
            "GST_PLUGIN_FEATURE_RANK": "fakeaudiosink:max",
        })
        for k in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            os.makedirs(self.env[k], exist_ok=True)
        self._install_fake_browser()
        self.keyring = Keyring()
        self.keyring.start()
        self.xvfb = Xvfb()
        self.env["DISPLAY"] = self.xvfb.display
        self.env.pop("WAYLAND_DISPLAY", None)
        self.driver = Driver(self.env, os.path.join(self.root, "driver.log"))

    def _install_fake_browser(self):
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        script = os.path.join(self.root, "record_url.py")
        with open(script, "w") as f:
            f.write(RECORD_URL % (self.opened_log, self.opened_env_log))
        with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake browser\nExec=/usr/bin/python3 %s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n" % script)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in ("http", "https", "mailto"):
                f.write("x-scheme-handler/%s=fake-browser.desktop\n" % s)

    def opened(self):
        """The addresses handed to the system so far."""
        try:
            with open(self.opened_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def opened_environments(self):
        """Of each program started for those addresses, the variables of its
        environment that the web process's settings use."""
        try:
            with open(self.opened_env_log) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def web_processes(self):
        """The web processes of the programs of this run."""
        programs = set(self.program_pids())
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if not f.read().startswith("WebKitWebProces"):
                        continue
                with open("/proc/%s/stat" % pid) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue  # gone while it was read
            if parent in programs:
                found.append(int(pid))
        return found

    def program_pids(self):
        """Processes of either program started for this run."""
        programs = {os.path.realpath(p) for p in (PROGRAM, SHIPPED, LOCAL_PROGRAM) if p}
        pids = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                if os.path.realpath("/proc/%s/exe" % pid) not in programs:
                    continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("SONVEX_E2E_RUN=" + self.run_id).encode() in f.read().split(b"\0"):
                        pids.append(int(pid))
            except OSError:
                continue
        return pids

    def script_dialog(self):
        """The X window of the page's open alert, confirm or prompt: a dialog
        of the program's window, titled as it is. None while there is none."""
        x = xwindow.Desktop(self.env["DISPLAY"])
        try:
            for w in x.find_all("Sonvex"):
                if x.transient_for(w) is not None:
                    return w
            return None
        finally:
            x.close()

    def answer_script_dialog(self, accept=True, text=None):
        """Answers the page's open script dialog from the keyboard, as a user
        does: `text` typed into a prompt, then Return (OK) or Escape."""
        dialog = await_condition(self.script_dialog, "the page's dialog, titled \"Sonvex\"")
        x = xwindow.Desktop(self.env["DISPLAY"])
        try:
            # A window manager gives a new dialog the keyboard; this display
            # has none.
            x.give_focus(dialog)
            await_condition(lambda: x.has_focus(dialog), "the dialog to have the keyboard")
            if text is not None:
                x.type_text(text)
            x.tap("Return" if accept else "Escape")
        finally:
            x.close()
        await_condition(lambda: self.script_dialog() != dialog, "the dialog to close")

    def session(self):
        await_condition(lambda: not self.program_pids(), "earlier programs to end")
        s = self.driver.session(PROGRAM, ["--automation"])
        await_condition(lambda: s.execute("return document.readyState === 'complete' && location.origin") == APP_ORIGIN,
                        "the embedded site to load")
        return s

    def stop(self):
        for part in ("driver", "xvfb", "keyring"):
            if hasattr(self, part):
                getattr(self, part).stop()
        shutil.rmtree(self.root, ignore_errors=True)


DESKTOP = Desktop()


def setUpModule():
    DESKTOP.start()


def tearDownModule():
    DESKTOP.stop()


class Page:
    """Calls commands from the page, through the shell's bridge, the way the
    page's own modules do; the same interface as the headless runner's."""

    CALL = """
const [command, payload, raw, headers, done] = arguments;
const body = raw === null ? payload : Uint8Array.from(atob(raw), (c) => c.charCodeAt(0));
const encode = (b) => { let s = ""; for (const x of new Uint8Array(b)) s += String.fromCharCode(x); return btoa(s); };
window.__SONVEX_IPC__.invoke(command, body === null ? undefined : body, { headers }).then(
  (v) => done(v instanceof ArrayBuffer ? { bytes_b64: encode(v) } : { ok: v }),
  (e) => done({ err: typeof e === "string" ? e : "not a message: " + String(e) }));
"""

    def __init__(self, session):
        self.s = session

    def call(self, cmd, args=None, raw=None, headers=None, timeout=None):
        return self.s.execute_async(self.CALL, cmd, args, None if raw is None else base64.b64encode(raw).decode(),
                                    headers or {})

    def ok(self, cmd, args=None, **kw):
        answer = self.call(cmd, args, **kw)
        if "ok" not in answer:
            raise AssertionError("%s failed: %r" % (cmd, answer))
        return answer["ok"]

    def err(self, cmd, args=None, **kw):
        answer = self.call(cmd, args, **kw)
        if "err" not in answer:
            raise AssertionError("%s did not fail: %r" % (cmd, answer))
        return answer["err"]

    def listen(self, event):
        """Subscribes a collector of `event` in the page; returns the event id."""
        return self.s.execute_async("""
const [event, done] = arguments;
const bridge = window.__SONVEX_IPC__;
window.__collected = window.__collected || {};
window.__collected[event] = [];
const handler = bridge.registerCallback((e) => window.__collected[event].push(e));
bridge.invoke("plugin:event|listen", { event, handler }).then(done, (e) => done({ err: e }));
""", event)

    def collected(self, event):
        return self.s.execute("return (window.__collected || {})[arguments[0]] || []", event)


def wav_bytes(seconds=4.0, rate=44100):
    """A stereo 16-bit WAV of a 440 Hz tone, made with Python's own wave module."""
    import io
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(seconds * rate)):
            v = int(12000 * math.sin(2 * math.pi * 440 * i / rate))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))
    return out.getvalue()


def ranged(body):
    """A fixture handler serving `body` with byte ranges, as storage does."""
    def handle(rec):
        header = rec.header("Range")
        if not header:
            return Reply(200, body, [("Content-Type", "application/octet-stream")])
        start, _, end = header.split("=", 1)[1].partition("-")
        start = int(start)
        end = min(int(end) if end else len(body) - 1, len(body) - 1)
        return Reply(206, body[start:end + 1], [("Content-Range", "bytes %d-%d/%d" % (start, end, len(body)))])
    return handle


class StartupTest(unittest.TestCase):
    def setUp(self):
        # One instance at a time: a program still ending would take the
        # next start as a second launch.
        await_condition(lambda: not DESKTOP.program_pids(), "earlier programs to end")

    def run_program(self, env, timeout=180):
        return subprocess.run([SHIPPED], env=env, capture_output=True, text=True, timeout=timeout)

    def test_without_a_display_the_application_cannot_be_built(self):
        env = dict(DESKTOP.env)
        env.pop("DISPLAY")
        r = self.run_program(env)
        self.assertEqual(r.returncode, 101, r.stderr)
        self.assertEqual(r.stderr.splitlines()[-1], "error while running Sonvex: cannot open display: ")

    def test_a_failing_setup_step_stops_the_start(self):
        # No data directory can be found, so the main window's web data has
        # nowhere to live.
        env = dict(DESKTOP.env)
        for k in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(k)
        r = self.run_program(env)
        self.assertEqual(r.returncode, 101, r.stderr)
        self.assertEqual(r.stderr.splitlines()[-1],
                         "Failed to setup app: error encountered during setup hook: unknown path")

    def test_the_window_and_closing_it_ends_the_process(self):
        entry = os.path.join(DESKTOP.env["XDG_DATA_HOME"], "applications", "sonvex-url-handler.desktop")
        if os.path.exists(entry):
            os.remove(entry)
        log_path = os.path.join(DESKTOP.root, "window-test.log")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([SHIPPED], env=DESKTOP.env, stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        x = xwindow.Display(DESKTOP.env["DISPLAY"])
        self.addCleanup(x.close)
        [win] = await_condition(lambda: x.find("Sonvex"), "the main window")
        a = x.attributes(win)
        self.assertEqual((a.width, a.height), (1280, 820))
        self.assertEqual(x.min_size(win), (900, 600))

        # The scheme handler is registered at every start, with the
        # executable's path.
        with open(entry) as f:
            self.assertIn('Exec="%s" %%u\n' % os.path.realpath(SHIPPED), f.read())
        with open(os.path.join(DESKTOP.env["XDG_CONFIG_HOME"], "mimeapps.list")) as f:
            lists = f.read()
        self.assertIn("x-scheme-handler/sonvex=sonvex-url-handler.desktop", lists)
        self.assertIn("x-scheme-handler/https=fake-browser.desktop", lists)

        x.ask_to_close(win)
        self.assertEqual(proc.wait(180), 0)
        with open(log_path, errors="replace") as f:
            self.assertNotIn("terminate called", f.read())


class AutomationTest(unittest.TestCase):
    # How long a driver is given, once the window is up, to get the session
    # that the test build would have given it by then.
    GRACE = 45

    def test_the_shipped_program_lets_no_driver_in(self):
        await_condition(lambda: not DESKTOP.program_pids(), "earlier programs to end")
        driver = Driver(DESKTOP.env, os.path.join(DESKTOP.root, "shipped-driver.log"))
        outcome = {}

        def ask():
            try:
                outcome["session"] = driver.session(SHIPPED, ["--automation"], timeout=900)
            except (OSError, WebDriverError) as e:
                outcome["refused"] = e

        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        x = xwindow.Display(DESKTOP.env["DISPLAY"])
        try:
            # The program starts as usual ...
            await_condition(lambda: x.find("Sonvex"), "the shipped program's window")
            # ... and no session comes of the switch.
            asking.join(self.GRACE)
            self.assertNotIn("session", outcome)
        finally:
            x.close()
            driver.stop()
            asking.join(60)
            for pid in DESKTOP.program_pids():
                os.kill(pid, 15)
            await_condition(lambda: not DESKTOP.program_pids(), "the shipped program to end")


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = DESKTOP.session()
        cls.page = Page(cls.s)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def setUp(self):
        # Every test starts on a fresh document of the site.
        self.s.navigate(APP_ORIGIN + "/")

    def test_the_embedded_site_loads_in_a_secure_context(self):
        facts = self.s.execute("""return {href: location.href, title: document.title, secure: isSecureContext,
            subtle: typeof crypto.subtle, bridge: typeof window.__SONVEX_IPC__,
            size: [innerWidth, innerHeight], background: getComputedStyle(document.body).backgroundColor}""")
        self.assertEqual(facts["href"], APP_ORIGIN + "/")
        self.assertEqual(facts["title"], "Sonvex")
        self.assertTrue(facts["secure"])
        self.assertEqual(facts["subtle"], "object")
        self.assertEqual(facts["bridge"], "object")
        self.assertEqual(facts["size"], [1280, 820])
        # Paths resolve as the asset table says, through the shell's handler
        # of the application origin.
        served = self.s.execute_async("""
const done = arguments[arguments.length - 1];
const get = (p) => fetch(p).then(async (r) => [r.status, r.headers.get("Content-Type"), await r.text()]);
Promise.all(["/", "/home/index.html", "/home/", "/home", "/h%6fme/", "/no/such/page/",
             "/_next/static/chunks/missing.js"].map(get)).then(done, (e) => done(String(e)));""")
        root, home, *rest = served
        self.assertEqual(home[:2], [200, "text/html; charset=utf-8"])
        self.assertNotEqual(home[2], root[2])
        self.assertEqual([r[2] for r in rest[:3]], [home[2]] * 3)
        self.assertEqual([r[2] for r in rest[3:]], [root[2]] * 2)
        os.makedirs(ARTIFACTS, exist_ok=True)
        png = self.s.screenshot()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        with open(os.path.join(ARTIFACTS, "embedded-site.png"), "wb") as f:
            f.write(png)

    def test_the_programs_commands_answer_the_page(self):
        p = self.page
        self.assertIsNone(p.ok("keys_local_id", {"userId": str(uuid.uuid4())}))
        cases = [
            ("keys_local_id", {}, None,
             "invalid args `userId` for command `keys_local_id`: command keys_local_id missing required key userId"),
            ("keys_local_id", None, b"\x00\x01",
             "invalid args `userId` for command `keys_local_id`: command keys_local_id expected a value for key "
             "userId but the IPC call used a bytes payload"),
            ("keys_local_id", [USER], None,
             "invalid args `userId` for command `keys_local_id`: command keys_local_id missing required key userId"),
            ("keys_local_id", {"userId": "not-a-uuid"}, None, "Invalid id"),
            ("Keys_local_id", {"userId": USER}, None, "Command Keys_local_id not found"),
            ("keys_local_id ", {"userId": USER}, None, "Command keys_local_id  not found"),
        ]
        for cmd, args, raw, message in cases:
            with self.subTest(cmd=cmd, args=args, raw=raw):
                self.assertEqual(p.err(cmd, args, raw=raw), message)
        # The keys of device_info's answer in the order the page sees them
        # (WebDriver's serialisation of an object does not keep that order).
        keys = p.s.execute_async("""
const done = arguments[arguments.length - 1];
window.__SONVEX_IPC__.invoke("device_info").then((v) => done(Object.keys(v)), (e) => done(String(e)));
""")
        self.assertEqual(keys, ["os", "os_version", "model", "arch"])
        self.assertEqual(p.ok("device_info")["os"], "Linux")

    def test_plugin_commands_pass_the_access_list(self):
        self.assertEqual(self.page.err("plugin:window|set_title", {"value": "x"}),
                         "Command plugin:window|set_title not allowed by ACL")
        self.assertEqual(self.page.err("plugin:app|exit", {}), "Command plugin:app|exit not allowed by ACL")
        self.assertEqual(self.page.ok("plugin:app|version"), "0.1.8")

    def upload(self, data):
        """Uploads `data` through the page: raw slices with the token header,
        the storage upload as a task. Returns (result, body, account key, key id)."""
        p = self.page
        srv = HttpFixture()
        self.addCleanup(srv.close)
        srv.answer(200, b'{"Key":"tracks/x"}')
        account_key, key_id = tu.restore_key(p)
        token = p.ok("upload_begin", {})
        for i in range(0, len(data), 300000):
            self.assertIsNone(p.ok("upload_append", raw=data[i:i + 300000], headers={"x-upload-token": token}))
        result = p.ok("upload_finish", {"args": {"token": token, "userId": tu.USER, "trackId": tu.TRACK,
                                                 "supabaseUrl": srv.url(), "anonKey": "anon-key",
                                                 "accessToken": "access-token"}})
        [req] = srv.requests
        return result, req.body, account_key, key_id

    def test_raw_bytes_headers_and_events_from_a_pool_thread(self):
        p = self.page
        event_id = p.listen("upload-progress")
        self.assertIsInstance(event_id, int)
        data = tu.plaintext(700000)
        result, body, account_key, key_id = self.upload(data)
        # The bytes crossed the bridge intact: the storage got them encrypted.
        self.assertEqual(tu.decrypt_upload(body, result, account_key, key_id), data)

        total = len(body)
        events = await_condition(lambda: [e for e in p.collected("upload-progress")
                                          if e["payload"]["sent"] == total] and p.collected("upload-progress"),
                                 "the last upload-progress event")
        self.assertTrue(all(e["event"] == "upload-progress" and e["id"] == event_id for e in events), events)
        self.assertTrue(all(e["payload"]["trackId"] == tu.TRACK and e["payload"]["total"] == total for e in events))
        sent = [e["payload"]["sent"] for e in events]
        self.assertEqual(sorted(sent), sent)
        self.assertGreaterEqual(len(sent), 2, sent)

        # After unlisten nothing more arrives.
        self.assertIsNone(p.ok("plugin:event|unlisten", {"event": "upload-progress", "eventId": event_id}))
        before = len(p.collected("upload-progress"))
        self.upload(tu.plaintext(300000))
        self.assertEqual(len(p.collected("upload-progress")), before)

    def test_an_encrypted_track_plays_through_playback_open(self):
        track = wav_bytes()
        result, body, _, key_id = self.upload(track)
        srv = HttpFixture()
        self.addCleanup(srv.close)
        srv.handle(ranged(body))
        url = self.page.ok("playback_open", {"args": {
            "userId": tu.USER, "trackId": tu.TRACK, "format": "wav",
            "source": {"kind": "remote", "url": srv.url("/track.svxe")},
            "encryption": {"keyId": key_id, "fileId": result["file_id"],
                           "wrappedFileKey": result["wrapped_file_key"], "chunkSize": result["chunk_size"],
                           "plaintextSize": result["plaintext_size"]}}})
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/s/[A-Za-z0-9_-]{32}$")
        played = self.s.execute_async("""
const [url, done] = arguments;
const audio = new Audio(url);
audio.addEventListener("error", () => done({ error: audio.error && audio.error.code }));
audio.addEventListener("timeupdate", () => {
  if (audio.currentTime > 0.5) { audio.pause(); done({ time: audio.currentTime, duration: audio.duration }); }
});
audio.play().catch((e) => done({ error: String(e) }));
""", url)
        self.assertNotIn("error", played, played)
        self.assertGreater(played["time"], 0.5)
        self.assertAlmostEqual(played["duration"], 4.0, delta=0.1)

    def add_link(self, href, target=""):
        """A link on top of the page, where the user's click lands on it."""
        self.s.execute("""
const [href, target] = arguments;
document.getElementById("away")?.remove();
const a = document.createElement("a");
a.href = href; a.target = target; a.textContent = "link"; a.id = "away";
a.style.cssText = "position:fixed;top:40px;left:40px;z-index:2147483647;padding:20px;background:#fff;font:24px sans-serif";
document.body.appendChild(a);""", href, target)
        return self.s.find_css("#away")

    def click_and_await_hand_off(self, element, href):
        self.s.click(element)
        await_condition(lambda: href in DESKTOP.opened(), "%s to reach the default handler" % href)

    def test_links_away_from_the_site_go_to_the_system_and_the_page_stays(self):
        marker = self.s.execute("window.__marker = String(Math.random()); return window.__marker")
        # The user clicks a plain link: the navigation guard hands it over.
        for href in ["https://www.sonvex.invalid/help", "mailto:support@sonvex.invalid"]:
            with self.subTest(href=href):
                self.click_and_await_hand_off(self.add_link(href), href)
                self.assertEqual(self.s.execute("return [location.href, window.__marker]"), [APP_ORIGIN + "/", marker])
        # A new-window link, or Ctrl held: the opener's page script hands it
        # over, whoever clicked.
        for href, target, ctrl in [("https://www.sonvex.invalid/terms", "_blank", False),
                                   ("https://www.sonvex.invalid/privacy", "", True)]:
            with self.subTest(href=href, target=target, ctrl=ctrl):
                self.add_link(href, target)
                self.s.execute("""document.getElementById("away").dispatchEvent(new MouseEvent("click",
                    { bubbles: true, cancelable: true, button: 0, ctrlKey: arguments[0] }));""", ctrl)
                await_condition(lambda: href in DESKTOP.opened(), "%s to reach the default handler" % href)
                self.assertEqual(self.s.execute("return [location.href, window.__marker]"), [APP_ORIGIN + "/", marker])
        # Addresses the system is never given: the page stays and nothing is
        # opened (the last hand-off shows the handler would have been called
        # by now).
        opened = len(DESKTOP.opened())
        self.s.click(self.add_link("file:///etc/passwd"))
        self.assertEqual(self.page.err("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
                         "Not allowed to open url file:///etc/passwd")
        self.click_and_await_hand_off(self.add_link("https://www.sonvex.invalid/last"), "https://www.sonvex.invalid/last")
        self.assertEqual(DESKTOP.opened()[opened:], ["https://www.sonvex.invalid/last"])
        self.assertEqual(self.s.execute("return location.href"), APP_ORIGIN + "/")

    def test_the_engine_settings_reach_the_web_process_and_no_program_opened(self):
        [web] = DESKTOP.web_processes()
        with open("/proc/%d/environ" % web, "rb") as f:
            environment = dict(v.decode().split("=", 1) for v in f.read().split(b"\0") if b"=" in v)
        for name, value in WEB_PROCESS_ENVIRONMENT.items():
            self.assertEqual(environment.get(name), value, name)
        # A browser opened for a link runs as it would have without us.
        href = "https://www.sonvex.invalid/settings-stay-home"
        self.click_and_await_hand_off(self.add_link(href), href)
        self.assertEqual(DESKTOP.opened_environments()[DESKTOP.opened().index(href)], {})

    def test_frames_and_scripts_on_their_own_never_reach_the_system(self):
        s = self.s
        opened = len(DESKTOP.opened())
        # A frame may show the application's own pages ...
        self.assertEqual(s.execute_async("""
const done = arguments[arguments.length - 1];
const f = document.createElement("iframe");
f.addEventListener("load", () => done(f.contentWindow.location.href), { once: true });
f.src = "/home/";
document.body.appendChild(f);"""), APP_ORIGIN + "/home/")
        # ... and nothing else: the web view refuses these before the guard is
        # asked.
        for src in ["https://www.sonvex.invalid/framed", "mailto:support@sonvex.invalid"]:
            with self.subTest(src=src):
                directive = s.execute_async("""
const [src, done] = arguments;
document.addEventListener("securitypolicyviolation", (e) => done(e.violatedDirective), { once: true });
const f = document.createElement("iframe");
f.src = src;
document.body.appendChild(f);""", src)
                self.assertEqual(directive, "frame-src")
        # Not even the user's click on a link inside a frame.
        s.execute("""
window.__refused = [];
document.addEventListener("securitypolicyviolation", (e) => window.__refused.push(e.violatedDirective));
const f = document.createElement("iframe");
f.id = "framed";
f.style.cssText = "position:fixed;top:40px;left:40px;width:400px;height:120px;z-index:2147483647;background:#fff";
f.srcdoc = "<a id=inside href='https://www.sonvex.invalid/from-a-frame' style='font:24px sans-serif'>inside</a>";
document.body.appendChild(f);""")
        await_condition(lambda: s.execute("""const d = document.getElementById("framed").contentDocument;
            return Boolean(d && d.getElementById("inside"));"""), "the frame's link")
        s.switch_to_frame(s.find_css("#framed"))
        try:
            s.click(s.find_css("#inside"))
        finally:
            s.switch_to_top()
        self.assertEqual(await_condition(lambda: s.execute("return window.__refused"), "the frame's navigation to be refused"),
                         ["frame-src"])
        # The page's own script, on a timer.
        s.execute("""window.__moved = false;
setTimeout(() => { location.href = "https://www.sonvex.invalid/timed"; setTimeout(() => { window.__moved = true; }, 0); }, 0);""")
        await_condition(lambda: s.execute("return window.__moved"), "the timed navigation")
        self.click_and_await_hand_off(self.add_link("https://www.sonvex.invalid/after"), "https://www.sonvex.invalid/after")
        self.assertEqual(DESKTOP.opened()[opened:], ["https://www.sonvex.invalid/after"])
        self.assertEqual(s.execute("return location.href"), APP_ORIGIN + "/")

    def test_confirm_and_alert_hold_the_page_until_answered(self):
        # Each is a dialog window of the program's window titled "Sonvex"
        # (not WebKit's own, drawn inside the page and titled "JavaScript - "
        # with the address), answered from the keyboard.
        x = xwindow.Display(DESKTOP.env["DISPLAY"])
        self.addCleanup(x.close)
        [main] = [w for w in x.find("Sonvex") if xwindow.transient_for(x, w) is None]
        value = lambda name: self.s.execute("return window[arguments[0]]", name)  # noqa: E731
        for accept, choice in [(False, False), (True, True)]:
            with self.subTest(accept=accept):
                self.s.execute("window.__choice = 'pending'; "
                               "setTimeout(() => { window.__choice = confirm('Remove this track?'); }, 0);")
                self.assertEqual(await_condition(self._alert_text, "the confirm dialog"), "Remove this track?")
                dialog = await_condition(DESKTOP.script_dialog, "the confirm's window")
                self.assertEqual((x.name(dialog), xwindow.transient_for(x, dialog)), ("Sonvex", main))
                DESKTOP.answer_script_dialog(accept)
                await_condition(lambda: value("__choice") != "pending", "the confirm's answer")
                self.assertEqual(value("__choice"), choice)
        self.s.execute("window.__answer = 'pending'; setTimeout(() => { window.__answer = prompt('Type delete'); }, 0);")
        self.assertEqual(await_condition(self._alert_text, "the prompt"), "Type delete")
        DESKTOP.answer_script_dialog(text="delete")
        await_condition(lambda: value("__answer") != "pending", "the prompt's answer")
        self.assertEqual(value("__answer"), "delete")
        self.s.execute("window.__after = false; setTimeout(() => { alert('Saved'); window.__after = true; }, 0);")
        self.assertEqual(await_condition(self._alert_text, "the alert"), "Saved")
        # While it is open the page's code does not go on.
        with self.assertRaises(WebDriverError):
            self.s.execute("return window.__after")
        DESKTOP.answer_script_dialog()
        await_condition(lambda: value("__after"), "the page's code to go on")

    def test_a_page_at_rest_still_gives_its_screenshot(self):
        # With every timer stopped the document paints nothing more; the
        # window's screenshot still comes back and shows the page's text,
        # and the helper leaves nothing of its own in the document.
        still = "return [...document.querySelectorAll('p')].some((p) => p.textContent === 'At rest')"
        # Once the site has gone where it goes on its own.
        time.sleep(2)
        self.s.execute("for (let i = 1; i < 100000; i++) { clearInterval(i); clearTimeout(i); }"
                       "document.open(); document.write('<p style=\"color:#fff;background:#000;font:40px sans-serif\">"
                       "At rest</p>'); document.close();")
        time.sleep(2)
        self.assertTrue(self.s.execute(still))
        png = self.s.screenshot()
        seen = self.s.execute_async(SEEN, "p", "At rest", base64.b64encode(png).decode())
        self.assertNotIn("error", seen)
        self.assertTrue(seen["onTop"])
        self.assertGreaterEqual(seen["contrast"], 4.5)
        self.assertEqual(self.s.execute("return document.documentElement.children.length"), 2)

    def _alert_text(self):
        try:
            return self.s.alert_text()
        except WebDriverError:
            return None

    def test_calls_from_other_origins_are_refused_before_anything_runs(self):
        staging = os.path.join(DESKTOP.env["XDG_CACHE_HOME"], IDENTIFIER, "upload")
        count = lambda: len(os.listdir(staging)) if os.path.isdir(staging) else 0  # noqa: E731
        before = count()
        probe = ("<script>fetch('svxipc://localhost/upload_begin', {method: 'POST', body: '{}',"
                 " headers: {'Content-Type': 'application/json'}}).then("
                 "r => r.text().then(t => parent.postMessage({status: r.status, text: t, "
                 "bridge: typeof window.__SONVEX_IPC__}, '*')),"
                 "e => parent.postMessage({error: String(e), bridge: typeof window.__SONVEX_IPC__}, '*'));</script>")
        frames = [
            ("a data: frame", "f.src = 'data:text/html,' + encodeURIComponent(arguments[0]);"),
            ("a sandboxed frame", "f.sandbox = 'allow-scripts'; f.srcdoc = arguments[0];"),
        ]
        for what, setup in frames:
            with self.subTest(frame=what):
                got = self.s.execute_async("""
const done = arguments[arguments.length - 1];
window.addEventListener("message", (m) => done(m.data), { once: true });
const f = document.createElement("iframe");
""" + setup + "document.body.appendChild(f);", probe)
                self.assertIn("error", got, got)
                self.assertEqual(got["bridge"], "undefined")
        self.assertEqual(count(), before)
        # The page itself is still served.
        token = self.page.ok("upload_begin", {})
        self.assertEqual(count(), before + 1)
        self.page.ok("upload_cancel", {"token": token})


# What the user sees of the element matching `selector` whose trimmed text
# is `text`: its box, whether it is the element on top at its middle, and
# the WCAG 2 contrast ratio of its pixels in the window's screenshot `png`
# (the commonest colour taken as the background, the one farthest from it
# as the text), decoded by the web view itself. null when there is none.
SEEN = """
const [selector, text, png, done] = arguments;
const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
if (!el) { done(null); return; }
const r = el.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
const onTop = hit !== null && (hit === el || el.contains(hit));
const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
createImageBitmap(new Blob([bytes], { type: "image/png" })).then((bitmap) => {
  const scale = bitmap.width / innerWidth;
  const [x, y] = [Math.floor(r.left * scale), Math.floor(r.top * scale)];
  const [w, h] = [Math.max(1, Math.ceil(r.width * scale)), Math.max(1, Math.ceil(r.height * scale))];
  const canvas = new OffscreenCanvas(w, h);
  const ctx = canvas.getContext("2d");
  ctx.drawImage(bitmap, x, y, w, h, 0, 0, w, h);
  const px = ctx.getImageData(0, 0, w, h).data;
  const channel = (v) => { const c = v / 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  const luminance = (i) => 0.2126 * channel(px[i]) + 0.7152 * channel(px[i + 1]) + 0.0722 * channel(px[i + 2]);
  const counts = new Map();
  let background = 0, most = -1;
  for (let i = 0; i < px.length; i += 4) {
    const n = (counts.get(px[i] << 16 | px[i + 1] << 8 | px[i + 2]) || 0) + 1;
    counts.set(px[i] << 16 | px[i + 1] << 8 | px[i + 2], n);
    if (n > most) [background, most] = [i, n];
  }
  const lb = luminance(background);
  let contrast = 1;
  for (let i = 0; i < px.length; i += 4) {
    const l = luminance(i);
    contrast = Math.max(contrast, (Math.max(l, lb) + 0.05) / (Math.min(l, lb) + 0.05));
  }
  done({ width: r.width, height: r.height, onTop, contrast });
}, (e) => done({ error: String(e) }));
"""


def missing_backend_settings(url, anon_key):
    """The backend settings that a build holds no value of: an empty key, or
    a URL on the reserved top-level domain "invalid" (RFC 6761, 6.4), as
    the committed placeholder is."""
    host = urllib.parse.urlsplit(url).hostname or ""
    missing = []
    if host == "" or host == "invalid" or host.endswith(".invalid"):
        missing.append("SONVEX_BACKEND_URL")
    if anon_key == "":
        missing.append("SONVEX_BACKEND_ANON_KEY")
    return missing


class FirstWindowTest(unittest.TestCase):
    """What the window shows when the program starts: on a build without
    backend settings, a page naming the missing ones; on the build against
    the local backend, the sign-in page. The latter, or else the program's
    first window, is kept as main-window.png."""

    def assert_seen(self, s, selector, text):
        last = {}

        def measure():
            last["seen"] = s.execute_async(SEEN, selector, text, base64.b64encode(s.screenshot()).decode())
            seen = last["seen"] or {}
            return seen.get("onTop") and seen.get("contrast", 0) >= 4.5

        # A document just loaded may not have painted its text yet: measured
        # again until it has, then the last measurement is judged.
        try:
            await_condition(measure, "%s %r to be seen in the window" % (selector, text), timeout=60)
        except AssertionError:
            pass
        seen = last["seen"]
        self.assertIsNotNone(seen, "no %s %r in the page" % (selector, text))
        self.assertNotIn("error", seen)
        self.assertGreater(seen["width"], 0, text)
        self.assertGreater(seen["height"], 0, text)
        self.assertTrue(seen["onTop"], "%r is covered at its middle" % text)
        # WCAG 2, AA for body text.
        self.assertGreaterEqual(seen["contrast"], 4.5, text)

    def keep(self, s):
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, "main-window.png"), "wb") as f:
            f.write(s.screenshot())

    def test_a_build_without_backend_settings_names_them(self):
        missing = missing_backend_settings(os.environ.get("SONVEX_E2E_BACKEND_URL", ""),
                                           os.environ.get("SONVEX_E2E_BACKEND_ANON_KEY", ""))
        if not missing:
            if not LOCAL_PROGRAM:
                s = DESKTOP.session()
                self.addCleanup(s.close)
                self.keep(s)
            self.skipTest("this build has its backend settings")
        s = DESKTOP.session()
        self.addCleanup(s.close)
        # Every route shows the same page, the first one too.
        for path in ("/", "/home/", "/sign-in/"):
            with self.subTest(path):
                s.navigate(APP_ORIGIN + path)
                self.assert_seen(s, "h1", "Sonvex has no backend to talk to")
                for name in missing:
                    self.assert_seen(s, "code", name)
                text = s.execute("return document.body.innerText")
                self.assertNotIn("couldn't load", text)
                for name in {"SONVEX_BACKEND_URL", "SONVEX_BACKEND_ANON_KEY"} - set(missing):
                    self.assertNotIn(name, text)
        if not LOCAL_PROGRAM:
            self.keep(s)

    def test_on_the_local_backend_the_first_window_asks_to_sign_in(self):
        if not LOCAL_PROGRAM:
            self.skipTest("no export against the local backend in this build")
        sys.path.insert(0, HERE)
        from local_backend import LocalBackend
        await_condition(lambda: not DESKTOP.program_pids(), "earlier programs to end")
        os.makedirs(ARTIFACTS, exist_ok=True)
        backend = LocalBackend(os.path.join(ARTIFACTS, "shell-local-backend.log"))
        backend.start()
        self.addCleanup(backend.stop)
        env = dict(DESKTOP.env)
        env.update(backend.program_env())
        driver = Driver(env, os.path.join(DESKTOP.root, "local-driver.log"))
        self.addCleanup(driver.stop)
        s = driver.session(LOCAL_PROGRAM, ["--automation"])
        self.addCleanup(s.close)
        # A fresh profile holds no session: the window goes from the first
        # page to the sign-in page.
        await_condition(lambda: s.execute("return location.origin + location.pathname") == APP_ORIGIN + "/sign-in/",
                        "the sign-in page")
        self.assert_seen(s, "h1", "Sign in to Sonvex")
        self.assert_seen(s, "button", "Or sign in with email/Apple ID")
        self.assert_seen(s, "a", "Create an account")
        self.keep(s)


class RestartTest(unittest.TestCase):
    def test_local_storage_outlives_the_process(self):
        first = DESKTOP.session()
        value = str(uuid.uuid4())
        first.execute("localStorage.setItem('sonvex-volume', arguments[0])", value)
        self.assertTrue(DESKTOP.program_pids())
        first.close()
        await_condition(lambda: not DESKTOP.program_pids(), "the program to end with its window")
        self.assertTrue(os.path.isdir(os.path.join(DESKTOP.env["XDG_DATA_HOME"], IDENTIFIER, "webview")))
        # The local storage will hold the session's tokens: the program's
        # directories, the web view's among them, are the user's alone.
        for home in ("XDG_DATA_HOME", "XDG_CACHE_HOME"):
            for sub in ("", "webview"):
                path = os.path.join(DESKTOP.env[home], IDENTIFIER, sub)
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o700, path)

        second = DESKTOP.session()
        self.addCleanup(second.close)
        self.assertEqual(second.execute("return localStorage.getItem('sonvex-volume')"), value)


def run_in_own_session(script=os.path.abspath(__file__)):
    """Runs `script` again inside a private D-Bus session of its own."""
    home = tempfile.mkdtemp(prefix="sonvex-e2e-session-")
    try:
        run = os.path.join(home, "run")
        os.mkdir(run, 0o700)
        env = dict(os.environ)
        for k in ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL"]:
            env.pop(k, None)
        env.update({SESSION_MARK: "1", "HOME": home, "XDG_RUNTIME_DIR": run})
        return subprocess.call(["dbus-run-session", "--", sys.executable, "-B", script] + sys.argv[1:], env=env)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    if os.environ.get(SESSION_MARK) != "1":
        sys.exit(run_in_own_session())
    unittest.main()
