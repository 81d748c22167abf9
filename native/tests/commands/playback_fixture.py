"""Shared pieces of the playback tests: a runner with a known account key,
encrypted tracks made with python3-cryptography (tracks_crypto), placed in
the offline directory or served by the loopback fixture, and fetching the
endpoint's URLs with Python's own HTTP client."""

import http.client
import os
import re
import tempfile
import urllib.parse
import uuid

import tracks_crypto as tc
from http_fixture import HttpFixture
from invoke import RunnerTest

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
TRACK = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
URL_RE = re.compile(r"^http://127\.0\.0\.1:(\d+)/s/([A-Za-z0-9_-]{32})$")


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # [(name, value)] in order
        self.body = body

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


def fetch(url, headers=None, method="GET"):
    """One request on a new connection."""
    u = urllib.parse.urlsplit(url)
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=120)
    try:
        c.request(method, u.path + ("?" + u.query if u.query else ""), headers=headers or {})
        r = c.getresponse()
        body = r.read()
        return Answer(r.status, r.getheaders(), body)
    finally:
        c.close()


class Track:
    """An encrypted track: its plaintext, the file and the encryption details
    the page would send."""

    def __init__(self, plaintext, account_key, key_id, track=None, chunk=tc.CHUNK):
        self.plaintext = plaintext
        self.track = track or str(uuid.uuid4())
        self.file_id = str(uuid.uuid4())
        self.file_key = os.urandom(32)
        self.file = tc.encrypt_track(plaintext, self.file_key, self.file_id, self.track, chunk)
        self.encryption = {"keyId": key_id, "fileId": self.file_id,
                           "wrappedFileKey": tc.wrap_file_key(account_key, self.file_key, self.track, self.file_id,
                                                              key_id)}


class PlaybackTest(RunnerTest):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="sonvex-playback-")
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def keyed_runner(self, **kw):
        """A runner holding an account key for USER; sets self.account_key and self.key_id."""
        r = self.runner(**kw)
        self.account_key, self.key_id = os.urandom(32), str(uuid.uuid4())
        tc.restore(r, USER, self.account_key, self.key_id)
        return r

    def track(self, plaintext, **kw):
        return Track(plaintext, self.account_key, self.key_id, **kw)

    def server(self):
        srv = HttpFixture()
        self.addCleanup(srv.close)
        return srv

    @staticmethod
    def offline_dir(r, user=USER):
        d = os.path.join(r.app_data, "Offline", user)
        os.makedirs(d, exist_ok=True)
        return d

    def put_offline(self, r, name, data, user=USER):
        with open(os.path.join(self.offline_dir(r, user), name), "wb") as f:
            f.write(data)

    def open_args(self, source, track=TRACK, encryption=None, fmt=None, user=USER):
        a = {"userId": user, "trackId": track, "source": source}
        if fmt is not None:
            a["format"] = fmt
        if encryption is not None:
            a["encryption"] = encryption
        return {"args": a}

    def open_url(self, r, *args, **kw):
        url = r.ok("playback_open", self.open_args(*args, **kw))
        self.assertRegex(url, URL_RE)
        return url
