"""A small W3C WebDriver client over urllib, for WebKitWebDriver (Debian's
webkit2gtk-driver) driving the desktop program, and the services an
end-to-end run needs: a private X server (Xvfb) and the driver itself."""

import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__("%s %s: %s" % (status, error, message))
        self.error = error
        self.message = message


def await_condition(check, what, timeout=120, interval=0.05):
    """Polls `check` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def end_process(proc, terminate=True):
    """Waits for `proc` to end, after SIGTERM unless it was asked some other
    way; kills it if it has not ended within a minute."""
    if proc.poll() is not None:
        return
    if terminate:
        proc.terminate()
    try:
        proc.wait(60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(60)


class Xvfb:
    """An X server of our own; the display number is chosen by the server."""

    def __init__(self, size="1600x1000x24"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        end_process(self.proc)


class Driver:
    """One WebKitWebDriver process on a loopback port."""

    def __init__(self, env, log_path):
        self.port = free_port()
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.base = "http://127.0.0.1:%d" % self.port
        await_condition(self._ready, "WebKitWebDriver to listen")

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError("WebKitWebDriver exited with %s" % self.proc.returncode)
        try:
            return request(self.base, "GET", "/status", timeout=10)["ready"]
        except (OSError, WebDriverError):
            return False

    def session(self, binary, args=(), timeout=300):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)},
            "timeouts": {"script": 120000, "pageLoad": 120000, "implicit": 0},
            # A page's alert or confirm stays open until the test answers it.
            "unhandledPromptBehavior": "ignore",
        }}}
        value = request(self.base, "POST", "/session", caps, timeout=timeout)
        return Session(self.base, value["sessionId"])

    def stop(self):
        end_process(self.proc)
        self.log.close()


def request(base, method, path, body=None, timeout=180):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    # The driver is on loopback; no proxy of the machine may stand between.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(req, timeout=timeout) as r:
            answer = json.loads(r.read() or b"{}")
    except urllib.error.HTTPError as e:
        payload = json.loads(e.read() or b"{}").get("value", {})
        raise WebDriverError(e.code, payload.get("error"), payload.get("message")) from None
    return answer.get("value")


class Session:
    def __init__(self, base, sid):
        self.base = base
        self.sid = sid

    def _call(self, method, path, body=None, timeout=180):
        return request(self.base, method, "/session/%s%s" % (self.sid, path), body, timeout)

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1] with the result."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def navigate(self, url):
        self._call("POST", "/url", {"url": url})

    def url(self):
        return self._call("GET", "/url")

    def title(self):
        return self._call("GET", "/title")

    # WebKit answers a screenshot only once the page has painted again after
    # the request. The window paints without compositing on software GL,
    # and a page that has come to rest there paints nothing more: the window
    # stays drawn on the screen, but the driver's screenshot never returns.
    # A 1-pixel box changes between two transparent colours on each frame
    # until the picture is taken, so a paint follows the request without
    # changing a pixel; it takes no pointer events and sits outside <body>,
    # so neither the hit test nor body.innerText sees it.
    REPAINT_ON = """
let e = document.getElementById("sonvex-test-repaint");
if (!e) {
  e = document.createElement("div");
  e.id = "sonvex-test-repaint";
  e.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;background:rgba(0,0,0,0)";
  document.documentElement.appendChild(e);
}
const until = performance.now() + 60000;
let flip = false;
const frame = () => {
  if (!e.isConnected || performance.now() > until) return;
  flip = !flip;
  e.style.backgroundColor = flip ? "rgba(255,255,255,0)" : "rgba(0,0,0,0)";
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""
    REPAINT_OFF = 'document.getElementById("sonvex-test-repaint")?.remove();'

    def screenshot(self):
        try:
            self.execute(self.REPAINT_ON)
        except WebDriverError:
            pass  # e.g. a prompt is open; the screenshot says what it can
        try:
            return base64.b64decode(self._call("GET", "/screenshot"))
        finally:
            try:
                self.execute(self.REPAINT_OFF)
            except (OSError, WebDriverError):
                pass

    def alert_text(self):
        """The message of the page's open alert, confirm or prompt."""
        return self._call("GET", "/alert/text")

    # The program shows the page's dialogs itself, in windows of its own:
    # WebKit leaves those to the program and answers the driver's accept,
    # dismiss and text with success while changing nothing. They are answered
    # from the keyboard instead (test_shell_e2e.Desktop.answer_script_dialog).
    def accept_alert(self):
        raise AssertionError("answer the page's dialog with Desktop.answer_script_dialog")

    dismiss_alert = accept_alert

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self._call("POST", "/window/rect", rect)

    def find_css(self, selector):
        value = self._call("POST", "/element", {"using": "css selector", "value": selector})
        return next(iter(value.values()))

    def click(self, element):
        """A click as the user's: the web view gets real pointer events."""
        self._call("POST", "/element/%s/click" % element, {})

    def switch_to_frame(self, element):
        self._call("POST", "/frame", {"id": {"element-6066-11e4-a52e-4f735466cecf": element}})

    def switch_to_top(self):
        self._call("POST", "/frame", {"id": None})

    def close(self):
        try:
            self._call("DELETE", "", timeout=120)
        except (OSError, WebDriverError):
            pass
