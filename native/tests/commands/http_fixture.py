"""A loopback HTTP server for command tests.

    with HttpFixture() as srv:                       # 127.0.0.1, a free port
        srv.answer(409, b'{"error":"Duplicate"}')    # what every request gets from now on
        ... srv.url("/storage/v1/object/tracks/...") ...
        req = srv.wait_requests(1)[0]                # Recorded(method, path, headers, body, chunked)

Each request is recorded as it arrived: the method, the path with its query,
the headers in order (name as sent, value), the body and whether it came
chunked. What it gets back is decided by a handler, `fn(recorded) -> Reply`;
`answer()` installs a fixed one. Later tests can install their own (ranges,
slow answers) without changing this file.

A handler may return HANG_UP to close the connection without an answer."""

import http.server
import threading
from dataclasses import dataclass, field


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
        self.send_header("Content-Length", str(len(reply.body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply.body)
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _handle


class HttpFixture:
    def __init__(self):
        self.requests = []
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
