"""What the page's real-window tests share: the local backend and the
desktop (X server, private D-Bus session and keyring, fake browser, driver)
started once per test module, a test case with one window of the program,
signing that window in, plain HTTP to the local services, account keys and
encrypted tracks set up through the program's own commands, test tones made
by sox, and the page scripts that several tests run."""

import json
import os
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request
import uuid

import test_shell_e2e as shell
# The command tests' helpers, on the path through test_shell_e2e.
import keys_crypto as kc
import test_upload as tu
import tracks_crypto as tc
from local_backend import LocalBackend, SESSION_KEY
from webdriver import await_condition

# Clicks the enabled button whose trimmed text is arguments[0]; false when
# there is none.
CLICK_BUTTON = """
const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
if (b) b.click();
return !!b;
"""

# Presses the page's menu entry whose trimmed text is arguments[0] (entries
# act on mouse-down); false when there is none.
PRESS_MENU_ENTRY = """
const item = [...document.querySelectorAll('[role=menuitem]')].find((x) => x.textContent.trim() === arguments[0]);
if (!item) return false;
item.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
return true;
"""

# Gives the upload page's file chooser one file, as choosing it does.
CHOOSE_FILE = """
const [name, b64, type] = arguments;
const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const input = document.querySelector('[data-testid="file-input"]');
const dt = new DataTransfer();
dt.items.add(new File([bytes], name, { type }));
input.files = dt.files;
input.dispatchEvent(new Event("change", { bubbles: true }));
"""

TEXT = "return document.body.innerText"

# What the player holds and its audio elements do, for the tests to wait on.
PLAYER_STATE = """
const e = window.__sonvexPlayer;
const s = e.getState();
return { queue: s.queue.map((t) => t.id), index: s.currentIndex, playing: s.isPlaying, url: s.currentSignedUrl,
         time: e.current.currentTime, paused: e.current.paused, src: e.current.getAttribute("src"),
         standbySrc: e.standby.getAttribute("src"), standbyPaused: e.standby.paused, fading: e.isCrossfading(),
         notice: s.notice, path: location.pathname };
"""

# The desktop that start() brought up, whose windows WindowTest opens.
_desktop = None


def start(log_name):
    """Starts the local backend (its log in the artifacts as `log_name`) and
    the desktop, whose programs inherit the backend's settings. Returns
    (backend, desktop); stops what it started when a step fails, since a
    module's tear-down does not run after a failed set-up."""
    global _desktop
    os.makedirs(shell.ARTIFACTS, exist_ok=True)
    backend = LocalBackend(os.path.join(shell.ARTIFACTS, log_name))
    desktop = None
    try:
        backend.start()
        os.environ.update(backend.program_env())
        desktop = shell.Desktop()
        desktop.start()
    except BaseException:
        stop(backend, desktop)
        raise
    _desktop = desktop
    return backend, desktop


def stop(backend, desktop):
    global _desktop
    _desktop = None
    if desktop:
        desktop.stop()
    if backend:
        backend.stop()


def http(method, url, body=None, headers=None):
    """(status, body) of a request that bypasses any proxy; error statuses
    are answers, not exceptions."""
    req = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(req, timeout=60) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def post_track_object(backend, token, path, body, content_type):
    """(status, body) of storing `body` as `path` in the tracks bucket as the
    user of `token`."""
    return http("POST", "%s/storage/v1/object/tracks/%s" % (backend.info["url"], path), body,
                {"Authorization": "Bearer " + token, "apikey": backend.info["anonKey"], "Content-Type": content_type})


def get_track_object(backend, token, path):
    """(status, body) of `path` in the tracks bucket, read as the user of
    `token`."""
    return http("GET", "%s/storage/v1/object/authenticated/tracks/%s" % (backend.info["url"], path),
                headers={"Authorization": "Bearer " + token, "apikey": backend.info["anonKey"]})


def tone(seconds, freq):
    """A 44.1 kHz 16-bit stereo WAV of a sine, made by sox."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path,
                        "synth", str(seconds), "sine", str(freq), "vol", "0.5"], check=True)
        with open(path, "rb") as f:
            return f.read()


def open_signed_in(s, session, path, clear=False):
    """Stores `session` where the page keeps it (from the document the
    window shows; `clear` empties the storage first) and opens `path`, which
    must be a page that a signed-in user is not sent away from. The document
    that wrote the session may still be finishing its own session check
    (the sign-in page's sends a signed-in visitor to /home), and its route
    change can win over the navigation that has just started; so the
    navigation is made again until the window shows `path`."""
    store_session(s, session, clear)
    for attempt in range(3):
        s.navigate(shell.APP_ORIGIN + path)
        try:
            await_condition(lambda: path_of(s) == path, "the page " + path, timeout=30)
            return
        except AssertionError:
            if attempt == 2:
                raise


def sign_in(s, session, path, hooks=(), what="the page's hooks"):
    """Signs the window in afresh: from the sign-in page, with the page's
    storage emptied, stores `session` and opens `path` (see open_signed_in);
    then waits for the page's test hooks named in `hooks` (such as
    "__sonvexPlayer") to be there."""
    s.navigate(shell.APP_ORIGIN + "/sign-in/")
    open_signed_in(s, session, path, clear=True)
    if hooks:
        await_condition(lambda: s.execute("return " + " && ".join("!!window." + h for h in hooks)), what)


def go_signed_in(s, session, path):
    """From the sign-in page, stores `session` in emptied storage and
    navigates to `path` once, leaving it to the caller to wait for where the
    page leads."""
    s.navigate(shell.APP_ORIGIN + "/sign-in/")
    store_session(s, session, clear=True)
    s.navigate(shell.APP_ORIGIN + path)


def store_session(s, session, clear=False):
    """Puts `session` where the page keeps it; `clear` empties the storage
    first."""
    s.execute(("localStorage.clear();" if clear else "") + "localStorage.setItem(arguments[0], arguments[1]);",
              SESSION_KEY, json.dumps(session))


def path_of(s):
    return s.execute("return location.pathname + location.search")


def screenshot(s, name):
    """Keeps the window's screenshot in the artifacts as `name`."""
    with open(os.path.join(shell.ARTIFACTS, name), "wb") as f:
        f.write(s.screenshot())


