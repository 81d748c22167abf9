"""End-to-end: what the user can use, in the real window (WebKitGTK) at its
minimum size (900 x 600) and its default (1280 x 820), against the local
backend. On every main route and in every dialog, each button, link, field
and text is shown, is what the pointer reaches at its centre, and the text
of controls stands out from its background: the page check of
ui/browser/visible-check.js, which the Chromium tests run too. Field
contrast is read from the pixels the web view drew (its element
screenshot), which is where a native control drawn light under light text
shows. A screenshot of each route and dialog is kept in the artifacts
(visible/). The window paints without compositing here (no GPU), where no
backdrop blur is drawn: the top bar and the player bar are opaque, and rows
scrolled under them do not show through."""

import base64
import json
import os
import sys
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from page_window import PRESS_MENU_ENTRY, path_of  # noqa: E402
from webdriver import await_condition  # noqa: E402

with open(os.path.join(HERE, "..", "..", "..", "ui", "browser", "visible-check.js"), encoding="utf-8") as f:
    CHECK = f.read()

SHOTS = os.path.join(shell.ARTIFACTS, "visible")
SIZES = [(900, 600), (1280, 820)]
NOTICE = "Couldn't load the next track."

BACKEND = None
DESKTOP = None


def setUpModule():
    global BACKEND, DESKTOP
    BACKEND, DESKTOP = page_window.start("local-backend-visible.log")
    os.makedirs(SHOTS, exist_ok=True)


def tearDownModule():
    page_window.stop(BACKEND, DESKTOP)


# True once the page shows `arguments[0]` and has nothing loading.
SETTLED = """
return document.body.innerText.includes(arguments[0]) && document.querySelector("[aria-busy=true]") === null;
"""

# Clicks the button named arguments[1] (its aria-label or text) inside the
# first element matching arguments[0]; false when there is none.
CLICK_IN = """
const scope = document.querySelector(arguments[0]);
const b = scope && [...scope.querySelectorAll("button")].find((x) => (x.getAttribute("aria-label") || x.textContent.trim()) === arguments[1]);
if (b) b.click();
return !!b;
"""

# Opens the page's own menu on the playlist card arguments[0].
PLAYLIST_MENU = """
const list = document.querySelector('[aria-label="Your playlists"]');
const item = list && [...list.querySelectorAll("li")].find((li) => li.innerText.includes(arguments[0]));
const card = item && item.querySelector("button");
if (!card) return false;
const r = card.getBoundingClientRect();
card.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 20 }));
return true;
"""

# Hands the profile photo field a picture, as choosing a file does.
CHOOSE_PHOTO = """
const input = document.querySelector('[data-testid="avatar-file"]');
if (!input) return false;
const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600"><rect width="800" height="600" fill="#3a6"/></svg>';
const t = new DataTransfer();
t.items.add(new File([svg], "me.svg", { type: "image/svg+xml" }));
input.files = t.files;
input.dispatchEvent(new Event("change", { bubbles: true }));
return true;
"""

TYPE_INTO = """
const input = document.querySelector(`[placeholder="${arguments[0]}"]`);
if (!input) return false;
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[1]);
input.dispatchEvent(new Event("input", { bubbles: true }));
return true;
"""

# Brings the field that the page check marked arguments[0] into view;
# its place in the viewport and the viewport's width.
FIELD_IN_VIEW = """
const e = document.querySelector(`[data-visible-check="${arguments[0]}"]`);
e.scrollIntoView({ block: "center", inline: "nearest" });
const done = arguments[arguments.length - 1];
// Drawn at its new place before the window's screenshot is taken.
requestAnimationFrame(() => requestAnimationFrame(() => {
  const r = e.getBoundingClientRect();
  done([r.left, r.top, innerWidth]);
}));
"""

# How many pixels differ (any channel by more than 24) between two PNG
# screenshots (base64) inside each rectangle of arguments[2] ({x, y, w, h}
# in CSS pixels), and the screenshots' width.
PIXELS_CHANGED = """
const [a, b, rects] = arguments;
const done = arguments[arguments.length - 1];
const pixels = async (png) => {
  const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext("2d");
  ctx.drawImage(bitmap, 0, 0);
  return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
};
Promise.all([pixels(a), pixels(b)]).then(([pa, pb]) => {
  const scale = pa.width / innerWidth;
  const counts = rects.map((r) => {
    let n = 0;
    for (let y = Math.ceil(r.y * scale); y < Math.floor((r.y + r.h) * scale); y++) {
      for (let x = Math.ceil(r.x * scale); x < Math.floor((r.x + r.w) * scale); x++) {
        const i = (y * pa.width + x) * 4;
        if (Math.max(Math.abs(pa.data[i] - pb.data[i]), Math.abs(pa.data[i + 1] - pb.data[i + 1]), Math.abs(pa.data[i + 2] - pb.data[i + 2])) > 24) n++;
      }
    }
    return n;
  });
  done({ counts, width: pa.width, same: pa.width === pb.width && pa.height === pb.height });
}, (e) => done({ error: String(e) }));
"""

