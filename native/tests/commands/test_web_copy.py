"""web_copy_upload through sonvex-invoke: encrypted tracks made with
python3-cryptography (tracks_crypto) are read from an offline copy, a remote
URL or a synced original, and the loopback storage server records the upload,
whose body must be the plaintext."""
import json
import os
import tempfile
import threading
import unittest
import uuid

import keys_crypto as kc
import tracks_crypto as tc
from http_fixture import HANG_UP, HttpFixture, Reply, ranged
from invoke import RunnerTest

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
TRACK = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
OTHER = "9e8d7c6b-5a49-4838-a726-150413f2e1d0"
ANON, TOKEN = "anon-key-123", "eyJhbGciOi.access.token"
PREFIX = "%s/web/%s." % (USER, TRACK)

MOVED = "This track's original file has moved or changed."
BAD_FORMAT = "This encrypted file is damaged or in an unknown format."
MISMATCH = "This encrypted file doesn't match its track."
INTEGRITY = "This encrypted file failed its integrity check."
TRUNCATED = "This encrypted file is incomplete."
NOT_ON_COMPUTER = "Your encryption key isn't on this computer."
INVALID_PATH = "Invalid web copy path"
STORED = Reply(200, b'{"Key":"tracks/stored"}')


def invalid_args(reason):
    return "invalid args `args` for command `web_copy_upload`: %s" % reason


class Track:
    """An encrypted track of `size` bytes, wrapped under the account key."""

    def __init__(self, account_key, key_id, size=200000, track=TRACK, file_id=None):
        self.track = track
        self.plaintext = tc.plaintext(size)
        self.file_id = file_id or str(uuid.uuid4())
        self.file_key = os.urandom(32)
        self.file = tc.encrypt_track(self.plaintext, self.file_key, self.file_id, track)
        self.encryption = {"keyId": key_id, "fileId": self.file_id,
                           "wrappedFileKey": tc.wrap_file_key(account_key, self.file_key, track, self.file_id, key_id)}


class WebCopyTest(RunnerTest):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="sonvex-webcopy-")
        self.addCleanup(tmp.cleanup)
        self.tmp = os.path.realpath(tmp.name)

    def keyed_runner(self, **kw):
        env = kw.pop("env", {})
        env.setdefault("no_proxy", "*")
        r = self.runner(env=env, **kw)
        self.account_key, self.key_id = os.urandom(32), str(uuid.uuid4())
        tc.restore(r, USER, self.account_key, self.key_id)
        return r

    def track(self, **kw):
        return Track(self.account_key, self.key_id, **kw)

    def storage(self, source=b"", post=STORED):
        """Serves `source` to GETs (with ranges) and answers uploads with `post`."""
        srv = HttpFixture()
        self.addCleanup(srv.close)

        def handler(rec):
            if rec.method in ("GET", "HEAD"):
                return ranged(source, rec)
            if len(rec.body) < int(rec.header("Content-Length") or 0):
                return HANG_UP  # the client gave up inside the body
            return post
        srv.handle(handler)
        return srv

    @staticmethod
    def uploads(srv):
        return [q for q in srv.requests if q.method == "POST"]

    def put_offline(self, r, name, data):
        d = os.path.join(r.app_data, "Offline", USER)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)

    @staticmethod
    def args(srv, source, encryption, **over):
        a = {"userId": USER, "trackId": TRACK, "source": source, "encryption": encryption, "path": PREFIX + "flac",
             "contentType": "audio/flac", "supabaseUrl": srv.url(), "anonKey": ANON, "accessToken": TOKEN}
        a.update(over)
        return {"args": a}

    def copy(self, r, srv, source, encryption, **over):
        return r.call("web_copy_upload", self.args(srv, source, encryption, **over))

    def assert_stored(self, srv, plaintext, path=PREFIX + "flac", content_type="audio/flac"):
        [up] = self.uploads(srv)
        self.assertEqual(up.path, "/storage/v1/object/tracks/" + path)
        ours = [(k, v) for (k, v) in up.headers
                if k.lower() in ("authorization", "apikey", "content-type", "content-length", "x-upsert")]
        self.assertEqual(ours, [("Authorization", "Bearer " + TOKEN), ("apikey", ANON), ("Content-Type", content_type),
                                ("Content-Length", str(len(plaintext))), ("x-upsert", "true")])
        self.assertFalse(up.chunked)
        self.assertIsNone(up.header("Expect"))
        self.assertEqual(len(up.body), len(plaintext))
        self.assertTrue(up.body == plaintext, "the stored body is not the plaintext")


