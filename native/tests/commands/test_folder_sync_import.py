"""The import hand-off with the real worker and watcher: files announced once
their size settles, confirmation of larger batches, reading, recording and
skipping, and finding the originals again after a restart."""

import base64
import json
import os
import unittest

from folder_fixture import NOT_RUNNING, USER, WAIT, FolderTest, write

CHANGED = "The file changed after it was found. It will be synced once it stops changing."


class ImportTest(FolderTest):
    def test_existing_and_later_files_are_announced_read_and_recorded(self):
        music = self.folder("Music")
        write(os.path.join(music, "b.mp3"), 300, b"b")
        write(os.path.join(music, "A.flac"), 200, b"a")
        write(os.path.join(music, "notes.txt"), 10)
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": True})
        first = self.wait_files(r, [os.path.join(music, "A.flac"), os.path.join(music, "b.mp3")])
        self.assertEqual(first, [
            {"path": os.path.join(music, "A.flac"), "name": "A.flac", "size": 200},
            {"path": os.path.join(music, "b.mp3"), "name": "b.mp3", "size": 300},
        ])

        # Copied in later, also into a directory made after the watch began.
        later = os.path.join(music, "new", "deeper", "c.m4a")
        write(later, 1234, b"c")
        self.assertEqual(self.wait_files(r, [later])[-1], {"path": later, "name": "c.m4a", "size": 1234})
        self.assertEqual(len(self.files(r.events)), 3)  # each file once
        self.assertEqual(self.confirms(r.events), [])

        got = r.call("folder_sync_read", {"path": music + "//new/deeper/c.m4a"})  # same components
        self.assertEqual(base64.b64decode(got["bytes_b64"]), b"c" * 1234)
        for path, size, track in [(later, 1234, "t-c"), (os.path.join(music, "A.flac"), 200, "t-a")]:
            self.assertIsNone(r.ok("folder_sync_done", {"userId": USER, "path": path, "size": size, "trackId": track}))
        self.assertEqual(r.err("folder_sync_read", {"path": later}), "Not a synced file")

        # After a restart of the program the imports are still known.
        r = self.restart(r)
        imported = r.ok("folder_sync_imported", {"userId": USER})
        self.assertEqual(imported, [
            {"path": os.path.join(music, "A.flac"), "name": "A.flac", "size": 200, "trackId": "t-a"},
            {"path": later, "name": "c.m4a", "size": 1234, "trackId": "t-c"},
        ])
        self.assertEqual(r.ok("folder_sync_local_files", {"userId": USER}),
                         [{"trackId": "t-a", "size": 200}, {"trackId": "t-c", "size": 1234}])
        # b.mp3 was announced but never reported done: it comes again.
        self.wait_files(r, [os.path.join(music, "b.mp3")])

        # Changed or moved originals are no longer found; the record stays.
        with open(later, "ab") as f:
            f.write(b"!")
        os.rename(os.path.join(music, "A.flac"), os.path.join(self.root, "A.flac"))
        self.assertEqual(r.ok("folder_sync_local_files", {"userId": USER}), [])
        self.assertEqual(r.ok("folder_sync_imported", {"userId": USER}), imported)

    def move_in(self, folder, name, files):
        """Writes `files` (name -> size) into a new directory outside and moves
        it into `folder` in one step, so that they all settle together."""
        outside = os.path.join(self.root, "staging", name)
        for n, size in files.items():
            write(os.path.join(outside, n), size)
        os.rename(outside, os.path.join(folder, name))
        return [os.path.join(folder, name, n) for n in files]

    def test_five_files_go_out_six_wait_for_approval(self):
        music = self.folder("m")
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": False})
        paths = self.move_in(music, "five", {"e.mp3": 1, "B.mp3": 2, "a.mp3": 3, "sub/c.mp3": 4, "d.mp3": 5})
        got = self.wait_files(r, paths)
        # One cycle, in path order: the sub-directory sorts among the names.
        self.assertEqual([f["name"] for f in got], ["B.mp3", "a.mp3", "d.mp3", "e.mp3", "c.mp3"])
        self.assertEqual(self.confirms(r.events), [])
        for f in got:
            r.ok("folder_sync_done", {"userId": USER, "path": f["path"], "size": f["size"]})

        paths = self.move_in(music, "six", {"f%d.mp3" % i: i + 1 for i in range(6)})
        events = self.wait_confirm(r, 6)
        self.assertEqual(self.confirms(events), [{"count": 6, "bytes": 21}])
        self.assertEqual(len(self.files(events)), 5)  # only the first batch
        self.assertIsNone(r.ok("folder_sync_approve", {"userId": USER}))
        got = self.wait_files(r, paths)[5:]
        self.assertEqual([f["path"] for f in got], paths)
        self.assertEqual(len(self.confirms(r.events)), 1)

    def test_files_of_one_cycle_go_out_in_path_order(self):
        music = self.folder("m")
        for n in ["b/c.mp3", "a.mp3", "B.mp3"]:
            write(os.path.join(music, n), 5)
        r = self.started()
        # Added with its files: they are queued together and settle together.
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": True})
        got = self.wait_files(r, [os.path.join(music, n) for n in ["b/c.mp3", "a.mp3", "B.mp3"]])
        self.assertEqual([f["path"] for f in got], [os.path.join(music, n) for n in ["B.mp3", "a.mp3", "b/c.mp3"]])

    def test_skip_keeps_the_current_file_and_records_the_rest(self):
        music = self.folder("m")
        r = self.started()
        # Not approved: added without its (no) files.
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": False})
        one, two = self.move_in(music, "first", {"one.mp3": 11, "two.mp3": 22})
        self.wait_files(r, [one, two])
        # Four more: with the two in flight that makes six, so they wait.
        more = self.move_in(music, "more", {"%d.mp3" % i: 1 for i in range(4)})
        self.wait_confirm(r, 4)
        os.remove(two)  # an in-flight file that is gone is skipped with size 0
        self.assertIsNone(r.ok("folder_sync_skip", {"userId": USER, "current": one}))
        skipped = self.state(r)["skipped"]
        self.assertEqual(skipped, dict({p: 1 for p in more}, **{two: 0}))
        self.assertEqual(base64.b64decode(r.call("folder_sync_read", {"path": one})["bytes_b64"]), b"x" * 11)
        self.assertEqual(len(self.files(r.events)), 2)
        self.assertEqual(r.err("folder_sync_read", {"path": two}), "Not a synced file")

        # Nothing queued: skip still writes the state file.
        os.remove(self.state_path(r))
        self.assertIsNone(r.ok("folder_sync_skip", {"userId": USER}))
        self.assertIn(one, self.state(r)["skipped"])

    def test_read_and_done(self):
        music = self.folder("m")
        for n in ["a.mp3", "b.mp3", "c.mp3"]:
            write(os.path.join(music, n), 7)
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": True})
        a, b, c = (os.path.join(music, n) for n in ["a.mp3", "b.mp3", "c.mp3"])
        self.wait_files(r, [a, b, c])
        self.assertEqual(r.err("folder_sync_read", {"path": os.path.join(music, "x.mp3")}), "Not a synced file")

        # Gone after it was announced: the read fails, done still works.
        os.remove(a)
        self.assertEqual(r.err("folder_sync_read", {"path": a}), "No such file or directory (os error 2)")
        before = self.state_bytes(r)
        self.assertIsNone(r.ok("folder_sync_done", {"userId": USER, "path": a, "size": 7, "trackId": None}))
        self.assertEqual(self.state_bytes(r), before)  # released, nothing recorded
        self.assertEqual(r.err("folder_sync_read", {"path": a}), "Not a synced file")

        # Grown (sparse, far past what memory holds) or swapped for another
        # file of the same size after it was announced: refused unread, and
        # announced again once it is stable.
        os.truncate(b, 64 << 30)
        write(c + ".new", 7, b"y")
        os.rename(c + ".new", c)
        for path in (b, c):
            self.assertEqual(r.err("folder_sync_read", {"path": path}), CHANGED)
        events = r.wait_events(lambda ev: all(sum(f["path"] == p for f in self.files(ev)) == 2 for p in (b, c)), WAIT)
        self.assertEqual([f["size"] for f in self.files(events) if f["path"] == b], [7, 64 << 30])
        self.assertEqual(r.err("folder_sync_read", {"path": b}), "over 500 MB")
        self.assertEqual(base64.b64decode(r.call("folder_sync_read", {"path": c})["bytes_b64"]), b"y" * 7)

        # The page's size is recorded; a track id relinked keeps the old import.
        r.ok("folder_sync_done", {"userId": USER, "path": b, "size": 99, "trackId": "t1"})
        self.assertIsNone(r.ok("folder_sync_done", {"userId": USER, "path": b, "size": 5, "trackId": "t9"}))
        r.ok("folder_sync_done", {"userId": USER, "path": c, "size": 7, "trackId": "t1"})
        st = self.state(r)
        self.assertEqual(st["imported"], {b: 99, c: 7})
        self.assertEqual(st["tracks"], {"t1": c})
        self.assertEqual(r.ok("folder_sync_imported", {"userId": USER}), [
            {"path": b, "name": "b.mp3", "size": 99, "trackId": None},
            {"path": c, "name": "c.mp3", "size": 7, "trackId": "t1"},
        ])

    def test_forget(self):
        music = self.folder("m")
        for n in ["a.mp3", "b.mp3"]:
            write(os.path.join(music, n), 3)
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": True})
        a, b = os.path.join(music, "a.mp3"), os.path.join(music, "b.mp3")
        self.wait_files(r, [a, b])
        r.ok("folder_sync_done", {"userId": USER, "path": a, "size": 3, "trackId": "t1"})
        r.ok("folder_sync_done", {"userId": USER, "path": b, "size": 4, "trackId": "t2"})
        # Two tracks on one path, and a link to a path that is not imported.
        st = self.state(r)
        st["tracks"].update({"t3": a, "t4": "/not/imported.mp3"})
        r = self.restart(r, edit=lambda path: self.write_state(path, st))

        self.assertIsNone(r.ok("folder_sync_forget", {"userId": USER, "paths": [a, "/not/imported.mp3", "/x"]}))
        st = self.state(r)
        self.assertEqual(st["imported"], {b: 4})
        self.assertEqual(st["skipped"], {a: 3})
        self.assertEqual(st["tracks"], {"t2": b})
        os.remove(self.state_path(r))
        self.assertIsNone(r.ok("folder_sync_forget", {"userId": USER, "paths": []}))
        self.assertEqual(self.state(r)["tracks"], {"t2": b})

    @staticmethod
    def write_state(path, st):
        with open(path, "w") as f:
            json.dump(st, f)

    def test_a_missing_folder_is_not_a_deleted_one(self):
        music = self.folder("Music")
        write(os.path.join(music, "kept.mp3"), 5)
        write(os.path.join(music, "old.mp3"), 6)
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": True})
        kept = os.path.join(music, "kept.mp3")
        self.wait_files(r, [kept, os.path.join(music, "old.mp3")])
        r.ok("folder_sync_done", {"userId": USER, "path": kept, "size": 5, "trackId": "t1"})
        r.ok("folder_sync_skip", {"userId": USER})
        before = self.state_bytes(r)

        # Unplugged (moved away) while the program runs and across a restart.
        away = os.path.join(self.root, "unplugged")
        os.rename(music, away)
        self.assertEqual(r.ok("folder_sync_local_files", {"userId": USER}), [])
        r = self.restart(r)
        self.assertEqual(r.ok("folder_sync_list", {"userId": USER}),
                         [{"path": music, "name": "Music", "exists": False}])
        self.assertEqual(len(r.ok("folder_sync_imported", {"userId": USER})), 1)
        r.ok("folder_sync_approve", {"userId": USER})
        r.ok("folder_sync_skip", {"userId": USER})
        st = self.state(r)
        self.assertEqual(self.state_bytes(r), before)

        # Back again: nothing decided before is offered again, new files are.
        os.rename(away, music)
        r = self.restart(r)
        new = os.path.join(music, "new.mp3")
        write(new, 1)
        events = self.wait_files(r, [new])
        self.assertEqual([f["path"] for f in events], [new])
        self.assertEqual(r.ok("folder_sync_local_files", {"userId": USER}), [{"trackId": "t1", "size": 5}])
        self.assertEqual(self.state(r)["skipped"], st["skipped"])

    def test_stop_ends_the_watcher_and_the_sync(self):
        music = self.folder("m")
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": False})
        self.assertIsNone(r.ok("folder_sync_stop", {}))
        self.assertEqual(r.err("folder_sync_list", {"userId": USER}), NOT_RUNNING)
        # Started again, the folder is watched again and its new files come.
        self.assertIsNone(r.ok("folder_sync_start", {"userId": USER}))
        f = os.path.join(music, "later.mp3")
        write(f, 2)
        self.wait_files(r, [f])


if __name__ == "__main__":
    unittest.main()
