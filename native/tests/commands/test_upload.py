"""Staged uploads and the encrypted storage upload, through sonvex-invoke,
against a loopback storage server. The uploaded body is decrypted here with
python3-cryptography from the file format alone."""
import base64
import hashlib
import json
import os
import socket
import struct
import unittest
import uuid

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

from http_fixture import HttpRunnerTest, Reply

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
TRACK = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
WORDS_FILE = os.path.join(os.path.dirname(__file__), "..", "..", "data", "bip39-english.txt")
TOTAL_1M = 48 + 1000000 + 16 * 16


def plaintext(size):
    return bytes((i * 31 + 7) % 251 for i in range(size))


def phrase_for(entropy):
    with open(WORDS_FILE, encoding="ascii") as f:
        words = f.read().split()
    bits = bin(int.from_bytes(entropy, "big"))[2:].zfill(256) + bin(hashlib.sha256(entropy).digest()[0])[2:].zfill(8)
    return " ".join(words[int(bits[i:i + 11], 2)] for i in range(0, 264, 11))


def restore_key(r, user=USER):
    """Stores a known account key for `user` through keys_restore; returns (key, key id)."""
    account_key = os.urandom(32)
    key_id = str(uuid.uuid4())
    entropy, salt = os.urandom(32), os.urandom(32)
    kek = HKDF(hashes.SHA256(), 32, salt, b"sonvex/recovery-kek/v1").derive(entropy)
    nonce = os.urandom(12)
    aad = ("sonvex/account-key/v1|%s|%s" % (user, key_id)).encode()
    box = nonce + AESGCM(kek).encrypt(nonce, account_key, aad)
    r.ok("keys_restore", {"userId": user, "phrase": phrase_for(entropy), "keyId": key_id,
                          "recoverySalt": base64.b64encode(salt).decode(),
                          "recoveryWrappedAccountKey": base64.b64encode(box).decode()})
    return account_key, key_id


