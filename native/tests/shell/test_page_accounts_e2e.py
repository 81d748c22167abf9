"""End-to-end: accounts and keys in the real window (sonvex-e2e-local)
against the local backend, with the desktop's keyring of the shell test (a
throw-away gnome-keyring-daemon on a private D-Bus session).

- A newcomer signs up, confirms the e-mailed code (from the backend's
  outbox), chooses a username and sets up encryption: the account key is in
  the keyring, and the 24 words shown open the recovery record that was
  published (python3-cryptography, keys_crypto.py), so the phrase is the
  key's. Then signs out.
- A second profile of the program (another HOME, XDG directories and
  keyring: a second Desktop) signs in as that user, is sent to the restore,
  and restores the same key from the phrase.
- Signed out, the sign-in page shows a device-link code; the test plays
  the phone: it reads the code off the window (zbarimg), seals the account
  key for it and approves the request on the web site stand-in; the window
  signs in and the key lands in the keyring.
- An account whose only second factor is a security key is told that this
  web view cannot use one."""

import base64
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from page_window import CLICK_BUTTON, TEXT, path_of  # noqa: E402
import keys_crypto as kc  # noqa: E402  (on the path through test_shell_e2e)
from test_keyring import stored_secret  # noqa: E402
from local_backend import LocalBackend, SITE  # noqa: E402
from webdriver import WebDriverError, await_condition  # noqa: E402

BACKEND = None
PASSWORD = "Tr1ple-checked"

# Sets a React-controlled field as typing does; finds fields by their label.
FILL = """
const [label, value] = arguments;
const el = [...document.querySelectorAll('input, textarea')].find((e) =>
  e.getAttribute('aria-label') === label || (e.closest('label') && e.closest('label').textContent.trim().startsWith(label)));
if (!el) return false;
const proto = Object.getPrototypeOf(el);
Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
el.dispatchEvent(new Event('input', {bubbles: true}));
return true;
"""


def setUpModule():
    global BACKEND
    os.makedirs(shell.ARTIFACTS, exist_ok=True)
    BACKEND = LocalBackend(os.path.join(shell.ARTIFACTS, "local-backend-accounts.log"))
    BACKEND.start()
    os.environ.update(BACKEND.program_env())


def tearDownModule():
    if BACKEND:
        BACKEND.stop()


def mails(to, kind):
    out = BACKEND.control("outbox?to=" + urllib.parse.quote(to))["mails"]
    return [m["data"]["code"] for m in out if m["data"]["type"] == kind]


def approve_on_site(access_token, request_id, body):
    """The phone's approval, POSTed to the web site stand-in over its TLS."""
    ctx = ssl.create_default_context(cafile=BACKEND.info["siteCaFile"])
    conn = http.client.HTTPSConnection("127.0.0.1", SITE["sitePort"], context=ctx, timeout=60)
    # The certificate names the site's domain: connect to loopback, check it.
    conn.sock = ctx.wrap_socket(__import__("socket").create_connection(("127.0.0.1", SITE["sitePort"]), 60),
                                server_hostname="www." + SITE["siteDomain"])
    conn.request("POST", "/api/device-link/%s/approve" % request_id, json.dumps(body),
                 {"Authorization": "Bearer " + access_token, "Content-Type": "application/json",
                  "Host": "www." + SITE["siteDomain"]})
    r = conn.getresponse()
    answer = json.loads(r.read())
    conn.close()
    return r.status, answer


class Window:
    """One program window of a Desktop, with the page's own helpers."""

    def __init__(self, desktop):
        self.s = desktop.session()

    def go(self, path):
        self.s.navigate(shell.APP_ORIGIN + path)

    def wait_path(self, want):
        await_condition(lambda: path_of(self.s) == want, "the page to reach " + want, timeout=120)

    def wait_text(self, text):
        await_condition(lambda: text in self.s.execute(TEXT), "the page to show %r" % text, timeout=120)

    def fill(self, label, value):
        await_condition(lambda: self.s.execute(FILL, label, value), "the field " + label)

    def press(self, name):
        await_condition(lambda: self.s.execute(CLICK_BUTTON, name), "the button " + name)

    def follow(self, text):
        """Clicks the link whose text is `text`, as the user does."""
        def find():
            try:
                value = self.s._call("POST", "/element", {"using": "xpath", "value": "//a[normalize-space(.)='%s']" % text})
            except WebDriverError:
                return None
            return next(iter(value.values()))
        self.s.click(await_condition(find, "the link " + text))

    def close(self, shot):
        page_window.screenshot(self.s, shot)
        self.s.close()


