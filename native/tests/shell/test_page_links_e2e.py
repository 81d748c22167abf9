"""End-to-end: links in and out in the real window (sonvex-e2e-local)
against the local backend.

- Two profiles of the program run at once on one X server, each with its
  own HOME, XDG directories and runtime directory (so each is the single
  instance of its own): the owner of a track and a visitor. The owner makes
  a private share link; a second launch of the visitor's program with the
  sonvex:// link hands it to the running window, which opens the link's
  page; the visitor asks for access, the owner's window shows the request
  live in its notifications and approves it there, and the visitor's page
  saves the track into the library by itself.
- A link given to a cold start lands on its route and stays there past the
  session guard.
- An update: the manifest and the package (the program itself with bytes
  after its end, signed here with a throw-away key by Debian's minisign)
  are published in the local backend's public "downloads" bucket; the
  updater reads them over TLS (a loopback TLS front for the backend's
  storage, with a throw-away CA the program trusts, since the updater takes
  https only); the page offers the update, installs it and the program
  restarts into the new file."""

import base64
import hashlib
import http.client
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from page_window import TEXT, path_of  # noqa: E402
from local_backend import BACKEND_URL, SITE, LocalBackend  # noqa: E402
from tls_fixture import Reply, TlsServer  # noqa: E402
from webdriver import Driver, await_condition  # noqa: E402

UPDATES = "updates.sonvex.test"
MANIFEST = "/storage/v1/object/public/downloads/desktop/latest.json"
PACKAGE = "/storage/v1/object/public/downloads/desktop/sonvex-0.1.9"

BACKEND = None
FRONT = None
DESKTOP = None
ROOT = None
APP = None
SECRET = None

CLICK = """
const [text, within] = arguments;
const root = within ? [...document.querySelectorAll('li')].find((e) => e.textContent.includes(within)) : document;
if (!root) return false;
const b = [...root.querySelectorAll('button')].find((e) => e.textContent.trim() === text && !e.disabled);
if (!b) return false;
b.click();
return true;
"""
BADGE = "const b = document.querySelector('button[aria-label=\"Notifications\"] [data-badge]'); return b ? b.textContent : null;"


