"""Media clients that nobody here wrote read encrypted tracks through the
playback endpoint: GStreamer (souphttpsrc ! decodebin, the stack of the web
view) and ffmpeg with -ss seeks decode them to the same PCM as the original
files. The fixtures are made here with sox and ffmpeg; the encrypted files
with python3-cryptography."""

import http.client
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

from playback_fixture import USER, PlaybackTest, fetch

TOOLS = ["sox", "ffmpeg", "gst-launch-1.0"]
RAW = "audio/x-raw,format=S16LE,channels=2,rate=44100"


def run(argv, timeout=300):
    p = subprocess.run(argv, capture_output=True, timeout=timeout)
    if p.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (argv[0], p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    return p.stdout


def gst_pcm(source_element, out):
    """Decodes through decodebin to 16-bit stereo PCM in `out`; its bytes."""
    run(["gst-launch-1.0", "-q"] + source_element + ["!", "decodebin", "!", "audioconvert", "!", "audioresample",
                                                      "!", RAW, "!", "filesink", "location=" + out])
    with open(out, "rb") as f:
        return f.read()


def ffmpeg_pcm(src, start, seconds=2):
    return run(["ffmpeg", "-nostdin", "-v", "error", "-ss", str(start), "-i", src, "-t", str(seconds),
                "-f", "s16le", "-ac", "2", "-ar", "44100", "-"])


class RangeLog:
    """A pass-through proxy in front of the endpoint that notes where every
    request of the client starts, so a test sees the client's own seeks
    whatever the server read ahead meanwhile."""

    def __init__(self):
        self.starts = []
        log = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                target = urllib.parse.urlsplit(self.path[1:])
                rng = self.headers.get("Range")
                log.starts.append(int(rng[len("bytes="):].split("-")[0]) if rng else 0)
                conn = http.client.HTTPConnection(target.hostname, target.port, timeout=60)
                path = target.path + ("?" + target.query if target.query else "")
                conn.request("GET", path, headers={"Range": rng} if rng else {})
                answer = conn.getresponse()
                try:
                    self.send_response(answer.status)
                    for k, v in answer.getheaders():
                        if k.lower() != "connection":
                            self.send_header(k, v)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    while True:
                        piece = answer.read(65536)
                        if not piece:
                            break
                        self.wfile.write(piece)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the client moved on: a seek
                finally:
                    conn.close()
                    self.close_connection = True

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, target):
        return "http://127.0.0.1:%d/%s" % (self.httpd.server_address[1], target)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class MediaClientTest(PlaybackTest):
    @classmethod
    def setUpClass(cls):
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if missing:
            raise AssertionError("scripts/setup installs %s; not found: %s" % (", ".join(TOOLS), ", ".join(missing)))
        cls._dir = tempfile.TemporaryDirectory(prefix="sonvex-media-")
        d = cls.dir = cls._dir.name
        # 45 s of a stereo sweep under noise: noise keeps the compressed files
        # large, so that seeks land in other batches of chunks.
        run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", os.path.join(d, "orig.wav"),
             "synth", "45", "sine", "220-880", "whitenoise", "vol", "0.5"])
        run(["ffmpeg", "-nostdin", "-v", "error", "-i", os.path.join(d, "orig.wav"), os.path.join(d, "orig.flac")])
        run(["ffmpeg", "-nostdin", "-v", "error", "-i", os.path.join(d, "orig.wav"), "-c:a", "libmp3lame", "-b:a",
             "192k", os.path.join(d, "orig.mp3")])
        # An MP4 (ALAC) whose index (moov) comes after more than 4 MiB of
        # data: GStreamer's streaming demuxer seeks to the end for it and back.
        run(["ffmpeg", "-nostdin", "-v", "error", "-i", os.path.join(d, "orig.wav"), "-c:a", "alac",
             os.path.join(d, "orig.m4a")])
        assert os.path.getsize(os.path.join(d, "orig.m4a")) > 4 << 20
        # The original samples, by sox.
        run(["sox", os.path.join(d, "orig.wav"), "-t", "raw", os.path.join(d, "orig.raw")])

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def setUp(self):
        super().setUp()
        self.r = self.keyed_runner()
        self.srv = self.server()
        self.tracks = {}

    def url(self, name, where):
        """A new session for the original `name`, encrypted, read from the
        offline directory or from the loopback storage server."""
        if name not in self.tracks:
            t = self.tracks[name] = self.track(self.read(name))
            self.put_offline(self.r, t.track + ".svxe", t.file)
        t = self.tracks[name]
        if where == "local":
            source = {"kind": "local", "file": t.track + ".svxe"}
        else:
            self.srv.serve(t.file)
            source = {"kind": "remote", "url": self.srv.url("/" + t.track + ".svxe?token=signed")}
        return self.open_url(self.r, source, track=t.track, encryption=t.encryption, fmt=name.rsplit(".", 1)[1])

    def test_gstreamer_plays_encrypted_tracks(self):
        want_flac = self.read("orig.raw")
        for name, where in [("orig.flac", "local"), ("orig.flac", "remote"), ("orig.mp3", "local"),
                            ("orig.m4a", "local"), ("orig.m4a", "remote")]:
            with self.subTest(name=name, source=where):
                url = self.url(name, where)
                proxy = RangeLog()
                self.addCleanup(proxy.close)
                got = gst_pcm(["souphttpsrc", "location=" + proxy.url(url)], self.path("net.raw"))
                want = gst_pcm(["filesrc", "location=" + self.path(name)], self.path("file.raw"))
                self.assertGreater(len(got), 44100 * 4 * 20)
                self.assertTrue(got == want, "PCM differs from the original file's")
                if name.endswith(".flac"):
                    self.assertTrue(got == want_flac, "lossless PCM differs from the original samples")
                if name == "orig.m4a":
                    # The demuxer jumped to the index at the end and back. What the
                    # server read from storage meanwhile depends on how far ahead it
                    # got, so the client's own requests are what is checked.
                    self.assertNotEqual(proxy.starts, sorted(proxy.starts), proxy.starts)

    def test_ffmpeg_seeks_in_encrypted_tracks(self):
        wav = self.path("orig.wav")
        for where in ["local", "remote"]:
            for start in [0, 7.5, 21.25, 43.5]:
                with self.subTest(source=where, start=start):
                    proxy = RangeLog()
                    self.addCleanup(proxy.close)
                    got = ffmpeg_pcm(proxy.url(self.url("orig.flac", where)), start)
                    self.assertEqual(len(got), int(44100 * 4 * min(2, 45 - start)))
                    self.assertTrue(got == ffmpeg_pcm(wav, start), "PCM differs from the original samples")
                    if start > 0:
                        # ffmpeg jumped ahead with a range of its own instead of reading up to the start.
                        self.assertTrue(any(s > 0 for s in proxy.starts), proxy.starts)
        # A lossy track: the same decoder on the original file gives the same samples.
        for start in [0, 12.3]:
            with self.subTest(name="orig.mp3", start=start):
                self.assertTrue(ffmpeg_pcm(self.url("orig.mp3", "local"), start) == ffmpeg_pcm(self.path("orig.mp3"), start))

    def test_endpoint_answers_what_the_clients_rely_on(self):
        url = self.url("orig.flac", "local")
        a = fetch(url, method="HEAD")
        self.assertEqual((a.status, a.header("Accept-Ranges"), a.header("Content-Type")), (200, "bytes", "audio/flac"))
        self.assertEqual(int(a.header("Content-Length")), os.path.getsize(self.path("orig.flac")))


if __name__ == "__main__":
    unittest.main()
