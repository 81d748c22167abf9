"""The key commands against a real Secret Service: a throw-away
gnome-keyring-daemon on a private D-Bus session (dbus-run-session), unlocked
with a throw-away password, and the runner without --memory-keystore.
secret-tool (libsecret-tools) reads the stored items independently.

Run directly, the script re-starts itself inside its own session bus with a
temporary HOME, so no keyring of the machine is touched."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

import keys_crypto as kc
from invoke import RunnerTest

SESSION_MARK = "SONVEX_KEYRING_TEST_SESSION"
PASSWORD = b"throw-away keyring password"
SERVICE = "app.sonvex.e2ee"
LOGIN = "/org/freedesktop/secrets/collection/login"
SAVE_FAILED = "Couldn't save your key to the system keychain: "

ACCOUNT_KEY = bytes(range(0x70, 0x90))
ENTROPY = bytes(range(0xA0, 0xC0))
SALT = bytes(range(0x20, 0x40))


def name_has_owner(name):
    out = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:" + name],
        capture_output=True, text=True, timeout=30)
    return "boolean true" in out.stdout


def await_condition(check, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Keyring:
    """One gnome-keyring-daemon of ours, serving the Secret Service."""

    def __init__(self):
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(PASSWORD)
        self.proc.stdin.close()
        await_condition(lambda: name_has_owner("org.freedesktop.secrets") or self.proc.poll() is not None,
                        "the Secret Service")
        if self.proc.poll() is not None:
            raise AssertionError("gnome-keyring-daemon exited with %s" % self.proc.returncode)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(60)
        await_condition(lambda: not name_has_owner("org.freedesktop.secrets"), "the Secret Service to go")

    def lock_login(self):
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                        "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock", "array:objpath:" + LOGIN],
                       check=True, capture_output=True, timeout=30)


def secret_tool(*args):
    return subprocess.run(["secret-tool", *args], capture_output=True, text=True, timeout=60)


def stored_secret(account):
    """The secret of our item, read by secret-tool, or None."""
    out = secret_tool("lookup", "service", SERVICE, "account", account)
    return out.stdout if out.returncode == 0 else None


def item_count(account):
    out = secret_tool("search", "--all", "service", SERVICE, "account", account)
    return sum(1 for line in out.stdout.splitlines() if line.startswith("[/"))  # one "[/path]" line per item


def restore_args(user, key_id, account_key=ACCOUNT_KEY):
    return {
        "userId": user,
        "phrase": " ".join(kc.entropy_to_words(ENTROPY)),
        "keyId": key_id,
        "recoverySalt": kc.b64(SALT),
        "recoveryWrappedAccountKey": kc.b64(kc.recovery_box(account_key, user, key_id, ENTROPY, SALT)),
    }


class SecretServiceTest(RunnerTest):
    def setUp(self):
        self.keyring = Keyring()
        self.keyring.start()
        self.addCleanup(self.keyring.stop)
        self.user = str(uuid.uuid4())

    def runner(self, **kw):
        return super().runner(memory_keystore=False, **kw)

    def test_saves_replace_the_one_item_and_outlive_the_process(self):
        key_id = str(uuid.uuid4())
        r = self.runner()
        self.assertIsNone(r.ok("keys_local_id", {"userId": self.user}))
        # The page's id in upper case names the same item.
        self.assertIsNone(r.ok("keys_restore", dict(restore_args(self.user, key_id), userId=self.user.upper())))
        account = "account-key." + self.user
        self.assertEqual(stored_secret(account),
                         '{"v":1,"keyId":"%s","key":"%s"}' % (key_id, kc.b64(ACCOUNT_KEY)))
        self.assertEqual(r.ok("keys_public_key", {"userId": self.user}),
                         {"key_id": key_id, "public_key": kc.static_public_key(ACCOUNT_KEY, self.user, key_id)})

        # A linked key replaces it in place.
        link = r.ok("keys_link_begin")
        new_key, new_id = os.urandom(32), str(uuid.uuid4())
        box = kc.seal_link_box(link["qr"], self.user, new_id, new_key)
        self.assertIsNone(r.ok("keys_link_finish", {"userId": self.user, "requestId": link["request_id"],
                                                    "keyId": new_id, "wrappedAccountKey": kc.b64(box)}))
        self.assertEqual(item_count(account), 1)
        self.assertEqual(stored_secret(account), '{"v":1,"keyId":"%s","key":"%s"}' % (new_id, kc.b64(new_key)))

        again = self.runner()
        self.assertEqual(again.ok("keys_local_id", {"userId": self.user}), new_id)
        self.assertEqual(again.ok("dedupe_tag", {"userId": self.user, "fingerprint": "ab" * 32}),
                         kc.dedupe_tag(new_key, self.user, new_id, "ab" * 32))

    def test_the_draft_brings_the_same_words_back_after_a_restart(self):
        draft = "recovery-phrase-draft." + self.user
        r = self.runner()
        first = r.ok("keys_prepare_setup", {"userId": self.user, "reset": False})
        self.assertTrue(first["fresh"])
        text = stored_secret(draft)
        self.assertEqual(len(text), 44)
        self.assertEqual(kc.unb64(text), kc.words_to_entropy(first["words"]))
        r.close()

        r = self.runner()
        self.assertEqual(r.err("keys_commit_setup", {"userId": self.user}), "Start setup again.")
        self.assertEqual(r.ok("keys_prepare_setup", {"userId": self.user, "reset": False}),
                         {"words": first["words"], "fresh": False})
        record = r.ok("keys_commit_setup", {"userId": self.user})
        self.assertEqual(r.ok("keys_local_id", {"userId": self.user}), record["key_id"])
        r.close()

        # A finish with nothing pending in this process still deletes the draft.
        r = self.runner()
        self.assertIsNone(r.ok("keys_finish_setup", {"userId": self.user}))
        self.assertIsNone(stored_secret(draft))
        self.assertEqual(r.ok("keys_local_id", {"userId": self.user}), record["key_id"])
        self.assertTrue(r.ok("keys_prepare_setup", {"userId": self.user, "reset": False})["fresh"])

    def test_a_failed_save_keeps_the_earlier_key(self):
        old_id = str(uuid.uuid4())
        r = self.runner()
        r.ok("keys_restore", restore_args(self.user, old_id))
        link = r.ok("keys_link_begin")
        new_key, new_id = os.urandom(32), str(uuid.uuid4())
        finish = {"userId": self.user, "requestId": link["request_id"], "keyId": new_id,
                  "wrappedAccountKey": kc.b64(kc.seal_link_box(link["qr"], self.user, new_id, new_key))}

        self.keyring.lock_login()
        self.assertTrue(r.err("keys_restore", restore_args(self.user, str(uuid.uuid4()))).startswith(SAVE_FAILED))
        self.assertTrue(r.err("keys_link_finish", finish).startswith(SAVE_FAILED))

        # Unlocked again (a new daemon over the same keyring file), the old key is there ...
        self.keyring.stop()
        self.keyring.start()
        self.assertEqual(r.ok("keys_local_id", {"userId": self.user}), old_id)
        # ... and the link that could not be saved is still pending.
        self.assertIsNone(r.ok("keys_link_finish", finish))
        self.assertEqual(r.ok("keys_local_id", {"userId": self.user}), new_id)


class NoSecretServiceTest(RunnerTest):
    """Without a reachable Secret Service the commands answer, never crash."""

    def check_commands(self, r):
        user = str(uuid.uuid4())
        self.assertIsNone(r.ok("keys_local_id", {"userId": user}))
        self.assertIsNone(r.ok("keys_public_key", {"userId": user}))
        self.assertIsNone(r.ok("dedupe_tag", {"userId": user, "fingerprint": "00" * 32}))
        for _ in range(2):  # the draft cannot be kept: fresh words each time
            self.assertTrue(r.ok("keys_prepare_setup", {"userId": user, "reset": False})["fresh"])
        commit = r.err("keys_commit_setup", {"userId": user})
        self.assertTrue(commit.startswith(SAVE_FAILED + "no Secret Service is reachable ("), commit)
        self.assertEqual(r.err("keys_restore", restore_args(user, str(uuid.uuid4()))), commit)
        link = r.ok("keys_link_begin")
        key_id = str(uuid.uuid4())
        box = kc.seal_link_box(link["qr"], user, key_id, ACCOUNT_KEY)
        finish = {"userId": user, "requestId": link["request_id"], "keyId": key_id, "wrappedAccountKey": kc.b64(box)}
        self.assertEqual(r.err("keys_link_finish", finish), commit)
        self.assertEqual(r.err("keys_link_finish", finish), commit)  # the link stays
        self.assertIsNone(r.ok("keys_finish_setup", {"userId": user}))
        self.assertEqual(r.close(), 0)

    def test_session_bus_address_leads_nowhere(self):
        tmp = tempfile.mkdtemp(prefix="sonvex-nobus-")
        self.addCleanup(shutil.rmtree, tmp)
        self.check_commands(self.runner(memory_keystore=False, env={
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(tmp, "no-bus")}))

    def test_no_session_bus_at_all(self):
        tmp = tempfile.mkdtemp(prefix="sonvex-nobus-")
        self.addCleanup(shutil.rmtree, tmp)
        self.check_commands(self.runner(memory_keystore=False, env={
            "DBUS_SESSION_BUS_ADDRESS": None, "DISPLAY": None, "WAYLAND_DISPLAY": None, "XDG_RUNTIME_DIR": tmp}))


def run_in_own_session():
    home = tempfile.mkdtemp(prefix="sonvex-keyring-")
    try:
        run = os.path.join(home, "run")
        os.mkdir(run, 0o700)
        env = dict(os.environ)
        for k in ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL"]:
            env.pop(k, None)
        env.update({
            SESSION_MARK: "1",
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": run,
        })
        return subprocess.call(["dbus-run-session", "--", sys.executable, "-B", os.path.abspath(__file__)]
                               + sys.argv[1:], env=env)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    if os.environ.get(SESSION_MARK) != "1":
        sys.exit(run_in_own_session())
    unittest.main()
