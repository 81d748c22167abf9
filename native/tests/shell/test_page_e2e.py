"""End-to-end: the page's flows in the real window. The test build with
the export made against the local backend (sonvex-e2e-local) runs on its
own Xvfb, driven through WebKitWebDriver, against the local backend and its
web site stand-in (local_backend.py), each case from a fresh database."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_shell_e2e as shell  # noqa: E402  (the desktop: X server, keyring, fake browser, driver)
import page_window  # noqa: E402
from page_window import path_of  # noqa: E402
from webdriver import await_condition  # noqa: E402

BACKEND = None
DESKTOP = None


def setUpModule():
    global BACKEND, DESKTOP
    BACKEND, DESKTOP = page_window.start("local-backend.log")


def tearDownModule():
    page_window.stop(BACKEND, DESKTOP)


class SessionGuardTest(page_window.WindowTest):
    """A user seeded in the local backend, signed in in the window, is led by
    the guard to where the account's state says."""

    SCREENSHOT = "page-window.png"

    def test_where_each_state_leads(self):
        cases = [
            ("nothing pending", {"key_here": True}, "/", "/home/"),
            ("no account key yet", {}, "/", "/encryption/"),
            ("a verified second factor at password level", {"totp": True}, "/tracks/", "/sign-in/mfa/"),
            ("no username", {"username": None}, "/tracks/", "/setup-username/"),
            ("an account key that this computer does not hold", {"key_row": True}, "/tracks/",
             "/encryption/?mode=restore"),
        ]
        for what, state, start, want in cases:
            with self.subTest(what):
                BACKEND.reset()
                user = BACKEND.create_user("alice@example.com",
                                           username=None if state.get("username", "alice") is None else "alice")
                if state.get("key_row"):
                    BACKEND.sql("insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt,"
                                " recovery_wrapped_account_key) values ($1, gen_random_uuid(), 1, 'cHVi', 'c2FsdA==',"
                                " 'd3JhcA==')", [user["id"]])
                if state.get("key_here"):
                    page_window.key_for(BACKEND, self.page, user["id"])
                if state.get("totp"):
                    BACKEND.sql("insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret)"
                                " values ($1, 'Authenticator', 'totp', 'verified', 'JBSWY3DPEHPK3PXP')", [user["id"]])
                page_window.go_signed_in(self.s, BACKEND.session(user["id"]), start)
                await_condition(lambda: path_of(self.s) == want, "the guard to lead to " + want)

    def test_without_a_session_the_page_asks_to_sign_in(self):
        BACKEND.reset()
        s = self.s
        s.navigate(shell.APP_ORIGIN + "/sign-in/")
        s.execute("localStorage.clear()")
        s.navigate(shell.APP_ORIGIN + "/home/")
        await_condition(lambda: path_of(s) == "/sign-in/", "the guard to send the visitor to /sign-in/")


if __name__ == "__main__":
    if os.environ.get(shell.SESSION_MARK) != "1":
        sys.exit(shell.run_in_own_session(os.path.abspath(__file__)))
    unittest.main()
