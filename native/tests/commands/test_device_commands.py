"""device_info, debug_log and debug_selftest_stream through sonvex-invoke,
against what the system itself reports (python3's os-release reader,
coreutils' uname, the firmware's DMI files)."""
import os
import platform
import subprocess
import unittest

from invoke import RunnerTest


def invalid_args(key, cmd, reason):
    return "invalid args `%s` for command `%s`: %s" % (key, cmd, reason)


def dmi(name):
    try:
        with open(os.path.join("/sys/class/dmi/id", name), "rb") as f:
            return f.read().decode("utf-8", "replace").strip()
    except OSError:
        return ""


def os_version():
    """PRETTY_NAME of the first os-release file that exists, else the kernel release."""
    path = next((p for p in ("/etc/os-release", "/usr/lib/os-release") if os.path.exists(p)), None)
    if path is not None:
        with open(path) as f:
            lines = f.readlines()
        if any(line.startswith("PRETTY_NAME=") for line in lines):
            pretty = platform._parse_os_release(lines)["PRETTY_NAME"].strip()
            if pretty:
                return pretty
    return subprocess.run(["uname", "-r"], capture_output=True, text=True, check=True).stdout.strip()


class DeviceInfoTest(RunnerTest):
    def test_describes_this_computer(self):
        r = self.runner()
        info = r.ok("device_info", {})
        self.assertEqual(list(info), ["os", "os_version", "model", "arch"])
        self.assertEqual(info["os"], "Linux")
        self.assertEqual(info["os_version"], os_version())
        self.assertEqual(info["model"], " ".join(p for p in (dmi("sys_vendor"), dmi("product_name")) if p))
        self.assertEqual(info["arch"], subprocess.run(["uname", "-m"], capture_output=True, text=True).stdout.strip())

    def test_any_payload_is_accepted(self):
        r = self.runner()
        first = r.ok("device_info", {})
        for payload in ["null", "[1, 2]", '{"state": 1}', '"text"']:
            self.assertEqual(r.wait(r.send_raw_args("device_info", payload))["ok"], first)
        self.assertEqual(r.ok("device_info", raw=b"\x00\xff"), first)


class DebugCommandsTest(RunnerTest):
    def test_debug_log_takes_a_message_and_drops_it(self):
        r = self.runner()
        self.assertIsNone(r.ok("debug_log", {"message": ""}))
        self.assertIsNone(r.ok("debug_log", {"message": "[player] loaded\n" + "x" * 100000, "level": 3}))
        cases = [
            ({}, "command debug_log missing required key message"),
            ({"message": None}, "invalid type: null, expected a string"),
            ({"message": 5}, "invalid type: integer `5`, expected a string"),
            ({"Message": "x"}, "command debug_log missing required key message"),
        ]
        for args, reason in cases:
            self.assertEqual(r.err("debug_log", args), invalid_args("message", "debug_log", reason))
        self.assertEqual(r.err("debug_log", raw=b"hi"),
                         invalid_args("message", "debug_log",
                                      "command debug_log expected a value for key message but the IPC call used a bytes payload"))

    def test_debug_log_writes_nothing(self):
        r = self.runner()
        def tree():
            return sorted((d, tuple(sorted(f))) for home in (r.data_home, r.cache_home) for d, _, f in os.walk(home))
        r.ok("keys_local_id", {"userId": "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"})  # start-up is over
        before = tree()
        r.ok("debug_log", {"message": "to nowhere"})
        r.close()
        self.assertEqual(tree(), before)

    def test_selftest_stream_answers_null_to_anything(self):
        r = self.runner()
        self.assertIsNone(r.ok("debug_selftest_stream", {}))
        self.assertIsNone(r.ok("debug_selftest_stream", {"url": 1}))
        self.assertIsNone(r.ok("debug_selftest_stream", raw=b"\x01\x02"))
        self.assertEqual(r.wait(r.send_raw_args("debug_selftest_stream", "[null]"))["ok"], None)


if __name__ == "__main__":
    unittest.main()
