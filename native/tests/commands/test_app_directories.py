"""The program's own directories through sonvex-invoke: private to the user,
swept at start-up of what an earlier run left behind, and files in place of
the state files that are not regular files."""
import os
import stat
import time
import unittest

from invoke import Runner, RunnerTest

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
SYNC_USER = "0123abcd-ef45"


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class StartUpTest(RunnerTest):
    def test_leftovers_of_an_earlier_run_are_removed_and_nothing_else(self):
        first = self.runner()
        first.close()
        data, cache = first.app_data, first.app_cache
        offline = os.path.join(data, "Offline", USER)
        outside = os.path.join(first.data_home, "outside.part")
        write(outside, b"keep me")
        leftovers = [
            os.path.join(cache, "upload", "0b8a4a8e-2f7c-4d0e-9b1a-3c5d7e9f1a2b.part"),  # a killed staged upload
            os.path.join(cache, "upload", "0b8a4a8e-2f7c-4d0e-9b1a-3c5d7e9f1a2b.svxe"),  # and its encrypted output
            os.path.join(offline, "track.part"),
            os.path.join(offline, "track.0123456789ab.part"),
            os.path.join(offline, "manifest.json.tmp"),
            os.path.join(offline, "manifest.json.0123456789ab.tmp"),
            os.path.join(data, "folder-sync", SYNC_USER + ".json.tmp"),
            os.path.join(data, "folder-sync", SYNC_USER + ".json.0123456789ab.tmp"),
        ]
        kept = [
            os.path.join(offline, "manifest.json"),
            os.path.join(offline, "track.flac"),
            os.path.join(data, "folder-sync", SYNC_USER + ".json"),
            os.path.join(data, "webview", "localstorage", "x.tmp"),  # not ours to sweep
        ]
        for p in leftovers + kept:
            write(p, b"[]" if p.endswith("manifest.json") else b"x")
        planted = os.path.join(offline, "planted.part")
        os.symlink(outside, planted)

        r = self.runner(data_home=first.data_home, cache_home=first.cache_home)
        r.ok("keys_local_id", {"userId": USER})  # start-up is over
        for p in leftovers + [planted]:
            self.assertFalse(os.path.lexists(p), p)
        for p in kept:
            self.assertTrue(os.path.exists(p), p)
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"keep me")  # a link is removed, never what it names

    def test_directories_and_files_are_private(self):
        # An earlier version left its directories open to everyone.
        first = Runner()
        first.close()
        for d in (first.app_data, first.app_cache):
            os.makedirs(d, exist_ok=True)
            os.chmod(d, 0o755)
        r = Runner(data_home=first.data_home, cache_home=first.cache_home)
        self.addCleanup(r.__exit__, None, None, None)
        self.addCleanup(first.__exit__, None, None, None)
        token = r.ok("upload_begin", {})
        r.ok("download_remove", {"userId": USER, "trackId": "t"})  # writes the manifest
        r.ok("folder_sync_start", {"userId": SYNC_USER})
        music = os.path.join(first.data_home, "Music")
        os.makedirs(music)
        r.ok("folder_sync_add", {"userId": SYNC_USER, "path": music, "importExisting": False})
        for d in (r.app_data, r.app_cache, os.path.join(r.app_data, "Offline"),
                  os.path.join(r.app_data, "Offline", USER), os.path.join(r.app_data, "folder-sync"),
                  os.path.join(r.app_cache, "upload")):
            self.assertEqual(mode(d), 0o700, d)
        for f in (os.path.join(r.app_data, "Offline", USER, "manifest.json"),
                  os.path.join(r.app_data, "folder-sync", SYNC_USER + ".json"),
                  os.path.join(r.app_cache, "upload", token + ".part")):
            self.assertEqual(mode(f), 0o600, f)

    def test_new_directories_are_private_whatever_the_umask(self):
        old = os.umask(0)
        try:
            r = self.runner()
        finally:
            os.umask(old)
        r.ok("downloads_list", {"userId": USER})
        self.assertEqual(mode(r.app_data), 0o700)
        self.assertEqual(mode(os.path.join(r.app_data, "Offline", USER)), 0o700)


class NotARegularFileTest(RunnerTest):
    """A FIFO has no end to read to: it is refused at once, and the runner
    goes on answering."""

    def test_a_fifo_in_place_of_the_manifest_or_the_state_file(self):
        r = self.runner()
        offline = os.path.join(r.app_data, "Offline", USER)
        os.makedirs(offline)
        os.mkfifo(os.path.join(offline, "manifest.json"))
        sync = os.path.join(r.app_data, "folder-sync")
        os.makedirs(sync)
        state = os.path.join(sync, SYNC_USER + ".json")
        os.mkfifo(state)
        self.assertEqual(r.err("downloads_list", {"userId": USER}, timeout=30),
                         "Couldn't read the list of offline copies: Not a regular file")
        self.assertEqual(r.err("download_remove", {"userId": USER, "trackId": "t"}, timeout=30),
                         "Couldn't read the list of offline copies: Not a regular file")
        self.assertEqual(r.err("folder_sync_start", {"userId": SYNC_USER}, timeout=30),
                         "Folder sync couldn't start: its saved state %s couldn't be read: Not a regular file" % state)
        self.assertTrue(stat.S_ISFIFO(os.lstat(state).st_mode))  # left as it was
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), None)


if __name__ == "__main__":
    unittest.main()