def new_profile(test):
    """A profile of the program of its own: a Desktop (HOME, XDG directories,
    X server, driver) whose keyring daemon keeps its files in a new
    directory too, so that it starts empty."""
    desktop = shell.Desktop()
    keyring_home = tempfile.mkdtemp(prefix="sonvex-e2e-keyring-")
    saved = {k: os.environ.get(k) for k in ("HOME", "XDG_DATA_HOME")}
    os.environ.update(HOME=keyring_home, XDG_DATA_HOME=os.path.join(keyring_home, "data"))
    try:
        desktop.start()
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
    test.addCleanup(shutil.rmtree, keyring_home, True)
    test.addCleanup(desktop.stop)
    return desktop


def stored_key(user_id):
    raw = stored_secret("account-key." + user_id)
    return None if raw is None else json.loads(raw)


class AccountsTest(unittest.TestCase):
    """The steps share one account and run in order."""

    state = {}

    def test_1_newcomer_signs_up_and_sets_up_a_key_saved_in_the_keyring(self):
        BACKEND.reset()
        desktop = new_profile(self)
        w = Window(desktop)
        self.addCleanup(w.close, "page-accounts-setup.png")

        w.go("/sign-up/")
        w.fill("Email", "newcomer@example.com")
        w.fill("Password", PASSWORD)
        w.fill("Confirm password", PASSWORD)
        w.press("Create account")
        w.wait_path("/sign-up/check-email/?email=newcomer%40example.com")
        await_condition(lambda: mails("newcomer@example.com", "signup"), "the sign-up mail")
        code = mails("newcomer@example.com", "signup")[-1]
        for i, digit in enumerate(code):
            w.fill("Digit %d" % (i + 1), digit)
        w.press("Verify email")
        w.wait_path("/setup-username/")
        w.fill("Username", "newcomer")
        w.wait_text("@newcomer is available")
        w.press("Continue")
        # An account without a key is led on to set one up; a page opened
        # meanwhile says what its lack means there, and leads back.
        w.wait_path("/encryption/")
        w.wait_text("Protect your music")
        user = BACKEND.sql("select id from auth.users where email = 'newcomer@example.com'")[0]["id"]
        for path, says in [("/settings/", "Encryption isn't set up on this computer, so it's stored unencrypted."),
                           ("/tracks/upload/", "Encryption isn't set up on this computer, so tracks you upload now are"
                                               " stored unencrypted.")]:
            w.go(path)
            w.wait_text(says)
            w.follow("Set up encryption")
            w.wait_path("/encryption/")
            w.wait_text("Protect your music")
        w.wait_text("Your key is saved in your desktop's keyring.")
        w.press("Create my recovery phrase")
        await_condition(lambda: w.s.execute("return document.querySelectorAll('[data-word]').length") == 24, "the 24 words")
        words = w.s.execute("return [...document.querySelectorAll('[data-word]')].map((e) => e.textContent)")
        # The draft is in the keyring until the setup is done.
        self.assertIsNotNone(stored_secret("recovery-phrase-draft." + user))
        w.press("I've written it down")
        w.wait_text("Confirm your phrase")
        asked = w.s.execute("return [...document.querySelectorAll('label')].map((l) => l.textContent.trim())"
                            ".filter((t) => t.startsWith('Word #'))")
        self.assertEqual(len(asked), 3)
        # A wrong word first.
        for i, label in enumerate(asked):
            w.fill(label, "zoo" if i == 0 and words[int(label[6:]) - 1] != "zoo" else words[int(label[6:]) - 1])
        w.press("Confirm")
        w.wait_text("Those words don't match. Check your phrase and try again.")
        self.assertIsNone(stored_key(user))
        for label in asked:
            w.fill(label, "  " + words[int(label[6:]) - 1].upper() + " ")
        w.press("Confirm")
        w.wait_text("Encryption is set up")

        stored = stored_key(user)
        self.assertEqual(stored["v"], 1)
        row = BACKEND.sql("select key_id::text, key_version, public_key, recovery_salt, recovery_wrapped_account_key"
                          " from public.user_keys where user_id = $1", [user])[0]
        self.assertEqual(stored["keyId"], row["key_id"])
        self.assertEqual(row["key_version"], 1)
        account_key = base64.b64decode(stored["key"])
        # The words shown open the published recovery record to this key.
        entropy = kc.words_to_entropy(words)
        self.assertEqual(kc.open_recovery_box(base64.b64decode(row["recovery_wrapped_account_key"]), user,
                                              row["key_id"], entropy, base64.b64decode(row["recovery_salt"])),
                         account_key)
        self.assertEqual(row["public_key"], kc.static_public_key(account_key, user, row["key_id"]))
        self.assertIsNone(stored_secret("recovery-phrase-draft." + user))

        w.press("Continue")
        w.wait_path("/home/")
        # What the newcomer uploads now is stored encrypted.
        w.go("/tracks/upload/")
        await_condition(lambda: w.s.execute("return !!document.querySelector('[data-testid=file-input]')"), "the upload page")
        w.s.execute(page_window.CHOOSE_FILE, "First Song.wav", base64.b64encode(page_window.tone(2, 330)).decode(), "audio/wav")
        w.press("Upload 1 track")
        w.wait_path("/tracks/")
        [track] = BACKEND.sql("select id::text, storage_path, encryption_version from public.tracks where user_id = $1", [user])
        self.assertEqual((track["storage_path"], track["encryption_version"]), ("%s/%s.svxe" % (user, track["id"]), 1))
        self.assertNotIn("stored unencrypted", w.s.execute(TEXT))
        # Sign-out (this device only), from the encryption page.
        w.go("/encryption/")
        w.press("Sign out")
        w.wait_path("/sign-in/")
        AccountsTest.state.update(user=user, words=words, key=stored)

    def test_2_a_second_profile_restores_the_key_from_the_phrase(self):
        st = AccountsTest.state
        if "words" not in st:
            self.skipTest("needs the set-up of the step before")
        desktop = new_profile(self)
        self.assertIsNone(stored_key(st["user"]))
        w = Window(desktop)
        self.addCleanup(w.close, "page-accounts-restore.png")
        w.go("/sign-in/")
        w.press("Or sign in with email/Apple ID")
        w.fill("Email or username", "newcomer")
        w.fill("Password", PASSWORD)
        w.press("Sign in")
        w.wait_path("/encryption/?mode=restore")
        w.wait_text("Unlock your music")
        w.press("Use recovery phrase instead")
        w.fill("Recovery phrase", " ".join(st["words"][:3]))
        w.press("Restore")
        w.wait_text("Your recovery phrase has 24 words — this has 3.")
        w.fill("Recovery phrase", "\n".join(st["words"]))
        w.press("Restore")
        w.wait_text("Your music is unlocked")
        self.assertEqual(stored_key(st["user"]), st["key"])
        w.press("Continue")
        w.wait_path("/home/")

    def test_3_a_device_link_signs_in_and_hands_the_key_over(self):
        BACKEND.reset()
        user = BACKEND.create_user("carol@example.com", username="carol")["id"]
        key_id = str(uuid.uuid4())
        account_key = os.urandom(32)
        page_window.publish_key(BACKEND, user, account_key, key_id)
        desktop = new_profile(self)
        w = Window(desktop)
        self.addCleanup(w.close, "page-accounts-link.png")
        w.go("/sign-in/")
        w.wait_text("Sign in to Sonvex")
        await_condition(lambda: w.s.execute(
            "const i = document.querySelector('img[alt=\"Code to scan with your iPhone\"]'); return !!(i && i.complete)"),
            "the code picture")
        w.wait_text("Expires in ")
        picture = w.s.execute("return document.querySelector('img[alt=\"Code to scan with your iPhone\"]').src")
        self.assertTrue(picture.startswith("data:image/png;base64,"))
        with tempfile.NamedTemporaryFile(suffix=".png") as f:
            f.write(base64.b64decode(picture.split(",", 1)[1]))
            f.flush()
            qr = subprocess.run(["zbarimg", "--quiet", "--raw", f.name], capture_output=True, text=True,
                                timeout=60, check=True).stdout.strip()
        request_id, _pub, _secret = kc.parse_link_code(qr)
        self.assertEqual(BACKEND.sql("select device_name from public.device_link_requests where id = $1",
                                     [request_id]), [{"device_name": "Linux PC"}])

        phone = BACKEND.session(user)
        status, answer = approve_on_site(phone["access_token"], request_id, {
            "key_id": key_id, "wrapped_account_key": kc.b64(kc.seal_link_box(qr, user, key_id, account_key)),
            "sign_in": True})
        self.assertEqual((status, answer), (200, {"status": "approved"}))
        w.wait_path("/home/")
        stored = stored_key(user)
        self.assertEqual((stored["keyId"], base64.b64decode(stored["key"])), (key_id, account_key))

    def test_4_a_security_key_only_account_is_told_it_cannot_be_used_here(self):
        BACKEND.reset()
        user = BACKEND.create_user("dave@example.com", username="dave")["id"]
        BACKEND.sql("insert into auth.mfa_factors (user_id, friendly_name, factor_type, status)"
                    " values ($1, 'Key', 'webauthn', 'verified')", [user])
        desktop = new_profile(self)
        w = Window(desktop)
        self.addCleanup(w.close, "page-accounts-security-key.png")
        w.go("/sign-in/")
        w.press("Or sign in with email/Apple ID")
        w.fill("Email or username", "dave@example.com")
        w.fill("Password", "correct horse battery")
        w.press("Sign in")
        w.wait_path("/sign-in/mfa/")
        w.wait_text("Security keys can\u2019t be used in this app on this computer.")
        self.assertFalse(w.s.execute("return typeof window.PublicKeyCredential !== 'undefined'"))


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
