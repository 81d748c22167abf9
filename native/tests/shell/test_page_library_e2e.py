"""End-to-end: the track page's download in the real window against the
local backend. The page fetches the track's file from the web site, hands it
to the web view as an object URL through a link with a download name, and
the shell saves it into the user's download folder (the XDG download
directory, set here through the test's own user-dirs.dirs) with the file's
bytes; a second download of the same name lands beside it as "name (1).ext"
and leaves the first one as it was."""

import os
import sys
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from webdriver import await_condition  # noqa: E402

BACKEND = None
DESKTOP = None
# Not the default "Downloads": the folder must come from user-dirs.dirs.
DOWNLOAD_DIR_NAME = "Incoming music"


def setUpModule():
    global BACKEND, DESKTOP
    BACKEND, DESKTOP = page_window.start("local-backend-library.log")
    try:
        with open(os.path.join(DESKTOP.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/%s"\n' % DOWNLOAD_DIR_NAME)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    page_window.stop(BACKEND, DESKTOP)


class TrackDownloadTest(page_window.WindowTest):
    SCREENSHOT = "page-library.png"

    def downloads(self):
        folder = os.path.join(DESKTOP.env["HOME"], DOWNLOAD_DIR_NAME)
        try:
            return folder, sorted(os.listdir(folder))
        except FileNotFoundError:
            return folder, []

    def click_download(self):
        s = self.s
        button = await_condition(
            lambda: s.execute("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Download file')"),
            "the track page's download button")
        self.assertTrue(button)
        s.execute("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Download file').click()")

    def test_a_download_lands_in_the_download_folder_and_never_over_an_earlier_one(self):
        BACKEND.reset()
        user = BACKEND.create_user("alice@example.com", username="alice")
        session = BACKEND.session(user["id"])
        track_id = str(uuid.uuid4())
        path = "%s/%s.flac" % (user["id"], track_id)
        # Every byte value, so that a text or encoding slip on the way shows.
        audio = bytes(range(256)) * 300 + b"end"
        status, answer = page_window.post_track_object(BACKEND, session["access_token"], path, audio, "audio/flac")
        self.assertEqual(status, 200, answer)
        BACKEND.sql("insert into public.tracks (id, user_id, title, format, file_size, storage_path)"
                    " values ($1, $2, 'Night Drive', 'FLAC', $3, $4)", [track_id, user["id"], len(audio), path])

        s = self.s
        page_window.sign_in(s, session, "/track/?id=" + track_id)

        folder, before = self.downloads()
        self.assertEqual(before, [])
        self.click_download()

        def saved(names):
            """The folder once it holds exactly `names`, each with the track's
            bytes (a file is created first and written as it arrives)."""
            def check():
                _, now = self.downloads()
                if now != names:
                    return None
                for name in names:
                    with open(os.path.join(folder, name), "rb") as f:
                        if f.read() != audio:
                            return None
                return now
            return check

        await_condition(saved(["Night Drive.flac"]), "the first download in " + folder + " with the track's bytes")
        # The download counts once on the site.
        self.assertEqual(BACKEND.sql("select download_count from public.tracks where id = $1", [track_id]),
                         [{"download_count": 1}])

        # The same name again: a new file beside it, the first untouched.
        first_stat = os.stat(os.path.join(folder, "Night Drive.flac"))
        await_condition(lambda: s.execute(
            "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Download file' && !b.disabled)"),
            "the download button to be ready again")
        self.click_download()
        await_condition(saved(["Night Drive (1).flac", "Night Drive.flac"]), "the second download beside the first")
        self.assertEqual(os.stat(os.path.join(folder, "Night Drive.flac")).st_mtime_ns, first_stat.st_mtime_ns)


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
