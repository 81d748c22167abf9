"""Offline copies through sonvex-invoke: the offline directory, the manifest,
downloads_list, download_remove and download_track against a loopback
server, and reading an offline copy back through the chunk reader."""
import base64
import json
import os
import random
import re
import socket
import stat
import struct
import threading
import time
import unittest
import uuid

import tracks_crypto as tc
from http_fixture import HttpFixture, HttpRunnerTest, Reply

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
TRACK = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
OTHER = "9e8d7c6b-5a49-4838-a726-150413f2e1d0"
THIRD = "0b4f4c1e-2d3a-4e5f-8a9b-c0d1e2f3a4b5"
DAMAGED = "The list of offline copies is damaged: "
ALREADY = "This track is already downloading."
UNFINISHED = "The download didn't finish. Try again."
UNFRAMED = "The server sent the track without saying how long it is, so the copy can't be checked."
PARTIAL = "The server sent only part of the track."
PART_RE = re.compile(r"^(.*)\.[0-9a-f]{12}\.part$")


def not_the_track(status):
    return "The server sent something other than the track (HTTP status %d)." % status


def invalid_args(key, cmd, reason):
    return "invalid args `%s` for command `%s`: %s" % (key, cmd, reason)


class RawServer:
    """A loopback server for answers that an HTTP library does not send: each
    connection has its request head read, then gets `steps` (bytes to send,
    or an Event to wait for) and is closed, or reset when `reset` is set."""

    def __init__(self, *steps, reset=False):
        self.steps, self.reset = steps, reset
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(8)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def url(self, path="/t"):
        return "http://127.0.0.1:%d%s" % (self._sock.getsockname()[1], path)

    def _run(self):
        while True:
            try:
                c, _ = self._sock.accept()
            except OSError:
                return
            with c:
                head = b""
                while b"\r\n\r\n" not in head:
                    got = c.recv(65536)
                    if not got:
                        break
                    head += got
                try:
                    for step in self.steps:
                        if isinstance(step, threading.Event):
                            step.wait(60)
                        else:
                            c.sendall(step)
                except OSError:
                    continue
                if self.reset:
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    def close(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        self._sock.close()


def chunked(body, last_chunk=True):
    """A 200 with a chunked body, with or without its closing zero-length chunk."""
    out = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
    for i in range(0, len(body), 30000):
        piece = body[i:i + 30000]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + (b"0\r\n\r\n" if last_chunk else b"")


class OfflineTest(HttpRunnerTest):
    def offline(self, r, user=USER):
        return os.path.join(r.app_data, "Offline", user)

    def manifest_path(self, r, user=USER):
        return os.path.join(self.offline(r, user), "manifest.json")

    def read_manifest(self, r, user=USER):
        with open(self.manifest_path(r, user), "rb") as f:
            return f.read()

    def write_manifest(self, r, data, user=USER):
        os.makedirs(self.offline(r, user), exist_ok=True)
        with open(self.manifest_path(r, user), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())

    def put_copy(self, r, name, data=b"x", user=USER):
        os.makedirs(self.offline(r, user), exist_ok=True)
        with open(os.path.join(self.offline(r, user), name), "wb") as f:
            f.write(data)

    def args(self, srv, file=TRACK + ".flac", **over):
        a = {"userId": USER, "trackId": TRACK, "url": srv.url("/storage/t.flac?token=sig"), "file": file,
             "track": {"id": TRACK}}
        a.update(over)
        return a

    def download(self, r, args):
        return r.call("download_track", {"args": args})

    def progress(self, r):
        return [p for (name, p) in r.events if name == "download-progress"]

    def raw_server(self, *steps, **kw):
        srv = RawServer(*steps, **kw)
        self.addCleanup(srv.close)
        return srv

    def temporaries(self, r):
        return [n for n in os.listdir(self.offline(r)) if n.endswith(".part") or n.endswith(".tmp")]


class ListAndDirectoryTest(OfflineTest):
    def test_fresh_user_and_forms_of_the_id(self):
        r = self.runner()
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [])
        self.assertTrue(os.path.isdir(self.offline(r)))
        self.assertFalse(os.path.exists(self.manifest_path(r)))  # listing writes nothing
        self.put_copy(r, "a.flac")
        self.write_manifest(r, json.dumps([{"trackId": "t", "file": "a.flac", "size": 1, "downloadedAt": 2,
                                            "track": None}]))
        for form in (USER.upper(), USER.replace("-", ""), "{%s}" % USER, "urn:uuid:" + USER):
            with self.subTest(form):
                self.assertEqual([e["file"] for e in r.ok("downloads_list", {"userId": form})], ["a.flac"])
        self.assertEqual(os.listdir(os.path.join(r.app_data, "Offline")), [USER])

    def test_refusals(self):
        r = self.runner()
        cases = [
            ("downloads_list", {"userId": "nope"}, "Invalid id"),
            ("downloads_list", {}, invalid_args("userId", "downloads_list",
                                                "command downloads_list missing required key userId")),
            ("downloads_list", {"userId": 5}, invalid_args("userId", "downloads_list",
                                                           "invalid type: integer `5`, expected a string")),
            ("download_remove", {"userId": "nope", "trackId": TRACK}, "Invalid id"),
            ("download_remove", {"userId": USER}, invalid_args("trackId", "download_remove",
                                                               "command download_remove missing required key trackId")),
        ]
        for cmd, args, message in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(r.err(cmd, args), message)
        self.assertFalse(os.path.exists(os.path.join(r.app_data, "Offline")))

    def test_data_directory_unknown_or_unusable(self):
        srv = self.server()
        r = self.runner(env={"XDG_DATA_HOME": None, "HOME": None})
        for cmd, args in [("downloads_list", {"userId": USER}), ("download_remove", {"userId": USER, "trackId": TRACK})]:
            self.assertEqual(r.err(cmd, args), "unknown path")
        self.assertEqual(self.download(r, self.args(srv)).get("err"), "unknown path")
        r2 = self.runner()
        os.rmdir(r2.data_home)
        open(r2.data_home, "w").close()
        self.assertEqual(r2.err("downloads_list", {"userId": USER}), "Not a directory (os error 20)")
        self.assertEqual(srv.requests, [])

    def test_manifest_forms_that_read(self):
        r = self.runner()
        for name in ("a.flac", "b.mp3", "c.wav"):
            self.put_copy(r, name)
        os.mkdir(os.path.join(self.offline(r), "d.dir"))  # a directory counts as there
        text = ('  \r\n\t[{"trackId":"1","file":"a.flac","size":10,"downloadedAt":20,"track":{"k":[1,"x"]},'
                '"extra":true},'
                '["2","b.mp3",0,0,null,{"g":1}],'
                '{"trackId":"3","file":"gone.flac","size":1,"downloadedAt":1,"track":1,"grant":null},'
                '{"trackId":"4","file":"d.dir","size":1,"downloadedAt":18446744073709551615,"track":"s"}] \n')
        self.write_manifest(r, text)
        listed = r.ok("downloads_list", {"userId": USER})
        self.assertEqual(listed, [
            {"trackId": "1", "file": "a.flac", "size": 10, "downloadedAt": 20, "track": {"k": [1, "x"]}, "grant": None},
            {"trackId": "2", "file": "b.mp3", "size": 0, "downloadedAt": 0, "track": None, "grant": {"g": 1}},
            {"trackId": "4", "file": "d.dir", "size": 1, "downloadedAt": 18446744073709551615, "track": "s",
             "grant": None},
        ])
        self.assertEqual(list(listed[0]), ["trackId", "file", "size", "downloadedAt", "track", "grant"])
        self.assertEqual(self.read_manifest(r), text.encode())  # not rewritten

        # The next rewrite keeps every entry, the hidden one too, in the compact form.
        self.assertIsNone(r.ok("download_remove", {"userId": USER, "trackId": "none"}))
        self.assertEqual(self.read_manifest(r), (
            '[{"trackId":"1","file":"a.flac","size":10,"downloadedAt":20,"track":{"k":[1,"x"]},"grant":null},'
            '{"trackId":"2","file":"b.mp3","size":0,"downloadedAt":0,"track":null,"grant":{"g":1}},'
            '{"trackId":"3","file":"gone.flac","size":1,"downloadedAt":1,"track":1,"grant":null},'
            '{"trackId":"4","file":"d.dir","size":1,"downloadedAt":18446744073709551615,"track":"s","grant":null}]'
        ).encode())

    def test_a_damaged_manifest_is_reported_and_never_overwritten(self):
        srv = self.server()
        srv.serve(b"new copy")
        good = '{"trackId":"%s","file":"a.flac","size":1,"downloadedAt":2,"track":null}' % TRACK
        cases = [
            ("an object", "{}", "it is not a list"),
            ("not JSON", "[{", "it is not valid JSON"),
            ("trailing characters", "[] x", "it is not valid JSON"),
            ("byte-order mark", b"\xef\xbb\xbf[]", "it is not valid JSON"),
            ("not UTF-8", b'[{"trackId":"\xff"}]', "it is not valid JSON"),
            ("entry without track", '[%s,{"trackId":"x","file":"b","size":1,"downloadedAt":2}]' % good,
             "entry 2: missing field `track`"),
            ("negative size", '[{"trackId":"x","file":"b","size":-1,"downloadedAt":2,"track":0}]',
             "entry 1: invalid value: integer `-1`, expected u64"),
            ("fractional time", '[{"trackId":"x","file":"b","size":1,"downloadedAt":2.5,"track":0}]',
             "entry 1: invalid type: floating point `2.5`, expected u64"),
            ("key given twice", '[%s,%s,{"trackId":"x","file":"b","size":1,"size":2,"downloadedAt":2,"track":0}]'
             % (good, good), "entry 3: duplicate field `size`"),
            ("an entry that is a number", "[%s,5]" % good, "entry 2: invalid type: integer `5`, expected struct OfflineEntry"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                r = self.runner()
                self.put_copy(r, "a.flac", b"old copy")
                self.write_manifest(r, text)
                before = self.read_manifest(r)
                message = DAMAGED + reason
                self.assertEqual(r.err("downloads_list", {"userId": USER}), message)
                self.assertEqual(r.err("download_remove", {"userId": USER, "trackId": TRACK}), message)
                # The copy is not put in place when its entry cannot be recorded.
                self.assertEqual(self.download(r, self.args(srv, file="n.flac"))["err"], message)
                self.assertEqual(self.read_manifest(r), before)
                self.assertEqual(sorted(os.listdir(self.offline(r))), ["a.flac", "manifest.json"])
                with open(os.path.join(self.offline(r), "a.flac"), "rb") as f:
                    self.assertEqual(f.read(), b"old copy")

        # A manifest that cannot be read at all.
        r = self.runner()
        os.makedirs(self.manifest_path(r))
        message = "Couldn't read the list of offline copies: Is a directory (os error 21)"
        self.assertEqual(r.err("downloads_list", {"userId": USER}), message)
        self.assertEqual(r.err("download_remove", {"userId": USER, "trackId": TRACK}), message)
        self.assertTrue(os.path.isdir(self.manifest_path(r)))


class RemoveTest(OfflineTest):
    def entry(self, track, file):
        return {"trackId": track, "file": file, "size": 1, "downloadedAt": 2, "track": None, "grant": None}

    def test_removes_every_entry_of_the_track(self):
        r = self.runner()
        entries = [self.entry("a", "a1.flac"), self.entry("b", "b.flac"), self.entry("a", "a2.flac"),
                   self.entry("A", "A.flac"), self.entry("a", "already-gone.flac")]
        for e in entries[:4]:
            self.put_copy(r, e["file"])
        self.write_manifest(r, json.dumps(entries))
        self.assertIsNone(r.ok("download_remove", {"userId": USER, "trackId": "a"}))
        self.assertEqual(sorted(os.listdir(self.offline(r))), ["A.flac", "b.flac", "manifest.json"])
        self.assertEqual(json.loads(self.read_manifest(r)), [self.entry("b", "b.flac"), self.entry("A", "A.flac")])
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [self.entry("b", "b.flac"), self.entry("A", "A.flac")])

    def test_unknown_track_still_rewrites(self):
        r = self.runner()
        self.assertIsNone(r.ok("download_remove", {"userId": USER, "trackId": "nothing"}))
        self.assertEqual(self.read_manifest(r), b"[]")

    def test_an_edited_manifest_cannot_delete_outside_the_directory(self):
        r = self.runner()
        outside = os.path.join(r.app_data, "precious.txt")
        os.makedirs(r.app_data, exist_ok=True)
        with open(outside, "w") as f:
            f.write("keep me")
        self.put_copy(r, "x.flac")
        entries = [self.entry("t", "../../precious.txt"), self.entry("t", outside), self.entry("t", ".hidden"),
                   self.entry("t", "x.flac")]
        self.write_manifest(r, json.dumps(entries))
        os.symlink(outside, os.path.join(self.offline(r), ".hidden"))
        # Entries with names that break the rule are not listed either.
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [self.entry("t", "x.flac")])
        self.assertIsNone(r.ok("download_remove", {"userId": USER, "trackId": "t"}))
        with open(outside) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertTrue(os.path.islink(os.path.join(self.offline(r), ".hidden")))
        self.assertFalse(os.path.exists(os.path.join(self.offline(r), "x.flac")))
        self.assertEqual(self.read_manifest(r), b"[]")

    def test_failed_rewrite(self):
        # The entry that stays is larger than any file the runner may write,
        # as on a full disk.
        r = self.runner(file_size_limit=4096)
        self.put_copy(r, "a.flac")
        big = self.entry("b", "b.flac")
        big["track"] = {"title": "x" * 8000}
        self.write_manifest(r, json.dumps([self.entry("a", "a.flac"), big]))
        before = self.read_manifest(r)
        self.assertEqual(r.err("download_remove", {"userId": USER, "trackId": "a"}), "File too large (os error 27)")
        self.assertFalse(os.path.exists(os.path.join(self.offline(r), "a.flac")))  # already deleted
        self.assertEqual(self.read_manifest(r), before)
        self.assertEqual(os.listdir(self.offline(r)), ["manifest.json"])  # no temporary file stays
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [])  # its file is gone


