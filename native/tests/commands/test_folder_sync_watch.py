"""What the live watcher hands on, with the real worker: links made in a
watched folder after the watch began lead nowhere outside it, and a watched
folder that goes away and comes back is watched again."""

import base64
import os
import shutil
import subprocess
import unittest

from folder_fixture import USER, WAIT, FolderTest, write

LINK_NOT_READ = "That file is now a link, which folder sync doesn't follow"
SECRET = b"-----BEGIN OPENSSH PRIVATE KEY-----\n"


class LinkTest(FolderTest):
    def setUp(self):
        super().setUp()
        self.outside = self.folder("outside")
        with open(os.path.join(self.outside, "id_rsa"), "wb") as f:
            f.write(SECRET)
        write(os.path.join(self.outside, "dir", "y.mp3"), len(SECRET))

    def read(self, r, path):
        return base64.b64decode(r.call("folder_sync_read", {"path": path})["bytes_b64"])

    def test_links_made_after_the_watch_began_are_not_announced(self):
        music = self.folder("Music")
        self.folder("Music", "sub")
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": False})

        os.symlink("../outside/id_rsa", os.path.join(music, "x.mp3"))
        os.symlink(os.path.join(self.outside, "dir"), os.path.join(music, "linked"))
        # A watched sub-directory swapped for a link to a directory outside.
        os.rename(os.path.join(music, "sub"), os.path.join(self.root, "old-sub"))
        os.symlink(os.path.join(self.outside, "dir"), os.path.join(music, "sub"))
        os.mkfifo(os.path.join(music, "pipe.mp3"))
        # Reported after the others, so it settles in their cycle or a later
        # one: once it is announced, none of them is going to be.
        real = os.path.join(music, "real.mp3")
        write(real, 4)
        self.wait_files(r, [real])
        self.assertEqual([f["path"] for f in self.files(r.events)], [real])
        for path in ["x.mp3", "linked/y.mp3", "sub/y.mp3"]:
            self.assertEqual(r.err("folder_sync_read", {"path": os.path.join(music, path)}), "Not a synced file")

    def test_announced_files_swapped_for_links_are_not_read_nor_found(self):
        music = self.folder("Music")
        names = ["a.mp3", "sub/b.mp3", "c.mp3", "d.mp3"]
        for n in names:
            write(os.path.join(music, n), len(SECRET))
        a, b, c, d = (os.path.join(music, n) for n in names)
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": True})
        self.wait_files(r, [a, b, c, d])
        for path, track in [(c, "t-c"), (d, "t-d")]:
            r.ok("folder_sync_done", {"userId": USER, "path": path, "size": len(SECRET), "trackId": track})
        self.assertEqual(len(r.ok("folder_sync_local_files", {"userId": USER})), 2)

        # In flight: the file itself, and the directory on its way.
        os.remove(a)
        os.symlink(os.path.join(self.outside, "id_rsa"), a)
        os.rename(os.path.join(music, "sub"), os.path.join(self.root, "old-sub"))
        os.symlink(os.path.join(self.outside, "dir"), os.path.join(music, "sub"))
        self.assertEqual(r.err("folder_sync_read", {"path": a}), LINK_NOT_READ)
        self.assertEqual(r.err("folder_sync_read", {"path": music + "//sub/./b.mp3"}), LINK_NOT_READ)
        # Still in flight; back to a real file, that file is another one
        # than was announced: refused, and queued to be offered again.
        os.remove(a)
        write(a, 3, b"a")
        self.assertEqual(r.err("folder_sync_read", {"path": a}),
                         "The file changed after it was found. It will be synced once it stops changing.")
        r.wait_events(lambda ev: sum(f["path"] == a for f in self.files(ev)) == 2, WAIT)
        self.assertEqual(self.read(r, a), b"aaa")
        self.assertIsNone(r.ok("folder_sync_done", {"userId": USER, "path": b, "size": 1}))

        # Imported originals that became links to files of the recorded size
        # are moved or changed; their records stay.
        os.remove(c)
        os.symlink(os.path.join(self.outside, "id_rsa"), c)
        self.assertEqual(r.ok("folder_sync_local_files", {"userId": USER}), [{"trackId": "t-d", "size": len(SECRET)}])
        self.assertEqual([i["path"] for i in r.ok("folder_sync_imported", {"userId": USER})], [c, d])


