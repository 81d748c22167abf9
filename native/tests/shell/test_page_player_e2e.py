"""End-to-end: the player in the real window against the local backend. A
user plays a queue that mixes an encrypted track uploaded through the
program's own upload commands (played from storage through playback_open),
a plain track (played from its signed storage URL) and an offline copy of
an encrypted track (downloaded through download_track, played from the
offline directory); seeks in each, sees the waveform, hears a crossfade
from one to the next, moves between routes while it plays, and signs out,
which leaves nothing of that listening behind: no queue, and no loopback
URL of the playback server that can still be read.

Tones are made by sox. The page's player and playback sources are reached
through the test hooks of the export built against the local backend."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from page_window import http, tone  # noqa: E402
from local_backend import SESSION_KEY  # noqa: E402
from webdriver import await_condition  # noqa: E402

BACKEND = None
DESKTOP = None


def setUpModule():
    global BACKEND, DESKTOP
    BACKEND, DESKTOP = page_window.start("local-backend-player.log")


def tearDownModule():
    page_window.stop(BACKEND, DESKTOP)



class PlayerTest(page_window.WindowTest):
    SCREENSHOT = "page-player.png"

    def state(self):
        return self.s.execute(page_window.PLAYER_STATE)

    def until(self, check, what, timeout=120):
        """The player's state once `check` holds for it."""
        def ready():
            v = self.state()
            return v if check(v) else None
        return await_condition(ready, what, timeout=timeout)

    def player(self, op, *args):
        self.s.execute("window.__sonvexPlayer[arguments[0]](...arguments[1])", op, list(args))

    def encrypted_track(self, user_id, token, title, audio):
        """Uploads `audio` encrypted through the program's upload commands to
        the local storage, and inserts its row as the upload page does."""
        track_id, result = page_window.encrypted_track(BACKEND, self.page, user_id, token, title, audio, 6)
        self.assertEqual(result["storage_path"], "%s/%s.svxe" % (user_id, track_id))
        return page_window.queue_track(track_id, title, result["storage_path"], "WAV", 6)

    def plain_track(self, user_id, token, title, audio):
        track_id = self.s.execute("return crypto.randomUUID()")
        path = "%s/%s.wav" % (user_id, track_id)
        status, answer = page_window.post_track_object(BACKEND, token, path, audio, "audio/wav")
        self.assertEqual(status, 200, answer)
        BACKEND.sql("insert into public.tracks (id, user_id, title, format, duration, file_size, storage_path)"
                    " values ($1, $2, $3, 'WAV', 6, $4, $5)", [track_id, user_id, title, len(audio), path])
        return page_window.queue_track(track_id, title, path, "WAV", 6, encryption_version=None)

    def seek_and_hear(self, at):
        """Seeks the current track to `at` s and waits until it plays past it."""
        self.player("seek", at)
        self.until(lambda v: not v["paused"] and v["time"] >= at + 0.3, "playback past %s s after the seek" % at)

    def test_a_mixed_queue_plays_seeks_fades_and_leaves_nothing_after_sign_out(self):
        BACKEND.reset()
        user = BACKEND.create_user("alice@example.com", username="alice")
        uid = user["id"]
        session = BACKEND.session(uid)
        s = self.s
        s.navigate(shell.APP_ORIGIN + "/sign-in/")
        s.execute("localStorage.clear()")
        # The program holds the account key; the account's key row names it.
        page_window.key_with_placeholder_row(BACKEND, self.page, uid)
        token = session["access_token"]
        remote = self.encrypted_track(uid, token, "Encrypted remote", tone(6, 440))
        plain = self.plain_track(uid, token, "Plain remote", tone(6, 550))
        offline = self.encrypted_track(uid, token, "Offline copy", tone(6, 660))

        page_window.open_signed_in(s, session, "/home/")
        await_condition(lambda: s.execute("return !!window.__sonvexPlayer && !!window.__sonvexPlayback"), "the player")

        # The offline copy: downloaded through download_track, then its
        # object is removed from storage, so only the copy can play it.
        failure = s.execute_async("const [id, done] = arguments; window.__sonvexPlayback.download(id).then(done);",
                                  offline["id"])
        self.assertIsNone(failure)
        status, _ = http("DELETE", "%s/storage/v1/object/tracks/%s" % (BACKEND.info["url"], offline["storage_path"]),
                         None, {"Authorization": "Bearer " + token, "apikey": BACKEND.info["anonKey"]})
        self.assertEqual(status, 200)
        self.assertTrue(s.execute("return window.__sonvexPlayback.hasDownload(arguments[0])", offline["id"]))

        self.player("setCrossfade", 2)
        self.player("playTracks", [remote, plain, offline], 0, "test")

        # 1. The encrypted remote track, through the playback server.
        v = self.until(lambda v: v["index"] == 0 and not v["paused"] and v["time"] > 0.3, "the encrypted track to play")
        self.assertRegex(v["url"], r"^http://127\.0\.0\.1:\d+/s/[A-Za-z0-9_-]{32}$")
        remote_url = v["url"]
        status, body = http("GET", remote_url, headers={"Range": "bytes=0-3"})
        self.assertEqual((status, body), (206, b"RIFF"))
        self.seek_and_hear(2)
        await_condition(lambda: s.execute("return !!document.querySelector('[data-waveform=\"points\"]')"),
                        "the waveform of the encrypted track")
        stored = await_condition(lambda: BACKEND.sql("select points from public.track_waveforms where track_id = $1",
                                                     [remote["id"]]), "its points stored at the site")
        self.assertEqual(len(stored[0]["points"]), 300)

        # 2. The crossfade into the plain track, played from storage.
        v = self.until(lambda v: v["index"] == 1 and v["fading"] and not v["standbyPaused"], "the crossfade")
        self.assertIn("/storage/v1/object/sign/tracks/%s" % plain["storage_path"], v["url"])
        self.until(lambda v: not v["fading"] and v["standbySrc"] is None and v["standbyPaused"], "the fade's end")
        self.assertEqual(BACKEND.sql("select count(*)::int as n from public.user_play_events where track_id = $1",
                                     [plain["id"]]), [{"n": 1}])
        self.seek_and_hear(1)

        # It plays on while the user moves between pages.
        before = self.state()
        for route in ("/tracks/", "/playlists/", "/home/"):
            s.execute("window.next.router.push(arguments[0])", route)
            await_condition(lambda: s.execute("return location.pathname") == route, "the route " + route)
        v = self.until(lambda v: v["time"] > before["time"] + 0.5, "playback going on across the routes")
        self.assertEqual((v["index"], v["src"], v["paused"]), (1, before["src"], False))

        # 3. The offline copy, through the playback server.
        self.player("setCrossfade", 0)
        self.player("next")
        v = self.until(lambda v: v["index"] == 2 and not v["paused"] and v["time"] > 0.3, "the offline copy to play")
        self.assertRegex(v["url"], r"^http://127\.0\.0\.1:\d+/s/[A-Za-z0-9_-]{32}$")
        offline_url = v["url"]
        self.seek_and_hear(3)
        self.assertIsNone(v["notice"])

        # Signing out: nothing plays, the queue is gone, no loopback URL
        # of this user can be read any more.
        s.execute("localStorage.removeItem(arguments[0]);"
                  "new BroadcastChannel(arguments[0]).postMessage({ event: 'SIGNED_OUT', session: null });", SESSION_KEY)
        await_condition(lambda: s.execute("return location.pathname") == "/sign-in/", "the sign-in page")
        v = self.until(lambda v: v["queue"] == [], "the queue to empty")
        self.assertEqual((v["index"], v["playing"], v["paused"], v["src"], v["standbySrc"], v["url"]),
                         (None, False, True, None, None, None))
        for url in (remote_url, offline_url):
            status = await_condition(lambda: http("GET", url)[0] == 404 and 404, "the loopback session to go")
            self.assertEqual(status, 404)


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
