"""Transfers to a server that accepts and then says nothing, through
sonvex-invoke: however many of them wait, a command that needs no network
answers at once, and a stalled download ends by the low-speed limit (lowered
for the test with the runner's --http-low-speed-time)."""
import os
import threading
import unittest
import uuid

from http_fixture import HANG_UP, HttpRunnerTest

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"


class StalledTransfersTest(HttpRunnerTest):
    def stalled_server(self):
        """A server that holds every request unanswered until the test ends it."""
        srv = self.server()
        release = threading.Event()
        self.addCleanup(release.set)

        def hold(rec):
            release.wait(600)
            return HANG_UP
        srv.handle(hold)
        return srv, release

    def offline(self, r):
        d = os.path.join(r.app_data, "Offline", USER)
        os.makedirs(d, exist_ok=True)
        return d

    def download_args(self, srv, track):
        return {"args": {"userId": USER, "trackId": track, "url": srv.url("/storage/%s.flac?token=sig" % track),
                         "file": track + ".flac", "track": {"id": track}}}

    def test_stalled_downloads_hold_up_no_local_playback(self):
        srv, release = self.stalled_server()
        # The downloads end only when the test lets them.
        r = self.runner(args=["--http-low-speed-time=600"])
        with open(os.path.join(self.offline(r), "copy.mp3"), "wb") as f:
            f.write(b"ID3 local audio")
        downloads = [r.send("download_track", self.download_args(srv, str(uuid.uuid4()))) for _ in range(16)]
        # Every download is in flight at the server, more than there are task threads.
        srv.wait_requests(len(downloads))

        url = r.ok("playback_open", {"args": {"userId": USER, "trackId": str(uuid.uuid4()),
                                              "source": {"kind": "local", "file": "copy.mp3"}}}, timeout=60)
        self.assertTrue(url.startswith("http://127.0.0.1:"), url)
        self.assertFalse(release.is_set())

        release.set()
        for rid in downloads:
            self.assertIn("err", r.wait(rid))
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [])

    def test_a_stalled_download_ends_by_the_low_speed_limit(self):
        srv, _ = self.stalled_server()
        r = self.runner(args=["--http-low-speed-time=1"])
        track = str(uuid.uuid4())
        self.assertEqual(r.err("download_track", self.download_args(srv, track)),
                         "the transfer stalled: less than 1024 bytes a second for 1 second")
        self.assertEqual(sorted(os.listdir(self.offline(r))), [])
        self.assertEqual(r.ok("downloads_list", {"userId": USER}), [])


if __name__ == "__main__":
    unittest.main()
