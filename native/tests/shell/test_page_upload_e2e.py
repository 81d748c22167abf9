"""End-to-end: getting music in, in the real window against the local
backend. The owner's computer holds the account key: a tagged MP3 (a sox
tone with a cover, encoded by ffmpeg) chosen on the upload page is stored
encrypted through the program's upload commands, and the stored object
decrypts independently (python3-cryptography) to the file; its duplicate tag
is the keyed tag of the key format. It plays; its web copy is switched on
(the stored copy is the file) and off (gone again). Shared with a second
user, the owner's grant sync seals the file key for them (opened here with
the recipient's secret), and the recipient's page plays it. Files copied
into a watched folder are imported: one already in the library is recorded
as that track, six new ones wait for the banner's confirmation and become
encrypted tracks whose objects decrypt to the files."""

import base64
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "commands"))

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from page_window import CLICK_BUTTON  # noqa: E402
from webdriver import await_condition  # noqa: E402
import keys_crypto as kc  # noqa: E402
import tracks_crypto as tc  # noqa: E402
import test_upload as tu  # noqa: E402  (decrypt_upload: the file format read independently)

BACKEND = None
DESKTOP = None
WORK = tempfile.mkdtemp(prefix="sonvex-upload-e2e-")


def setUpModule():
    global BACKEND, DESKTOP
    BACKEND, DESKTOP = page_window.start("local-backend-upload.log")


def tearDownModule():
    page_window.stop(BACKEND, DESKTOP)
    shutil.rmtree(WORK, ignore_errors=True)


def tone_wav(path, seconds, freq):
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", str(seconds), "sine", str(freq),
                    "vol", "0.5"], check=True)


def tagged_mp3():
    """Three seconds of 440 Hz with ID3 tags and a front cover."""
    wav, png, mp3 = (os.path.join(WORK, n) for n in ("t.wav", "cover.png", "Morning Tone.mp3"))
    tone_wav(wav, 3, 440)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", png],
                   check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-i", png, "-map", "0:a", "-map", "1:v",
                    "-c:a", "libmp3lame", "-b:a", "128k", "-c:v", "png", "-disposition:v", "attached_pic",
                    "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)", "-metadata", "title=Sunrise",
                    "-metadata", "artist=The Testers", mp3], check=True)
    with open(mp3, "rb") as f:
        return mp3, f.read()


# The player's and the grant cycle's test hooks, which a signed-in page has.
HOOKS = ("__sonvexPlayer", "__sonvexGrants")


