"""The whole command table through sonvex-invoke: all 37 names, each
command's page arguments in their decoding order with the reader's texts,
payloads of every form, the four commands that run as tasks, and one
answer of every command with its keys in order."""
import base64
import os
import re
import tempfile
import threading
import unittest
import uuid

import keys_crypto as kc
import tracks_crypto as tc
from http_fixture import HANG_UP, HttpRunnerTest, Reply, ranged

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
TRACK = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
OTHER = "9e8d7c6b-5a49-4838-a726-150413f2e1d0"
STORED = Reply(200, b'{"Key":"tracks/stored"}')

TEXT, FLAG, U64, OPTIONAL, TEXTS, RECORDS, RECORD = "text", "flag", "u64", "optional text", "texts", "records", "record"
RAW_REQUEST = "the whole request"

# name -> page arguments in decoding order. A record argument names its struct.
TABLE = {
    "keys_local_id": [("userId", TEXT)],
    "keys_public_key": [("userId", TEXT)],
    "keys_prepare_setup": [("userId", TEXT), ("reset", FLAG)],
    "keys_commit_setup": [("userId", TEXT)],
    "keys_finish_setup": [("userId", TEXT)],
    "keys_restore": [("userId", TEXT), ("phrase", TEXT), ("keyId", TEXT), ("recoverySalt", TEXT),
                     ("recoveryWrappedAccountKey", TEXT)],
    "keys_link_begin": [],
    "keys_link_finish": [("userId", TEXT), ("requestId", TEXT), ("keyId", TEXT), ("wrappedAccountKey", TEXT)],
    "keys_link_cancel": [],
    "dedupe_tag": [("userId", TEXT), ("fingerprint", TEXT)],
    "grants_wrap": [("userId", TEXT), ("items", RECORDS)],
    "upload_begin": [],
    "upload_append": RAW_REQUEST,
    "upload_cancel": [("token", TEXT)],
    "upload_finish": [("args", (RECORD, "FinishArgs"))],
    "web_copy_upload": [("args", (RECORD, "WebCopyArgs"))],
    "download_track": [("args", (RECORD, "DownloadArgs"))],
    "downloads_list": [("userId", TEXT)],
    "download_remove": [("userId", TEXT), ("trackId", TEXT)],
    "folder_sync_start": [("userId", TEXT)],
    "folder_sync_stop": [],
    "folder_sync_list": [("userId", TEXT)],
    "folder_sync_add": [("userId", TEXT), ("path", TEXT), ("importExisting", FLAG)],
    "folder_sync_remove": [("userId", TEXT), ("path", TEXT)],
    "folder_sync_preview": [("userId", TEXT), ("path", TEXT)],
    "folder_sync_local_files": [("userId", TEXT)],
    "folder_sync_imported": [("userId", TEXT)],
    "folder_sync_approve": [("userId", TEXT)],
    "folder_sync_skip": [("userId", TEXT), ("current", OPTIONAL)],
    "folder_sync_read": [("path", TEXT)],
    "folder_sync_done": [("userId", TEXT), ("path", TEXT), ("size", U64), ("trackId", OPTIONAL)],
    "folder_sync_forget": [("userId", TEXT), ("paths", TEXTS)],
    "playback_open": [("args", (RECORD, "OpenArgs"))],
    "playback_clear": [],
    "device_info": [],
    "debug_log": [("message", TEXT)],
    "debug_selftest_stream": [],
}
TASKS = {"upload_finish", "web_copy_upload", "download_track", "playback_open"}
VALID = {TEXT: "x", FLAG: False, U64: 0, OPTIONAL: None, TEXTS: [], RECORDS: []}


def kind(t):
    return t[0] if isinstance(t, tuple) else t


