"""The local backend (backend/) for the end-to-end tests of the page in the
real window: started on the ports of ui/browser/local-site.json, against
which the export embedded in sonvex-e2e-local was built, with its web site
stand-in on loopback TLS, and driven through its test-only control routes."""

import json
import os
import subprocess
import threading
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
BACKEND_DIR = os.environ.get("SONVEX_BACKEND_DIR", os.path.join(ROOT, "backend"))
with open(os.path.join(ROOT, "ui", "browser", "local-site.json")) as f:
    SITE = json.load(f)
# A checkout may move the ports (not committed; see ui/browser/local-site.ts).
_override = os.path.join(ROOT, "ui", "browser", "local-site.local.json")
if os.path.exists(_override):
    with open(_override) as f:
        SITE.update(json.load(f))
BACKEND_URL = "http://127.0.0.1:%d" % SITE["backendPort"]
SESSION_KEY = "zprqmh-bscodwu-sbdx"


class LocalBackend:
    def __init__(self, log_path):
        self.log_path = log_path
        self.proc = None
        self.info = None

    def start(self, timeout=180):
        tsx = os.path.join(BACKEND_DIR, "node_modules", ".bin", "tsx")
        args = [tsx, os.path.join(BACKEND_DIR, "src", "main.ts"), "--test",
                "--port", str(SITE["backendPort"]), "--site-port", str(SITE["sitePort"]),
                "--jwt-secret", SITE["jwtSecret"], "--domain", SITE["siteDomain"]]
        self.log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(args, cwd=BACKEND_DIR, stdout=subprocess.PIPE, stderr=self.log)
        ready = threading.Event()

        def read():
            for line in self.proc.stdout:
                self.log.write(line)
                self.log.flush()
                if line.startswith(b"SONVEX_LOCAL_BACKEND "):
                    self.info = json.loads(line.split(b" ", 1)[1])
                    ready.set()
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(timeout) or self.info is None:
            self.stop()
            raise AssertionError("the local backend did not start (see %s)" % self.log_path)

    def program_env(self):
        """What sonvex-e2e-local needs to reach the web site stand-in."""
        port = SITE["sitePort"]
        domain = SITE["siteDomain"]
        return {
            "SONVEX_TEST_SITE_DOMAIN": domain,
            "SONVEX_TEST_CA_FILE": self.info["siteCaFile"],
            "SONVEX_TEST_CONNECT_TO": "www.%s:443:127.0.0.1:%d,%s:443:127.0.0.1:%d" % (domain, port, domain, port),
        }

    def control(self, route, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(BACKEND_URL + "/__test/" + route, data=data,
                                     method="GET" if body is None else "POST")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=60) as r:
            return json.loads(r.read())

    def reset(self):
        self.control("reset", {})

    def sql(self, text, params=None):
        return self.control("sql", {"sql": text, "params": params or []})["rows"]

    def create_user(self, email, username=None, password="correct horse battery"):
        body = {"email": email, "password": password}
        if username is not None:
            body["username"] = username
        return self.control("users", body)

    def session(self, user_id, aal="aal1"):
        return self.control("session", {"userId": user_id, "aal": aal})

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(60)
        if getattr(self, "log", None):
            self.log.close()
