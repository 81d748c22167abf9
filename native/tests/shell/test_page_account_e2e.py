"""End-to-end: the account settings in the real window against the local
backend. A photo chosen on the settings page is cropped and goes to the web
site through the shell's HTTP plugin as a multipart form (the site stores a
500 by 500 JPEG); deleting the account, answered at the window's own
confirm and prompt dialogs, ends signed out with nothing of that listening
left: no queue and no loopback URL of the playback server that can still be
read.

The photo is handed to the page's file field as a File made in the page (a
file chooser of the desktop is not part of this test)."""

import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from page_window import http, tone  # noqa: E402
from local_backend import SESSION_KEY  # noqa: E402
from webdriver import await_condition, WebDriverError  # noqa: E402

BACKEND = None
DESKTOP = None

CLICK_LATER = """
const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0] && !e.disabled);
if (!b) return false;
setTimeout(() => b.click(), 0);
return true;
"""

# A 800 by 400 picture drawn in the page, handed to the photo field.
CHOOSE_PHOTO = """
const done = arguments[0];
const c = document.createElement('canvas');
c.width = 800; c.height = 400;
const g = c.getContext('2d');
g.fillStyle = '#c00'; g.fillRect(0, 0, 400, 400);
g.fillStyle = '#00c'; g.fillRect(400, 0, 400, 400);
c.toBlob((blob) => {
  const input = document.querySelector('[data-testid=avatar-file]');
  const dt = new DataTransfer();
  dt.items.add(new File([blob], 'wide.png', { type: 'image/png' }));
  input.files = dt.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  done(true);
}, 'image/png');
"""


def setUpModule():
    global BACKEND, DESKTOP
    BACKEND, DESKTOP = page_window.start("local-backend-account.log")


def tearDownModule():
    page_window.stop(BACKEND, DESKTOP)


def jpeg_size(data):
    """(width, height) from a JPEG's start-of-frame segment."""
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xC3:
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise AssertionError("no frame header")


class AccountTest(page_window.WindowTest):
    SCREENSHOT = "page-account.png"

    def text(self):
        return self.s.execute(page_window.TEXT)

    def alert_text(self):
        try:
            return self.s.alert_text()
        except WebDriverError:
            return None

    def signed_in_at(self, path):
        BACKEND.reset()
        user = BACKEND.create_user("alice@example.com", username="alice")
        session = BACKEND.session(user["id"])
        s = self.s
        s.navigate(shell.APP_ORIGIN + "/sign-in/")
        s.execute("localStorage.clear()")
        return user, session

    def test_a_cropped_photo_reaches_the_site_as_a_form(self):
        user, session = self.signed_in_at("/settings/")
        page_window.open_signed_in(self.s, session, "/settings/")
        await_condition(lambda: "Profile photo" in self.text(), "the account card")
        self.assertTrue(self.s.execute_async(CHOOSE_PHOTO))
        await_condition(lambda: "Drag to reposition" in self.text(), "the crop dialog")
        await_condition(lambda: self.s.execute(CLICK_LATER, "Use photo"), "the crop's confirm button")
        try:
            rows = await_condition(lambda: BACKEND.sql("select avatar_path from public.profiles where id = $1 and avatar_path is not null",
                                                       [user["id"]]), "the stored photo", timeout=60)
        except AssertionError:
            self.fail("no photo stored; the page shows: " + self.text()[:300])
        path = rows[0]["avatar_path"]
        self.assertTrue(path.startswith(user["id"] + "/"))
        status, body = http("GET", "%s/storage/v1/object/public/avatars/%s" % (BACKEND.info["url"], path))
        self.assertEqual(status, 200)
        self.assertEqual(jpeg_size(body), (500, 500))
        await_condition(lambda: "Drag to reposition" not in self.text(), "the dialog to close")
        await_condition(lambda: self.s.execute(
            "return [...document.querySelectorAll('button[aria-label=\"Upload avatar\"] img')].some((i) => i.src.includes(arguments[0]))",
            path), "the new photo shown")

    def test_deleting_the_account_ends_the_session_and_the_playback_servers_sessions(self):
        user, session = self.signed_in_at("/settings/")
        uid, token, p = user["id"], session["access_token"], self.page
        page_window.key_with_placeholder_row(BACKEND, p, uid)
        track_id, result = page_window.encrypted_track(BACKEND, p, uid, token, "Song", tone(20, 440), 20)
        track = page_window.queue_track(track_id, "Song", result["storage_path"], "WAV", 20)

        page_window.open_signed_in(self.s, session, "/settings/")
        s = self.s
        await_condition(lambda: s.execute("return !!window.__sonvexPlayer"), "the player")
        s.execute("window.__sonvexPlayer.playTracks(arguments[0], 0, 'test')", [track])
        v = await_condition(lambda: (lambda v: v if not v["paused"] and v["time"] > 0.3 else None)(s.execute(page_window.PLAYER_STATE)),
                            "the track to play")
        loopback = v["url"]
        self.assertRegex(loopback, r"^http://127\.0\.0\.1:\d+/s/[A-Za-z0-9_-]{32}$")

        await_condition(lambda: "Delete account" in self.text(), "the deletion card")
        # The confirm may open before the script's answer comes back.
        try:
            s.execute(CLICK_LATER, "Delete account")
        except WebDriverError:
            pass
        self.assertEqual(await_condition(self.alert_text, "the first confirm"),
                         "Delete your account? This permanently removes all your tracks, playlists, and share links. This cannot be undone.")
        DESKTOP.answer_script_dialog()
        self.assertEqual(await_condition(self.alert_text, "the second confirm"),
                         'Are you absolutely sure? Type "delete" in the next prompt.')
        DESKTOP.answer_script_dialog()
        self.assertEqual(await_condition(self.alert_text, "the prompt"), 'Type "delete" to confirm:')
        DESKTOP.answer_script_dialog(text="delete")

        await_condition(lambda: s.execute("return location.pathname") == "/sign-in/", "the sign-in page")
        self.assertEqual(BACKEND.sql("select id from auth.users where id = $1", [uid]), [])
        self.assertIsNone(s.execute("return localStorage.getItem(arguments[0])", SESSION_KEY))
        v = await_condition(lambda: (lambda v: v if v["queue"] == [] else None)(s.execute(page_window.PLAYER_STATE)), "the queue to empty")
        self.assertEqual((v["playing"], v["paused"], v["url"]), (False, True, None))
        await_condition(lambda: http("GET", loopback)[0] == 404, "the loopback session to go")


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
