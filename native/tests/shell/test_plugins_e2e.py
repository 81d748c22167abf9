"""End-to-end: the shell's plugins in the real program, in a window on a
private X server (Xvfb) with a window manager (openbox), driven through
WebKitWebDriver: second launches and deep links, window operations and the
drag region, the folder chooser, the HTTP plugin against a loopback TLS
server standing in for the product web site, and the updater installing a
package signed here with Debian's minisign, then restarting into it.

No D-Bus session: the single instance needs none. The program is the test
build (sonvex-e2e), which reads SONVEX_TEST_* variables for the site's
domain, the update endpoint and key, the test CA and the loopback
connection; it runs from a copy in a throw-away directory, so that the
update can replace it."""

import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "commands"))

from test_shell_e2e import Page, APP_ORIGIN  # noqa: E402
from tls_fixture import Reply, TlsServer  # noqa: E402
from webdriver import Driver, WebDriverError, Xvfb, await_condition  # noqa: E402
import xwindow  # noqa: E402

BUILT = os.environ.get("SONVEX_DESKTOP_E2E", "sonvex-e2e")
ARTIFACTS = os.environ.get("SONVEX_E2E_ARTIFACTS", os.path.join(HERE, "artifacts"))
SITE = "sonvex.test"
UPDATES = "updates.sonvex.test"
ELSEWHERE = "elsewhere.test"
TITLE = "Sonvex"


