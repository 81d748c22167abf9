"""What the page's real-window tests share: the local backend and the
desktop (X server, private D-Bus session and keyring, fake browser, driver)
started once per test module, plain HTTP to the local services, and test
tones made by sox."""

import json
import os
import subprocess
import tempfile
import urllib.error
import urllib.request

import test_shell_e2e as shell
from local_backend import LocalBackend, SESSION_KEY
from webdriver import await_condition


def start(log_name):
    """Starts the local backend (its log in the artifacts as `log_name`) and
    the desktop, whose programs inherit the backend's settings. Returns
    (backend, desktop); stops what it started when a step fails, since a
    module's tear-down does not run after a failed set-up."""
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
    return backend, desktop


def stop(backend, desktop):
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
    s.execute(("localStorage.clear();" if clear else "") + "localStorage.setItem(arguments[0], arguments[1]);",
              SESSION_KEY, json.dumps(session))
    for attempt in range(3):
        s.navigate(shell.APP_ORIGIN + path)
        try:
            await_condition(lambda: s.execute("return location.pathname + location.search") == path,
                            "the page " + path, timeout=30)
            return
        except AssertionError:
            if attempt == 2:
                raise
