"""Drives tools/sonvex-invoke for command-level tests.

    with Runner(memory_keystore=True) as r:
        r.ok("keys_local_id", {"userId": USER})        # the value, or fails the test
        r.err("keys_local_id", {})                     # the message
        r.call("upload_append", raw=b"...", headers={...})

Each Runner gets fresh XDG data and cache directories unless given ones, so
state written by one runner can be read by the next (a restart). A runner
starts as the program does: its directories made private and the temporary
files of an earlier run removed."""

import base64
import json
import os
import queue
import resource
import signal
import subprocess
import tempfile
import threading
import unittest

INVOKE = os.environ.get("SONVEX_INVOKE", "sonvex-invoke")


class Runner:
    def __init__(self, memory_keystore=True, data_home=None, cache_home=None, env=None, args=(), stderr=None,
                 file_size_limit=None):
        self._tmp = tempfile.TemporaryDirectory(prefix="sonvex-test-")
        self.data_home = data_home or os.path.join(self._tmp.name, "data")
        self.cache_home = cache_home or os.path.join(self._tmp.name, "cache")
        os.makedirs(self.data_home, exist_ok=True)
        os.makedirs(self.cache_home, exist_ok=True)
        e = dict(os.environ)
        e["XDG_DATA_HOME"] = self.data_home
        e["XDG_CACHE_HOME"] = self.cache_home
        for k, v in (env or {}).items():  # None removes a variable
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        argv = [INVOKE] + (["--memory-keystore"] if memory_keystore else []) + list(args)
        # stderr: None passes the runner's standard error through; a file
        # object collects it (the playback server's "[playback] " lines).
        # file_size_limit: no file the runner writes may grow past this many
        # bytes (RLIMIT_FSIZE), so that a write fails as on a full disk, also
        # for root.
        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, env=e, text=True,
                                     bufsize=1, preexec_fn=limit_file_size if file_size_limit is not None else None)
        self.events = []
        self._answers = {}
        self._cv = threading.Condition()
        self._next = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @property
    def app_data(self):
        return os.path.join(self.data_home, "app.sonvex.desktop")

    @property
    def app_cache(self):
        return os.path.join(self.cache_home, "app.sonvex.desktop")

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self._cv:
                if "event" in msg:
                    self.events.append((msg["event"], msg["payload"]))
                else:
                    self._answers[msg.get("id")] = msg
                self._cv.notify_all()
        with self._cv:
            self._cv.notify_all()

    def send(self, cmd, args=None, raw=None, headers=None):
        """Sends a request without waiting; returns its id for wait()."""
        self._next += 1
        req = {"id": self._next, "cmd": cmd}
        if raw is not None:
            req["bytes_b64"] = base64.b64encode(raw).decode()
        elif args is not None or args == {}:
            req["args"] = args
        if headers:
            req["headers"] = headers
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        return self._next

    def send_raw_args(self, cmd, args_json_text):
        """Sends `args` exactly as given JSON text (for null, arrays, repeated keys)."""
        self._next += 1
        self.proc.stdin.write('{"id": %d, "cmd": %s, "args": %s}\n' % (self._next, json.dumps(cmd), args_json_text))
        self.proc.stdin.flush()
        return self._next

    def wait(self, rid, timeout=120):
        with self._cv:
            ok = self._cv.wait_for(lambda: rid in self._answers or self.proc.poll() is not None, timeout)
            if rid not in self._answers:
                raise AssertionError("no answer for request %d (runner %s)" % (rid, "exited" if ok else "timed out"))
            return self._answers.pop(rid)

    def call(self, cmd, args=None, raw=None, headers=None, timeout=120):
        return self.wait(self.send(cmd, args, raw, headers), timeout)

    def ok(self, cmd, args=None, **kw):
        a = self.call(cmd, args, **kw)
        if "ok" not in a:
            raise AssertionError("%s failed: %r" % (cmd, a))
        return a["ok"]

    def err(self, cmd, args=None, **kw):
        a = self.call(cmd, args, **kw)
        if "err" not in a:
            raise AssertionError("%s succeeded: %r" % (cmd, a))
        return a["err"]

    def wait_events(self, predicate, timeout=30):
        """Waits until predicate(events) is true; returns the events."""
        with self._cv:
            if not self._cv.wait_for(lambda: predicate(self.events), timeout):
                raise AssertionError("events never matched: %r" % (self.events,))
            return list(self.events)

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)
        for pipe in (self.proc.stdin, self.proc.stdout):
            if pipe and not pipe.closed:
                try:
                    pipe.close()
                except OSError:
                    pass
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        self._tmp.cleanup()
        return False


class RunnerTest(unittest.TestCase):
    """Base class: self.runner() opens a runner closed at the end of the test."""

    def runner(self, **kw):
        r = Runner(**kw)
        self.addCleanup(r.__exit__, None, None, None)
        return r