def minisign_key(directory, name):
    pub, sec = os.path.join(directory, name + ".pub"), os.path.join(directory, name + ".key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
    with open(pub, "rb") as f:
        return sec, base64.b64encode(f.read()).decode()


def release_comment(version, file=None):
    """The trusted comment the release process signs: the version and the
    package's file name (the last segment of its URL in the manifest)."""
    return "timestamp:%d\tfile:%s\tversion:%s" % (int(time.time()), file or "sonvex-" + version, version)


def minisign_sign(secret, path, comment=None, legacy=False):
    """Signs `path`; without a comment minisign writes its own default one."""
    sig = path + ".minisig"
    cmd = ["minisign", "-S", "-s", secret, "-m", path, "-x", sig] + (["-t", comment] if comment else [])
    subprocess.run(cmd + (["-l"] if legacy else []), check=True, capture_output=True)
    with open(sig, "rb") as f:
        return base64.b64encode(f.read()).decode()


class Machine:
    def start(self):
        self.root = tempfile.mkdtemp(prefix="sonvex-plugins-e2e-")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
        for k, d in [("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")]:
            self.env[k] = os.path.join(self.root, d)
            os.makedirs(self.env[k], mode=0o700)
        self.env.update({"no_proxy": "*", "NO_AT_BRIDGE": "1"})
        # The program file an update replaces.
        self.program = os.path.join(self.root, "app", "sonvex")
        os.makedirs(os.path.dirname(self.program))
        shutil.copy2(BUILT, self.program)

        self.secret, self.pubkey = minisign_key(self.root, "release")
        self.server = TlsServer(self.root, [SITE, "www." + SITE, UPDATES, ELSEWHERE])
        self.env.update({
            "SONVEX_TEST_SITE_DOMAIN": SITE,
            "SONVEX_TEST_UPDATER_ENDPOINT": "https://%s/desktop/latest.json" % UPDATES,
            "SONVEX_TEST_UPDATER_PUBKEY": self.pubkey,
            "SONVEX_TEST_CA_FILE": self.server.paths["ca"],
            "SONVEX_TEST_CONNECT_TO": self.server.connect_to(),
        })
        self.xvfb = Xvfb()
        self.env["DISPLAY"] = self.xvfb.display
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.x = xwindow.Desktop(self.env["DISPLAY"])
        self.driver = Driver(self.env, os.path.join(self.root, "driver.log"))

    def pids(self):
        """Processes running the program file (or the file it replaced)."""
        out = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                exe = os.readlink("/proc/%s/exe" % pid)
            except OSError:
                continue
            if exe == self.program or exe == self.program + " (deleted)":
                out.append(int(pid))
        return out

    def await_no_program(self):
        await_condition(lambda: not self.pids(), "the program to end")

    def session(self, *args):
        self.await_no_program()
        s = self.driver.session(self.program, ["--automation", *args])
        await_condition(lambda: s.execute("return document.readyState === 'complete' && location.origin") == APP_ORIGIN,
                        "the embedded site to load")
        return s

    def main_window(self):
        [w] = await_condition(lambda: self.x.find_all(TITLE), "the main window")
        return w

    def stop(self):
        for part in ("driver", "xvfb"):
            if hasattr(self, part):
                getattr(self, part).stop()
        if hasattr(self, "wm"):
            self.wm.kill()
            self.wm.wait()
        for pid in self.pids() if hasattr(self, "program") else []:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        if hasattr(self, "server"):
            self.server.close()
        shutil.rmtree(self.root, ignore_errors=True)


M = Machine()


def setUpModule():
    M.start()


def tearDownModule():
    M.stop()


class PluginPage(Page):
    def collect_channel(self):
        """A page callback for a plugin's channel; returns its id."""
        return self.s.execute("""
window.__channel = [];
return window.__SONVEX_IPC__.registerCallback((e) => window.__channel.push(e.payload));""")

    def channel(self):
        return self.s.execute("return window.__channel || []")


class Session(unittest.TestCase):
    args = ()

    @classmethod
    def setUpClass(cls):
        cls.s = M.session(*cls.args)
        cls.page = PluginPage(cls.s)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()


class SecondLaunchTest(Session):
    def second_launch(self, *args):
        log = os.path.join(M.root, "second-launch.strace")
        r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=bind", "-o", log, M.program, *args], env=M.env,
                           capture_output=True, text=True, timeout=300)
        with open(log) as f:
            binds = [line for line in f if "AF_INET" in line]
        return r, binds

    def test_a_second_launch_hands_over_and_exits_before_making_anything(self):
        p = self.page
        self.assertIsNone(p.ok("plugin:deep-link|get_current"))
        p.listen("deep-link://new-url")
        [primary] = M.pids()
        entry = os.path.join(M.env["XDG_DATA_HOME"], "applications", "sonvex-url-handler.desktop")
        os.remove(entry)
        main = M.main_window()
        # The playback port, and the automation's inspector port.
        ports = listening_tcp_ports(primary)

        self.assertIsNone(p.ok("plugin:window|minimize"))
        await_condition(lambda: p.ok("plugin:window|is_minimized"), "the window to be minimised")
        r, binds = self.second_launch()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(binds, [])
        await_condition(lambda: not p.ok("plugin:window|is_minimized"), "the window to come back")
        await_condition(lambda: p.ok("plugin:window|is_focused"), "the window to get the focus")

        # Only a launch of exactly one sonvex: URL is a link.
        for args in [("https://www.sonvex.test/share/abc",), ("sonvex://share/abc", "--extra"), ("not a url",)]:
            with self.subTest(args=args):
                r, binds = self.second_launch(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(binds, [])
        r, binds = self.second_launch("sonvex://share/abc")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(binds, [])
        events = await_condition(lambda: p.collected("deep-link://new-url"), "the deep-link event")
        self.assertEqual([e["payload"] for e in events], [["sonvex://share/abc"]])
        self.assertEqual(p.ok("plugin:deep-link|get_current"), ["sonvex://share/abc"])

        # Still the one process, the one window, the one playback port; no
        # second start wrote the desktop entry.
        self.assertEqual(M.pids(), [primary])
        self.assertEqual(M.x.find_all(TITLE), [main])
        self.assertEqual(listening_tcp_ports(primary), ports)
        self.assertFalse(os.path.exists(entry))


class LaunchLinkTest(Session):
    args = ("sonvex://share/first",)

    def test_the_programs_own_launch_link(self):
        self.assertEqual(self.page.ok("plugin:deep-link|get_current"), ["sonvex://share/first"])


def listening_tcp_ports(pid):
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = []
    for table in ("tcp", "tcp6"):
        with open("/proc/%d/net/%s" % (pid, table)) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    ports.append(int(fields[1].split(":")[1], 16))
    return ports


class WindowTest(Session):
    def test_window_operations_and_queries(self):
        p = self.page
        self.assertEqual(p.ok("plugin:window|title"), TITLE)
        self.assertEqual(p.ok("plugin:window|inner_size"), {"width": 1280, "height": 820})
        self.assertEqual(p.ok("plugin:window|get_all_windows"), ["main"])
        self.assertEqual(p.err("plugin:window|set_title", {"value": "x"}),
                         "Command plugin:window|set_title not allowed by ACL")
        self.assertEqual(p.err("plugin:window|minimize", {"label": "other"}), "window not found")

        self.assertFalse(p.ok("plugin:window|is_maximized"))
        p.ok("plugin:window|toggle_maximize")
        await_condition(lambda: p.ok("plugin:window|is_maximized"), "the window to be maximised")
        p.ok("plugin:window|toggle_maximize")
        await_condition(lambda: not p.ok("plugin:window|is_maximized"), "the window to be restored")

        p.ok("plugin:window|minimize")
        await_condition(lambda: p.ok("plugin:window|is_minimized"), "the window to be minimised")
        for cmd in ("unminimize", "show", "set_focus"):
            self.assertIsNone(p.ok("plugin:window|" + cmd))
        await_condition(lambda: not p.ok("plugin:window|is_minimized") and p.ok("plugin:window|is_focused"),
                        "the window to be back and focused")
        self.assertTrue(p.ok("plugin:window|is_visible"))

    def test_the_drag_region_moves_and_maximises_the_window(self):
        p = self.page
        self.s.execute("""
document.getElementById("strip")?.remove();
const strip = document.createElement("div");
strip.id = "strip";
strip.setAttribute("data-sonvex-drag-region", "true");
strip.style.cssText = "position:fixed;top:0;left:0;right:0;height:28px;z-index:99;background:#222";
const button = document.createElement("button");
button.textContent = "x";
button.style.cssText = "position:absolute;right:0;top:0;width:44px;height:28px";
strip.appendChild(button);
document.body.appendChild(strip);""")
        win = M.main_window()

        def press_and_pull(x, y, patience):
            """Presses at (x, y) inside the view and pulls the pointer along
            until the window follows or `patience` seconds have passed. The
            press reaches the window manager through the page and the shell,
            which a loaded machine slows down."""
            ox, oy = M.x.position(win)
            M.x.move_pointer(ox + x, oy + y)
            M.x.button(True)
            moved = None
            deadline = time.monotonic() + patience
            step = 0
            try:
                while time.monotonic() < deadline:
                    step = step % 150 + 1
                    M.x.move_pointer(ox + x + step, oy + y + step // 2)
                    now = M.x.position(win)
                    if now != (ox, oy):
                        moved = now
                        break
                    # Give the press time to reach the page and the WM.
                    if step % 20 == 0:
                        self.s.execute("return 1")
                        time.sleep(0.05)
            finally:
                M.x.button(False)
            return moved

        # On the button inside the strip: no drag.
        self.assertIsNone(press_and_pull(1280 - 20, 14, patience=3))
        # On the strip itself: the window follows the pointer.
        before = M.x.position(win)
        after = press_and_pull(300, 14, patience=60)
        self.assertIsNotNone(after)
        self.assertNotEqual(after, before)

        # The second press of a double click toggles maximise.
        self.assertFalse(p.ok("plugin:window|is_maximized"))
        self.s.execute("""const strip = document.getElementById("strip");
strip.dispatchEvent(new MouseEvent("mousedown", {bubbles: true, cancelable: true, button: 0, detail: 2}));""")
        await_condition(lambda: p.ok("plugin:window|is_maximized"), "the double click to maximise")
        self.s.execute("""const strip = document.getElementById("strip");
strip.dispatchEvent(new MouseEvent("mousedown", {bubbles: true, cancelable: true, button: 0, detail: 2}));""")
        await_condition(lambda: not p.ok("plugin:window|is_maximized"), "the double click to restore")


class DialogTest(Session):
    def test_the_folder_chooser_answers_the_chosen_folder_or_nothing(self):
        folder = os.path.join(M.root, "Music Folder")
        os.makedirs(folder, exist_ok=True)
        for choose in (True, False):
            with self.subTest(choose=choose):
                self.s.execute("""window.__picked = "pending";
window.__SONVEX_IPC__.invoke("plugin:dialog|open", {options: {directory: true, multiple: false,
  title: "Choose a folder to sync", defaultPath: arguments[0]}}).then(
  (v) => { window.__picked = v; }, (e) => { window.__picked = {err: e}; });""", folder)
                [chooser] = await_condition(lambda: M.x.find_all("Choose a folder to sync"), "the folder chooser")
                # Modal over the main window, and the keyboard goes to it.
                await_condition(lambda: M.x.has_focus(chooser), "the chooser to get the focus")
                self.assertEqual(self.page.call("plugin:window|is_focused"), {"ok": False})
                # Return accepts the folder it shows, Escape cancels. The
                # chooser may still be reading the folder when the first key
                # comes, so the key is given again until it answers.
                picked = None
                for _ in range(10):
                    M.x.tap("Return" if choose else "Escape")
                    try:
                        picked = await_condition(self._picked, "the chooser's answer", timeout=10)
                        break
                    except AssertionError:
                        continue
                self.assertEqual(picked, {"v": folder if choose else None})
                await_condition(lambda: not M.x.find_all("Choose a folder to sync"), "the chooser to close")

    def _picked(self):
        v = self.s.execute("return window.__picked")
        return None if v == "pending" else {"v": v}


class HttpTest(Session):
    def fetch(self, url, method="GET", headers=(), body=None):
        """A whole request through the plugin: (head, body) or the refusal."""
        p = self.page
        args = {"url": url, "method": method, "headers": [list(h) for h in headers]}
        if body is not None:
            args["body"] = base64.b64encode(body).decode()
        answer = p.call("plugin:http|fetch", args)
        if "err" in answer:
            return answer["err"]
        rid = answer["ok"]
        head = p.call("plugin:http|fetch_send", {"rid": rid})
        if "err" in head:
            return head["err"]
        data = b""
        while True:
            piece = p.call("plugin:http|fetch_read_body", {"rid": rid})
            if "err" in piece:
                return piece["err"]
            chunk = base64.b64decode(piece["bytes_b64"])
            if not chunk:
                break
            data += chunk
        return head["ok"], data

    def test_requests_on_the_site_with_the_callers_headers_and_body(self):
        srv = M.server
        big = os.urandom(3 * 1024 * 1024)
        srv.route("www." + SITE, "/api/search", lambda r: Reply(200, json.dumps({"q": r.path}).encode(),
                                                               [("Content-Type", "application/json")]))
        srv.route(SITE, "/api/tracks/1", lambda r: Reply(409, b'{"error":"Already there"}', [("X-Why", "dup")]))
        srv.route("www." + SITE, "/api/echo", lambda r: Reply(201, r.body, [("Content-Type", "application/octet-stream")]))
        srv.route("www." + SITE, "/api/big", lambda r: Reply(200, big))
        srv.taken()

        head, body = self.fetch("https://www.sonvex.test/api/search?q=a",
                                headers=[("Authorization", "Bearer token-1"), ("Accept", "application/json")])
        self.assertEqual((head["status"], head["statusText"]), (200, "OK"))
        self.assertEqual(json.loads(body), {"q": "/api/search?q=a"})
        self.assertIn(["Content-Type", "application/json"], head["headers"])
        [req] = srv.taken()
        self.assertEqual((req.method, req.host, req.header("Authorization")), ("GET", "www." + SITE, "Bearer token-1"))

        # Error statuses are answers; the bare domain is in scope too.
        head, body = self.fetch("https://sonvex.test/api/tracks/1", method="DELETE")
        self.assertEqual((head["status"], body), (409, b'{"error":"Already there"}'))
        self.assertIn(["X-Why", "dup"], head["headers"])

        payload = bytes(range(256)) * 40
        head, body = self.fetch("https://www.sonvex.test/api/echo", method="POST", body=payload,
                                headers=[("Content-Type", "application/octet-stream")])
        self.assertEqual((head["status"], body), (201, payload))

        head, body = self.fetch("https://www.sonvex.test/api/big")
        self.assertEqual(hashlib.sha256(body).digest(), hashlib.sha256(big).digest())

    def test_urls_and_redirect_hops_outside_the_scope_are_refused(self):
        srv = M.server
        srv.route("www." + SITE, "/api/away", lambda r: Reply(302, b"", [("Location", "https://elsewhere.test/steal")]))
        srv.route("www." + SITE, "/api/home", lambda r: Reply(302, b"", [("Location", "https://sonvex.test/api/landed")]))
        srv.route(SITE, "/api/landed", lambda r: Reply(200, b"landed"))
        srv.taken()
        refused = "url not allowed on the configured scope: "
        for url in ["http://www.sonvex.test/api/search", "https://elsewhere.test/api/search",
                    "https://www.sonvex.test:8443/api/search", "https://user@www.sonvex.test/api/search",
                    "https://sonvex.test.elsewhere.test/api/x", "file:///etc/passwd"]:
            with self.subTest(url=url):
                self.assertEqual(self.fetch(url, headers=[("Authorization", "Bearer secret")]), refused + url)
        self.assertEqual(srv.taken(), [])

        # A redirect out of the scope is refused before its hop is requested:
        # the token never reaches the other host.
        self.assertEqual(self.fetch("https://www.sonvex.test/api/away", headers=[("Authorization", "Bearer secret")]),
                         refused + "https://elsewhere.test/steal")
        self.assertEqual([(r.host, r.path) for r in srv.taken()], [("www." + SITE, "/api/away")])
        head, body = self.fetch("https://www.sonvex.test/api/home")
        self.assertEqual((head["status"], head["url"], body), (200, "https://sonvex.test/api/landed", b"landed"))

    def test_a_body_read_in_pieces_can_be_cancelled(self):
        import threading
        release = threading.Event()

        def slow(w):
            w.write(b"first piece")
            w.flush()
            release.wait(120)

        M.server.route("www." + SITE, "/api/slow", lambda r: Reply(200, stream=slow))
        p = self.page
        rid = p.ok("plugin:http|fetch", {"url": "https://www.sonvex.test/api/slow"})
        self.assertEqual(p.ok("plugin:http|fetch_send", {"rid": rid})["status"], 200)
        self.assertEqual(base64.b64decode(p.call("plugin:http|fetch_read_body", {"rid": rid})["bytes_b64"]),
                         b"first piece")
        # A read that waits is answered by the cancel.
        self.s.execute("""window.__read = "pending";
window.__SONVEX_IPC__.invoke("plugin:http|fetch_read_body", {rid: arguments[0]}).then(
  () => { window.__read = "data"; }, (e) => { window.__read = e; });""", rid)
        self.assertIsNone(p.ok("plugin:http|fetch_cancel_body", {"rid": rid}))
        self.assertEqual(await_condition(lambda: self.s.execute("return window.__read") != "pending" and
                                         self.s.execute("return window.__read"), "the read to end"),
                         "Request cancelled")
        release.set()
        self.assertEqual(p.err("plugin:http|fetch_read_body", {"rid": rid}), "unknown request")


class UpdaterTest(Session):
    def publish(self, version, package, signature):
        manifest = {"version": version, "notes": "Fixes", "pub_date": "2025-01-02T03:04:05Z",
                    "platforms": {"linux-x86_64": {"url": "https://%s/sonvex-%s" % (UPDATES, version),
                                                   "signature": signature},
                                  "windows-x86_64": {"url": "https://%s/setup.exe" % UPDATES, "signature": "x"}}}
        M.server.route(UPDATES, "/desktop/latest.json", lambda r: Reply(200, json.dumps(manifest).encode(),
                                                                        [("Content-Type", "application/json")]))
        M.server.route(UPDATES, "/sonvex-" + version, lambda r: Reply(200, package))
        return manifest

    def installed(self):
        with open(M.program, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def leftovers(self):
        return [n for n in os.listdir(os.path.dirname(M.program)) if n != "sonvex"]

    def install(self, rid):
        channel = self.page.collect_channel()
        return self.page.call("plugin:updater|download_and_install", {"rid": rid, "onEvent": channel})

    def test_a_plain_http_hop_is_refused_for_the_manifest_and_the_package(self):
        p = self.page
        path = os.path.join(M.root, "http-package")
        with open(path, "wb") as f:
            f.write(os.urandom(4096))
        with open(path, "rb") as f:
            package = f.read()
        signature = minisign_sign(M.secret, path, release_comment("0.1.9"))
        before = self.installed()
        self.publish("0.1.9", package, signature)
        served = M.server.routes[(UPDATES, "/desktop/latest.json")]

        def moved(location):
            return lambda r: Reply(302, b"", [("Location", location)])

        # Redirects over https are followed ...
        M.server.route(UPDATES, "/desktop/latest.json", moved("https://%s/desktop/moved.json" % UPDATES))
        M.server.route(UPDATES, "/desktop/moved.json", served)
        self.assertEqual(p.ok("plugin:updater|check")["version"], "0.1.9")
        # ... one to plain http is not, for the manifest ...
        M.server.route(UPDATES, "/desktop/latest.json", moved("http://%s/desktop/latest.json" % UPDATES))
        self.assertEqual(p.err("plugin:updater|check"),
                         "Couldn't check for updates: redirected to a protocol that is not allowed")
        # ... nor for the package.
        M.server.route(UPDATES, "/desktop/latest.json", served)
        M.server.route(UPDATES, "/sonvex-0.1.9", moved("http://%s/sonvex-0.1.9" % UPDATES))
        update = p.ok("plugin:updater|check")
        self.assertEqual(self.install(update["rid"]),
                         {"err": "Couldn't download the update: redirected to a protocol that is not allowed"})
        self.assertEqual(self.installed(), before)
        self.assertEqual(self.leftovers(), [])

    def test_updates_are_offered_verified_installed_and_started(self):
        p = self.page
        with open(M.program, "rb") as f:
            original = f.read()
        # A new program: the same one with bytes after its end, which the
        # loader ignores.
        package = original + b"\0sonvex 0.1.9\0" + os.urandom(4096)
        path = os.path.join(M.root, "package")
        with open(path, "wb") as f:
            f.write(package)
        good = minisign_sign(M.secret, path, release_comment("0.1.9"))
        legacy = minisign_sign(M.secret, path, release_comment("0.1.9"), legacy=True)
        other_secret, _ = minisign_key(M.root, "other")
        foreign = minisign_sign(other_secret, path, release_comment("0.1.9"))
        before = self.installed()

        self.publish("0.1.8", package, good)
        self.assertIsNone(p.ok("plugin:updater|check"))

        tampered = package[:-1] + bytes([package[-1] ^ 1])
        not_installed = " The update was not installed."
        cases = [
            # (what, package served, signature, message, whether it is downloaded at all)
            ("a tampered package", tampered, good,
             "The update's signature is not valid: the package does not match it." + not_installed, True),
            ("a tampered package, legacy signature", tampered, legacy,
             "The update's signature is not valid: the package does not match it." + not_installed, True),
            ("another key", package, foreign, "The update was signed with another key", False),
            # A genuine older build offered as 0.1.9.
            ("an older build's signature", package, minisign_sign(M.secret, path, release_comment("0.1.7")),
             "The update's signature is for version 0.1.7, not for 0.1.9." + not_installed, False),
            ("another version's signature", package, minisign_sign(M.secret, path, release_comment("0.2.0")),
             "The update's signature is for version 0.2.0, not for 0.1.9." + not_installed, False),
            ("minisign's default comment", package, minisign_sign(M.secret, path),
             "The update's signature names no version." + not_installed, False),
            ("another file's signature", package,
             minisign_sign(M.secret, path, release_comment("0.1.9", "sonvex-0.1.9-aarch64")),
             "The update's signature is for the file sonvex-0.1.9-aarch64, not for sonvex-0.1.9." + not_installed,
             False),
        ]
        for what, served, signature, message, downloaded in cases:
            with self.subTest(what):
                self.publish("0.1.9", served, signature)
                M.server.taken()
                if downloaded:
                    # Only the package itself can show that it was changed.
                    update = p.ok("plugin:updater|check")
                    self.assertEqual((update["version"], update["currentVersion"]), ("0.1.9", "0.1.8"))
                    answer = self.install(update["rid"])
                    self.assertIn("err", answer)
                    self.assertTrue(answer["err"].startswith(message), answer["err"])
                else:
                    # What the signature does not vouch for is never offered.
                    err = p.err("plugin:updater|check")
                    want = "Couldn't check for updates: " + message.removesuffix(not_installed)
                    self.assertTrue(err.startswith(want), err)
                self.assertEqual([r.path for r in M.server.taken()],
                                 ["/desktop/latest.json", "/sonvex-0.1.9"] if downloaded else ["/desktop/latest.json"])
                self.assertEqual(self.installed(), before)
                self.assertEqual(self.leftovers(), [])

        self.publish("0.1.9", package, good)
        update = p.ok("plugin:updater|check")
        self.assertEqual((update["date"], update["body"]), ("2025-01-02T03:04:05Z", "Fixes"))
        self.assertEqual(update["rawJson"]["version"], "0.1.9")
        self.assertIsNone(p.ok("plugin:updater|download_and_install",
                               {"rid": update["rid"], "onEvent": p.collect_channel()}))
        events = p.channel()
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": len(package)}})
        self.assertEqual(events[-1], {"event": "Finished"})
        self.assertEqual(sum(e["data"]["chunkLength"] for e in events[1:-1]), len(package))
        self.assertTrue(all(e["event"] == "Progress" for e in events[1:-1]))
        with open(M.program, "rb") as f:
            self.assertEqual(f.read(), package)
        self.assertEqual(stat.S_IMODE(os.stat(M.program).st_mode), 0o755)
        self.assertEqual(self.leftovers(), [])

        # Restart: the same process starts afresh from the new file.
        [pid] = M.pids()
        self.assertTrue(os.readlink("/proc/%d/exe" % pid).endswith(" (deleted)"))
        # The answer may not make it back before the page goes away.
        try:
            self.s.execute("window.__SONVEX_IPC__.invoke('plugin:process|restart', {}).catch(() => {})")
        except WebDriverError:
            pass
        installed_inode = os.stat(M.program).st_ino
        await_condition(lambda: os.path.exists("/proc/%d/exe" % pid) and
                        os.readlink("/proc/%d/exe" % pid) == M.program and
                        os.stat("/proc/%d/exe" % pid).st_ino == installed_inode, "the restart into the new file")
        await_condition(lambda: M.x.find_all(TITLE), "the restarted program's window")
        self.assertEqual(M.pids(), [pid])
        os.kill(pid, 15)
        M.await_no_program()
        # Put the original back for the other tests.
        shutil.copy2(BUILT, M.program + ".orig")
        os.replace(M.program + ".orig", M.program)

    @classmethod
    def tearDownClass(cls):
        # The program the driver started is gone with the restart.
        M.await_no_program()
        cls.s.close()


if __name__ == "__main__":
    unittest.main()