def decrypt_upload(body, result, account_key, user_key_id, track=TRACK):
    """Opens the wrapped file key and every chunk of an uploaded body."""
    box = base64.b64decode(result["wrapped_file_key"], validate=True)
    assert len(box) == 60
    aad = ("sonvex/file-key/v1|%s|%s|%s" % (track, result["file_id"], user_key_id)).encode()
    file_key = AESGCM(account_key).decrypt(box[:12], box[12:], aad)
    header = body[:48]
    assert header[:8] == b"SVXE\x01\x00\x00\x00" and header[43:48] == bytes(5)
    chunk, size = struct.unpack(">IQ", header[8:20])
    assert uuid.UUID(bytes=header[20:36]) == uuid.UUID(result["file_id"])
    prefix = header[36:43]
    n = max((size + chunk - 1) // chunk, 1)
    assert len(body) == 48 + size + 16 * n
    out = bytearray()
    pos = 48
    for i in range(n):
        p = min(chunk, size - i * chunk)
        nonce = prefix + struct.pack(">I", i) + bytes([1 if i == n - 1 else 0])
        out += AESGCM(file_key).decrypt(nonce, body[pos:pos + p + 16], header + uuid.UUID(track).bytes)
        pos += p + 16
    return bytes(out)


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class UploadTest(HttpRunnerTest):
    def upload_dir(self, r):
        return os.path.join(r.app_cache, "upload")

    def stage(self, r, data, slice_size=300000):
        token = r.ok("upload_begin", {})
        for i in range(0, len(data), slice_size):
            self.assertIsNone(r.ok("upload_append", raw=data[i:i + slice_size], headers={"x-upload-token": token}))
        return token

    def finish_args(self, token, srv, **over):
        a = {"token": token, "userId": USER, "trackId": TRACK, "supabaseUrl": srv.url(),
             "anonKey": "anon-key", "accessToken": "access-token"}
        a.update(over)
        return a

    def assertNoFilesLeft(self, r):
        self.assertEqual(os.listdir(self.upload_dir(r)), [])

    def progress(self, r):
        return [p for (name, p) in r.events if name == "upload-progress"]


class StagingTest(UploadTest):
    def test_begin_makes_distinct_empty_staging_files(self):
        r = self.runner()
        tokens = [r.ok("upload_begin", {}), r.ok("upload_begin", {})]
        self.assertNotEqual(tokens[0], tokens[1])
        for t in tokens:
            u = uuid.UUID(t)
            self.assertEqual((str(u), u.version), (t, 4))
            self.assertEqual(os.path.getsize(os.path.join(self.upload_dir(r), t + ".part")), 0)
        # Any payload is fine for a command without page arguments.
        self.assertEqual(len(r.ok("upload_begin", raw=b"\x00\x01")), 36)

    def test_begin_without_a_cache_directory(self):
        r = self.runner(env={"XDG_CACHE_HOME": "", "HOME": ""})
        self.assertEqual(r.err("upload_begin", {}), "unknown path")
        # A cache "directory" that is a file cannot hold the upload directory.
        r2 = self.runner()
        os.rmdir(r2.cache_home)
        open(r2.cache_home, "w").close()
        self.assertEqual(r2.err("upload_begin", {}), "Not a directory (os error 20)")

    def test_append_writes_slices_in_order(self):
        r = self.runner()
        token = r.ok("upload_begin", {})
        for piece in (b"abc", b"", b"defgh"):
            self.assertIsNone(r.ok("upload_append", raw=piece, headers={"x-upload-token": token}))
        with open(os.path.join(self.upload_dir(r), token + ".part"), "rb") as f:
            self.assertEqual(f.read(), b"abcdefgh")

    def test_append_refusals(self):
        r = self.runner()
        token = r.ok("upload_begin", {})
        cases = [
            ("no header", dict(raw=b"x"), "Missing upload token"),
            ("header not visible ASCII", dict(raw=b"x", headers={"x-upload-token": token + "\u00e9"}),
             "Missing upload token"),
            ("empty token", dict(raw=b"x", headers={"x-upload-token": ""}), "Unknown upload"),
            ("token in upper case", dict(raw=b"x", headers={"x-upload-token": token.upper()}), "Unknown upload"),
            ("JSON body, unknown token", dict(args={"a": 1}, headers={"x-upload-token": str(uuid.uuid4())}),
             "Unknown upload"),
            ("JSON body, known token", dict(args={"a": 1}, headers={"x-upload-token": token}), "Expected raw bytes"),
        ]
        for name, kw, message in cases:
            with self.subTest(name):
                args = kw.pop("args", None)
                self.assertEqual(r.err("upload_append", args, **kw), message)
        with open(os.path.join(self.upload_dir(r), token + ".part"), "rb") as f:
            self.assertEqual(f.read(), b"")

    def test_append_does_not_recreate_a_deleted_staging_file(self):
        r = self.runner()
        token = r.ok("upload_begin", {})
        path = os.path.join(self.upload_dir(r), token + ".part")
        os.remove(path)
        self.assertEqual(r.err("upload_append", raw=b"x", headers={"x-upload-token": token}),
                         "No such file or directory (os error 2)")
        self.assertFalse(os.path.exists(path))

    def test_cancel(self):
        r = self.runner()
        token = r.ok("upload_begin", {})
        r.ok("upload_append", raw=b"data", headers={"x-upload-token": token})
        self.assertIsNone(r.ok("upload_cancel", {"token": token}))
        self.assertNoFilesLeft(r)
        self.assertIsNone(r.ok("upload_cancel", {"token": token}))
        self.assertIsNone(r.ok("upload_cancel", {"token": "not-a-token"}))
        self.assertEqual(r.err("upload_append", raw=b"x", headers={"x-upload-token": token}), "Unknown upload")
        self.assertEqual(r.err("upload_cancel", {}),
                         "invalid args `token` for command `upload_cancel`: command upload_cancel missing required key token")


class FinishTest(UploadTest):
    def test_million_byte_upload_decrypts_independently(self):
        srv = self.server()
        srv.answer(200, b'{"Key":"tracks/x"}')
        r = self.runner()
        account_key, key_id = restore_key(r)
        data = plaintext(1000000)
        token = self.stage(r, data)
        result = r.ok("upload_finish", {"args": self.finish_args(token, srv)})

        self.assertEqual(list(result), ["storage_path", "encryption_version", "key_id", "file_id", "wrapped_file_key",
                                        "chunk_size", "plaintext_size", "encrypted_size"])
        self.assertEqual(result["storage_path"], "%s/%s.svxe" % (USER, TRACK))
        self.assertEqual(result["encryption_version"], 1)
        self.assertEqual(result["key_id"], key_id)
        self.assertEqual(uuid.UUID(result["file_id"]).version, 4)
        self.assertEqual(len(result["wrapped_file_key"]), 80)
        self.assertEqual((result["chunk_size"], result["plaintext_size"], result["encrypted_size"]),
                         (65536, 1000000, 1000304))

        [req] = srv.requests
        self.assertEqual((req.method, req.path), ("POST", "/storage/v1/object/tracks/%s/%s.svxe" % (USER, TRACK)))
        self.assertFalse(req.chunked)
        self.assertIsNone(req.header("Expect"))
        self.assertIsNone(req.header("Transfer-Encoding"))
        own = [(k, v) for k, v in req.headers if k.lower() in
               ("authorization", "apikey", "content-type", "content-length", "x-upsert")]
        self.assertEqual(own, [("Authorization", "Bearer access-token"), ("apikey", "anon-key"),
                               ("Content-Type", "application/octet-stream"), ("Content-Length", "1000304"),
                               ("x-upsert", "false")])
        self.assertEqual(len(req.body), 1000304)
        self.assertEqual(decrypt_upload(req.body, result, account_key, key_id), data)
        self.assertNoFilesLeft(r)

        # Progress: one event per more than 256 KiB read, then the end.
        events = self.progress(r)
        self.assertTrue(all(e["trackId"] == TRACK and e["total"] == TOTAL_1M for e in events), events)
        sent = [e["sent"] for e in events]
        self.assertEqual(sent[-1], TOTAL_1M)
        before_end = [s for s in sent if s < TOTAL_1M]
        self.assertGreaterEqual(len(before_end), 2, sent)
        for a, b in zip([0] + before_end, before_end):
            self.assertGreater(b - a, 262144, sent)
        self.assertEqual(sorted(sent), sent)

        # The token is spent.
        self.assertEqual(r.err("upload_finish", {"args": self.finish_args(token, srv)}), "Unknown upload")

    def test_forms_of_ids_and_address(self):
        srv = self.server()
        srv.answer(200, b"{}")
        r = self.runner()
        restore_key(r)
        token = self.stage(r, b"")
        result = r.ok("upload_finish", {"args": self.finish_args(
            token, srv, userId=USER.upper(), trackId=TRACK.upper(), supabaseUrl=srv.url("//"))})
        self.assertEqual(result["storage_path"], "%s/%s.svxe" % (USER, TRACK))
        self.assertEqual((result["plaintext_size"], result["encrypted_size"]), (0, 64))
        [req] = srv.requests
        self.assertEqual(req.path, "/storage/v1/object/tracks/%s/%s.svxe" % (USER, TRACK))
        self.assertEqual(len(req.body), 64)
        self.assertEqual(req.header("Content-Length"), "64")
        events = self.progress(r)
        self.assertTrue(events)
        for e in events:
            self.assertEqual(e, {"trackId": TRACK.upper(), "sent": 64, "total": 64})

    def test_args_forms(self):
        srv = self.server()
        r = self.runner()
        token = self.stage(r, b"abc")
        args = self.finish_args(token, srv)
        cases = [
            ({k: v for k, v in args.items() if k != "accessToken"},
             "invalid args `args` for command `upload_finish`: missing field `accessToken`"),
            (dict(args, anonKey=5), "invalid args `args` for command `upload_finish`: "
                                    "invalid type: integer `5`, expected a string"),
            ("x", "invalid args `args` for command `upload_finish`: "
                  "invalid type: string \"x\", expected struct FinishArgs"),
            ([token, USER], "invalid args `args` for command `upload_finish`: "
                            "invalid length 2, expected struct FinishArgs with 6 elements"),
        ]
        for value, message in cases:
            with self.subTest(message):
                self.assertEqual(r.err("upload_finish", {"args": value}), message)
        self.assertEqual(r.err("upload_finish", {}),
                         "invalid args `args` for command `upload_finish`: command upload_finish missing required key args")
        # The staged upload is untouched and can still be cancelled.
        self.assertEqual(os.listdir(self.upload_dir(r)), [token + ".part"])
        r.ok("upload_cancel", {"token": token})
        self.assertNoFilesLeft(r)
        self.assertEqual(srv.requests, [])

    def test_array_form_of_args(self):
        srv = self.server()
        srv.answer(201, b"{}")
        r = self.runner()
        restore_key(r)
        token = self.stage(r, b"x")
        a = self.finish_args(token, srv)
        result = r.ok("upload_finish", {"args": [a["token"], a["userId"], a["trackId"], a["supabaseUrl"],
                                                 a["anonKey"], a["accessToken"]]})
        self.assertEqual(result["encrypted_size"], 65)

    def test_failures_before_the_request(self):
        srv = self.server()
        r = self.runner()
        restore_key(r)
        cases = [
            ("user id not a UUID", dict(userId="nope"), "Invalid id"),
            ("track id not a UUID", dict(trackId="nope"), "Invalid id"),
            ("no key for this user", dict(userId=str(uuid.uuid4())), "Set up encryption before uploading."),
            ("API key with a line break", dict(anonKey="k\r\nX-Injected: 1"),
             "The API key can't be sent: it contains a line break or NUL character."),
            ("access token with NUL", dict(accessToken="t\u0000"),
             "The access token can't be sent: it contains a line break or NUL character."),
        ]
        for name, over, message in cases:
            with self.subTest(name):
                token = self.stage(r, b"hello")
                self.assertEqual(r.err("upload_finish", {"args": self.finish_args(token, srv, **over)}), message)
                self.assertNoFilesLeft(r)
                self.assertEqual(r.err("upload_append", raw=b"x", headers={"x-upload-token": token}), "Unknown upload")
        self.assertEqual(r.err("upload_finish", {"args": self.finish_args(str(uuid.uuid4()), srv)}), "Unknown upload")
        self.assertEqual(srv.requests, [])

    def test_file_failures(self):
        srv = self.server()
        r = self.runner()
        restore_key(r)
        up = self.upload_dir(r)

        # The staging file went away: its length cannot be taken.
        token = self.stage(r, b"abc")
        os.remove(os.path.join(up, token + ".part"))
        self.assertEqual(r.err("upload_finish", {"args": self.finish_args(token, srv)}),
                         "No such file or directory (os error 2)")
        self.assertNoFilesLeft(r)

        # The encrypted output cannot be created.
        token = self.stage(r, b"abc")
        os.mkdir(os.path.join(up, token + ".svxe"))
        self.assertEqual(r.err("upload_finish", {"args": self.finish_args(token, srv)}),
                         "Is a directory (os error 21)")
        self.assertEqual(os.listdir(up), [token + ".svxe"])  # a directory is not the job's file
        os.rmdir(os.path.join(up, token + ".svxe"))

        # The staging file holds less than its length says: a sysfs attribute
        # claims 4096 bytes and holds a line.
        sysfs = "/sys/kernel/mm/transparent_hugepage/enabled"
        if os.path.exists(sysfs) and os.stat(sysfs).st_size == 4096:
            token = self.stage(r, b"")
            part = os.path.join(up, token + ".part")
            os.remove(part)
            os.symlink(sysfs, part)
            self.assertEqual(r.err("upload_finish", {"args": self.finish_args(token, srv)}),
                             "This encrypted file is incomplete.")
            self.assertNoFilesLeft(r)
        self.assertEqual(srv.requests, [])

    def test_answers_of_the_storage_server(self):
        srv = self.server()
        r = self.runner()
        restore_key(r)
        cases = [
            (Reply(409, b'{"statusCode":"409","error":"Duplicate","message":"The resource already exists"}'),
             'Upload failed (409). {"statusCode":"409","error":"Duplicate","message":"The resource already exists"}'),
            (Reply(500, b""), "Upload failed (500). "),
            (Reply(400, b"\xff\xfe not text"), "Upload failed (400). "),
            (Reply(403, "caf\u00e9".encode()), "Upload failed (403). caf\u00e9"),
            # A redirect stores nothing: it is a failure, not a success.
            (Reply(302, b"moved", [("Location", "/elsewhere")]), "Upload failed (302). moved"),
            (Reply(304, b""), "Upload failed (304). "),
        ]
        for reply, message in cases:
            with self.subTest(reply.status):
                srv.handle(lambda rec, reply=reply: reply)
                before = len(srv.requests)
                token = self.stage(r, plaintext(70000))
                self.assertEqual(r.err("upload_finish", {"args": self.finish_args(token, srv)}), message)
                self.assertNoFilesLeft(r)
                self.assertEqual(len(srv.requests), before + 1)  # the redirect was not followed
                self.assertEqual(len(srv.requests[-1].body), 48 + 70000 + 32)

    def test_large_answers_are_not_read(self):
        # A storage answer of a gigabyte: the upload succeeds on its status,
        # and the client stops reading after the first bytes (what the
        # kernel's socket buffers hold is a few MiB).
        srv = self.server()
        r = self.runner()
        restore_key(r)
        total, piece = 1 << 30, bytes(1 << 20)
        srv.answer_stream(200, total, (piece for _ in range(total // len(piece))))
        token = self.stage(r, plaintext(1000000))
        self.assertEqual(r.ok("upload_finish", {"args": self.finish_args(token, srv)})["encrypted_size"], TOTAL_1M)
        self.assertLess(srv.wait_streamed(1)[0], 64 << 20)
        self.assertNoFilesLeft(r)

    def test_long_error_bodies_are_cut(self):
        srv = self.server()
        r = self.runner()
        restore_key(r)
        text = "a" + "\u00e9" * 400 + " and more"  # the 300th byte is the first half of an é
        srv.answer(413, text.encode())
        token = self.stage(r, b"abc")
        shown = text.encode()[:300].decode("utf-8", errors="ignore")
        self.assertEqual(shown, "a" + "\u00e9" * 149)
        self.assertEqual(r.err("upload_finish", {"args": self.finish_args(token, srv)}),
                         "Upload failed (413). " + shown + "\u2026")
        self.assertNoFilesLeft(r)

    def test_no_answer(self):
        srv = self.server()
        srv.hang_up()
        r = self.runner()
        restore_key(r)
        for name, url in [("closed without an answer", srv.url()),
                          ("nothing listening", "http://127.0.0.1:%d" % closed_port()),
                          ("not an address", "not a url")]:
            with self.subTest(name):
                token = self.stage(r, b"abc")
                message = r.err("upload_finish", {"args": self.finish_args(token, srv, supabaseUrl=url)})
                self.assertTrue(message.startswith("Upload failed: ") and len(message) > len("Upload failed: "),
                                message)
                self.assertNoFilesLeft(r)

    def test_parallel_uploads(self):
        srv = self.server()
        srv.answer(200, b"{}")
        r = self.runner()
        account_key, key_id = restore_key(r)
        tracks = [str(uuid.uuid4()) for _ in range(3)]
        datas = [plaintext(100000 + i) for i in range(3)]
        tokens = [self.stage(r, d) for d in datas]
        ids = [r.send("upload_finish", {"args": self.finish_args(t, srv, trackId=tr)})
               for t, tr in zip(tokens, tracks)]
        results = [r.wait(i) for i in ids]
        bodies = {req.path.rsplit("/", 1)[1][:-5]: req.body for req in srv.wait_requests(3)}
        for res, tr, d in zip(results, tracks, datas):
            self.assertIn("ok", res, res)
            self.assertEqual(decrypt_upload(bodies[tr], res["ok"], account_key, key_id, track=tr), d)
        self.assertNoFilesLeft(r)


if __name__ == "__main__":
    unittest.main()
