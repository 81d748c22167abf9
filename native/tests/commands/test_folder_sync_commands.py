"""Folder-sync commands whose answers do not wait for the import worker:
user ids, the running account, arguments, the state file and the folder
list."""

import json
import os
import unittest

from folder_fixture import NOT_RUNNING, USER, FolderTest, write


class AccountTest(FolderTest):
    def test_user_id_rules(self):
        r = self.runner()
        for bad in ["", "abc_def", "a.b", "abc ", " abc", "caf\u00e9", "../x", "abcdefg", "0123\u0660"]:
            self.assertEqual(r.err("folder_sync_start", {"userId": bad}), "Invalid user", bad)
        self.assertFalse(os.path.exists(os.path.join(r.app_data, "folder-sync", ".json")))
        self.assertIsNone(r.ok("folder_sync_start", {"userId": "0123abcd-EF45"}))
        # A refused start leaves the running sync as it was.
        self.assertEqual(r.err("folder_sync_start", {"userId": "x"}), "Invalid user")
        self.assertEqual(r.ok("folder_sync_list", {"userId": "0123abcd-EF45"}), [])
        self.assertEqual(
            r.err("folder_sync_start", {"userId": 5}),
            "invalid args `userId` for command `folder_sync_start`: invalid type: integer `5`, expected a string",
        )

    def test_commands_need_the_running_account(self):
        calls = [
            ("folder_sync_list", {}),
            ("folder_sync_preview", {"path": "/"}),
            ("folder_sync_add", {"path": "/", "importExisting": False}),
            ("folder_sync_remove", {"path": "/"}),
            ("folder_sync_local_files", {}),
            ("folder_sync_imported", {}),
            ("folder_sync_approve", {}),
            ("folder_sync_skip", {"current": None}),
            ("folder_sync_done", {"path": "/a.mp3", "size": 1, "trackId": "t"}),
            ("folder_sync_forget", {"paths": []}),
        ]
        r = self.runner()

        def check(user, when):
            for cmd, args in calls:
                self.assertEqual(r.err(cmd, dict(args, userId=user)), NOT_RUNNING, "%s %s" % (cmd, when))

        self.assertIsNone(r.ok("folder_sync_stop", {}))  # nothing runs: still fine
        check(USER, "before any start")
        self.assertIsNone(r.ok("folder_sync_start", {"userId": USER}))
        check(USER.upper(), "for another account")  # compared byte for byte
        self.assertEqual(r.err("folder_sync_read", {"path": "/etc/hostname"}), "Not a synced file")
        r.ok("folder_sync_list", {"userId": USER})
        self.assertIsNone(r.ok("folder_sync_stop", {}))
        check(USER, "after stop")
        # The stop took no state file with it.
        self.assertIsNone(r.ok("folder_sync_start", {"userId": USER}))
        self.assertIsNone(r.ok("folder_sync_start", {"userId": "fedc"}))
        check(USER, "after another account started")

    def test_argument_errors(self):
        r = self.started()
        cases = [
            ("folder_sync_done", {"userId": USER, "path": "/a", "size": -1},
             "invalid args `size` for command `folder_sync_done`: invalid value: integer `-1`, expected u64"),
            ("folder_sync_done", {"userId": USER, "path": "/a", "size": 1.5},
             "invalid args `size` for command `folder_sync_done`: invalid type: floating point `1.5`, expected u64"),
            ("folder_sync_done", {"userId": USER, "path": "/a"},
             "invalid args `size` for command `folder_sync_done`: command folder_sync_done missing required key size"),
            ("folder_sync_done", {"userId": USER, "path": "/a", "size": 1, "trackId": 7},
             "invalid args `trackId` for command `folder_sync_done`: invalid type: integer `7`, expected a string"),
            ("folder_sync_add", {"userId": USER, "path": "/"},
             "invalid args `importExisting` for command `folder_sync_add`: "
             "command folder_sync_add missing required key importExisting"),
            ("folder_sync_forget", {"userId": USER, "paths": "/a"},
             "invalid args `paths` for command `folder_sync_forget`: invalid type: string \"/a\", expected a sequence"),
            ("folder_sync_skip", {"userId": USER, "current": 1},
             "invalid args `current` for command `folder_sync_skip`: invalid type: integer `1`, expected a string"),
            ("folder_sync_read", {}, "invalid args `path` for command `folder_sync_read`: "
                                     "command folder_sync_read missing required key path"),
        ]
        for cmd, args, text in cases:
            self.assertEqual(r.err(cmd, args), text)
        self.assertEqual(
            r.err("folder_sync_list", raw=b"\x00"),
            "invalid args `userId` for command `folder_sync_list`: "
            "command folder_sync_list expected a value for key userId but the IPC call used a bytes payload",
        )
        # Optional arguments: absent and null alike; stop takes any payload.
        self.assertIsNone(r.ok("folder_sync_done", {"userId": USER, "path": "/a", "size": 1, "trackId": None}))
        self.assertIsNone(r.ok("folder_sync_done", {"userId": USER, "path": "/a", "size": 18446744073709551615}))
        self.assertIsNone(r.ok("folder_sync_skip", {"userId": USER}))
        self.assertIsNone(r.ok("folder_sync_skip", {"userId": USER, "current": None}))
        self.assertIsNone(r.ok("folder_sync_stop", raw=b"anything"))


