"""End-to-end: sharing an encrypted track, in the real window against the
local backend. Alice's computer holds her account key; a tone uploaded
encrypted through the program's upload commands stands in her playlist.
From the playlist page's track menu she opens "Share encrypted", invites
Bob by username, and, once Bob has accepted, her app's grant cycle seals
the track's file key for Bob (opened here with Bob's secret, independently
of the program). She switches web playback on (the stored copy is the
audio) and off again. Then Bob's page plays the track through the
program's playback server with his grant.

Then a visitor of Alice's public playlist link saves the playlist: Alice's
encrypted track goes into his copy only as his own encrypted copy, which
his page makes once Alice's app has unlocked the track for him (until then
the page says so and makes nothing); his copy is the audio, sealed with his
own key (opened here with his key, independently of the program)."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "commands"))

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from page_window import CLICK_BUTTON, PRESS_MENU_ENTRY, tone  # noqa: E402
from webdriver import await_condition  # noqa: E402
import keys_crypto as kc  # noqa: E402
import tracks_crypto as tc  # noqa: E402

BACKEND = None
DESKTOP = None


def setUpModule():
    global BACKEND, DESKTOP
    BACKEND, DESKTOP = page_window.start("local-backend-playlists.log")


def tearDownModule():
    page_window.stop(BACKEND, DESKTOP)


# Right-clicks the track row holding `title` (the page's own menu opens).
OPEN_TRACK_MENU = """
const row = [...document.querySelectorAll("li[data-item]")].find((li) => li.innerText.includes(arguments[0]));
if (!row) return false;
const r = row.getBoundingClientRect();
row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));
return true;
"""


# Types into the field with the placeholder, as React sees typing.
TYPE_INTO = """
const input = document.querySelector(`[placeholder="${arguments[0]}"]`);
const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
set.call(input, arguments[1]);
input.dispatchEvent(new Event("input", { bubbles: true }));
"""

DIALOG_TEXT = """
const d = document.querySelector('[role=dialog][aria-label="Share encrypted"]');
return d ? d.innerText : null;
"""


# The player's test hook, which a signed-in page has.
HOOKS = ("__sonvexPlayer",)


class EncryptedShareTest(page_window.WindowTest):
    SCREENSHOT = "page-playlists.png"

    def encrypted_track(self, user_id, token, title, audio):
        """Uploads `audio` encrypted through the program's upload commands,
        inserts its row as the upload page does and returns the row."""
        track_id, _ = page_window.encrypted_track(BACKEND, self.page, user_id, token, title, audio, 4,
                                                  original_filename=title + ".wav")
        return BACKEND.sql("select * from public.tracks where id = $1", [track_id])[0]

    def open_share(self, title):
        s = self.s
        await_condition(lambda: s.execute(OPEN_TRACK_MENU, title), "the track's row")
        await_condition(lambda: s.execute(PRESS_MENU_ENTRY, "Share"), "the menu's Share entry")
        return await_condition(lambda: s.execute(DIALOG_TEXT), "the Share encrypted dialog")

    def dialog_shows(self, text, what, timeout=120):
        return await_condition(lambda: text in (self.s.execute(DIALOG_TEXT) or ""), what, timeout=timeout)

    def test_an_invited_user_gets_the_key_from_the_owners_app_and_plays_the_track(self):
        BACKEND.reset()
        s = self.s
        alice, bob, alice_session, bob_session = page_window.two_accounts(BACKEND)
        s.navigate(shell.APP_ORIGIN + "/sign-in/")
        alice_key, alice_key_id = page_window.key_for(BACKEND, self.page, alice)
        bob_key, bob_key_id = page_window.key_for(BACKEND, self.page, bob)
        audio = tone(4, 523)
        row = self.encrypted_track(alice, alice_session["access_token"], "Secret tone", audio)
        track_id = row["id"]
        playlist = BACKEND.sql("insert into public.playlists (user_id, name) values ($1, 'Shared things') returning id",
                               [alice])[0]["id"]
        BACKEND.sql("insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)",
                    [playlist, track_id])

        # 1. Alice invites Bob from the share dialog of her playlist's track.
        page_window.sign_in(s, alice_session, "/playlist/?id=" + playlist, HOOKS, "the player's hook")
        text = self.open_share("Secret tone")
        self.assertIn("Stays end-to-end encrypted", text)
        self.dialog_shows("Nobody yet.", "the empty people list")
        s.execute(TYPE_INTO, "Username", "@bob")
        self.assertTrue(s.execute(CLICK_BUTTON, "Share"))
        self.dialog_shows("Invite sent to @bob. It's added once they accept.", "the invite sent")
        self.dialog_shows("Invited, hasn't accepted yet", "Bob listed as invited")
        shares = BACKEND.sql("select id, status from public.track_user_shares where recipient_user_id = $1", [bob])
        self.assertEqual([x["status"] for x in shares], ["pending"])
        # Nothing is wrapped for an invitation not yet accepted.
        self.assertEqual(BACKEND.sql("select 1 from public.track_key_grants"), [])

        # 2. Bob accepts; Alice opens the dialog again, and her app's grant
        # cycle seals the file key for Bob's published key.
        BACKEND.sql("update public.track_user_shares set status = 'accepted' where id = $1", [shares[0]["id"]])
        self.assertTrue(s.execute(CLICK_BUTTON, "✕"))
        self.open_share("Secret tone")
        grants = await_condition(lambda: BACKEND.sql("select * from public.track_key_grants where track_id = $1",
                                                     [track_id]) or None, "the key grant for Bob")
        g = grants[0]
        self.assertEqual((g["recipient_user_id"], g["recipient_key_id"], g["granter_user_id"], g["file_id"]),
                         (bob, bob_key_id, alice, row["file_id"]))
        bob_secret = kc.hkdf(bob_key, None, ("sonvex/x25519/v1|%s|%s" % (bob, bob_key_id)).encode())
        file_key = tc.open_grant(g["wrapped_key"], bob_secret, track_id, row["file_id"], bob, bob_key_id)
        self.assertEqual(file_key, tc.unwrap_file_key(alice_key, row["wrapped_file_key"], track_id, row["file_id"],
                                                      alice_key_id))
        self.assertTrue(s.execute(CLICK_BUTTON, "✕"))
        self.open_share("Secret tone")
        self.dialog_shows("Can listen", "Bob listed as able to listen")

        # 3. Web playback on and off from the dialog's switch.
        s.execute("window.confirm = () => true")
        self.assertTrue(s.execute("const b = document.querySelector('[role=switch][aria-label=\"Web playback\"]');"
                                  " b.click(); return true"))
        self.dialog_shows("Web playback is on. Use Web link for a link that plays anywhere.", "web playback on",
                          timeout=180)
        web = BACKEND.sql("select web_storage_path from public.tracks where id = $1", [track_id])[0]["web_storage_path"]
        self.assertEqual(web, "%s/web/%s.wav" % (alice, track_id))
        status, body = page_window.get_track_object(BACKEND, alice_session["access_token"], web)
        self.assertEqual((status, body == audio), (200, True))
        self.assertTrue(s.execute("document.querySelector('[role=switch][aria-label=\"Web playback\"]').click(); return true"))
        self.dialog_shows("Web playback is off. The unencrypted copy was deleted.", "web playback off")
        self.assertEqual(BACKEND.sql("select web_storage_path from public.tracks where id = $1", [track_id]),
                         [{"web_storage_path": None}])
        self.assertEqual(BACKEND.sql("select name from storage.objects where bucket_id = 'tracks' and name = $1", [web]), [])

        # 4. Bob plays it through the playback server with his grant.
        page_window.sign_in(s, bob_session, "/home/", HOOKS, "the player's hook")
        track = page_window.queue_track(track_id, "Secret tone", row["storage_path"], "WAV", 4)
        s.execute("window.__sonvexPlayer.playTracks(arguments[0], 0, 'test')", [track])

        def playing():
            v = s.execute(page_window.PLAYER_STATE)
            return v if not v["paused"] and v["time"] > 0.3 else None
        v = await_condition(playing, "the shared track to play for Bob")
        self.assertRegex(v["url"], r"^http://127\.0\.0\.1:\d+/s/[A-Za-z0-9_-]{32}$")
        self.assertIsNone(v["notice"])

    def test_a_playlist_link_is_saved_with_the_visitors_own_encrypted_copy(self):
        BACKEND.reset()
        s = self.s
        alice, bob, alice_session, bob_session = page_window.two_accounts(BACKEND)
        s.navigate(shell.APP_ORIGIN + "/sign-in/")
        page_window.key_for(BACKEND, self.page, alice)
        bob_key, bob_key_id = page_window.key_for(BACKEND, self.page, bob)
        audio = tone(4, 659)
        row = self.encrypted_track(alice, alice_session["access_token"], "Night tone", audio)
        playlist = BACKEND.sql("insert into public.playlists (user_id, name) values ($1, 'Night set') returning id",
                               [alice])[0]["id"]
        BACKEND.sql("insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)",
                    [playlist, row["id"]])
        token = "n" * 32
        BACKEND.sql("insert into public.playlist_share_links (playlist_id, token, allow_download, is_public)"
                    " values ($1, $2, true, true)", [playlist, token])
        link_page = "/open/?playlist-share=" + token
        not_unlocked = "This track isn't unlocked for you yet. Try again in a moment."

        def bobs_playlists():
            return BACKEND.sql("select id from public.playlists where user_id = $1", [bob])

        # 1. Bob saves before Alice's app has unlocked the track for him.
        page_window.sign_in(s, bob_session, link_page)
        await_condition(lambda: s.execute(CLICK_BUTTON, "Save to library"), "the Save to library button")
        await_condition(lambda: not_unlocked in s.execute(page_window.TEXT), "the page to say why it cannot save yet")
        self.assertEqual(bobs_playlists(), [])

        # 2. Alice's app, signed in, wraps the key for the link's visitor.
        page_window.sign_in(s, alice_session, "/home/")
        grant = await_condition(lambda: BACKEND.sql("select recipient_key_id from public.track_key_grants"
                                                    " where track_id = $1 and recipient_user_id = $2",
                                                    [row["id"], bob]) or None, "Alice's grant for Bob", timeout=120)
        self.assertEqual(grant, [{"recipient_key_id": bob_key_id}])

        # 3. Bob saves again: his own encrypted copy goes into his playlist.
        page_window.sign_in(s, bob_session, link_page)
        await_condition(lambda: s.execute(CLICK_BUTTON, "Save to library"), "the Save to library button")
        await_condition(lambda: "Added to your library" in s.execute(page_window.TEXT), "the saved copy", timeout=180)
        [copy_list] = bobs_playlists()
        items = BACKEND.sql("select t.* from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id"
                            " where pt.playlist_id = $1", [copy_list["id"]])
        self.assertEqual([(t["user_id"], t["source_track_id"], t["key_id"]) for t in items], [(bob, row["id"], bob_key_id)])
        copy = items[0]
        status, body = page_window.get_track_object(BACKEND, bob_session["access_token"], copy["storage_path"])
        self.assertEqual(status, 200)
        file_key = tc.unwrap_file_key(bob_key, copy["wrapped_file_key"], copy["id"], copy["file_id"], copy["key_id"])
        self.assertEqual(tc.decrypt_track(body, file_key, copy["id"]), audio)


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