class DownloadTest(OfflineTest):
    def test_download_records_the_entry(self):
        srv = self.server()
        data = os.urandom(300000)
        srv.serve(data)
        r = self.runner()
        track = {"title": "Caf\u00e9 \"live\"\n", "year": 1999, "tags": ["a", None, True], "nested": {"z": 1, "a": 2}}
        before = int(time.time())
        entry = r.ok("download_track", {"args": self.args(srv, track=track, trackId=TRACK.upper())})
        after = int(time.time())
        self.assertEqual(list(entry), ["trackId", "file", "size", "downloadedAt", "track", "grant"])
        self.assertEqual((entry["trackId"], entry["file"], entry["size"], entry["track"], entry["grant"]),
                         (TRACK.upper(), TRACK + ".flac", 300000, track, None))
        self.assertTrue(before <= entry["downloadedAt"] <= after, entry)
        with open(os.path.join(self.offline(r), TRACK + ".flac"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(sorted(os.listdir(self.offline(r))), sorted(["manifest.json", TRACK + ".flac"]))

        # The manifest's exact bytes: compact, keys in order, the page's values as sent.
        self.assertEqual(self.read_manifest(r), (
            '[{"trackId":"%s","file":"%s.flac","size":300000,"downloadedAt":%d,'
            '"track":{"title":"Caf\u00e9 \\"live\\"\\n","year":1999,"tags":["a",null,true],"nested":{"z":1,"a":2}},'
            '"grant":null}]' % (TRACK.upper(), TRACK, entry["downloadedAt"])).encode("utf-8"))

        # The request: a plain GET of the URL, nothing of our own.
        req = srv.requests[-1]
        self.assertEqual((req.method, req.path), ("GET", "/storage/t.flac?token=sig"))
        self.assertIsNone(req.header("Range"))
        self.assertIsNone(req.header("Authorization"))

        # Another track is appended; the same track again (same text) replaces its
        # entry, which moves to the end; an upper-case id is another text.
        e2 = r.ok("download_track", {"args": self.args(srv, trackId=OTHER, file="o.mp3", track=None,
                                                        grant={"wrappedKey": "w"})})
        self.assertEqual((e2["track"], e2["grant"]), (None, {"wrappedKey": "w"}))
        r.ok("download_track", {"args": self.args(srv, trackId=TRACK.upper(), file="new.flac")})
        r.ok("download_track", {"args": self.args(srv, trackId=TRACK, file="lower.flac")})
        self.assertEqual([(e["trackId"], e["file"]) for e in json.loads(self.read_manifest(r))],
                         [(OTHER, "o.mp3"), (TRACK.upper(), "new.flac"), (TRACK, "lower.flac")])
        # The replaced entry's copy stays on disk without an entry.
        self.assertTrue(os.path.exists(os.path.join(self.offline(r), TRACK + ".flac")))
        self.assertEqual([e["file"] for e in r.ok("downloads_list", {"userId": USER})],
                         ["o.mp3", "new.flac", "lower.flac"])

    def test_arguments(self):
        srv = self.server()
        srv.serve(b"abc")
        r = self.runner()
        a = self.args(srv)
        D = "download_track"
        cases = [
            ({}, invalid_args("args", D, "command download_track missing required key args")),
            ({"args": "x"}, invalid_args("args", D, 'invalid type: string "x", expected struct DownloadArgs')),
            ({"args": {k: v for k, v in a.items() if k != "url"}}, invalid_args("args", D, "missing field `url`")),
            ({"args": {k: v for k, v in a.items() if k != "track"}}, invalid_args("args", D, "missing field `track`")),
            ({"args": dict(a, file=5)}, invalid_args("args", D, "invalid type: integer `5`, expected a string")),
            ({"args": dict(a, userId="nope")}, "Invalid id"),
            ({"args": dict(a, trackId="nope")}, "Invalid id"),
        ]
        # The directory's own names too: its manifest, the manifest's and the
        # downloads' temporary files.
        for name in ("", "x" * 128, ".hidden", "a b.flac", "a/b.flac", "a\\b.flac", "c:x.flac", "\u00e9.flac", "..",
                     "a.flac\u0000", "manifest.json", "Manifest.JSON", "manifest.json.0123456789ab.tmp", "x.tmp",
                     TRACK + ".part", TRACK + ".0123456789ab.PART"):
            cases.append(({"args": dict(a, file=name)}, "Invalid file name"))
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(r.call(D, args).get("err"), message)
        self.assertEqual(srv.requests, [])

        # Accepted: 127 bytes, dots in a row, names near the directory's own,
        # a null track, an array in declared order.
        for name in ("x" * 127, "a..b", "A-Z_0.9", "manifest.json.flac", "manifest", "x.part.flac", "tmp"):
            with self.subTest(name):
                self.assertEqual(r.ok(D, {"args": dict(a, file=name)})["file"], name)
        e = r.ok(D, {"args": [USER, TRACK, a["url"], "arr.flac", None, None]})
        self.assertEqual((e["file"], e["track"], e["grant"]), ("arr.flac", None, None))

    def test_failures_leave_the_manifest_alone(self):
        srv = self.server()
        r = self.runner()
        srv.serve(b"first copy")
        r.ok("download_track", {"args": self.args(srv)})
        manifest = self.read_manifest(r)
        copy = os.path.join(self.offline(r), TRACK + ".flac")
        data = os.urandom(102400)
        whole = [("Content-Range", "bytes 0-102399/102400")]
        loop = srv.url("/storage/t.flac?token=sig")

        # Only the whole file, complete, is a copy; a Reply comes from the
        # fixture, bytes from a raw server.
        cases = [
            ("not found", Reply(404, b"gone"), "HTTP status 404 Not Found"),
            ("server error", Reply(500, b""), "HTTP status 500 Internal Server Error"),
            ("no content", Reply(204), not_the_track(204)),
            ("not modified", Reply(304, headers=[("ETag", '"x"')]), not_the_track(304)),
            ("multiple choices", Reply(300, b"<a href=/a>a</a>"), not_the_track(300)),
            ("another 2xx", Reply(203, data), not_the_track(203)),
            ("the sixth redirect of a loop", Reply(302, b"moved", [("Location", loop)]), not_the_track(302)),
            ("switching protocols", b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n"
             + data, not_the_track(101)),
            ("part of the file", Reply(206, data[:1000], [("Content-Range", "bytes 0-999/102400")]), PARTIAL),
            ("a later part", Reply(206, data[1:], [("Content-Range", "bytes 1-102399/102400")]), PARTIAL),
            ("length unknown", Reply(206, data, [("Content-Range", "bytes 0-102399/*")]), PARTIAL),
            ("no Content-Range", Reply(206, data), PARTIAL),
            ("several ranges", Reply(206, data, [("Content-Type", "multipart/byteranges; boundary=b")]), PARTIAL),
            # Bodies that end before their framing says.
            ("dropped mid-body", Reply(200, data[:1000], length=len(data)), UNFINISHED),
            ("206 shorter than its range", Reply(206, data[:50000], whole, no_length=True), UNFINISHED),
            ("chunked without its last chunk", chunked(data[:50000], last_chunk=False), UNFINISHED),
            ("reset mid-body", (b"HTTP/1.1 200 OK\r\nContent-Length: 102400\r\nConnection: close\r\n\r\n" + data[:50000],
                                "reset"), UNFINISHED),
            # Neither a length nor chunks: a close ends the body, cut or not.
            ("closed mid-body without a length", b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + data[:50000], UNFRAMED),
            ("identity coding without a length",
             b"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nConnection: close\r\n\r\n" + data[:5000], UNFRAMED),
            # Whole by its framing, but shorter than the row says the file is.
            ("shorter than the row records", Reply(200, data[:1000]), UNFINISHED),
        ]
        for name, answer, message in cases:
            with self.subTest(name):
                url = None
                if isinstance(answer, Reply):
                    srv.handle(lambda rec, answer=answer: answer)
                else:
                    raw, reset = answer if isinstance(answer, tuple) else (answer, None)
                    url = self.raw_server(raw, reset=reset == "reset").url()
                args = self.args(srv, track={"id": TRACK, "file_size": len(data)})
                if url is not None:
                    args["url"] = url
                self.assertEqual(self.download(r, args)["err"], message)
                self.assertEqual(self.read_manifest(r), manifest)
                self.assertEqual(sorted(os.listdir(self.offline(r))), sorted(["manifest.json", TRACK + ".flac"]))
                with open(copy, "rb") as f:
                    self.assertEqual(f.read(), b"first copy")
        self.assertEqual(self.progress(r)[-1], {"trackId": TRACK, "received": 10, "total": 10})

        # Nothing listening, or not an address: no file at all.
        s = HttpFixture()
        port = s.port
        s.close()
        for url in ("http://127.0.0.1:%d/t" % port, "not a url"):
            with self.subTest(url):
                message = self.download(r, self.args(srv, url=url, file="n.flac"))["err"]
                self.assertTrue(message, message)
                self.assertEqual(sorted(os.listdir(self.offline(r))), sorted(["manifest.json", TRACK + ".flac"]))

    def test_an_encrypted_copy_is_kept_only_when_its_last_chunk_opens(self):
        srv = self.server()
        r = self.runner()
        account_key, key_id, file_id = os.urandom(32), str(uuid.uuid4()), str(uuid.uuid4())
        tc.restore(r, USER, account_key, key_id)
        file_key = os.urandom(32)
        body = tc.encrypt_track(tc.plaintext(200000), file_key, file_id, TRACK)
        row = {"id": TRACK, "storage_path": USER + "/" + TRACK + ".svxe", "encryption_version": 1, "key_id": key_id,
               "file_id": file_id, "wrapped_file_key": tc.wrap_file_key(account_key, file_key, TRACK, file_id, key_id),
               "chunk_size": None, "plaintext_size": None}
        flipped = bytearray(body)
        flipped[-5] ^= 1
        sized = dict(row, chunk_size=65536, plaintext_size=200000)
        cases = [
            ("a portal's page", row, b"<html>Sign in to the Wi-Fi</html>" * 100,
             "This encrypted file is damaged or in an unknown format."),
            ("cut short at its source", row, body[:-100], UNFINISHED),
            ("shorter than the row records", sized, body[:-100], UNFINISHED),
            ("bytes after the last chunk", row, body + b"\0", "This encrypted file is damaged or in an unknown format."),
            ("last chunk altered", row, bytes(flipped), "This encrypted file failed its integrity check."),
            ("another file id", dict(row, file_id=str(uuid.uuid4())), body, "This encrypted file doesn't match its track."),
        ]
        for name, track, served, message in cases:
            with self.subTest(name):
                srv.serve(served)
                self.assertEqual(self.download(r, self.args(srv, file=TRACK + ".svxe", track=track))["err"], message)
                self.assertEqual(os.listdir(self.offline(r)), [])
        srv.serve(body)
        entry = r.ok("download_track", {"args": self.args(srv, file=TRACK + ".svxe", track=sized)})
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [entry])
        # Cut short on disk afterwards: no longer listed.
        with open(os.path.join(self.offline(r), TRACK + ".svxe"), "r+b") as f:
            f.truncate(len(body) - 1)
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [])

    def test_only_http_and_https(self):
        srv = self.server()
        r = self.runner()
        secret = os.path.join(r.data_home, "secret.txt")
        with open(secret, "w") as f:
            f.write("not for the offline folder")
        for url in ("file://" + secret, "FILE://" + secret, "ftp://127.0.0.1/x", "dict://127.0.0.1/x"):
            with self.subTest(url):
                self.assertEqual(self.download(r, self.args(srv, url=url))["err"], "the URL's protocol is not allowed")
        srv.answer(302, b"", [("Location", "file://" + secret)])
        self.assertEqual(self.download(r, self.args(srv))["err"], "redirected to a protocol that is not allowed")
        self.assertEqual(os.listdir(self.offline(r)), [])
        # An http redirect is followed.
        target = self.server()
        target.serve(b"moved here")
        srv.answer(301, b"", [("Location", target.url("/real"))])
        self.assertEqual(r.ok("download_track", {"args": self.args(srv)})["size"], 10)

    def test_lengths(self):
        srv = self.server()
        r = self.runner()
        # No Content-Length and no chunks: the body ends where the connection
        # does, so a cut looks like the end; such a copy is never recorded,
        # however much of it came (here all of it).
        srv.handle(lambda rec: Reply(200, b"z" * 800000, no_length=True))
        self.assertEqual(r.err("download_track", {"args": self.args(srv)}), UNFRAMED)
        self.assertEqual(self.progress(r), [])
        self.assertFalse(os.path.exists(self.manifest_path(r)))
        head = b"HTTP/1.0 200 OK\r\n\r\n"
        self.assertEqual(r.err("download_track", {"args": self.args(srv, url=self.raw_server(head + b"y" * 50000).url())}),
                         UNFRAMED)
        self.assertEqual(self.temporaries(r), [])
        # A chunked body without Content-Length: any length is accepted and
        # the final event gives it.
        data = os.urandom(800000)
        self.assertEqual(r.ok("download_track", {"args": self.args(srv, url=self.raw_server(chunked(data)).url())})["size"],
                         800000)
        self.assertEqual(self.progress(r), [{"trackId": TRACK, "received": 786432, "total": 0},
                                            {"trackId": TRACK, "received": 800000, "total": 800000}])
        # An announced length of 0 with an empty body.
        srv.handle(lambda rec: Reply(200, b""))
        e = r.ok("download_track", {"args": self.args(srv, file="empty.flac")})
        self.assertEqual(e["size"], 0)
        self.assertEqual(os.path.getsize(os.path.join(self.offline(r), "empty.flac")), 0)
        self.assertEqual(self.progress(r)[-1], {"trackId": TRACK, "received": 0, "total": 0})
        # A chunked body that ends with its last chunk.
        data = os.urandom(700000)
        e = r.ok("download_track", {"args": self.args(srv, url=self.raw_server(chunked(data)).url(), file="c.flac")})
        self.assertEqual(e["size"], len(data))
        with open(os.path.join(self.offline(r), "c.flac"), "rb") as f:
            self.assertEqual(f.read(), data)
        # A 206 that covers the whole file is the file; its range gives the
        # total, with or without a Content-Length.
        whole = [("Content-Range", "bytes 0-699999/700000")]
        for name, reply in [("w1.flac", Reply(206, data, whole)), ("w2.flac", Reply(206, data, whole, no_length=True))]:
            with self.subTest(name):
                srv.handle(lambda rec, reply=reply: reply)
                seen = len(self.progress(r))
                self.assertEqual(r.ok("download_track", {"args": self.args(srv, file=name)})["size"], len(data))
                self.assertEqual([p["total"] for p in self.progress(r)[seen:]], [700000, 700000])
                with open(os.path.join(self.offline(r), name), "rb") as f:
                    self.assertEqual(f.read(), data)
        self.assertEqual(self.temporaries(r), [])

    def test_temporary_files(self):
        r = self.runner()
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [])  # makes the directory
        gate = threading.Event()
        self.addCleanup(gate.set)
        head = b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\n"
        raw = self.raw_server(head + b"first half", gate, b"other half")
        # While the body comes, the temporary file is new, private, and named
        # after the destination without its last extension.
        for name, stem in [("a.b.c", "a.b"), ("noext", "noext"), ("dot.", "dot")]:
            with self.subTest(name):
                gate.clear()
                rid = r.send("download_track", {"args": self.args(raw, url=raw.url(), file=name)})
                deadline = time.monotonic() + 60
                while not self.temporaries(r) and time.monotonic() < deadline:
                    time.sleep(0.05)
                [part] = self.temporaries(r)
                self.assertEqual(PART_RE.match(part).group(1), stem, part)
                self.assertEqual(stat.S_IMODE(os.lstat(os.path.join(self.offline(r), part)).st_mode), 0o600)
                gate.set()
                self.assertEqual(r.wait(rid)["ok"]["size"], 20)
                self.assertEqual(self.temporaries(r), [])

        # A link planted where a temporary file could be is never written
        # through, and the copy is a file of its own.
        outside = os.path.join(r.app_data, "precious.txt")
        with open(outside, "w") as f:
            f.write("keep me")
        os.symlink(outside, os.path.join(self.offline(r), "x.part"))
        srv = self.server()
        srv.serve(b"complete body")
        r.ok("download_track", {"args": self.args(srv, file="x.flac")})
        with open(outside) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertFalse(os.path.islink(os.path.join(self.offline(r), "x.flac")))
        with open(os.path.join(self.offline(r), "x.flac"), "rb") as f:
            self.assertEqual(f.read(), b"complete body")
        os.remove(os.path.join(self.offline(r), "x.part"))  # the start-up sweep's

        # The rename fails onto a directory: the temporary file goes, and the
        # track's entry comes back, as its old copy is still there.
        os.makedirs(os.path.join(self.offline(r), "d.flac", "inside"))
        before = self.read_manifest(r)
        self.assertEqual([e["file"] for e in json.loads(before)], ["x.flac"])
        self.assertEqual(self.download(r, self.args(srv, file="d.flac"))["err"], "Is a directory (os error 21)")
        self.assertEqual(self.read_manifest(r), before)
        self.assertEqual(self.temporaries(r), [])

    def test_failed_manifest_write_after_the_download(self):
        srv = self.server()
        srv.serve(b"data")
        # The track's record makes the manifest larger than any file the
        # runner may write, as on a full disk; the copy itself is small.
        r = self.runner(file_size_limit=4096)
        big = self.args(srv, track={"title": "x" * 8000})
        self.assertEqual(self.download(r, big)["err"], "File too large (os error 27)")
        self.assertTrue(os.path.exists(os.path.join(self.offline(r), TRACK + ".flac")))
        self.assertFalse(os.path.exists(self.manifest_path(r)))
        self.assertEqual(os.listdir(self.offline(r)), [TRACK + ".flac"])  # no temporary file stays
        r.ok("download_track", {"args": self.args(srv)})
        self.assertEqual([e["trackId"] for e in json.loads(self.read_manifest(r))], [TRACK])

    def test_every_entry_describes_its_file(self):
        # A re-download takes the entries it replaces (its track's, and any
        # for its file name) out of the manifest before its copy takes their
        # place, and records its own after: wherever it stops, no entry
        # describes the file that replaced its own.
        srv = self.server()
        r = self.runner(file_size_limit=4096)

        def check_entries(expected):
            entries = json.loads(self.read_manifest(r))
            self.assertEqual([(e["trackId"], e["file"]) for e in entries], expected)
            for e in entries:
                self.assertEqual(os.path.getsize(os.path.join(self.offline(r), e["file"])), e["size"], e)
            self.assertEqual(self.temporaries(r), [])

        srv.serve(b"first copy")
        for track, name in [(TRACK, TRACK + ".flac"), (OTHER, "o.mp3"), (THIRD, "n.flac")]:
            r.ok("download_track", {"args": self.args(srv, trackId=track, file=name)})
        srv.serve(b"second copy!")
        self.assertEqual(r.ok("download_track", {"args": self.args(srv, file="n.flac")})["size"], 12)
        check_entries([(OTHER, "o.mp3"), (TRACK, "n.flac")])
        self.assertTrue(os.path.exists(os.path.join(self.offline(r), TRACK + ".flac")))  # without an entry now

        # The last write fails (a track record too large to store, as on a
        # full disk) once the copy is in place: the copy has no entry yet.
        srv.serve(b"the third, longest copy")
        big = self.args(srv, file="n.flac", track={"title": "x" * 8000})
        self.assertEqual(self.download(r, big)["err"], "File too large (os error 27)")
        check_entries([(OTHER, "o.mp3")])
        with open(os.path.join(self.offline(r), "n.flac"), "rb") as f:
            self.assertEqual(f.read(), b"the third, longest copy")
        self.assertEqual([e["trackId"] for e in r.ok("downloads_list", {"userId": USER})], [OTHER])

    def test_progress_cadence(self):
        # One event whenever more than 512 KiB were written since the last,
        # counted in reads of 256 KiB, then the final event.
        cases = [
            (524288, [524288]),
            (524289, [524289, 524289]),
            (786432, [786432, 786432]),
            (2000000, [786432, 1572864, 2000000]),
        ]
        srv = self.server()
        for size, received in cases:
            with self.subTest(size):
                r = self.runner()
                srv.serve(b"p" * size)
                r.ok("download_track", {"args": self.args(srv, trackId=TRACK.upper())})
                expected = [{"trackId": TRACK.upper(), "received": n, "total": size} for n in received]
                self.assertEqual(self.progress(r), expected)

    def test_two_downloads_never_fill_one_destination(self):
        srv = self.server()
        gate = threading.Event()
        self.addCleanup(gate.set)
        srv.serve(os.urandom(200000), gate=gate)
        r = self.runner()
        first = r.send("download_track", {"args": self.args(srv)})
        srv.wait_requests(1)
        # The same destination is refused while the first runs.
        self.assertEqual(self.download(r, self.args(srv))["err"], ALREADY)
        # Another name of the same track, and another track, download meanwhile.
        same_track = r.send("download_track", {"args": self.args(srv, file=TRACK + ".mp3")})
        other = r.send("download_track", {"args": self.args(srv, trackId=OTHER, file=OTHER + ".flac")})
        srv.wait_requests(3)
        gate.set()
        for rid in (first, same_track, other):
            self.assertIn("ok", r.wait(rid))
        self.assertEqual(len(srv.requests), 3)
        # The track's last recorded copy replaced its other entry.
        entries = json.loads(self.read_manifest(r))
        self.assertEqual(sorted(e["trackId"] for e in entries), sorted([TRACK, OTHER]))
        self.assertIn([e["file"] for e in entries if e["trackId"] == TRACK], [[TRACK + ".flac"], [TRACK + ".mp3"]])
        # Once it is done the name is free again.
        self.assertIn("ok", self.download(r, self.args(srv)))


