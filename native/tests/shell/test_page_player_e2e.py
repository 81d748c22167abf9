"""End-to-end: the player in the real window against the local backend. A
user plays a queue that mixes an encrypted track uploaded through the
program's own upload commands (played from storage through playback_open),
a plain track (played from its signed storage URL) and an offline copy of
an encrypted track (downloaded through download_track, played from the
offline directory); seeks in each, sees the waveform, hears a crossfade
from one to the next, moves between routes while it plays, and signs out,
which leaves nothing of that listening behind: no queue, and no loopback
URL of the playback server that can still be read. Audio that WebKitGTK
cannot load is told and skipped, and a removed offline copy is not played
again from the loopback URL it had. Tracks played online and then made
available offline play from their copies at the first click once the
backend is gone.

Tones are made by sox. The page's player and playback sources are reached
through the test hooks of the export built against the local backend."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from page_window import PRESS_MENU_ENTRY, http, tone  # noqa: E402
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

    def account_with_key(self, email, username):
        """A fresh database with one account whose key the program holds (the
        account's key row names it), signed out on the sign-in page; its id
        and session."""
        BACKEND.reset()
        uid = BACKEND.create_user(email, username=username)["id"]
        session = BACKEND.session(uid)
        self.s.navigate(shell.APP_ORIGIN + "/sign-in/")
        self.s.execute("localStorage.clear()")
        page_window.key_with_placeholder_row(BACKEND, self.page, uid)
        return uid, session

    def test_a_mixed_queue_plays_seeks_fades_and_leaves_nothing_after_sign_out(self):
        uid, session = self.account_with_key("alice@example.com", "alice")
        token = session["access_token"]
        s = self.s
        remote = self.encrypted_track(uid, token, "Encrypted remote", tone(6, 440))
        # Long enough to play on through the route changes on a loaded
        # machine (at its end the queue would move on to the offline copy).
        plain = self.plain_track(uid, token, "Plain remote", tone(30, 550))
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

    def test_failing_audio_is_told_and_a_removed_offline_copy_is_not_replayed(self):
        uid, session = self.account_with_key("bea@example.com", "bea")
        token = session["access_token"]
        s = self.s
        copy = self.encrypted_track(uid, token, "Offline only", tone(6, 660))
        # Bytes that are no audio, stored as a WAV: the element cannot decode them.
        broken = self.plain_track(uid, token, "Not audio", os.urandom(64 * 1024))
        plain = self.plain_track(uid, token, "Plain", tone(6, 550))

        page_window.open_signed_in(s, session, "/home/")
        await_condition(lambda: s.execute("return !!window.__sonvexPlayer && !!window.__sonvexPlayback"), "the player")
        failure = s.execute_async("const [id, done] = arguments; window.__sonvexPlayback.download(id).then(done);", copy["id"])
        self.assertIsNone(failure)
        status, _ = http("DELETE", "%s/storage/v1/object/tracks/%s" % (BACKEND.info["url"], copy["storage_path"]),
                         None, {"Authorization": "Bearer " + token, "apikey": BACKEND.info["anonKey"]})
        self.assertEqual(status, 200)

        # Every notice the player shows, kept: one lasts 5 s, which a loaded
        # machine may spend between two looks.
        s.execute("const e = window.__sonvexPlayer; window.__notices = [];"
                  "e.subscribe(() => { const n = e.getState().notice;"
                  " if (n && window.__notices[window.__notices.length - 1] !== n) window.__notices.push(n); });")
        notices = lambda: s.execute("return window.__notices")  # noqa: E731

        self.player("playTracks", [copy, broken, plain], 0, "test")
        v = self.until(lambda v: v["index"] == 0 and not v["paused"] and v["time"] > 0.3, "the offline copy to play")
        copy_url = v["url"]

        # Next reaches the undecodable file: WebKitGTK's failure is told, and
        # the queue goes on to the plain track.
        self.player("next")
        v = self.until(lambda v: v["index"] == 2 and not v["paused"] and v["time"] > 0.3, "the track after the broken one")
        self.assertEqual(notices(), ["Couldn't play this track."])
        self.assertIn("/storage/v1/object/sign/tracks/%s" % plain["storage_path"], v["url"])

        # The offline copy is removed, and its track has no file in storage
        # any more: starting it again tells so, and the plain track plays on.
        s.execute_async("const [id, done] = arguments; window.__sonvexPlayback.removeDownload(id).then(done);", copy["id"])
        self.player("playAt", 0)
        await_condition(lambda: len(notices()) == 2, "the second notice")
        self.assertEqual(notices()[1], "Couldn't reach Sonvex. Check your connection.")
        v = self.state()
        self.assertEqual((v["index"], v["paused"]), (2, False))
        self.assertNotEqual(v["url"], copy_url)
        self.assertNotEqual(v["src"], copy_url)

    # Opens the library's menu on the row titled arguments[0].
    ROW_MENU = """
const row = document.querySelector(`[role=listitem][aria-label="${arguments[0]}"]`);
if (!row) return false;
const r = row.getBoundingClientRect();
row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));
return true;
"""

    def test_offline_copies_made_after_playing_online_play_at_once_with_the_backend_gone(self):
        uid, session = self.account_with_key("cleo@example.com", "cleo")
        token = session["access_token"]
        s = self.s
        # Longer than the playback server keeps of a track it reads from
        # storage (96 chunks of 64 KiB): playing the start again needs
        # storage.
        tracks = []
        for title, freq in (("First away", 440), ("Second away", 660)):
            track_id, result = page_window.encrypted_track(BACKEND, self.page, uid, token, title, tone(60, freq), 60)
            tracks.append(page_window.queue_track(track_id, title, result["storage_path"], "WAV", 60))
        first, second = tracks
        page_window.open_signed_in(s, session, "/tracks/")
        await_condition(lambda: s.execute("return !!window.__sonvexPlayer && !!window.__sonvexPlayback"), "the player")
        await_condition(lambda: s.execute("return document.querySelectorAll('[role=listitem]').length") == 2, "the rows")
        s.execute("const e = window.__sonvexPlayer; window.__notices = [];"
                  "e.subscribe(() => { const n = e.getState().notice;"
                  " if (n && window.__notices[window.__notices.length - 1] !== n) window.__notices.push(n); });")
        notices = lambda: s.execute("return window.__notices")  # noqa: E731

        # Both played online: the player keeps their remote addresses.
        self.player("playTracks", [first, second], 0, "test")
        online = self.until(lambda v: v["index"] == 0 and not v["paused"] and v["time"] > 0.3, "the first track online")["url"]
        await_condition(lambda: s.execute("const b = window.__sonvexPlayer.current.buffered;"
                                          " return b.length > 0 && b.end(b.length - 1) >= 59"), "the whole first track read")
        self.player("next")
        self.until(lambda v: v["index"] == 1 and not v["paused"] and v["time"] > 0.3, "the second track online")
        self.assertEqual(s.execute("return window.__sonvexPlayer.cachedUrl(arguments[0])", first["id"]), online)

        for t in (first, second):
            self.assertTrue(s.execute(self.ROW_MENU, t["title"]))
            await_condition(lambda: s.execute(PRESS_MENU_ENTRY, "Make available offline"), "the row's menu")
        await_condition(lambda: all(s.execute("return window.__sonvexPlayback.hasDownload(arguments[0])", t["id"])
                                    for t in (first, second)), "both copies", timeout=120)
        await_condition(lambda: "Available offline." in notices(), "the copies told")
        self.player("togglePlay")
        self.until(lambda v: v["paused"], "the player to pause")

        BACKEND.stop()
        try:
            row = s.find_css('[role=listitem][aria-label="First away"] p span')
            s.click(row)
            v = self.until(lambda v: v["index"] is not None and v["queue"][v["index"]] == first["id"]
                           and not v["paused"] and v["time"] > 0.3, "the first track from its copy", timeout=90)
            self.assertNotEqual(v["url"], online)
            self.assertNotIn("Couldn't play this track.", notices())
        finally:
            BACKEND.start()


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
