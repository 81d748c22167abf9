"""The runner's playback endpoint under clients that connect and then want
nothing. With the runner's descriptors limited (RLIMIT_NOFILE, lowered from
outside with prlimit), more idle connections than it has descriptors for
neither keep a real range request out nor starve the rest of the process:
its next playback_open still opens the track file to check its header.
Tracks are made with python3-cryptography (tracks_crypto)."""

import http.client
import os
import re
import resource
import socket
import time
import unittest
import urllib.parse
import uuid

import tracks_crypto as tc
from invoke import RunnerTest

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
# The runner's descriptors while the idle clients are there (four times the
# connections its endpoint serves at once), and how many such clients: more
# than it could ever give a connection each.
DESCRIPTORS = 256
IDLE = 400


def fetch(url, headers=None):
    u = urllib.parse.urlsplit(url)
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=120)
    try:
        c.request("GET", u.path, headers=headers or {})
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()


class IdleConnectionsTest(RunnerTest):
    def open_track(self, r, account_key, key_id, name, plaintext):
        track, file_id, file_key = str(uuid.uuid4()), str(uuid.uuid4()), os.urandom(32)
        offline = os.path.join(r.app_data, "Offline", USER)
        os.makedirs(offline, exist_ok=True)
        with open(os.path.join(offline, name), "wb") as f:
            f.write(tc.encrypt_track(plaintext, file_key, file_id, track))
        encryption = {"keyId": key_id, "fileId": file_id,
                      "wrappedFileKey": tc.wrap_file_key(account_key, file_key, track, file_id, key_id)}
        return r.ok("playback_open", {"args": {"userId": USER, "trackId": track, "encryption": encryption,
                                               "source": {"kind": "local", "file": name}}})

    def test_idle_connections_neither_lock_out_requests_nor_starve_the_process(self):
        r = self.runner()
        account_key, key_id = os.urandom(32), str(uuid.uuid4())
        tc.restore(r, USER, account_key, key_id)
        first, second = tc.plaintext(200000, 3), tc.plaintext(100000, 5)
        url = self.open_track(r, account_key, key_id, "first.svxe", first)
        port = int(re.match(r"^http://127\.0\.0\.1:(\d+)/", url).group(1))

        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < IDLE + 64:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, IDLE + 64), hard))
        _, runner_hard = resource.prlimit(r.proc.pid, resource.RLIMIT_NOFILE)
        resource.prlimit(r.proc.pid, resource.RLIMIT_NOFILE, (DESCRIPTORS, runner_hard))

        idle = []
        self.addCleanup(lambda: [s.close() for s in idle])
        for i in range(IDLE):
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            if i % 2:
                s.sendall(b"GET /s/")  # half a request head
            idle.append(s)

        self.assertEqual(fetch(url, {"Range": "bytes=1000-70000"}), (206, first[1000:70001]))
        # Every idle client has been taken by now (the request came after
        # them), and most of the runner's descriptors are free again.
        in_use = lambda: len(os.listdir("/proc/%d/fd" % r.proc.pid))
        deadline = time.monotonic() + 60
        while in_use() >= DESCRIPTORS // 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertLess(in_use(), DESCRIPTORS // 2)
        later = self.open_track(r, account_key, key_id, "second.svxe", second)
        self.assertEqual(fetch(later), (200, second))


if __name__ == "__main__":
    unittest.main()