def wrong_value(t):
    """A value of the wrong JSON type for the argument, and the reader's reason."""
    k = kind(t)
    if k in (TEXT, OPTIONAL):
        return 5, "invalid type: integer `5`, expected a string"
    if k == FLAG:
        return "yes", 'invalid type: string "yes", expected a boolean'
    if k == U64:
        return "1", 'invalid type: string "1", expected u64'
    if k in (TEXTS, RECORDS):
        return {"a": 1}, "invalid type: map, expected a sequence"
    return 7, "invalid type: integer `7`, expected struct %s" % t[1]


def invalid(key, cmd, reason):
    return "invalid args `%s` for command `%s`: %s" % (key, cmd, reason)


def missing(key, cmd):
    return invalid(key, cmd, "command %s missing required key %s" % (cmd, key))


class TableTest(HttpRunnerTest):
    """The base of the table's tests."""


class NamesAndArgumentsTest(TableTest):
    def test_there_are_37_commands(self):
        self.assertEqual(len(TABLE), 37)
        self.assertEqual(len(TASKS & set(TABLE)), 4)

    def test_names_match_exactly(self):
        r = self.runner()
        for name in TABLE:
            for other in [name.upper(), name.title(), " " + name, name + " ", name + "\n", name.replace("_", "-")]:
                with self.subTest(other=other):
                    self.assertEqual(r.err(other, {}), "Command %s not found" % other)
            self.assertNotEqual(r.call(name, {}).get("err"), "Command %s not found" % name)
        for other in ["", "nope", "folder_sync", "keys_local_id\u0000"]:
            self.assertEqual(r.err(other, {}), "Command %s not found" % other)

    def test_every_argument_in_its_order(self):
        """Each argument is reported only once every argument before it
        decoded: missing, mistyped, and when the payload is not an object."""
        r = self.runner()
        for name, args in TABLE.items():
            if args in ([], RAW_REQUEST):
                continue
            first = args[0][0]
            with self.subTest(name):
                self.assertEqual(r.err(name, {}), missing(first, name))
                self.assertEqual(r.err(name, {first[0].upper() + first[1:]: "x"}), missing(first, name))
                for payload in ["null", "[]", '["x"]', '"x"', "5", "true"]:
                    self.assertEqual(r.wait(r.send_raw_args(name, payload)).get("err"), missing(first, name), payload)
                self.assertEqual(r.err(name, raw=b"\x00\xff"), invalid(first, name, "command %s expected a value for key"
                                                                     " %s but the IPC call used a bytes payload" % (name, first)))
                before = {}
                for key, t in args:
                    value, reason = wrong_value(t)
                    self.assertEqual(r.err(name, dict(before, **{key: value})), invalid(key, name, reason), key)
                    if kind(t) != OPTIONAL:
                        self.assertEqual(r.err(name, before), missing(key, name), key)
                    before[key] = VALID.get(kind(t), "x")

    def test_payload_forms(self):
        r = self.runner()
        done = "folder_sync_done"
        size_rows = [
            (-1, "invalid value: integer `-1`, expected u64"),
            (-9223372036854775808, "invalid value: integer `-9223372036854775808`, expected u64"),
            (1.5, "invalid type: floating point `1.5`, expected u64"),
            (2.0, "invalid type: floating point `2.0`, expected u64"),
            (None, "invalid type: null, expected u64"),
            (True, "invalid type: boolean `true`, expected u64"),
        ]
        for size, reason in size_rows:
            with self.subTest(size=size):
                self.assertEqual(r.err(done, {"userId": USER, "path": "/p", "size": size}), invalid("size", done, reason))
        not_running = "Folder sync isn't running for this account"
        for size in [0, 18446744073709551615]:
            self.assertEqual(r.err(done, {"userId": USER, "path": "/p", "size": size, "trackId": None}), not_running)
        self.assertEqual(r.err(done, {"userId": USER, "path": "/p", "size": 1}), not_running)  # trackId left out
        self.assertEqual(r.err("folder_sync_skip", {"userId": USER, "current": None}), not_running)
        self.assertEqual(r.err("folder_sync_skip", {"userId": USER}), not_running)
        self.assertEqual(r.err("folder_sync_forget", {"userId": USER, "paths": ["a", 1]}),
                         invalid("paths", "folder_sync_forget", "invalid type: integer `1`, expected a string"))
        self.assertEqual(r.err("grants_wrap", {"userId": USER, "items": [5]}),
                         invalid("items", "grants_wrap", "invalid type: integer `5`, expected struct GrantItem"))
        # Keys that are not declared, "state" among them, are not read; a repeated key counts with its last value.
        self.assertIsNone(r.ok("keys_local_id", {"userId": USER, "state": 7, "server": 1, "extra": [1]}))
        self.assertEqual(r.wait(r.send_raw_args("keys_local_id", '{"userId": 5, "userId": "%s"}' % USER)).get("ok", 0), None)
        self.assertEqual(r.wait(r.send_raw_args("keys_local_id", '{"userId": "%s", "userId": 5}' % USER)).get("err"),
                         invalid("userId", "keys_local_id", "invalid type: integer `5`, expected a string"))

    def test_commands_without_page_arguments_take_any_payload(self):
        r = self.runner()
        shapes = {"keys_link_begin": ["request_id", "public_key", "qr"], "device_info": ["os", "os_version", "model", "arch"]}
        for name, args in TABLE.items():
            if args != []:
                continue
            with self.subTest(name):
                answers = [r.call(name, raw=b"\x01\x02"), r.call(name, raw=b""), r.call(name, {"state": 1})]
                answers += [r.wait(r.send_raw_args(name, p)) for p in ["null", "[1, 2]", '"x"', "0"]]
                for a in answers:
                    self.assertIn("ok", a)
                    if name in shapes:
                        self.assertEqual(list(a["ok"]), shapes[name])
                    elif name == "upload_begin":
                        self.assertEqual(str(uuid.UUID(a["ok"])), a["ok"])
                    else:
                        self.assertIsNone(a["ok"])

    def test_the_request_of_upload_append(self):
        r = self.runner()
        token = r.ok("upload_begin")
        append = "upload_append"
        rows = [
            ({"raw": b"abc", "headers": {"x-upload-token": token}}, {"ok": None}),
            ({"raw": b"", "headers": [["X-Upload-Token", token]]}, {"ok": None}),
            ({"args": {"x-upload-token": token}, "headers": {"x-upload-token": token}}, {"err": "Expected raw bytes"}),
            ({"raw": b"abc"}, {"err": "Missing upload token"}),
            ({"raw": b"abc", "headers": {"x-upload-token": token + "\u0001"}}, {"err": "Missing upload token"}),
            ({"raw": b"abc", "headers": {"x-upload-token": {"bytes_b64": base64.b64encode(b"\xff").decode()}}},
             {"err": "Missing upload token"}),
            ({"raw": b"abc", "headers": {"x-upload-token": token.upper()}}, {"err": "Unknown upload"}),
            ({"args": None, "headers": {"x-upload-token": str(uuid.uuid4())}}, {"err": "Unknown upload"}),
        ]
        for kw, expected in rows:
            with self.subTest(kw=kw):
                a = r.call(append, kw.get("args", {}) if "raw" not in kw else None, raw=kw.get("raw"),
                           headers=kw.get("headers"))
                a.pop("id")
                self.assertEqual(a, expected)
        with open(os.path.join(r.app_cache, "upload", token + ".part"), "rb") as f:
            self.assertEqual(f.read(), b"abc")