class LostFolderTest(FolderTest):
    """The parent of a watched folder is not watched: only the worker's
    second look tells that the folder is back."""

    def added(self):
        """A watched folder with one imported and one skipped file, the
        runner, the folder and the two files."""
        music = self.folder("Music")
        kept, old = os.path.join(music, "kept.mp3"), os.path.join(music, "old.mp3")
        write(kept, 5)
        write(old, 6)
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": True})
        self.wait_files(r, [kept, old])
        r.ok("folder_sync_done", {"userId": USER, "path": kept, "size": 5, "trackId": "t1"})
        r.ok("folder_sync_skip", {"userId": USER})
        return r, music, [kept, old]

    def check_back(self, r, music, before, announced, earlier=()):
        """New files are announced, and so are `announced` (found by the
        rescan), each once; nothing decided before (announced `earlier` by
        this runner) comes again."""
        new = os.path.join(music, "new", "n.mp3")
        write(new, 2)
        self.wait_files(r, announced + [new])
        # The notice of the loss may reach the handler after the folder is
        # back, and its walk find the first file; once that is announced, the
        # loss is handled and only a watch sees the second.
        later = os.path.join(music, "later.mp3")
        write(later, 1)
        got = self.wait_files(r, [later])
        self.assertEqual(sorted(f["path"] for f in got), sorted(list(earlier) + announced + [new, later]))
        st = self.state(r)
        self.assertEqual((st["imported"], st["skipped"], st["tracks"]),
                         (before["imported"], before["skipped"], before["tracks"]))
        self.assertEqual(r.ok("folder_sync_list", {"userId": USER}), [{"path": music, "name": "Music", "exists": True}])

    def test_renamed_away_and_back(self):
        r, music, decided = self.added()
        before = self.state(r)
        away = os.path.join(self.root, "away")
        os.rename(music, away)
        self.assertEqual(r.ok("folder_sync_list", {"userId": USER})[0]["exists"], False)
        write(os.path.join(away, "while-away.mp3"), 3)  # arrived while it was away
        os.rename(away, music)
        self.check_back(r, music, before, [os.path.join(music, "while-away.mp3")], decided)

    def test_deleted_and_made_again(self):
        r, music, decided = self.added()
        before = self.state(r)
        shutil.rmtree(music)
        os.mkdir(music)
        self.check_back(r, music, before, [], decided)
        # The import of a file that went with the folder is still recorded.
        self.assertEqual([i["trackId"] for i in r.ok("folder_sync_imported", {"userId": USER})], ["t1"])

    def test_away_when_the_sync_started(self):
        r, music, _ = self.added()
        before = self.state(r)
        away = os.path.join(self.root, "away")
        os.rename(music, away)
        r = self.restart(r)
        os.rename(away, music)
        self.check_back(r, music, before, [])

    def test_unmounted_and_mounted_again(self):
        disk, music = self.folder("disk"), self.folder("Music")
        below = os.path.join(music, "below.mp3")  # in the directory mounted over
        write(below, 1)
        if subprocess.run(["mount", "--bind", disk, music], capture_output=True).returncode != 0:
            self.skipTest("bind mounts need privileges this test does not have")
        self.addCleanup(subprocess.run, ["umount", "-l", music], capture_output=True)
        write(os.path.join(music, "kept.mp3"), 5)
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": False})
        before = self.state(r)
        # Unmounted: the directory below is at the path now, and watched.
        subprocess.run(["umount", music], check=True)
        self.wait_files(r, [below])
        write(os.path.join(disk, "while-away.mp3"), 3)
        subprocess.run(["mount", "--bind", disk, music], check=True)
        away, new = os.path.join(music, "while-away.mp3"), os.path.join(music, "n.mp3")
        self.wait_files(r, [away])
        write(new, 2)
        got = self.wait_files(r, [new])
        self.assertEqual([f["path"] for f in got], [below, away, new])
        self.assertEqual(self.state(r), before)

if __name__ == "__main__":
    unittest.main()
