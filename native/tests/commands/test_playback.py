"""playback_open and playback_clear through sonvex-invoke, and the URLs they
answer read with Python's HTTP client: argument decoding, source
resolution, content types, encrypted tracks (made with
python3-cryptography) from the offline directory and from a loopback
storage server, and the messages of every failure."""

import json
import os
import threading
import unittest

from http_fixture import Reply, ranged
from playback_fixture import TRACK, URL_RE, USER, PlaybackTest, fetch
import tracks_crypto as tc

OTHER_USER = "11111111-2222-4333-8444-555555555555"
MOVED = "This track's original file has moved or changed."
PREFIX = "invalid args `args` for command `playback_open`: "


class DecodingTest(PlaybackTest):
    def test_reasons(self):
        r = self.runner()
        ok_source = '{"kind":"remote","url":"http://127.0.0.1:9/x"}'
        cases = [
            ('{}', "command playback_open missing required key args"),
            ('null', "invalid type: null, expected struct OpenArgs"),
            ('5', "invalid type: integer `5`, expected struct OpenArgs"),
            ('"x"', 'invalid type: string "x", expected struct OpenArgs'),
            ('{"trackId":"t","source":%s}' % ok_source, "missing field `userId`"),
            ('{"userId":"u","source":%s}' % ok_source, "missing field `trackId`"),
            ('{"userId":"u","trackId":"t"}', "missing field `source`"),
            ('{"userId":5,"trackId":"t","source":%s}' % ok_source, "invalid type: integer `5`, expected a string"),
            ('{"userId":"u","trackId":"t","format":1.5,"source":%s}' % ok_source,
             "invalid type: floating point `1.5`, expected a string"),
            ('["u","t",null,%s]' % ok_source, "invalid length 4, expected struct OpenArgs with 5 elements"),
            ('["u","t",null,%s,null,1]' % ok_source, "invalid length 6, expected fewer elements in array"),
            # SourceArg
            ('{"userId":"u","trackId":"t","source":{"kind":"Local","file":"a"}}',
             "unknown variant `Local`, expected one of `local`, `remote`, `synced`"),
            ('{"userId":"u","trackId":"t","source":{"file":"a"}}', "missing field `kind`"),
            ('{"userId":"u","trackId":"t","source":{"kind":"local"}}', "missing field `file`"),
            ('{"userId":"u","trackId":"t","source":{"kind":"remote"}}', "missing field `url`"),
            ('{"userId":"u","trackId":"t","source":{"kind":"remote","url":5}}',
             "invalid type: integer `5`, expected a string"),
            ('{"userId":"u","trackId":"t","source":{"kind":"local","file":null}}',
             "invalid type: null, expected a string"),
            ('{"userId":"u","trackId":"t","source":{"kind":true}}',
             "invalid type: boolean `true`, expected variant identifier"),
            ('{"userId":"u","trackId":"t","source":"local"}',
             'invalid type: string "local", expected internally tagged enum SourceArg'),
            ('{"userId":"u","trackId":"t","source":7}', "invalid type: integer `7`, expected internally tagged enum SourceArg"),
            ('{"userId":"u","trackId":"t","source":[]}', "missing field `kind`"),
            ('{"userId":"u","trackId":"t","source":["local"]}',
             "invalid length 0, expected struct variant SourceArg::Local with 1 element"),
            ('{"userId":"u","trackId":"t","source":["remote"]}',
             "invalid length 0, expected struct variant SourceArg::Remote with 1 element"),
            ('{"userId":"u","trackId":"t","source":["remote","a","b"]}',
             "invalid length 2, expected 1 element in sequence"),
            ('{"userId":"u","trackId":"t","source":["synced","x"]}', "invalid length 1, expected 0 elements in sequence"),
            ('{"userId":"u","trackId":"t","source":["local",5]}', "invalid type: integer `5`, expected a string"),
            ('{"userId":"u","trackId":"t","source":["x"]}',
             "unknown variant `x`, expected one of `local`, `remote`, `synced`"),
            # A nested record's own reason comes through.
            ('{"userId":"u","trackId":"t","source":%s,"encryption":{"keyId":"k"}}' % ok_source,
             "missing field `fileId`"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                a = r.wait(r.send_raw_args("playback_open", '{"args": %s}' % args if args != '{}' else '{}'))
                self.assertEqual(a.get("err"), PREFIX + reason)

    def test_accepted_forms(self):
        """What decodes, shown by the check that comes after decoding."""
        r = self.runner()
        remote = '{"kind":"remote","url":"http://127.0.0.1:9/x"}'
        cases = [
            # A synced source ignores other keys; no folder sync runs here.
            ('{"userId":"%s","trackId":"%s","source":{"kind":"synced","url":"x","file":"y"}}' % (USER, TRACK), MOVED),
            ('{"userId":"%s","trackId":"%s","source":["synced"]}' % (USER, TRACK), MOVED),
            ('{"userId":"%s","trackId":"%s","source":["remote","http://x/"]}' % (USER, TRACK),
             "Plain remote tracks play directly."),
            # format and encryption: null and absent are the same.
            ('{"userId":"%s","trackId":"%s","format":null,"encryption":null,"source":%s}' % (USER, TRACK, remote),
             "Plain remote tracks play directly."),
            ('{"userId":"%s","trackId":"%s","source":%s,"extra":1}' % (USER, TRACK, remote),
             "Plain remote tracks play directly."),
            ('["%s","%s",null,%s,null]' % (USER, TRACK, remote), "Plain remote tracks play directly."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                a = r.wait(r.send_raw_args("playback_open", '{"args": %s}' % args))
                self.assertEqual(a.get("err"), message)


class ResolutionTest(PlaybackTest):
    def test_ids_are_checked_first(self):
        r = self.runner()
        for user, track in [("nope", TRACK), (USER, "nope"), ("", TRACK), (USER.upper() + "x", TRACK)]:
            with self.subTest(user=user, track=track):
                self.assertEqual(r.err("playback_open", self.open_args({"kind": "local", "file": ".bad"}, track, user=user)),
                                 "Invalid id")
        self.assertFalse(os.path.exists(os.path.join(r.app_data, "Offline")))

    def test_local_file_names(self):
        r = self.runner()
        refused = [".hidden", "..", ".", "a/b", "../x", "a\\b", "a b", "", "x" * 128, "caf\u00e9.mp3", "a:b", "a\0b",
                   "manifest.json", "a.0123456789ab.part", "manifest.json.0123456789ab.tmp"]
        for name in refused:
            with self.subTest(name=name):
                self.assertEqual(r.err("playback_open", self.open_args({"kind": "local", "file": name})),
                                 "Invalid file name")
        # The directory is made before the name is checked.
        self.assertTrue(os.path.isdir(os.path.join(r.app_data, "Offline", USER)))
        # Acceptable names reach the file system.
        for name in ["a" * 127, "A-z_0.9", "x.mp3"]:
            with self.subTest(name=name):
                self.assertEqual(r.err("playback_open", self.open_args({"kind": "local", "file": name})),
                                 "No such file or directory (os error 2)")

    def test_offline_directory_that_cannot_be_made(self):
        r = self.runner()
        os.makedirs(r.app_data, exist_ok=True)
        with open(os.path.join(r.app_data, "Offline"), "w") as f:
            f.write("a file where the directory should be")
        self.assertRegex(r.err("playback_open", self.open_args({"kind": "local", "file": "x.mp3"})),
                         r"\(os error \d+\)$")

    def test_plain_remote_is_refused_even_when_it_works(self):
        r = self.runner()
        srv = self.server()
        srv.serve(b"ID3 plain audio")
        self.assertEqual(r.err("playback_open", self.open_args({"kind": "remote", "url": srv.url("/a.mp3")})),
                         "Plain remote tracks play directly.")
        self.assertEqual(srv.requests, [])

    def test_synced_originals(self):
        music = os.path.join(self.tmp, "Music")
        os.makedirs(music)
        flac, bare = os.path.join(music, "Song.FLAC"), os.path.join(music, "noext")
        for p, n in [(flac, 3000), (bare, 100)]:
            with open(p, "wb") as f:
                f.write(tc.plaintext(n))
        r = self.runner()
        state_dir = os.path.join(r.app_data, "folder-sync")
        os.makedirs(state_dir)
        with open(os.path.join(state_dir, USER + ".json"), "w") as f:
            json.dump({"folders": [], "imported": {flac: 3000, bare: 100}, "skipped": {},
                       "tracks": {TRACK: flac, OTHER_USER: bare}}, f)
        synced = {"kind": "synced"}
        self.assertEqual(r.err("playback_open", self.open_args(synced)), MOVED)  # folder sync not running
        r.ok("folder_sync_start", {"userId": USER})

        # The content type comes from the file's extension, whatever the format says.
        url = self.open_url(r, synced, fmt="mp3")
        a = fetch(url, method="HEAD")
        self.assertEqual((a.status, a.header("Content-Type"), a.header("Content-Length")), (200, "audio/flac", "3000"))
        self.assertEqual(fetch(url, {"Range": "bytes=-10"}).body, tc.plaintext(3000)[-10:])
        url = self.open_url(r, synced, track=OTHER_USER, fmt="flac")
        self.assertEqual(fetch(url, method="HEAD").header("Content-Type"), "audio/mpeg")
        # With encryption every source is read as an encrypted track file.
        account_key, key_id, file_id = os.urandom(32), OTHER_USER, OTHER_USER
        tc.restore(r, USER, account_key, key_id)
        enc = {"keyId": key_id, "fileId": file_id,
               "wrappedFileKey": tc.wrap_file_key(account_key, os.urandom(32), TRACK, file_id, key_id)}
        self.assertEqual(r.err("playback_open", self.open_args(synced, encryption=enc)),
                         "This encrypted file is damaged or in an unknown format.")
        # The id texts are used as sent: another spelling of the same UUID is another track.
        self.assertEqual(r.err("playback_open", self.open_args(synced, track=TRACK.upper())), MOVED)
        # Swapped for a link between playback_open and the first request:
        # what was checked is what is read, never the link's target.
        secret = os.path.join(self.tmp, "secret")
        with open(secret, "wb") as f:
            f.write(b"s" * 3000)
        url = self.open_url(r, synced)
        os.rename(flac, flac + ".was")
        os.symlink(secret, flac)
        self.assertEqual(fetch(url).body, tc.plaintext(3000))
        self.assertEqual(r.err("playback_open", self.open_args(synced)), MOVED)
        os.remove(flac)
        os.rename(flac + ".was", flac)
        # A changed original is no longer found.
        with open(flac, "ab") as f:
            f.write(b"!")
        self.assertEqual(r.err("playback_open", self.open_args(synced)), MOVED)
        # Nor is anything while folder sync runs for another account.
        r.ok("folder_sync_start", {"userId": OTHER_USER})
        self.assertEqual(r.err("playback_open", self.open_args(synced, track=OTHER_USER)), MOVED)


class ContentTypeTest(PlaybackTest):
    def test_format_decides_for_offline_copies(self):
        r = self.runner()
        self.put_offline(r, "t.flac", b"x" * 10)
        cases = [("WAVE", "audio/wav"), ("wav", "audio/wav"), ("flac", "audio/flac"), ("M4A", "audio/mp4"),
                 ("alac", "audio/mp4"), ("aif", "audio/aiff"), ("aac", "audio/aac"), ("ogg", "audio/ogg"),
                 ("Mp3", "audio/mpeg"), (" flac", "audio/mpeg"), ("", "audio/mpeg"), (None, "audio/mpeg")]
        for fmt, want in cases:
            with self.subTest(format=fmt):
                url = self.open_url(r, {"kind": "local", "file": "t.flac"}, fmt=fmt)
                a = fetch(url)
                self.assertEqual((a.status, a.header("Content-Type"), a.body), (200, want, b"x" * 10))


class PlainTest(PlaybackTest):
    def test_offline_copy_and_an_empty_one(self):
        r = self.runner()
        data = tc.plaintext(100000)
        self.put_offline(r, "a.mp3", data)
        self.put_offline(r, "empty.mp3", b"")
        url = self.open_url(r, {"kind": "local", "file": "a.mp3"})
        a = fetch(url, {"Range": "bytes=99990-"})
        self.assertEqual((a.status, a.header("Content-Range"), a.body), (206, "bytes 99990-99999/100000", data[99990:]))
        self.assertEqual(fetch(url).body, data)
        url = self.open_url(r, {"kind": "local", "file": "empty.mp3"})
        a = fetch(url)
        self.assertEqual((a.status, a.header("Content-Length"), a.body), (200, "0", b""))
        a = fetch(url, {"Range": "bytes=0-0"})
        self.assertEqual((a.status, a.headers, a.body), (416, [("Content-Range", "bytes */0"), ("Content-Length", "0")], b""))


class EncryptedTest(PlaybackTest):
    def test_offline_and_remote_tracks(self):
        r = self.keyed_runner()
        t = self.track(tc.plaintext(300000))
        self.put_offline(r, "a.svxe", t.file)
        srv = self.server()
        srv.serve(t.file)
        for source in [{"kind": "local", "file": "a.svxe"},
                       {"kind": "remote", "url": srv.url("/tracks/a.svxe?token=signed")}]:
            with self.subTest(source=source["kind"]):
                enc = dict(t.encryption, chunkSize=65536, plaintextSize=300000)
                url = self.open_url(r, source, track=t.track, encryption=enc, fmt="flac")
                a = fetch(url)
                self.assertEqual((a.status, a.header("Content-Type"), a.header("Content-Length")),
                                 (200, "audio/flac", "300000"))
                self.assertEqual(a.body, t.plaintext)
                a = fetch(url, {"Range": "bytes=65000-70000"})
                self.assertEqual((a.status, a.header("Content-Range")), (206, "bytes 65000-70000/300000"))
                self.assertEqual(a.body, t.plaintext[65000:70001])

    def test_tokens_are_fresh_and_clear_forgets_them(self):
        r = self.keyed_runner()
        t = self.track(tc.plaintext(1000))
        self.put_offline(r, "a.svxe", t.file)
        source = {"kind": "local", "file": "a.svxe"}
        urls = [self.open_url(r, source, track=t.track, encryption=t.encryption) for _ in range(2)]
        self.assertNotEqual(urls[0], urls[1])
        self.assertEqual(URL_RE.match(urls[0]).group(1), URL_RE.match(urls[1]).group(1))  # one server
        for url in urls:
            self.assertEqual(fetch(url).body, t.plaintext)
        self.assertIsNone(r.ok("playback_clear", {}))
        for url in urls:
            self.assertEqual(fetch(url).status, 404)
        # New sessions work after a clear.
        self.assertEqual(fetch(self.open_url(r, source, track=t.track, encryption=t.encryption)).status, 200)

    def test_clear_while_a_request_streams(self):
        r = self.keyed_runner()
        t = self.track(tc.plaintext(4000000))
        srv = self.server()
        gate = threading.Event()

        # The header and the first batch (16 chunks, past the first read and
        # a piece) come at once; the next batch waits for the gate, so the
        # answer is half sent when the session is cleared.
        def handler(rec):
            start = int(rec.header("Range")[len("bytes="):].split("-")[0])
            if start > 48 and not gate.wait(60):
                return Reply(500)
            return ranged(t.file, rec)

        srv.handle(handler)
        url = self.open_url(r, {"kind": "remote", "url": srv.url("/t")}, track=t.track, encryption=t.encryption)
        before = len(srv.requests)
        result = {}

        def read():
            result["a"] = fetch(url)

        th = threading.Thread(target=read)
        th.start()
        srv.wait_requests(before + 2)  # the second batch is asked for: the body is streaming
        self.assertIsNone(r.ok("playback_clear", {}))
        self.assertEqual(fetch(url).status, 404)
        gate.set()
        th.join(120)
        self.assertEqual(result["a"].status, 200)
        self.assertEqual(result["a"].body, t.plaintext)

    def test_empty_track(self):
        r = self.keyed_runner()
        t = self.track(b"")
        self.put_offline(r, "e.svxe", t.file)
        url = self.open_url(r, {"kind": "local", "file": "e.svxe"}, track=t.track, encryption=t.encryption)
        a = fetch(url)
        self.assertEqual((a.status, a.header("Content-Length"), a.body), (200, "0", b""))
        a = fetch(url, {"Range": "bytes=0-"})
        self.assertEqual((a.status, a.header("Content-Range")), (416, "bytes */0"))

    def test_failures_answer_their_messages(self):
        r = self.keyed_runner()
        t = self.track(tc.plaintext(5000))
        self.put_offline(r, "a.svxe", t.file)
        self.put_offline(r, "junk.mp3", b"ID3" + bytes(100))
        os.symlink("a.svxe", os.path.join(self.offline_dir(r), "link.svxe"))
        srv = self.server()
        srv.answer(403, b"signature expired")
        local = {"kind": "local", "file": "a.svxe"}
        cases = [
            (local, dict(t.encryption, plaintextSize=5001), "This encrypted file doesn't match its track."),
            (local, dict(t.encryption, chunkSize=4096), "This encrypted file doesn't match its track."),
            (local, dict(t.encryption, fileId=TRACK), "Your encryption key isn't on this computer."),
            (local, dict(t.encryption, fileId="nope"), "Invalid id"),
            ({"kind": "local", "file": "junk.mp3"}, t.encryption,
             "This encrypted file is damaged or in an unknown format."),
            ({"kind": "local", "file": "gone.svxe"}, t.encryption, "No such file or directory (os error 2)"),
            ({"kind": "local", "file": "link.svxe"}, t.encryption, "Too many levels of symbolic links (os error 40)"),
            ({"kind": "remote", "url": srv.url("/a.svxe?token=secret")}, t.encryption,
             "Couldn't download the track: status code 403"),
        ]
        for source, enc, message in cases:
            with self.subTest(message=message, source=source):
                self.assertEqual(r.err("playback_open", self.open_args(source, track=t.track, encryption=enc)), message)
        # Bytes after the last chunk: not a track file, local or remote.
        self.put_offline(r, "long.svxe", t.file + b"\0")
        longer = self.server()
        longer.serve(t.file + b"\0")
        for source in ({"kind": "local", "file": "long.svxe"}, {"kind": "remote", "url": longer.url("/a.svxe")}):
            with self.subTest(source=source):
                self.assertEqual(r.err("playback_open", self.open_args(source, track=t.track, encryption=t.encryption)),
                                 "This encrypted file is damaged or in an unknown format.")
        # A remote header cut short in its body.
        cut = self.server()
        cut.serve(t.file, drop_after=20)
        self.assertEqual(r.err("playback_open", self.open_args({"kind": "remote", "url": cut.url("/a.svxe")},
                                                               track=t.track, encryption=t.encryption)),
                         "Couldn't download the track: transfer closed with 28 bytes remaining to read")
        # Without the account key.
        r2 = self.runner()
        self.put_offline(r2, "a.svxe", t.file)
        self.assertEqual(r2.err("playback_open", self.open_args(local, track=t.track, encryption=t.encryption)),
                         "Your encryption key isn't on this computer.")

    def test_a_remote_header_comes_only_from_the_file(self):
        # The first answer of a remote track is the file or its first bytes;
        # any other is a download failure, not a damaged file.
        r = self.keyed_runner()
        t = self.track(tc.plaintext(5000))
        srv = self.server()
        loop = srv.url("/a.svxe?token=secret")
        cases = [
            (Reply(204), 204),
            (Reply(304, headers=[("ETag", '"x"')]), 304),
            (Reply(203, t.file), 203),
            (Reply(302, t.file, [("Location", loop)]), 302),
        ]
        for reply, status in cases:
            with self.subTest(status):
                srv.handle(lambda rec, reply=reply: reply)
                self.assertEqual(r.err("playback_open", self.open_args({"kind": "remote", "url": loop}, track=t.track,
                                                                       encryption=t.encryption)),
                                 "Couldn't download the track: the server sent something other than the track "
                                 "(HTTP status %d)" % status)
        srv.handle(lambda rec: Reply(200, t.file))
        url = self.open_url(r, {"kind": "remote", "url": loop}, track=t.track, encryption=t.encryption)
        self.assertRegex(url, URL_RE)

    def test_a_failed_first_read_is_logged_and_answered_502(self):
        log_path = os.path.join(self.tmp, "stderr.txt")
        log = open(log_path, "w")
        self.addCleanup(log.close)
        r = self.keyed_runner(stderr=log)
        t = self.track(tc.plaintext(200000))
        self.put_offline(r, "a.svxe", t.file)
        url = self.open_url(r, {"kind": "local", "file": "a.svxe"}, track=t.track, encryption=t.encryption)
        damaged = bytearray(t.file)
        damaged[48 + 5] ^= 1
        self.put_offline(r, "a.svxe", bytes(damaged))
        a = fetch(url, {"Range": "bytes=0-99"})
        self.assertEqual((a.status, a.headers, a.body), (502, [("Content-Length", "0")], b""))
        r.close()
        with open(log_path) as f:
            self.assertEqual(f.read(), "[playback] This encrypted file failed its integrity check.\n")


if __name__ == "__main__":
    unittest.main()