class TasksTest(TableTest):
    def test_decoding_failures_of_tasks_are_answered(self):
        r = self.runner()
        for name in sorted(TASKS):
            rids = [r.send(name, {}), r.send(name, {"args": None}), r.send(name, raw=b"x")]
            record = TABLE[name][0][1][1]
            self.assertEqual([r.wait(i).get("err") for i in rids],
                             [missing("args", name), invalid("args", name, "invalid type: null, expected struct " + record),
                              invalid("args", name, "command %s expected a value for key args but the IPC call used a"
                                                    " bytes payload" % name)])

    def test_the_four_tasks_leave_the_main_thread_free(self):
        r = self.runner()
        account_key, key_id = os.urandom(32), str(uuid.uuid4())
        tc.restore(r, USER, account_key, key_id)
        file_id, file_key, data = str(uuid.uuid4()), os.urandom(32), tc.plaintext(70000)
        encrypted = tc.encrypt_track(data, file_key, file_id, TRACK)
        encryption = {"keyId": key_id, "fileId": file_id,
                      "wrappedFileKey": tc.wrap_file_key(account_key, file_key, TRACK, file_id, key_id)}
        offline = os.path.join(r.app_data, "Offline", USER)
        os.makedirs(offline)
        with open(os.path.join(offline, "t.svxe"), "wb") as f:
            f.write(encrypted)

        gate = threading.Event()
        self.addCleanup(gate.set)
        srv = self.server()

        def handler(rec):
            if not gate.wait(120):
                return HANG_UP
            if rec.method == "GET" and rec.path.startswith("/enc"):
                return ranged(encrypted, rec)
            if rec.method == "GET":
                return Reply(200, data)
            return STORED
        srv.handle(handler)

        token = r.ok("upload_begin")
        r.ok("upload_append", raw=data, headers={"x-upload-token": token})
        backend = {"supabaseUrl": srv.url(), "anonKey": "anon", "accessToken": "token"}
        rids = {
            "upload_finish": r.send("upload_finish", {"args": dict(backend, token=token, userId=USER, trackId=TRACK)}),
            "download_track": r.send("download_track", {"args": {"userId": USER, "trackId": TRACK, "url": srv.url("/d"),
                                                                 "file": "d.mp3", "track": {}}}),
            "web_copy_upload": r.send("web_copy_upload", {"args": dict(
                backend, userId=USER, trackId=TRACK, source={"kind": "local", "file": "t.svxe"}, encryption=encryption,
                path="%s/web/%s.mp3" % (USER, TRACK), contentType="audio/mpeg")}),
            "playback_open": r.send("playback_open", {"args": {"userId": USER, "trackId": TRACK, "format": "mp3",
                                                               "source": {"kind": "remote", "url": srv.url("/enc")},
                                                               "encryption": encryption}}),
        }
        # All four wait for the server; commands that run at once still answer.
        srv.wait_requests(4)
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), key_id)
        self.assertEqual(r.ok("device_info")["os"], "Linux")
        self.assertIsNone(r.ok("debug_log", {"message": "while four tasks wait"}))
        gate.set()
        answers = {name: r.wait(rid) for name, rid in rids.items()}
        self.assertEqual(list(answers["upload_finish"]["ok"]),
                         ["storage_path", "encryption_version", "key_id", "file_id", "wrapped_file_key", "chunk_size",
                          "plaintext_size", "encrypted_size"])
        self.assertEqual(list(answers["download_track"]["ok"]), ["trackId", "file", "size", "downloadedAt", "track", "grant"])
        self.assertEqual(answers["web_copy_upload"], {"id": rids["web_copy_upload"], "ok": None})
        self.assertRegex(answers["playback_open"]["ok"], r"^http://127\.0\.0\.1:\d+/s/[A-Za-z0-9_-]{32}$")


