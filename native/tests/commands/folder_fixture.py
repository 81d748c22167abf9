"""Shared pieces of the folder-sync command tests: scratch music folders,
the state file, and waiting for the worker's events."""

import json
import os
import tempfile

from invoke import RunnerTest

USER = "0123abcd-ef45"
FILE = "folder-sync://file"
CONFIRM = "folder-sync://confirm"
NOT_RUNNING = "Folder sync isn't running for this account"
# The worker settles a file two seconds after its size stops changing and
# wakes every second; a loaded machine gets a lot more than that.
WAIT = 60


def write(path, size, fill=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(fill * size)


class FolderTest(RunnerTest):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="sonvex-music-")
        self.addCleanup(tmp.cleanup)
        # Resolved, as folder sync stores folders by their real path.
        self.root = os.path.realpath(tmp.name)

    def folder(self, *parts):
        p = os.path.join(self.root, *parts)
        os.makedirs(p, exist_ok=True)
        return p

    def started(self, user=USER, **kw):
        r = self.runner(**kw)
        self.assertIsNone(r.ok("folder_sync_start", {"userId": user}))
        return r

    def state_path(self, r, user=USER):
        return os.path.join(r.app_data, "folder-sync", user + ".json")

    def state_bytes(self, r, user=USER):
        with open(self.state_path(r, user), "rb") as f:
            return f.read()

    def state(self, r, user=USER):
        return json.loads(self.state_bytes(r, user))

    @staticmethod
    def files(events):
        return [p for (n, p) in events if n == FILE]

    @staticmethod
    def confirms(events):
        return [p for (n, p) in events if n == CONFIRM]

    def wait_files(self, r, paths):
        """Waits until every path was announced; returns the file events."""
        want = set(paths)
        events = r.wait_events(lambda ev: want <= {p["path"] for p in self.files(ev)}, WAIT)
        return self.files(events)

    def wait_confirm(self, r, count):
        events = r.wait_events(lambda ev: any(c["count"] == count for c in self.confirms(ev)), WAIT)
        return events

    def restart(self, r, user=USER, edit=None):
        """A new runner on the same data directory, with the sync started;
        `edit(state file path)` runs in between."""
        r.close()
        if edit:
            edit(self.state_path(r, user))
        r2 = self.runner(data_home=r.data_home, cache_home=r.cache_home)
        self.assertIsNone(r2.ok("folder_sync_start", {"userId": user}))
        return r2
