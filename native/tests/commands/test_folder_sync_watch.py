"""What the live watcher hands on, with the real worker: links made in a
watched folder after the watch began lead nowhere outside it."""

import base64
import os
import unittest

from folder_fixture import USER, FolderTest, write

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
        # Still in flight, and back to a real file it reads again.
        os.remove(a)
        write(a, 3, b"a")
        self.assertEqual(self.read(r, a), b"aaa")
        self.assertIsNone(r.ok("folder_sync_done", {"userId": USER, "path": b, "size": 1}))

        # Imported originals that became links to files of the recorded size
        # are moved or changed; their records stay.
        os.remove(c)
        os.symlink(os.path.join(self.outside, "id_rsa"), c)
        self.assertEqual(r.ok("folder_sync_local_files", {"userId": USER}), [{"trackId": "t-d", "size": len(SECRET)}])
        self.assertEqual([i["path"] for i in r.ok("folder_sync_imported", {"userId": USER})], [c, d])


if __name__ == "__main__":
    unittest.main()