class EveryCommandAnswersTest(TableTest):
    """One call of each command with arguments that work, and the shape of its answer."""

    def test_tour(self):
        r = self.runner()
        called = set()

        def ok(name, args=None, **kw):
            called.add(name)
            return r.ok(name, args, **kw)

        # Keys.
        self.assertIsNone(ok("keys_local_id", {"userId": USER}))
        self.assertIsNone(ok("keys_public_key", {"userId": USER}))
        prepared = ok("keys_prepare_setup", {"userId": USER, "reset": False})
        self.assertEqual(list(prepared), ["words", "fresh"])
        self.assertEqual((len(prepared["words"]), prepared["fresh"]), (24, True))
        record = ok("keys_commit_setup", {"userId": USER})
        self.assertEqual(list(record), ["key_id", "key_version", "recovery_salt", "recovery_wrapped_account_key",
                                        "public_key"])
        self.assertEqual(record["key_version"], 1)
        self.assertIsNone(ok("keys_finish_setup", {"userId": USER}))
        self.assertEqual(ok("keys_local_id", {"userId": USER}), record["key_id"])
        self.assertEqual(ok("keys_public_key", {"userId": USER}),
                         {"key_id": record["key_id"], "public_key": record["public_key"]})
        self.assertRegex(ok("dedupe_tag", {"userId": USER, "fingerprint": "ab" * 32}), r"^k1:[0-9a-f]{64}$")
        owner_key, owner_key_id = os.urandom(32), str(uuid.uuid4())
        called.add("keys_restore")
        tc.restore(r, OTHER, owner_key, owner_key_id)
        link = ok("keys_link_begin")
        self.assertEqual(list(link), ["request_id", "public_key", "qr"])
        linked_key, linked_key_id = os.urandom(32), str(uuid.uuid4())
        box = kc.seal_link_box(link["qr"], OTHER, linked_key_id, linked_key)
        self.assertIsNone(ok("keys_link_finish", {"userId": OTHER, "requestId": link["request_id"],
                                                  "keyId": linked_key_id, "wrappedAccountKey": kc.b64(box)}))
        self.assertEqual(ok("keys_local_id", {"userId": OTHER}), linked_key_id)
        self.assertIsNone(ok("keys_link_cancel"))
        track, file_id, file_key = str(uuid.uuid4()), str(uuid.uuid4()), os.urandom(32)
        item = {"trackId": track, "fileId": file_id, "keyId": linked_key_id,
                "wrappedFileKey": tc.wrap_file_key(linked_key, file_key, track, file_id, linked_key_id),
                "recipientUserId": USER, "recipientKeyId": record["key_id"], "recipientPublicKey": record["public_key"]}
        [row] = ok("grants_wrap", {"userId": OTHER, "items": [item]})
        self.assertEqual(list(row), ["track_id", "file_id", "recipient_user_id", "recipient_key_id", "wrapped_key"])

        # Uploads and the web copy.
        srv = self.server()
        data = tc.plaintext(5000)
        srv.handle(lambda rec: Reply(200, data) if rec.method == "GET" else STORED)
        token = ok("upload_begin")
        self.assertIsNone(ok("upload_append", raw=b"partial", headers={"x-upload-token": token}))
        self.assertIsNone(ok("upload_cancel", {"token": token}))
        token = ok("upload_begin")
        ok("upload_append", raw=data, headers={"x-upload-token": token})
        backend = {"supabaseUrl": srv.url(), "anonKey": "anon", "accessToken": "token"}
        result = ok("upload_finish", {"args": dict(backend, token=token, userId=USER, trackId=TRACK)})
        self.assertEqual(result["storage_path"], "%s/%s.svxe" % (USER, TRACK))
        [uploaded] = [q for q in srv.requests if q.method == "POST"]
        offline = os.path.join(r.app_data, "Offline", USER)
        os.makedirs(offline, exist_ok=True)
        with open(os.path.join(offline, "up.svxe"), "wb") as f:
            f.write(uploaded.body)
        encryption = {"keyId": result["key_id"], "fileId": result["file_id"], "wrappedFileKey": result["wrapped_file_key"],
                      "chunkSize": result["chunk_size"], "plaintextSize": result["plaintext_size"]}
        self.assertIsNone(ok("web_copy_upload", {"args": dict(
            backend, userId=USER, trackId=TRACK, source={"kind": "local", "file": "up.svxe"}, encryption=encryption,
            path="%s/web/%s.mp3" % (USER, TRACK), contentType="audio/mpeg")}))
        self.assertEqual([q for q in srv.requests if q.method == "POST"][-1].body, data)

        # Offline copies and playback.
        entry = ok("download_track", {"args": {"userId": USER, "trackId": TRACK, "url": srv.url("/t.mp3"),
                                               "file": "t.mp3", "track": {"id": TRACK}}})
        self.assertEqual(list(entry), ["trackId", "file", "size", "downloadedAt", "track", "grant"])
        self.assertEqual(ok("downloads_list", {"userId": USER}), [entry])
        url = ok("playback_open", {"args": {"userId": USER, "trackId": TRACK, "format": "mp3",
                                            "source": {"kind": "local", "file": "t.mp3"}}})
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/s/[A-Za-z0-9_-]{32}$")
        self.assertIsNone(ok("playback_clear"))
        self.assertIsNone(ok("download_remove", {"userId": USER, "trackId": TRACK}))
        self.assertEqual(ok("downloads_list", {"userId": USER}), [])

        # Folder sync.
        tmp = tempfile.TemporaryDirectory(prefix="sonvex-music-")
        self.addCleanup(tmp.cleanup)
        music = os.path.realpath(tmp.name)
        songs = [os.path.join(music, n) for n in ("a.mp3", "b.flac")]
        for i, p in enumerate(songs):
            with open(p, "wb") as f:
                f.write(bytes([i]) * (100 + i))
        self.assertIsNone(ok("folder_sync_start", {"userId": USER}))
        self.assertEqual(ok("folder_sync_list", {"userId": USER}), [])
        self.assertEqual(ok("folder_sync_preview", {"userId": USER, "path": music}),
                         {"path": music, "name": os.path.basename(music), "count": 2, "bytes": 201})
        self.assertIsNone(ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": True}))
        self.assertEqual(ok("folder_sync_list", {"userId": USER}),
                         [{"path": music, "name": os.path.basename(music), "exists": True}])
        r.wait_events(lambda ev: {p["path"] for n, p in ev if n == "folder-sync://file"} == set(songs), 60)
        called.add("folder_sync_read")
        read = r.call("folder_sync_read", {"path": songs[0]})
        self.assertEqual(base64.b64decode(read["bytes_b64"]), bytes([0]) * 100)  # a raw answer
        # A refused size changes nothing: the file is still out for import.
        self.assertIn("expected u64", r.err("folder_sync_done", {"userId": USER, "path": songs[0], "size": -1}))
        self.assertIn("bytes_b64", r.call("folder_sync_read", {"path": songs[0]}))
        self.assertIsNone(ok("folder_sync_done", {"userId": USER, "path": songs[0], "size": 100, "trackId": TRACK}))
        self.assertIsNone(ok("folder_sync_done", {"userId": USER, "path": songs[1], "size": 101, "trackId": None}))
        self.assertEqual(ok("folder_sync_local_files", {"userId": USER}), [{"trackId": TRACK, "size": 100}])
        self.assertEqual(ok("folder_sync_imported", {"userId": USER}),
                         [{"path": songs[0], "name": "a.mp3", "size": 100, "trackId": TRACK}])
        self.assertIsNone(ok("folder_sync_approve", {"userId": USER}))
        self.assertIsNone(ok("folder_sync_skip", {"userId": USER, "current": None}))
        self.assertIsNone(ok("folder_sync_forget", {"userId": USER, "paths": [songs[0]]}))
        self.assertEqual(ok("folder_sync_imported", {"userId": USER}), [])
        self.assertIsNone(ok("folder_sync_remove", {"userId": USER, "path": music}))
        self.assertIsNone(ok("folder_sync_stop"))

        # Device and debug.
        self.assertEqual(list(ok("device_info")), ["os", "os_version", "model", "arch"])
        self.assertIsNone(ok("debug_log", {"message": "tour"}))
        self.assertIsNone(ok("debug_selftest_stream"))

        self.assertEqual(called, set(TABLE))


if __name__ == "__main__":
    unittest.main()