# The two bars' boxes, what they are drawn with, and how many row titles lie
# (partly) under each.
BARS = """
const glass = document.querySelector("[data-top-bar-header] [data-glass]");
const bar = document.querySelector("[data-player-bar]");
const box = (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: Math.max(0, r.top), w: r.width, h: Math.min(innerHeight, r.bottom) - Math.max(0, r.top) }; };
const look = (e) => { const c = getComputedStyle(e); return [c.backgroundColor, c.backdropFilter || c.webkitBackdropFilter || "none", c.maskImage || c.webkitMaskImage || "none"]; };
const titles = [...document.querySelectorAll('[role=listitem]')].map((e) => e.getBoundingClientRect());
const under = (b) => titles.filter((r) => r.bottom > b.y && r.top < b.y + b.h).length;
const g = box(glass), p = box(bar);
return { glass: g, bar: p, looks: [look(glass), look(bar)], under: [under(g), under(p)],
         marked: document.documentElement.hasAttribute("data-no-backdrop-filter") };
"""

DIALOG_OPEN = "return !!document.querySelector(`[role=dialog][aria-label=\"${arguments[0]}\"]`)"


class VisibleTest(page_window.WindowTest):
    SCREENSHOT = "page-visible.png"
    maxDiff = None

    def library(self):
        """Alice's library: two tracks without covers, a playlist shared with
        two people, a private track link with a PIN and a public playlist
        link. Returns (session, tracks, playlist id, track link token)."""
        BACKEND.reset()
        alice = BACKEND.create_user("alice@example.com", username="alice")
        people = [BACKEND.create_user("%s@example.com" % n, username=n) for n in ("bob", "carol")]
        tracks = []
        for title, duration in (("Night Drive", 30), ("Dawn Chorus", 2)):
            track_id = str(uuid.uuid4())
            path = "%s/%s.wav" % (alice["id"], track_id)
            BACKEND.sql("insert into public.tracks (id, user_id, title, format, duration, file_size, storage_path)"
                        " values ($1, $2, $3, 'WAV', $4, 1000, $5)", [track_id, alice["id"], title, duration, path])
            tracks.append(page_window.queue_track(track_id, title, path, "WAV", duration, encryption_version=None))
        playlist = BACKEND.sql("insert into public.playlists (user_id, name) values ($1, 'Mix') returning id",
                               [alice["id"]])[0]["id"]
        for i, t in enumerate(tracks):
            BACKEND.sql("insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)",
                        [playlist, t["id"], i])
        for p in people:
            BACKEND.sql("insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')",
                        [playlist, p["id"]])
        token = uuid.uuid4().hex
        BACKEND.sql("insert into public.track_share_links (track_id, owner_user_id, token, access_code, allow_download,"
                    " is_private, allow_feedback) values ($1, $2, $3, '1234', true, true, true)",
                    [tracks[0]["id"], alice["id"], token])
        BACKEND.sql("insert into public.playlist_share_links (playlist_id, token, allow_download, is_public)"
                    " values ($1, $2, true, true)", [playlist, uuid.uuid4().hex])
        return BACKEND.session(alice["id"]), tracks, playlist, token

    def size_to(self, width, height):
        """Sizes the window so that the page's viewport is width x height."""
        s = self.s
        for _ in range(3):
            inner = s.execute("return [innerWidth, innerHeight]")
            if inner == [width, height]:
                return
            rect = s.window_rect()
            s.set_window_rect(width=rect["width"] + width - inner[0], height=rect["height"] + height - inner[1])
            await_condition(lambda: s.execute("return [innerWidth, innerHeight]") != inner, "the window to resize",
                            timeout=10)
        self.assertEqual(s.execute("return [innerWidth, innerHeight]"), [width, height])

    def check(self, scope=None):
        """The page check's failures, with each field's contrast read from
        its screenshot."""
        s = self.s
        r = s.execute("return (" + CHECK + ")(arguments[0])", {"scope": scope})
        failures = list(r["failures"])
        if r["checked"] == 0:
            failures.append("nothing to check")
        for field in r["fields"]:
            # The driver's element screenshots come out blank in this web
            # view; the window's screenshot, at the field's place, does not.
            left, top, width = s.execute_async(FIELD_IN_VIEW, field["id"])
            raw = s.screenshot()
            png = base64.b64encode(raw).decode()
            r = field["region"]
            region = {"x": left + r["x"], "y": top + r["y"], "w": r["w"], "h": r["h"]}
            seen = s.execute_async(
                "const done = arguments[arguments.length - 1];"
                "(" + CHECK + ")(arguments[0]).then(done, (e) => done({ ratio: 0, ok: false, error: String(e) }));",
                {"png": png, "region": region, "width": width, "large": field["large"]})
            if not seen["ok"]:
                # The window as drawn, beside the route's screenshot.
                with open(os.path.join(SHOTS, "field-%s.png" % uuid.uuid4().hex[:8]), "wb") as f:
                    f.write(raw)
                failures.append("field %s: drawn with text contrast %.2f%s"
                                % (field["name"], seen["ratio"], " (%s)" % seen["error"] if "error" in seen else ""))
        return failures

    def at_each_size(self, name, scope=None):
        found = {}
        for width, height in SIZES:
            self.size_to(width, height)
            self.s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
            page_window.screenshot(self.s, os.path.join("visible", "%s-%dx%d.png" % (name, width, height)))
            failures = self.check(scope)
            if failures:
                found["%dx%d" % (width, height)] = failures
        return found

    def settle(self, text):
        s = self.s
        await_condition(lambda: s.execute(SETTLED, text), "the page to show " + repr(text), timeout=60)
        s.execute_async("const done = arguments[0]; document.fonts.ready.then(() => setTimeout(done, 400));")

    def tearDown(self):
        self.size_to(1280, 820)

    def test_a_every_route_offers_its_controls_in_sight_on_top_and_readable(self):
        session, tracks, playlist, token = self.library()
        routes = [
            ("home", "/home/", "Night Drive"),
            ("library", "/tracks/", "Dawn Chorus"),
            ("track", "/track/?id=" + tracks[0]["id"], "Download file"),
            ("upload", "/tracks/upload/", "Upload tracks"),
            ("playlists", "/playlists/", "Mix"),
            ("playlist", "/playlist/?id=" + playlist, "Dawn Chorus"),
            ("search", "/search/", ""),
            ("shares", "/shares/", "Share links"),
            ("analytics", "/analytics/", "Total plays"),
            ("profile", "/profile/", "Plays"),
            ("public-profile", "/user/?id=alice", "Playlists"),
            ("settings", "/settings/", "Featured track"),
            ("encryption", "/encryption/", "Protect your music"),
            ("open-link", "/open/?share=" + token, "Night Drive"),
        ]
        s = self.s
        found = {}
        s.navigate(shell.APP_ORIGIN + "/sign-in/")
        s.execute("localStorage.clear()")
        for name, path, ready in (("sign-in", "/sign-in/", "Or sign in with email"),
                                  ("sign-up", "/sign-up/", "Create")):
            s.navigate(shell.APP_ORIGIN + path)
            self.settle(ready)
            found[name] = self.at_each_size(name)
        page_window.sign_in(s, session, "/home/")
        for name, path, ready in routes:
            s.navigate(shell.APP_ORIGIN + path)
            self.settle(ready)
            found[name] = self.at_each_size(name)
        self.assertEqual({k: v for k, v in found.items() if v}, {})

    def test_b_every_dialog_lies_above_the_player_bar_with_its_controls_in_sight_and_readable(self):
        session, tracks, playlist, token = self.library()
        s = self.s

        def playing_at(path, ready):
            s.navigate(shell.APP_ORIGIN + path)
            await_condition(lambda: s.execute("return !!window.__sonvexPlayer"), "the player's hook")
            s.execute("window.__sonvexPlayer.playTracks(arguments[0], 0)", tracks)
            await_condition(lambda: s.execute("return !!document.querySelector('[aria-label=\"Expand player\"]')"),
                            "the player bar")
            self.settle(ready)

        def share_track():
            playing_at("/tracks/", "Dawn Chorus")
            self.assertTrue(s.execute(CLICK_IN, '[role=listitem][aria-label="Night Drive"]', "Share"))

        def share_playlist():
            playing_at("/playlists/", "Mix")
            self.assertTrue(s.execute(PLAYLIST_MENU, "Mix"))
            await_condition(lambda: s.execute(PRESS_MENU_ENTRY, "Share link"), "the playlist's menu")
            await_condition(lambda: "@carol" in (s.execute(
                "const d = document.querySelector('[role=dialog][aria-label=\"Share playlist\"]'); return d ? d.innerText : ''")),
                "the people of the playlist")

        def crop_photo():
            playing_at("/settings/", "Featured track")
            self.assertTrue(s.execute(CHOOSE_PHOTO))
            await_condition(lambda: s.execute(
                "return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.trim() === 'Use photo' && !b.disabled)"),
                "the photo to be ready to crop")

        def new_playlist():
            playing_at("/playlists/", "Mix")
            self.assertTrue(s.execute(CLICK_IN, "main", "New playlist"))
            await_condition(lambda: s.execute(TYPE_INTO, "My playlist", "Road trip"), "the new playlist's name field")

        dialogs = [("share-track", "Share track", share_track), ("share-playlist", "Share playlist", share_playlist),
                   ("crop-photo", "Crop photo", crop_photo), ("new-playlist", "New playlist", new_playlist)]
        page_window.sign_in(s, session, "/home/", hooks=("__sonvexPlayer",))
        found = {}
        for name, label, open_it in dialogs:
            self.size_to(*SIZES[0])
            open_it()
            await_condition(lambda: s.execute(DIALOG_OPEN, label), "the dialog " + label)
            s.execute("window.__sonvexPlayer.showNotice(arguments[0])", NOTICE)
            await_condition(lambda: NOTICE in s.execute(
                "return [...document.querySelectorAll('[role=status]')].map((e) => e.innerText).join(' ')"), "the notice")
            found[name] = self.at_each_size("dialog-" + name, '[role=dialog][aria-label="%s"]' % label)
        self.assertEqual({k: v for k, v in found.items() if v}, {})

    def test_c_rows_scrolled_under_the_bars_do_not_show_through(self):
        session, tracks, playlist, token = self.library()
        owner = tracks[0]["storage_path"].split("/")[0]
        BACKEND.sql("insert into public.tracks (user_id, title, artist, format, duration, file_size, storage_path)"
                    " select $1::uuid, 'Row ' || n, 'Artist ' || n, 'WAV', 60, 1000, $1::text || '/' || gen_random_uuid() || '.wav'"
                    " from generate_series(1, 40) as n", [owner])
        s = self.s
        page_window.sign_in(s, session, "/tracks/", hooks=("__sonvexPlayer",))
        self.size_to(*SIZES[0])
        self.settle("42 tracks")
        s.execute("window.__sonvexPlayer.playTracks(arguments[0], 0)", tracks)
        await_condition(lambda: s.execute("return !!document.querySelector('[aria-label=\"Expand player\"]')"),
                        "the player bar")
        # Nothing that moves by itself in the bars: the track (which has no
        # audio in storage) is stopped and its notice gone.
        await_condition(lambda: not s.execute("return window.__sonvexPlayer.getState().isPlaying"), "the player to stop")
        await_condition(lambda: s.execute("return window.__sonvexPlayer.getState().notice === null"),
                        "the notice to go", timeout=60)
        s.execute("window.scrollTo(0, 400)")
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));")
        bars = s.execute(BARS)
        self.assertTrue(bars["marked"], "the page was not told that the window draws no backdrop filter")
        self.assertGreater(bars["under"][0], 0, "no row under the top bar")
        self.assertGreater(bars["under"][1], 0, "no row under the player bar")
        for what, look in zip(("top bar", "player bar"), bars["looks"]):
            self.assertEqual(look, ["rgb(0, 0, 0)", "none", "none"], what)

        # What the user sees of the bars is the same with the rows under
        # them gone: nothing of them shows through.
        shown = base64.b64encode(s.screenshot()).decode()
        page_window.screenshot(s, os.path.join("visible", "bars-over-rows-900x600.png"))
        s.execute("document.querySelector('main').style.visibility = 'hidden'")
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
        hidden = base64.b64encode(s.screenshot()).decode()
        s.execute("document.querySelector('main').style.visibility = ''")
        changed = s.execute_async(PIXELS_CHANGED, shown, hidden, [bars["glass"], bars["bar"]])
        self.assertNotIn("error", changed)
        self.assertTrue(changed["same"])
        self.assertEqual(changed["counts"], [0, 0])


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