class UploadTest(page_window.WindowTest):
    SCREENSHOT = "page-upload.png"

    def grants(self, op, *args):
        answer = self.s.execute_async(
            "const [op, args, done] = arguments;"
            "window.__sonvexGrants[op](...args).then((v) => done({ ok: v ?? null }), (e) => done({ err: String(e.message) }));",
            op, list(args))
        self.assertNotIn("err", answer, answer)
        return answer["ok"]

    def plays(self, track, what):
        self.s.execute("window.__sonvexPlayer.playTracks(arguments[0], 0, 'test')", [track])
        def playing():
            v = self.s.execute(page_window.PLAYER_STATE)
            return v if not v["paused"] and v["time"] > 0.3 else None
        v = await_condition(playing, what)
        self.assertRegex(v["url"], r"^http://127\.0\.0\.1:\d+/s/[A-Za-z0-9_-]{32}$")
        self.assertIsNone(v["notice"])

    def row(self, track_id):
        rows = BACKEND.sql("select * from public.tracks where id = $1", [track_id])
        self.assertEqual(len(rows), 1)
        return rows[0]

    def assertDecrypts(self, token, row, account_key, key_id, plaintext):
        status, body = page_window.get_track_object(BACKEND, token, row["storage_path"])
        self.assertEqual(status, 200, body[:200])
        self.assertEqual(tu.decrypt_upload(body, row, account_key, key_id, track=row["id"]), plaintext)

    def test_upload_web_copy_share_and_folder_sync(self):
        BACKEND.reset()
        s = self.s
        alice, bob, alice_session, bob_session = page_window.two_accounts(BACKEND)
        token = alice_session["access_token"]
        s.navigate(shell.APP_ORIGIN + "/sign-in/")
        alice_key, alice_key_id = page_window.key_for(BACKEND, self.page, alice)
        bob_key, bob_key_id = page_window.key_for(BACKEND, self.page, bob)

        # 1. The upload page, with the key on this computer: stored encrypted.
        mp3_path, mp3 = tagged_mp3()
        page_window.sign_in(s, alice_session, "/tracks/upload/", HOOKS)
        await_condition(lambda: s.execute("return !!document.querySelector('[data-testid=file-input]')"), "the upload page")
        s.execute(page_window.CHOOSE_FILE, "Morning Tone.mp3", base64.b64encode(mp3).decode(), "audio/mpeg")
        await_condition(lambda: s.execute("return document.querySelector('[placeholder=Title]')?.value") == "Sunrise",
                        "the tags read in the page")
        await_condition(lambda: s.execute("return !!document.querySelector('[data-testid=upload-item] img')"), "the cover")
        self.assertTrue(s.execute(CLICK_BUTTON, "Upload 1 track"))
        await_condition(lambda: s.execute("return location.pathname") == "/tracks/", "the library after the upload")

        rows = BACKEND.sql("select id from public.tracks where user_id = $1", [alice])
        self.assertEqual(len(rows), 1)
        row = self.row(rows[0]["id"])
        track_id = row["id"]
        self.assertEqual((row["title"], row["artist"], row["format"], row["duration"], row["encryption_version"],
                          row["storage_path"], row["original_filename"]),
                         ("Sunrise", "The Testers", "MP3", 3, 1, "%s/%s.svxe" % (alice, track_id), "Morning Tone.mp3"))
        self.assertEqual(row["content_hash"],
                         kc.dedupe_tag(alice_key, alice, alice_key_id, hashlib.sha256(mp3).hexdigest()))
        self.assertEqual(row["cover_art_path"], "%s/%s.png" % (alice, track_id))
        self.assertDecrypts(token, row, alice_key, alice_key_id, mp3)
        track = page_window.queue_track(track_id, "Sunrise", row["storage_path"], "MP3", 3, artist="The Testers")
        self.plays(track, "the uploaded track to play")

        # 2. The web copy: the decrypted file in the owner's web folder, then gone.
        self.grants("enableWebPlayback", track_id)
        web = self.row(track_id)["web_storage_path"]
        self.assertEqual(web, "%s/web/%s.mp3" % (alice, track_id))
        status, body = page_window.get_track_object(BACKEND, token, web)
        self.assertEqual((status, body == mp3), (200, True))
        self.grants("disableWebPlayback", track_id)
        after = self.row(track_id)
        self.assertEqual((after["web_storage_path"], after["web_enabled_at"]), (None, None))
        self.assertEqual(BACKEND.sql("select name from storage.objects where bucket_id = 'tracks' and name = $1", [web]), [])

        # 3. Shared with Bob: the owner's grant cycle seals the file key for him.
        BACKEND.sql("insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status)"
                    " values ($1, $2, $3, 'accepted')", [track_id, alice, bob])
        self.grants("requestGrantSync")
        grant = BACKEND.sql("select * from public.track_key_grants where track_id = $1", [track_id])
        self.assertEqual(len(grant), 1)
        g = grant[0]
        self.assertEqual((g["recipient_user_id"], g["recipient_key_id"], g["granter_user_id"], g["file_id"]),
                         (bob, bob_key_id, alice, row["file_id"]))
        bob_secret = kc.hkdf(bob_key, None, ("sonvex/x25519/v1|%s|%s" % (bob, bob_key_id)).encode())
        file_key = tc.open_grant(g["wrapped_key"], bob_secret, track_id, row["file_id"], bob, bob_key_id)
        self.assertEqual(file_key, tc.unwrap_file_key(alice_key, row["wrapped_file_key"], track_id, row["file_id"],
                                                      alice_key_id))

        page_window.sign_in(s, bob_session, "/home/", HOOKS)
        self.plays(track, "the shared track to play for Bob through his grant")

        # 4. Folder sync for Alice: a watched folder, then files copied in.
        page_window.sign_in(s, alice_session, "/settings/", HOOKS)
        folder = os.path.join(WORK, "Exports")
        os.makedirs(folder)
        await_condition(lambda: s.execute("return !!document.querySelector('h2') && "
                                          "document.body.innerText.includes('No synced folders yet.')"),
                        "the synced-folders card")
        self.assertIsNone(self.page.ok("folder_sync_add", {"userId": alice, "path": folder, "importExisting": False}))

        # A copy of the uploaded file: recorded as the track that holds it.
        shutil.copy(mp3_path, os.path.join(folder, "again.mp3"))
        def imported():
            return self.page.ok("folder_sync_imported", {"userId": alice})
        entries = await_condition(lambda: [e for e in imported() if e["name"] == "again.mp3"], "the duplicate recorded")
        self.assertEqual(entries[0]["trackId"], track_id)

        # Six new files wait for the banner's confirmation; they arrive at
        # once, as one folder moved in.
        tones = {}
        staging = os.path.join(WORK, "Session")
        os.makedirs(staging)
        for i in range(6):
            name = "take %d.wav" % (i + 1)
            tone_wav(os.path.join(staging, name), 1, 300 + 50 * i)
            with open(os.path.join(staging, name), "rb") as f:
                tones[name] = f.read()
        os.rename(staging, os.path.join(folder, "Session"))
        await_condition(lambda: "6 new files in your synced folders" in s.execute(page_window.TEXT),
                        "the confirmation of six files")
        self.assertTrue(s.execute(CLICK_BUTTON, "Upload 6"))
        def six():
            found = [e for e in imported() if e["name"] in tones and e["trackId"]]
            return found if len(found) == 6 else None
        done = await_condition(six, "six imports recorded", timeout=300)
        for e in done:
            r = self.row(e["trackId"])
            self.assertEqual((r["user_id"], r["original_filename"], r["encryption_version"], r["format"]),
                             (alice, e["name"], 1, "WAVE"))
            self.assertDecrypts(token, r, alice_key, alice_key_id, tones[e["name"]])
        self.assertEqual(BACKEND.sql("select count(*)::int as n from public.tracks where user_id = $1", [alice]), [{"n": 7}])
        # An imported file plays from the folder.
        first = self.row(done[0]["trackId"])
        self.plays(page_window.queue_track(first["id"], first["title"], first["storage_path"], "WAVE", 1),
                   "an imported track to play")


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