class SourcesTest(WebCopyTest):
    def test_offline_copy(self):
        r = self.keyed_runner()
        t = self.track(size=3 * tc.CHUNK + 1234)
        self.put_offline(r, "copy.svxe", t.file)
        srv = self.storage()
        # Ids in upper case are accepted; the path uses their lower-case form.
        self.assertEqual(self.copy(r, srv, {"kind": "local", "file": "copy.svxe"}, t.encryption,
                                   userId=USER.upper(), trackId="{%s}" % TRACK.upper(),
                                   supabaseUrl=srv.url("//")), {"id": r._next, "ok": None})
        self.assert_stored(srv, t.plaintext)  # one "/" before "storage" although the base ended in two

    def test_remote_source_in_batches_of_sixteen_chunks(self):
        r = self.keyed_runner()
        t = self.track(size=40 * tc.CHUNK - 5)
        srv = self.storage(t.file)
        source = {"kind": "remote", "url": srv.url("/storage/v1/object/sign/tracks/t.svxe?token=sig")}
        self.assertIsNone(self.copy(r, srv, source, t.encryption, contentType="audio/mpeg",
                                    path=PREFIX + "mp3").get("err"))
        self.assert_stored(srv, t.plaintext, PREFIX + "mp3", "audio/mpeg")
        gets = [q for q in srv.requests if q.method == "GET"]
        self.assertEqual([q.path for q in gets], ["/storage/v1/object/sign/tracks/t.svxe?token=sig"] * 4)
        # The header, then chunks 0-15, 16-31 and 32-39.
        self.assertEqual(gets[0].header("Range"), "bytes=0-47")
        self.assertEqual(len(gets), 1 + 3)

    def test_synced_original(self):
        music = os.path.join(self.tmp, "Music")
        os.makedirs(music)
        original, plain = os.path.join(music, "Song.flac"), os.path.join(music, "Plain.mp3")
        r = self.keyed_runner()
        t = self.track(size=100000)
        with open(original, "wb") as f:
            f.write(t.file)
        with open(plain, "wb") as f:
            f.write(b"ID3" + bytes(5000))
        state_dir = os.path.join(r.app_data, "folder-sync")
        os.makedirs(state_dir)
        with open(os.path.join(state_dir, USER + ".json"), "w") as f:
            json.dump({"folders": [], "imported": {original: len(t.file), plain: 5003}, "skipped": {},
                       "tracks": {TRACK: original, OTHER: plain}}, f)
        srv = self.storage()
        synced = {"kind": "synced", "file": "ignored"}
        self.assertEqual(self.copy(r, srv, synced, t.encryption)["err"], MOVED)  # folder sync not running
        r.ok("folder_sync_start", {"userId": USER})
        self.assertNotIn("err", self.copy(r, srv, synced, t.encryption))
        self.assert_stored(srv, t.plaintext)
        # A plain original is found, then refused at the header.
        plain_enc = {"keyId": self.key_id, "fileId": OTHER,
                     "wrappedFileKey": tc.wrap_file_key(self.account_key, os.urandom(32), OTHER, OTHER, self.key_id)}
        self.assertEqual(self.copy(r, srv, synced, plain_enc, trackId=OTHER, path="%s/web/%s.mp3" % (USER, OTHER))["err"],
                         BAD_FORMAT)
        with open(original, "ab") as f:
            f.write(b"!")
        self.assertEqual(self.copy(r, srv, synced, t.encryption)["err"], MOVED)
        self.assertEqual(len(self.uploads(srv)), 1)

    def test_shared_track_through_a_grant(self):
        r = self.keyed_runner()
        owner_key, owner_key_id = os.urandom(32), str(uuid.uuid4())
        t = Track(owner_key, owner_key_id)
        public = r.ok("keys_public_key", {"userId": USER})["public_key"]
        grant = tc.seal_grant(t.file_key, public, TRACK, t.file_id, USER, self.key_id)
        self.put_offline(r, "shared.svxe", t.file)
        srv = self.storage()
        enc = {"keyId": "not read with a grant", "fileId": t.file_id,
               "grant": {"wrappedKey": grant, "recipientKeyId": self.key_id}}
        self.assertNotIn("err", self.copy(r, srv, {"kind": "local", "file": "shared.svxe"}, enc))
        self.assert_stored(srv, t.plaintext)

    def test_empty_track(self):
        r = self.keyed_runner()
        t = self.track(size=0)
        self.put_offline(r, "empty.svxe", t.file)
        srv = self.storage()
        self.assertNotIn("err", self.copy(r, srv, {"kind": "local", "file": "empty.svxe"}, t.encryption))
        self.assert_stored(srv, b"")

    def test_the_upload_runs_as_a_task(self):
        r = self.keyed_runner()
        t = self.track()
        self.put_offline(r, "t.svxe", t.file)
        release = threading.Event()
        self.addCleanup(release.set)
        srv = self.storage(post=None)
        srv.handle(lambda rec: STORED if release.wait(120) else HANG_UP)
        rid = r.send("web_copy_upload", self.args(srv, {"kind": "local", "file": "t.svxe"}, t.encryption))
        srv.wait_requests(1)
        # The storage has the whole body but has not answered: other commands still answer.
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), self.key_id)
        release.set()
        self.assertEqual(r.wait(rid), {"id": rid, "ok": None})