class StateFileTest(FolderTest):
    def test_start_without_a_state_file_creates_none(self):
        r = self.started()
        self.assertEqual(r.ok("folder_sync_list", {"userId": USER}), [])
        self.assertEqual(r.ok("folder_sync_imported", {"userId": USER}), [])
        self.assertEqual(r.ok("folder_sync_local_files", {"userId": USER}), [])
        self.assertTrue(os.path.isdir(os.path.join(r.app_data, "folder-sync")))
        self.assertFalse(os.path.exists(self.state_path(r)))

    def test_exact_bytes_of_the_state_file(self):
        music = self.folder("Music")
        odd = 'a\\b "\u00e9"\t.mp3'  # backslash, quotes, non-ASCII, a control character
        write(os.path.join(music, odd), 3)
        write(os.path.join(music, "B.flac"), 2)
        write(os.path.join(music, "sub", "c.wav"), 1)
        write(os.path.join(music, "notes.txt"), 9)
        r = self.started()
        self.assertIsNone(r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": False}))
        expected = {
            "folders": [music],
            "imported": {},
            "skipped": dict(sorted({
                os.path.join(music, odd): 3,
                os.path.join(music, "B.flac"): 2,
                os.path.join(music, "sub", "c.wav"): 1,
            }.items(), key=lambda kv: kv[0].encode())),
            "tracks": {},
        }
        # Independent writer: Python's own JSON encoder.
        self.assertEqual(self.state_bytes(r), json.dumps(expected, indent=2, ensure_ascii=False).encode())
        self.assertFalse(os.path.exists(self.state_path(r) + ".tmp"))

    def test_a_damaged_state_file_is_refused_and_kept(self):
        r = self.runner()
        path = self.state_path(r)
        os.makedirs(os.path.dirname(path))
        self.assertIsNone(r.ok("folder_sync_start", {"userId": "fedc"}))
        for damaged in [b"", b'{"folders": ["/m"], "imported": {"/m/a.mp3": 3}',
                        b'{"folders": ["/m"], "imported": {"/m/a.mp3": -3}}', b'\xff']:
            with open(path, "wb") as f:
                f.write(damaged)
            self.assertEqual(
                r.err("folder_sync_start", {"userId": USER}),
                "Folder sync couldn't start: its saved state %s is damaged. "
                "Move that file aside to start again without it." % path,
            )
            with open(path, "rb") as f:
                self.assertEqual(f.read(), damaged)
            # The other account's sync runs on.
            self.assertEqual(r.ok("folder_sync_list", {"userId": "fedc"}), [])
        os.remove(path)
        os.mkdir(path)
        self.assertEqual(
            r.err("folder_sync_start", {"userId": USER}),
            "Folder sync couldn't start: its saved state %s couldn't be read: Is a directory (os error 21)" % path,
        )

    def test_a_failed_save_changes_nothing(self):
        music, other = self.folder("Music"), self.folder("Other")
        write(os.path.join(other, "old.mp3"), 10)
        first = self.started()
        first.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": False})
        before = self.state_bytes(first)
        first.close()
        # The next run may write no file larger than the state it found, as
        # on a full disk.
        r = self.started(data_home=first.data_home, file_size_limit=len(before))
        for import_existing in (False, True):
            self.assertEqual(
                r.err("folder_sync_add", {"userId": USER, "path": other, "importExisting": import_existing}),
                "File too large (os error 27)",
            )
            self.assertEqual(self.state_bytes(r), before)
            self.assertEqual(os.listdir(os.path.dirname(self.state_path(r))), [USER + ".json"])  # no temporary file
            self.assertEqual([f["path"] for f in r.ok("folder_sync_list", {"userId": USER})], [music])
        # The folder that was not added offers nothing: a file in the watched
        # folder, queued after it, is announced alone.
        late = os.path.join(music, "late.mp3")
        write(late, 10)
        self.assertEqual([f["path"] for f in self.wait_files(r, [late])], [late])
        # A remove whose save fails keeps the folder.
        path = self.state_path(r)
        os.remove(path)
        os.mkdir(path)  # the rename over it fails
        self.assertEqual(r.err("folder_sync_remove", {"userId": USER, "path": music}), "Is a directory (os error 21)")
        os.rmdir(path)
        self.assertIsNone(r.ok("folder_sync_forget", {"userId": USER, "paths": []}))
        self.assertEqual(self.state(r)["folders"], [music])
        self.assertEqual(self.state(r)["skipped"], {})
        self.assertEqual([f["path"] for f in r.ok("folder_sync_list", {"userId": USER})], [music])


class FolderListTest(FolderTest):
    def test_preview_checks_and_counts(self):
        music = self.folder("Music")
        write(os.path.join(music, "a.mp3"), 10)
        write(os.path.join(music, "b.mp3"), 20)
        write(os.path.join(self.root, "Music2", "c.mp3"), 5)
        write(os.path.join(self.root, "Music2", "sub", "d.m4a"), 6)
        write(os.path.join(self.root, "Music2", ".git", "e.mp3"), 7)
        write(os.path.join(self.root, "song.mp3"), 1)
        os.symlink(os.path.join(self.root, "Music2"), os.path.join(self.root, "via-link"))
        r = self.started()
        r.ok("folder_sync_add", {"userId": USER, "path": music, "importExisting": False})
        before = self.state_bytes(r)

        errors = [
            (os.path.join(self.root, "missing"), "That folder couldn't be opened"),
            ("", "That folder couldn't be opened"),
            (os.path.join(self.root, "song.mp3"), "Pick a folder, not a file"),
            (music, "That folder is already synced"),
            (self.folder("Music", "inner"), "That folder is already synced"),
        ]
        for path, text in errors:
            self.assertEqual(r.err("folder_sync_preview", {"userId": USER, "path": path}), text, path)
            self.assertEqual(
                r.err("folder_sync_add", {"userId": USER, "path": path, "importExisting": True}), text, path)
        music2 = os.path.join(self.root, "Music2")
        self.assertEqual(r.ok("folder_sync_preview", {"userId": USER, "path": os.path.join(self.root, "via-link")}),
                         {"path": music2, "name": "Music2", "count": 2, "bytes": 11})
        # The parent holds Music's files too, but those are decided on already.
        self.assertEqual(r.ok("folder_sync_preview", {"userId": USER, "path": self.root})["count"], 3)
        self.assertEqual(r.ok("folder_sync_preview", {"userId": USER, "path": "/"})["name"], "")
        self.assertEqual(self.state_bytes(r), before)

    def test_add_parent_replaces_child_and_remove_needs_the_exact_text(self):
        a, b = self.folder("lib", "A"), self.folder("lib", "B")
        other = self.folder("other")
        r = self.started()
        for p in [a, other, b]:
            r.ok("folder_sync_add", {"userId": USER, "path": p, "importExisting": False})
        parent = os.path.join(self.root, "lib")
        r.ok("folder_sync_add", {"userId": USER, "path": parent + "/", "importExisting": False})
        self.assertEqual(r.ok("folder_sync_list", {"userId": USER}), [
            {"path": other, "name": "other", "exists": True},
            {"path": parent, "name": "lib", "exists": True},
        ])
        for near in [parent + "/", parent.upper(), parent + "/A"]:
            self.assertIsNone(r.ok("folder_sync_remove", {"userId": USER, "path": near}))
        self.assertEqual(self.state(r)["folders"], [other, parent])
        self.assertIsNone(r.ok("folder_sync_remove", {"userId": USER, "path": parent}))
        self.assertEqual(self.state(r)["folders"], [other])

    def test_remove_of_an_unlisted_folder_still_writes_the_state_file(self):
        r = self.started()
        self.assertFalse(os.path.exists(self.state_path(r)))
        self.assertIsNone(r.ok("folder_sync_remove", {"userId": USER, "path": "/nowhere"}))
        self.assertEqual(self.state(r), {"folders": [], "imported": {}, "skipped": {}, "tracks": {}})

    def test_list_shows_missing_folders(self):
        a, b = self.folder("A"), self.folder("B")
        r = self.started()
        for p in [a, b]:
            r.ok("folder_sync_add", {"userId": USER, "path": p, "importExisting": False})
        os.rmdir(b)
        self.assertEqual(r.ok("folder_sync_list", {"userId": USER}), [
            {"path": a, "name": "A", "exists": True},
            {"path": b, "name": "B", "exists": False},
        ])


if __name__ == "__main__":
    unittest.main()