def proxy_to_backend(rec):
    """The TLS front: the backend's own answer for the same path."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(BACKEND_URL + rec.path, timeout=120) as r:
            return Reply(r.status, r.read(), [("Content-Type", r.headers.get("Content-Type", "application/octet-stream"))])
    except urllib.error.HTTPError as e:
        return Reply(e.code, e.read(), [("Content-Type", "application/json")])


def setUpModule():
    global BACKEND, FRONT, DESKTOP, ROOT, APP, SECRET
    os.makedirs(shell.ARTIFACTS, exist_ok=True)
    ROOT = tempfile.mkdtemp(prefix="sonvex-links-e2e-")
    try:
        BACKEND = LocalBackend(os.path.join(shell.ARTIFACTS, "local-backend-links.log"))
        BACKEND.start()
        FRONT = TlsServer(ROOT, [UPDATES])
        for path in (MANIFEST, PACKAGE):
            FRONT.route(UPDATES, path, proxy_to_backend)
        # The program file an update replaces: a copy of the test build.
        APP = os.path.join(ROOT, "app", "sonvex")
        os.makedirs(os.path.dirname(APP))
        shutil.copy2(shell.PROGRAM, APP)
        shell.PROGRAM = APP
        pub, SECRET = os.path.join(ROOT, "release.pub"), os.path.join(ROOT, "release.key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", SECRET], check=True, capture_output=True)
        with open(pub, "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        # One CA file for the program: the web site stand-in's and the front's.
        bundle = os.path.join(ROOT, "ca-bundle.pem")
        with open(bundle, "wb") as out:
            for ca in (BACKEND.info["siteCaFile"], FRONT.paths["ca"]):
                with open(ca, "rb") as f:
                    out.write(f.read())
        env = BACKEND.program_env()
        env.update({
            "SONVEX_TEST_CA_FILE": bundle,
            "SONVEX_TEST_CONNECT_TO": env["SONVEX_TEST_CONNECT_TO"] + "," + FRONT.connect_to(),
            "SONVEX_TEST_UPDATER_ENDPOINT": "https://%s%s" % (UPDATES, MANIFEST),
            "SONVEX_TEST_UPDATER_PUBKEY": pubkey,
        })
        # The programs that the drivers start inherit the desktop's environment.
        os.environ.update(env)
        DESKTOP = shell.Desktop()
        DESKTOP.start()
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if DESKTOP:
        DESKTOP.stop()
    if FRONT:
        FRONT.close()
    if BACKEND:
        BACKEND.stop()
    if ROOT:
        shutil.rmtree(ROOT, ignore_errors=True)


def site_call(token, method, path, body=None):
    """A request to the web site stand-in over its TLS, as the page sends it."""
    ctx = ssl.create_default_context(cafile=BACKEND.info["siteCaFile"])
    conn = http.client.HTTPSConnection("127.0.0.1", SITE["sitePort"], context=ctx, timeout=60)
    conn.sock = ctx.wrap_socket(socket.create_connection(("127.0.0.1", SITE["sitePort"]), 60),
                                server_hostname="www." + SITE["siteDomain"])
    headers = {"Authorization": "Bearer " + token, "Host": "www." + SITE["siteDomain"]}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, None if body is None else json.dumps(body), headers)
    r = conn.getresponse()
    text = r.read()
    conn.close()
    return r.status, json.loads(text) if text else {}


def storage_upload(bearer, apikey, bucket, name, data, content_type):
    req = urllib.request.Request("%s/storage/v1/object/%s/%s" % (BACKEND_URL, bucket, name), data=data, method="POST",
                                 headers={"Authorization": "Bearer " + bearer, "apikey": apikey,
                                          "Content-Type": content_type, "x-upsert": "true"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(req, timeout=120) as r:
        assert r.status == 200, r.status


def person(name):
    user = BACKEND.create_user("%s@example.com" % name, username=name)
    return user, BACKEND.session(user["id"])


def stored_track(user, session, title):
    """A plain track of `user` with its file in storage."""
    track_id = str(uuid.uuid4())
    path = "%s/%s.mp3" % (user["id"], track_id)
    data = b"ID3" + os.urandom(2048)
    storage_upload(session["access_token"], BACKEND.info["anonKey"], "tracks", path, data, "audio/mpeg")
    BACKEND.sql("insert into public.tracks (id, user_id, title, file_size, storage_path, format)"
                " values ($1, $2, $3, $4, $5, 'MP3')", [track_id, user["id"], title, len(data), path])
    return track_id


def share_link(session, track_id, **extra):
    body = {"expires_in": None, "access_code": None, "label": None, "whitelist": None, "username_whitelist": None,
            "allow_download": True, "is_private": True, "track_id": track_id, "allow_feedback": False}
    body.update(extra)
    status, answer = site_call(session["access_token"], "POST", "/api/shares", body)
    assert status == 201, (status, answer)
    return answer["token"]


class Profile:
    """A second profile of the program beside the desktop's own: its own
    HOME, XDG directories and runtime directory (its single-instance lock),
    and a driver of its own, on the same X server and D-Bus session."""

    def __init__(self, name):
        self.root = os.path.join(ROOT, name)
        self.run_id = str(uuid.uuid4())
        self.env = dict(DESKTOP.env)
        for k, d in [("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")]:
            self.env[k] = os.path.join(self.root, d)
            os.makedirs(self.env[k], mode=0o700)
        self.env["SONVEX_E2E_RUN"] = self.run_id
        self.driver = Driver(self.env, os.path.join(self.root, "driver.log"))

    def session(self, *args):
        s = self.driver.session(APP, ["--automation", *args])
        await_condition(lambda: s.execute("return document.readyState === 'complete' && location.origin")
                        == shell.APP_ORIGIN, "the embedded site to load")
        return s

    def launch(self, *args):
        """A second launch of the program in this profile."""
        return subprocess.run([APP, *args], env=self.env, capture_output=True, text=True, timeout=300)

    def stop(self):
        self.driver.stop()


class Window:
    def __init__(self, s):
        self.s = s

    def sign_in(self, session, path):
        page_window.go_signed_in(self.s, session, path)

    def wait_path(self, want):
        try:
            await_condition(lambda: path_of(self.s) == want, "the page to reach " + want, timeout=120)
        except AssertionError as e:
            raise AssertionError("%s (it is on %s)" % (e, path_of(self.s))) from None

    def wait_text(self, text, timeout=120):
        await_condition(lambda: text in self.s.execute(TEXT), "the page to show %r" % text, timeout=timeout)

    def press(self, text, within=None):
        await_condition(lambda: self.s.execute(CLICK, text, within), "the button " + text)

    def shot(self, name):
        page_window.screenshot(self.s, name)


def ended(pid):
    """Whether process `pid` is gone or a zombie; it may go while it is looked at."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class LinksTest(unittest.TestCase):
    """The steps run in order: the update replaces the program last."""

    def test_1_a_link_forwarded_by_a_second_launch_leads_to_an_approved_request_and_a_saved_track(self):
        BACKEND.reset()
        alice, alice_session = person("alice")
        bob, bob_session = person("bob")
        track = stored_track(alice, alice_session, "Evening")
        token = share_link(alice_session, track)

        owner = Window(DESKTOP.session())
        self.addCleanup(owner.s.close)
        visitor_profile = Profile("visitor")
        self.addCleanup(visitor_profile.stop)
        visitor = Window(visitor_profile.session())
        self.addCleanup(visitor.s.close)
        try:
            owner.sign_in(alice_session, "/home/")
            owner.wait_path("/home/")
            await_condition(lambda: owner.s.execute("return !!document.querySelector('button[aria-label=\"Notifications\"]')"),
                            "the owner's notifications")
            visitor.sign_in(bob_session, "/home/")
            visitor.wait_path("/home/")

            # The link reaches the running program through a second launch.
            r = visitor_profile.launch("sonvex://share/" + token)
            self.assertEqual(r.returncode, 0, r.stderr)
            visitor.wait_path("/open/?share=" + token)
            visitor.wait_text("Evening")
            visitor.wait_text("Shared track · Private link")
            visitor.press("Request access")
            visitor.wait_text("Request sent — waiting for approval")

            # The owner's open window hears of it and approves it there.
            await_condition(lambda: owner.s.execute(BADGE) == "1", "the request in the owner's notifications")
            owner.s.execute("document.querySelector('button[aria-label=\"Notifications\"]').click()")
            owner.wait_text('@bob asked to listen to "Evening"')
            owner.shot("page-links-owner.png")
            owner.press("Approve", '@bob asked to listen to "Evening"')
            await_condition(lambda: BACKEND.sql("select status from public.link_access_requests")
                            == [{"status": "approved"}], "the approval")

            # The visitor's page sees the approval and saves the track.
            visitor.wait_text("Added to your library")
            visitor.shot("page-links-visitor.png")
            saved = BACKEND.sql("select title, source_track_id from public.tracks where user_id = $1", [bob["id"]])
            self.assertEqual(saved, [{"title": "Evening", "source_track_id": track}])
            visitor.press("Go to library")
            visitor.wait_path("/tracks/")
        except BaseException:
            for w, name in ((owner, "page-links-owner-failed.png"), (visitor, "page-links-visitor-failed.png")):
                try:
                    w.shot(name)
                except Exception:
                    pass
            raise

    def test_2_a_link_given_to_a_cold_start_survives_the_guard(self):
        BACKEND.reset()
        alice, alice_session = person("alice")
        bob, bob_session = person("bob")
        token = share_link(alice_session, stored_track(alice, alice_session, "Morning"), is_private=False)
        profile = Profile("cold")
        self.addCleanup(profile.stop)
        first = Window(profile.session())
        first.sign_in(bob_session, "/home/")
        first.wait_path("/home/")
        first.s.close()
        await_condition(lambda: not self.running(profile), "the first program to end")

        w = Window(profile.session("sonvex://share/" + token))
        self.addCleanup(w.s.close)
        w.wait_path("/open/?share=" + token)
        w.wait_text("Morning")
        w.wait_text("Save to library")
        # Once the page shows, the guard has had its say: the route stays.
        self.assertEqual(path_of(w.s), "/open/?share=" + token)
        w.press("Save to library")
        w.wait_text("Added to your library")

    @staticmethod
    def running(profile):
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("SONVEX_E2E_RUN=" + profile.run_id).encode() in f.read().split(b"\0"):
                        if os.path.realpath("/proc/%s/exe" % pid).startswith(os.path.realpath(APP)):
                            return True
            except OSError:
                continue
        return False

    def test_3_an_update_from_the_backend_is_offered_installed_and_restarted_into(self):
        BACKEND.reset()
        with open(APP, "rb") as f:
            original = f.read()
        # A new program: the same one with bytes after its end, which the
        # loader ignores.
        package = original + b"\0sonvex 0.1.9\0" + os.urandom(4096)
        path = os.path.join(ROOT, "sonvex-0.1.9")
        with open(path, "wb") as f:
            f.write(package)
        comment = "timestamp:%d\tfile:sonvex-0.1.9\tversion:0.1.9" % int(time.time())
        subprocess.run(["minisign", "-S", "-s", SECRET, "-m", path, "-x", path + ".minisig", "-t", comment],
                       check=True, capture_output=True)
        with open(path + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        manifest = {"version": "0.1.9", "notes": "Fixes", "pub_date": "2025-01-02T03:04:05Z",
                    "platforms": {"linux-x86_64": {"url": "https://%s%s" % (UPDATES, PACKAGE), "signature": signature}}}
        key = BACKEND.info["serviceKey"]
        storage_upload(key, key, "downloads", "desktop/sonvex-0.1.9", package, "application/octet-stream")
        storage_upload(key, key, "downloads", "desktop/latest.json", json.dumps(manifest).encode(), "application/json")

        w = Window(DESKTOP.session())
        [pid] = await_condition(lambda: DESKTOP.program_pids(), "the program")
        w.wait_text("Sonvex 0.1.9 is available")
        w.wait_text("Update now? Sonvex restarts when it’s done.")
        w.shot("page-links-update.png")
        FRONT.taken()
        w.press("Update now")

        digest = hashlib.sha256(package).hexdigest()

        def installed():
            with open(APP, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest() == digest

        await_condition(installed, "the new program file", timeout=300)
        self.assertEqual([r.path for r in FRONT.taken() if r.path == PACKAGE], [PACKAGE])
        # The page asks for the restart: the same process starts afresh from
        # the new file.
        inode = os.stat(APP).st_ino
        await_condition(lambda: os.path.exists("/proc/%d/exe" % pid) and os.readlink("/proc/%d/exe" % pid) == APP
                        and os.stat("/proc/%d/exe" % pid).st_ino == inode, "the restart into the new file", timeout=300)
        os.kill(pid, 15)
        await_condition(lambda: ended(pid), "the restarted program to end")


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