class ReadBackTest(OfflineTest):
    """An encrypted upload, downloaded offline, listed, read back through the
    chunk reader at any offset and length, and removed."""

    def test_upload_download_read_remove(self):
        srv = self.server()
        srv.answer(200, b'{"Key":"x"}')
        r = self.runner(args=["--reader-probe"])
        account_key, key_id = os.urandom(32), str(uuid.uuid4())
        tc.restore(r, USER, account_key, key_id)

        data = tc.plaintext(1000000)
        token = r.ok("upload_begin", {})
        for i in range(0, len(data), 400000):
            r.ok("upload_append", raw=data[i:i + 400000], headers={"x-upload-token": token})
        up = r.ok("upload_finish", {"args": {"token": token, "userId": USER, "trackId": TRACK,
                                             "supabaseUrl": srv.url(), "anonKey": "k", "accessToken": "t"}})
        body = srv.requests[-1].body
        file_key = tc.unwrap_file_key(account_key, up["wrapped_file_key"], TRACK, up["file_id"], key_id)
        self.assertEqual(tc.decrypt_track(body, file_key, TRACK), data)

        srv.serve(body)
        entry = r.ok("download_track", {"args": self.args(srv, file=TRACK + ".svxe", track={"title": "t"})})
        self.assertEqual(entry["size"], len(body))
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [entry])

        encryption = {"keyId": up["key_id"], "fileId": up["file_id"], "wrappedFileKey": up["wrapped_file_key"],
                      "chunkSize": up["chunk_size"], "plaintextSize": up["plaintext_size"]}
        rng = random.Random(5)
        reads = [[0, 1], [0, len(data)], [65535, 2], [len(data) - 1, 100], [len(data), 10], [999999, 0]]
        reads += [[rng.randrange(len(data)), rng.randrange(300000)] for _ in range(40)]
        for source in ({"file": TRACK + ".svxe"}, {"url": srv.url("/signed/t.svxe?token=sig")}):
            with self.subTest(source=source):
                before = len(srv.requests)
                got = r.ok("reader_probe", {"args": {"userId": USER, "trackId": TRACK, "source": source,
                                                     "encryption": encryption, "reads": reads,
                                                     "stream": [12345, 987654]}})
                for (off, length), b64 in zip(reads, got["reads"]):
                    self.assertEqual(base64.b64decode(b64), data[off:off + length], (off, length))
                self.assertEqual(base64.b64decode(got["stream"]), data[12345:987654])
                self.assertLessEqual(len(got["cached"]), 96)
                if "url" in source:
                    # The header, then batches of at most 16 whole chunks.
                    ranges = [q.header("Range") for q in srv.requests[before:]]
                    self.assertEqual(ranges[0], "bytes=0-47")
                    for rg in ranges[1:]:
                        a, b = (int(x) for x in rg[len("bytes="):].split("-"))
                        self.assertEqual((a - 48) % 65552, 0, rg)
                        self.assertTrue(b + 1 == len(body) or (b + 1 - 48) % 65552 == 0, rg)
                        self.assertLessEqual(b + 1 - a, 16 * 65552, rg)

        # The key-resolution and header messages reach the reader's caller.
        other_file = str(uuid.uuid4())
        cases = [
            (dict(encryption, fileId=other_file, wrappedFileKey=tc.wrap_file_key(account_key, file_key, TRACK, other_file,
                                                                                 key_id)),
             "This encrypted file doesn't match its track."),
            (dict(encryption, chunkSize=32768), "This encrypted file doesn't match its track."),
            (dict(encryption, keyId=str(uuid.uuid4())),
             "This track was encrypted with an older key and can't be played on this computer."),
            (dict(encryption, fileId="x"), "Invalid id"),
        ]
        for enc, message in cases:
            with self.subTest(message):
                self.assertEqual(r.err("reader_probe", {"args": {"userId": USER, "trackId": TRACK,
                                                                 "source": {"file": TRACK + ".svxe"},
                                                                 "encryption": enc, "reads": [[0, 1]]}}), message)

        self.assertIsNone(r.ok("download_remove", {"userId": USER, "trackId": TRACK}))
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [])
        self.assertEqual(os.listdir(self.offline(r)), ["manifest.json"])
        self.assertEqual(r.err("reader_probe", {"args": {"userId": USER, "trackId": TRACK,
                                                         "source": {"file": TRACK + ".svxe"},
                                                         "encryption": encryption, "reads": []}}),
                         "No such file or directory (os error 2)")


if __name__ == "__main__":
    unittest.main()
