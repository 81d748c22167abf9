"""A loopback HTTP server for command tests.

    with HttpFixture() as srv:                       # 127.0.0.1, a free port
        srv.answer(409, b'{"error":"Duplicate"}')    # what every request gets from now on
        ... srv.url("/storage/v1/object/tracks/...") ...
        req = srv.wait_requests(1)[0]                # Recorded(method, path, headers, body, chunked)

Each request is recorded as it arrived: the method, the path with its query,
the headers in order (name as sent, value), the body and whether it came
chunked. What it gets back is decided by a handler, `fn(recorded) -> Reply`;
`answer()` installs a fixed one, `serve()` one that serves bytes with
ranges (and can misbehave on purpose). Later tests can install their own
without changing this file.

    srv.serve(data)                      # GET: 200 whole, or 206 for "Range: bytes=a-b"
    srv.serve(data, ignore_range=True)   # always 200 with everything
    srv.serve(data, short_by=10)         # the answer lacks its last 10 bytes (honest length)
    srv.serve(data, drop_after=100)      # announces the full length, sends 100 bytes, hangs up
    srv.serve(data, gate=event)          # waits for the event before answering

A handler may return HANG_UP to close the connection without an answer. A
Reply may announce another length than its body's (`length`), or none at all
(`no_length`: the body ends when the connection closes).

A Reply too large to hold gives `stream`, pieces sent after its body (with
`length` announcing the whole); how many bytes the client let through before
it went away is recorded:

    srv.answer_stream(200, length=1 << 30, pieces=(piece for _ in range(1024)))
    srv.wait_streamed(1)[0]              # bytes sent of the first streamed answer"""

import http.server
import re
import threading
from dataclasses import dataclass, field

from invoke import RunnerTest


@dataclass
class Recorded:
    method: str
    path: str
    headers: list  # [(name, value)] in the order received
    body: bytes
    chunked: bool

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def header_names(self):
        return [k for k, _ in self.headers]


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    headers: list = field(default_factory=list)  # [(name, value)] besides Content-Length
    length: int = None  # the Content-Length to announce; None: len(body)
    no_length: bool = False  # announce no length at all
    stream: object = None  # an iterable of byte strings sent after the body


def ranged(data, rec):
    """What a server that honours one range of "bytes=a-b", "a-" or "-n" answers."""
    value = rec.header("Range")
    if value is None:
        return Reply(200, data)
    m = re.fullmatch(r"bytes=(\d*)-(\d*)", value.strip())
    n = len(data)
    if not m or (m.group(1) == "" and m.group(2) == ""):
        return Reply(416, b"", [("Content-Range", "bytes */%d" % n)])
    if m.group(1) == "":
        first, last = max(n - int(m.group(2)), 0), n - 1
    else:
        first = int(m.group(1))
        last = min(int(m.group(2)), n - 1) if m.group(2) else n - 1
    if first >= n or first > last:
        return Reply(416, b"", [("Content-Range", "bytes */%d" % n)])
    return Reply(206, data[first:last + 1], [("Content-Range", "bytes %d-%d/%d" % (first, last, n))])


HANG_UP = object()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _read_body(self):
        te = (self.headers.get("Transfer-Encoding") or "").lower()
        if "chunked" in te:
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body), True
                body += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n), False

    def _handle(self):
        body, chunked = self._read_body()
        rec = Recorded(self.command, self.path, list(self.headers.items()), body, chunked)
        fixture = self.server.fixture
        reply = fixture._record_and_reply(rec)
        if reply is HANG_UP:
            self.close_connection = True
            return
        self.send_response(reply.status)
        for k, v in reply.headers:
            self.send_header(k, v)
        if not reply.no_length:
            self.send_header("Content-Length", str(len(reply.body) if reply.length is None else reply.length))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply.body)
            if reply.stream is not None:
                sent = len(reply.body)
                try:
                    for piece in reply.stream:
                        self.wfile.write(piece)
                        sent += len(piece)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                fixture._record_streamed(sent)
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _handle


class HttpFixture:
    def __init__(self):
        self.requests = []
        self.streamed = []  # bytes sent of each streamed answer, as they end
        self._cv = threading.Condition()
        self._handler = lambda rec: Reply(200, b"{}")
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._server.daemon_threads = True
        self._server.fixture = self
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path=""):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def answer(self, status=200, body=b"", headers=()):
        """Every request from now on gets this answer."""
        self.handle(lambda rec: Reply(status, body, list(headers)))

    def serve(self, data, ignore_range=False, short_by=0, drop_after=None, gate=None, others=Reply(200, b"{}")):
        """GET and HEAD get `data` (see the module comment); other methods `others`."""
        def handler(rec):
            if rec.method not in ("GET", "HEAD"):
                return others
            if gate is not None and not gate.wait(60):
                return HANG_UP
            reply = Reply(200, data) if ignore_range else ranged(data, rec)
            if short_by and reply.status in (200, 206):
                reply = Reply(reply.status, reply.body[:max(len(reply.body) - short_by, 0)], reply.headers)
            if drop_after is not None and reply.status in (200, 206):
                reply = Reply(reply.status, reply.body[:drop_after], reply.headers, length=len(reply.body))
            return reply
        self.handle(handler)

    def answer_stream(self, status, length, pieces):
        """The next request gets an answer of `length` bytes sent as `pieces`; later ones {}."""
        pending = [pieces]

        def handler(rec):
            if pending:
                return Reply(status, b"", length=length, stream=pending.pop())
            return Reply(200, b"{}")
        self.handle(handler)

    def _record_streamed(self, sent):
        with self._cv:
            self.streamed.append(sent)
            self._cv.notify_all()

    def wait_streamed(self, n, timeout=60):
        with self._cv:
            if not self._cv.wait_for(lambda: len(self.streamed) >= n, timeout):
                raise AssertionError("expected %d streamed answers, got %d" % (n, len(self.streamed)))
            return list(self.streamed)

    def hang_up(self):
        """Every request from now on is read whole, then its connection closed unanswered."""
        self.handle(lambda rec: HANG_UP)

    def handle(self, fn):
        with self._cv:
            self._handler = fn

    def _record_and_reply(self, rec):
        with self._cv:
            self.requests.append(rec)
            handler = self._handler
            self._cv.notify_all()
        return handler(rec)

    def wait_requests(self, n, timeout=60):
        with self._cv:
            if not self._cv.wait_for(lambda: len(self.requests) >= n, timeout):
                raise AssertionError("expected %d requests, got %d" % (n, len(self.requests)))
            return list(self.requests)

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class HttpRunnerTest(RunnerTest):
    """A RunnerTest that talks to loopback servers: its runners bypass any
    proxy the environment names, and self.server() gives a fixture that is
    closed at the end of the test."""

    def runner(self, **kw):
        env = kw.pop("env", {})
        env.setdefault("no_proxy", "*")
        return super().runner(env=env, **kw)

    def server(self):
        srv = HttpFixture()
        self.addCleanup(srv.close)
        return srv