class FailuresTest(WebCopyTest):
    def test_key_and_header_failures(self):
        r = self.keyed_runner()
        t = self.track()
        other_file = self.track(file_id=str(uuid.uuid4()))
        other_key = os.urandom(32)
        damaged = bytearray(t.file)
        damaged[0:4] = b"SVXF"
        self.put_offline(r, "t.svxe", t.file)
        self.put_offline(r, "damaged.svxe", bytes(damaged))
        self.put_offline(r, "plain.flac", b"fLaC" + bytes(100))
        self.put_offline(r, "short.svxe", t.file[:30])
        srv = self.storage()
        wrapped_other_key = tc.wrap_file_key(other_key, t.file_key, TRACK, t.file_id, self.key_id)
        older_key_id = str(uuid.uuid4())
        rows = [
            ("damaged header", "damaged.svxe", t.encryption, BAD_FORMAT),
            ("plain file", "plain.flac", t.encryption, BAD_FORMAT),
            ("file shorter than a header", "short.svxe", t.encryption, BAD_FORMAT),
            ("file of another track", "t.svxe", other_file.encryption, MISMATCH),
            ("other plaintext size", "t.svxe", dict(t.encryption, plaintextSize=len(t.plaintext) + 1), MISMATCH),
            ("other chunk size", "t.svxe", dict(t.encryption, chunkSize=4096), MISMATCH),
            ("wrapped under another key", "t.svxe", dict(t.encryption, wrappedFileKey=wrapped_other_key), NOT_ON_COMPUTER),
            ("wrapped under an older key", "t.svxe",
             dict(t.encryption, keyId=older_key_id,
                  wrappedFileKey=tc.wrap_file_key(other_key, t.file_key, TRACK, t.file_id, older_key_id)),
             "This track was encrypted with an older key and can't be played on this computer."),
            ("no wrapped key and no grant", "t.svxe", {"keyId": self.key_id, "fileId": t.file_id},
             "Couldn't load this track's encryption details."),
            ("wrapped key not base64", "t.svxe", dict(t.encryption, wrappedFileKey="not base64"), "Invalid file key"),
            ("fileId not a UUID", "t.svxe", dict(t.encryption, fileId="f"), "Invalid id"),
            ("grant for another key", "t.svxe",
             dict(t.encryption, grant={"wrappedKey": "AAAA", "recipientKeyId": older_key_id}),
             "This track changed since it was shared. It will play once the owner next opens Sonvex."),
            ("grant not base64", "t.svxe", dict(t.encryption, grant={"wrappedKey": "x", "recipientKeyId": self.key_id}),
             "Invalid key grant"),
            ("grant that does not open", "t.svxe",
             dict(t.encryption, grant={"wrappedKey": kc.b64(os.urandom(92)), "recipientKeyId": self.key_id}),
             "Your encryption key isn't on this device."),
            ("missing offline copy", "gone.svxe", t.encryption, "No such file or directory (os error 2)"),
        ]
        for name, file, enc, message in rows:
            with self.subTest(name):
                self.assertEqual(self.copy(r, srv, {"kind": "local", "file": file}, enc).get("err"), message)
        self.assertEqual(self.uploads(srv), [])
        # A user without a key on this computer.
        self.assertEqual(self.copy(r, srv, {"kind": "local", "file": "t.svxe"}, t.encryption, userId=OTHER,
                                   path="%s/web/%s.flac" % (OTHER, TRACK))["err"], NOT_ON_COMPUTER)

    def test_failures_while_streaming(self):
        r = self.keyed_runner()
        # Eight chunks: the body is refilled four chunks (256 KiB) at a time, so
        # the first refill goes out before the damage in the second is found.
        t = self.track(size=8 * tc.CHUNK)
        flipped = bytearray(t.file)
        flipped[48 + 5 * (tc.CHUNK + 16) + 100] ^= 0x01  # inside chunk 5
        cut = t.file[:48 + 7 * (tc.CHUNK + 16) + 500]   # ends inside chunk 7
        self.put_offline(r, "flipped.svxe", bytes(flipped))
        self.put_offline(r, "cut.svxe", cut)
        for file, message in [("flipped.svxe", INTEGRITY), ("cut.svxe", TRUNCATED)]:
            with self.subTest(file):
                srv = self.storage()
                self.assertEqual(self.copy(r, srv, {"kind": "local", "file": file}, t.encryption)["err"],
                                 "Upload failed: " + message)
                # Whatever reached the storage is plaintext from the start, never the whole track.
                for up in self.uploads(srv):
                    self.assertLess(len(up.body), len(t.plaintext))
                    self.assertTrue(t.plaintext.startswith(up.body))

    def test_remote_source_failures(self):
        r = self.keyed_runner()
        t = self.track()
        srv = self.storage(t.file)
        srv.handle(lambda rec: Reply(400, b'{"error":"InvalidJWT"}') if rec.method == "GET" else STORED)
        got = self.copy(r, srv, {"kind": "remote", "url": srv.url("/signed/t.svxe?token=expired")}, t.encryption)["err"]
        self.assertTrue(got.startswith("Couldn't download the track: "), got)
        self.assertNotIn("expired", got)  # the signed URL is not shown
        self.assertEqual(self.uploads(srv), [])

    def test_storage_answers(self):
        r = self.keyed_runner()
        t = self.track()
        self.put_offline(r, "t.svxe", t.file)
        rows = [
            (Reply(403, b'{"statusCode":"403","error":"Unauthorized","message":"new row violates policy"}'),
             'Upload failed (403). {"statusCode":"403","error":"Unauthorized","message":"new row violates policy"}'),
            (Reply(400, b""), "Upload failed (400). "),
            (Reply(500, b"\xff\xfe not text"), "Upload failed (500). "),
            # A redirect is not followed and stored nothing.
            (Reply(307, b"", [("Location", "/elsewhere")]), "Upload failed (307). "),
            (Reply(201, b""), None),
        ]
        for post, message in rows:
            with self.subTest(post.status):
                srv = self.storage(post=post)
                self.assertEqual(self.copy(r, srv, {"kind": "local", "file": "t.svxe"}, t.encryption).get("err"), message)
                self.assertEqual(len(self.uploads(srv)), 1)
        srv = self.storage()
        srv.hang_up()
        got = self.copy(r, srv, {"kind": "local", "file": "t.svxe"}, t.encryption)["err"]
        self.assertTrue(got.startswith("Upload failed: "), got)