class WindowTest(unittest.TestCase):
    """Test cases that share one window of the program on the module's
    desktop (see start): `s` is its driver session, `page` calls commands
    through it. When the class is done the window's screenshot is kept in
    the artifacts as SCREENSHOT."""

    SCREENSHOT = None

    @classmethod
    def setUpClass(cls):
        cls.s = _desktop.session()
        cls.page = shell.Page(cls.s)

    @classmethod
    def tearDownClass(cls):
        screenshot(cls.s, cls.SCREENSHOT)
        cls.s.close()


def publish_key(backend, user_id, account_key, key_id):
    """The account's key row for `account_key`: its public key and a
    recovery record of it under fresh entropy."""
    entropy, salt = os.urandom(32), os.urandom(32)
    backend.sql("insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt,"
                " recovery_wrapped_account_key) values ($1, $2, 1, $3, $4, $5)",
                [user_id, key_id, kc.static_public_key(account_key, user_id, key_id), kc.b64(salt),
                 kc.b64(kc.recovery_box(account_key, user_id, key_id, entropy, salt))])


def two_accounts(backend):
    """Alice and Bob, two fresh accounts: their ids, then their sessions."""
    alice = backend.create_user("alice@example.com", username="alice")["id"]
    bob = backend.create_user("bob@example.com", username="bob")["id"]
    return alice, bob, backend.session(alice), backend.session(bob)


def key_for(backend, page, user_id):
    """A known account key stored in the program for `user_id`, with the
    account's key row publishing its public key. Returns (key, key id)."""
    account_key, key_id = os.urandom(32), str(uuid.uuid4())
    tc.restore(page, user_id, account_key, key_id)
    publish_key(backend, user_id, account_key, key_id)
    return account_key, key_id


def key_with_placeholder_row(backend, page, user_id):
    """A known account key stored in the program for `user_id`, with a key
    row that names it and holds placeholders for the rest: enough for the
    program's own use of the key, not for anyone to seal keys to it.
    Returns (key, key id)."""
    account_key, key_id = tu.restore_key(page, user=user_id)
    backend.sql("insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt,"
                " recovery_wrapped_account_key) values ($1, $2, 1, 'cHVi', 'c2FsdA==', 'd3JhcA==')",
                [user_id, key_id])
    return account_key, key_id


def encrypted_track(backend, page, user_id, token, title, audio, duration, original_filename=None):
    """Uploads the WAV `audio` encrypted through the program's upload
    commands to the local storage, as the user of `token` who holds the
    account key, and inserts the track's row as the upload page does.
    Returns (track id, the answer of upload_finish)."""
    track_id = page.s.execute("return crypto.randomUUID()")
    upload = page.ok("upload_begin", {})
    appended = page.ok("upload_append", raw=audio, headers={"x-upload-token": upload})
    if appended is not None:
        raise AssertionError("upload_append answered %r" % (appended,))
    result = page.ok("upload_finish", {"args": {"token": upload, "userId": user_id, "trackId": track_id,
                                                "supabaseUrl": backend.info["url"],
                                                "anonKey": backend.info["anonKey"], "accessToken": token}})
    row = {"id": track_id, "user_id": user_id, "title": title, "format": "WAV", "duration": duration,
           "file_size": len(audio), "storage_path": result["storage_path"]}
    if original_filename is not None:
        row["original_filename"] = original_filename
    row["encryption_version"] = 1
    for k in ("key_id", "file_id", "wrapped_file_key", "chunk_size", "plaintext_size", "encrypted_size"):
        row[k] = result[k]
    backend.sql("insert into public.tracks (%s) values (%s)"
                % (", ".join(row), ", ".join("$%d" % (i + 1) for i in range(len(row)))), list(row.values()))
    return track_id, result


def queue_track(track_id, title, storage_path, fmt, duration, artist=None, encryption_version=1):
    """A track as the page's player takes it in playTracks."""
    return {"id": track_id, "title": title, "artist": artist, "storage_path": storage_path,
            "encryption_version": encryption_version, "web_storage_path": None, "format": fmt,
            "duration": duration, "cover_art_url": None}