class ArgumentsTest(WebCopyTest):
    def test_decoding(self):
        r = self.keyed_runner()
        srv = self.storage()
        full = self.args(srv, {"kind": "synced"}, {"keyId": self.key_id, "fileId": OTHER})["args"]
        order = ["userId", "trackId", "source", "encryption", "path", "contentType", "supabaseUrl", "anonKey",
                 "accessToken"]
        rows = [({}, invalid_args("missing field `userId`"))]
        for i, key in enumerate(order):
            rows.append(({k: full[k] for k in order if k != key}, invalid_args("missing field `%s`" % key)))
        rows += [
            (dict(full, encryption=None), invalid_args("invalid type: null, expected struct EncryptionInfo")),
            (dict(full, path=5), invalid_args("invalid type: integer `5`, expected a string")),
            (dict(full, anonKey=None), invalid_args("invalid type: null, expected a string")),
            (dict(full, source={"kind": "Local", "file": "x"}),
             invalid_args("unknown variant `Local`, expected one of `local`, `remote`, `synced`")),
            (dict(full, source="local"), invalid_args('invalid type: string "local", expected internally tagged enum SourceArg')),
            (dict(full, encryption={"keyId": "k"}), invalid_args("missing field `fileId`")),
            ([full[k] for k in order][:8], invalid_args("invalid length 8, expected struct WebCopyArgs with 9 elements")),
            ([full[k] for k in order] + [1], invalid_args("invalid length 10, expected fewer elements in array")),
            ("args", invalid_args('invalid type: string "args", expected struct WebCopyArgs')),
            # Accepted forms, refused only later: synced without a running folder sync.
            ([full[k] for k in order], MOVED),
            (dict(full, extra=1, state="x"), MOVED),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                self.assertEqual(r.call("web_copy_upload", {"args": args}).get("err"), message)
        self.assertEqual(r.err("web_copy_upload", {}),
                         "invalid args `args` for command `web_copy_upload`: command web_copy_upload missing required key args")
        self.assertEqual(srv.requests, [])

    def test_ids_paths_and_header_values(self):
        r = self.keyed_runner()
        srv = self.storage()
        enc = {"keyId": self.key_id, "fileId": OTHER}
        local = {"kind": "local", "file": "absent.svxe"}
        ok = "Couldn't load this track's encryption details."  # every check passed; the job ran
        rows = [
            ({"userId": "u"}, "Invalid id"),
            ({"trackId": TRACK + "0"}, "Invalid id"),
            ({"userId": "x", "path": "nonsense"}, "Invalid id"),  # ids before the path
            # Accepted paths: extension of 1 to 16 ASCII letters and digits.
            ({"path": PREFIX + "m4a"}, ok),
            ({"path": PREFIX + "A" * 16}, ok),
            ({"path": PREFIX + "FLAC"}, ok),
            ({"userId": USER.upper(), "path": PREFIX + "mp3"}, ok),
            # Refused.
            ({"userId": USER.upper(), "path": "%s/web/%s.mp3" % (USER.upper(), TRACK)}, INVALID_PATH),
            ({"path": "%s/web/%s.mp3" % (OTHER, TRACK)}, INVALID_PATH),
            ({"path": "%s/web/%s.mp3" % (USER, OTHER)}, INVALID_PATH),
            ({"path": "%s/%s.mp3" % (USER, TRACK)}, INVALID_PATH),
            ({"path": PREFIX}, INVALID_PATH),
            ({"path": PREFIX + "A" * 17}, INVALID_PATH),
            ({"path": PREFIX + "mp3/x"}, INVALID_PATH),
            ({"path": PREFIX + "a..b"}, INVALID_PATH),
            ({"path": PREFIX + "mp3/../../" + OTHER}, INVALID_PATH),
            ({"path": PREFIX + "%2e%2e"}, INVALID_PATH),
            ({"path": PREFIX + "mp3?x=1"}, INVALID_PATH),
            ({"path": PREFIX + "mp3#f"}, INVALID_PATH),
            ({"path": PREFIX + "mp 3"}, INVALID_PATH),
            ({"path": PREFIX + "mp3\r\nX: y"}, INVALID_PATH),
            ({"path": PREFIX + "mp3\u0000"}, INVALID_PATH),
            ({"path": PREFIX + "mp\u00e9"}, INVALID_PATH),
            ({"path": "/" + PREFIX + "mp3"}, INVALID_PATH),
            # Header values that could end their line.
            ({"contentType": "audio/flac\r\nx-upsert: false"},
             "The content type can't be sent: it contains a line break or NUL character."),
            ({"anonKey": "k\n"}, "The API key can't be sent: it contains a line break or NUL character."),
            ({"accessToken": "t\u0000"}, "The access token can't be sent: it contains a line break or NUL character."),
            ({"accessToken": "t\r"}, "The access token can't be sent: it contains a line break or NUL character."),
        ]
        for over, message in rows:
            with self.subTest(over=over):
                self.assertEqual(self.copy(r, srv, local, enc, **over).get("err"), message)
        self.assertEqual(srv.requests, [])

    def test_refused_arguments_create_no_offline_directory(self):
        r = self.keyed_runner()
        srv = self.storage()
        local = {"kind": "local", "file": "t.svxe"}
        for over in [{"path": PREFIX}, {"anonKey": "a\nb"}, {"trackId": "t"}]:
            self.assertIn("err", self.copy(r, srv, local, {"keyId": self.key_id, "fileId": OTHER}, **over))
        self.assertFalse(os.path.exists(os.path.join(r.app_data, "Offline")))
        for bad_name in [".hidden", "a/b", "a b", "x" * 128]:
            self.assertEqual(self.copy(r, srv, {"kind": "local", "file": bad_name},
                                       {"keyId": self.key_id, "fileId": OTHER}).get("err"), "Invalid file name")


if __name__ == "__main__":
    unittest.main()
