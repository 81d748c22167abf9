"""The key-management commands through the dispatcher, with keys held in
memory. Expected keys, boxes and tags are rebuilt by keys_crypto
(python3-cryptography), never taken from the native code."""

import os
import unittest
import uuid

import keys_crypto as kc
from invoke import RunnerTest

USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
OTHER_USER = "9e8d7c6b-5a49-4838-a726-150413f2e1d0"
KEY_ID = "a1b2c3d4-e5f6-4789-8abc-def012345678"
ACCOUNT_KEY = bytes(range(0x70, 0x90))
ENTROPY = bytes(range(0xA0, 0xC0))
SALT = bytes(range(0x20, 0x40))

INVALID_ID = "Invalid id"
WRONG_PHRASE = "That recovery phrase doesn't match this account."
START_AGAIN = "Start setup again."
REPLACED = "This code was replaced. Scan the new one."
COULD_NOT_UNLOCK = "Couldn't unlock with that code. Try scanning again."


def invalid_args(key, cmd, reason):
    return "invalid args `%s` for command `%s`: %s" % (key, cmd, reason)


def missing(key, cmd):
    return invalid_args(key, cmd, "command %s missing required key %s" % (cmd, key))


def restore_args(user=USER, key_id=KEY_ID, words=None, salt=SALT, box=None, account_key=ACCOUNT_KEY):
    """Arguments of keys_restore for a recovery record made independently."""
    if box is None:
        box = kc.recovery_box(account_key, user, key_id, ENTROPY, salt)
    return {
        "userId": user,
        "phrase": " ".join(words or kc.entropy_to_words(ENTROPY)),
        "keyId": key_id,
        "recoverySalt": kc.b64(salt),
        "recoveryWrappedAccountKey": kc.b64(box),
    }


def prepare(r, user=USER, reset=False):
    return r.ok("keys_prepare_setup", {"userId": user, "reset": reset})


class ArgumentDecodingTest(RunnerTest):
    def test_missing_and_mistyped_arguments(self):
        r = self.runner()
        P = "keys_prepare_setup"
        cases = [
            ("keys_local_id", {}, missing("userId", "keys_local_id")),
            ("keys_local_id", {"userid": USER}, missing("userId", "keys_local_id")),
            ("keys_public_key", {"userId": 5}, invalid_args("userId", "keys_public_key",
                                                            "invalid type: integer `5`, expected a string")),
            (P, {"userId": USER}, missing("reset", P)),
            (P, {"userId": USER, "reset": "yes"},
             invalid_args("reset", P, 'invalid type: string "yes", expected a boolean')),
            # Every argument is decoded before the body looks at any of them.
            (P, {"userId": "nope", "reset": None}, invalid_args("reset", P, "invalid type: null, expected a boolean")),
            ("keys_commit_setup", {"userId": None},
             invalid_args("userId", "keys_commit_setup", "invalid type: null, expected a string")),
            ("keys_finish_setup", {}, missing("userId", "keys_finish_setup")),
            ("keys_restore", {"userId": "nope"}, missing("phrase", "keys_restore")),
            ("keys_restore", dict(restore_args(), recoveryWrappedAccountKey=[]),
             invalid_args("recoveryWrappedAccountKey", "keys_restore", "invalid type: sequence, expected a string")),
            ("dedupe_tag", {"userId": USER, "fingerprint": {}},
             invalid_args("fingerprint", "dedupe_tag", "invalid type: map, expected a string")),
            ("keys_link_finish", {"userId": USER, "requestId": USER, "keyId": KEY_ID},
             missing("wrappedAccountKey", "keys_link_finish")),
            ("keys_link_finish", {"userId": USER, "requestId": 1.5, "keyId": KEY_ID, "wrappedAccountKey": ""},
             invalid_args("requestId", "keys_link_finish", "invalid type: floating point `1.5`, expected a string")),
        ]
        for cmd, args, want in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(r.err(cmd, args), want)

    def test_payloads_that_are_not_objects(self):
        r = self.runner()
        for text in ["[1]", "null", '"userId"']:
            with self.subTest(payload=text):
                a = r.wait(r.send_raw_args("keys_local_id", text))
                self.assertEqual(a, {"id": a["id"], "err": missing("userId", "keys_local_id")})
        for cmd in ["keys_local_id", "keys_prepare_setup"]:
            self.assertEqual(
                r.err(cmd, raw=b"\x00\x01"),
                invalid_args("userId", cmd,
                             "command %s expected a value for key userId but the IPC call used a bytes payload" % cmd))
        # The commands without page arguments take any payload.
        for cmd in ["keys_link_begin", "keys_link_cancel"]:
            with self.subTest(cmd=cmd):
                r.ok(cmd, raw=b"\xff")
                for text in ["[1, 2]", "null"]:
                    self.assertIn("ok", r.wait(r.send_raw_args(cmd, text)))
        self.assertIn("qr", r.ok("keys_link_begin", {"state": "ignored"}))

    def test_extra_repeated_and_misspelt(self):
        r = self.runner()
        self.assertIsNone(r.ok("keys_local_id", {"userId": USER, "state": {}, "extra": 1}))
        # A repeated key counts once, with its last value.
        a = r.wait(r.send_raw_args("keys_local_id", '{"userId": "nope", "userId": "%s"}' % USER))
        self.assertIsNone(a["ok"])
        for name in ["Keys_local_id", "keys_local_id ", " keys_local_id", "keys-local-id"]:
            self.assertEqual(r.err(name, {"userId": USER}), "Command %s not found" % name)

    def test_every_command_refuses_an_id_that_is_not_a_uuid(self):
        r = self.runner()
        bad = ["nope", "", "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c0", "5f3c2a10_8e4b_4c7d_9a21_0b6e7f8d9c01",
               "g" * 32]
        for user in bad:
            cases = [
                ("keys_local_id", {"userId": user}),
                ("keys_public_key", {"userId": user}),
                ("keys_prepare_setup", {"userId": user, "reset": False}),
                ("keys_commit_setup", {"userId": user}),
                ("keys_finish_setup", {"userId": user}),
                ("keys_restore", dict(restore_args(), userId=user, phrase="")),
                ("dedupe_tag", {"userId": user, "fingerprint": "zz"}),
                ("keys_link_finish", {"userId": user, "requestId": USER, "keyId": KEY_ID, "wrappedAccountKey": ""}),
                ("keys_link_finish", {"userId": USER, "requestId": user, "keyId": KEY_ID, "wrappedAccountKey": ""}),
            ]
            for cmd, args in cases:
                with self.subTest(cmd=cmd, user=user):
                    self.assertEqual(r.err(cmd, args), INVALID_ID)


class SetupTest(RunnerTest):
    def check_record(self, words, record, user=USER):
        """Opens the record's recovery box from the words, independently, and
        returns the account key inside; checks the public key against it."""
        self.assertEqual(list(record), ["key_id", "key_version", "recovery_salt", "recovery_wrapped_account_key",
                                        "public_key"])
        self.assertEqual(record["key_version"], 1)
        self.assertEqual(str(uuid.UUID(record["key_id"])), record["key_id"])
        self.assertEqual(len(record["recovery_salt"]), 44)
        self.assertEqual(len(record["recovery_wrapped_account_key"]), 80)
        salt = kc.unb64(record["recovery_salt"])
        key = kc.open_recovery_box(kc.unb64(record["recovery_wrapped_account_key"]), user, record["key_id"],
                                   kc.words_to_entropy(words), salt)
        self.assertEqual(len(key), 32)
        self.assertEqual(record["public_key"], kc.static_public_key(key, user, record["key_id"]))
        return key

    def test_prepare_commit_finish_and_restore_elsewhere(self):
        r = self.runner()
        first = prepare(r)
        self.assertEqual(list(first), ["words", "fresh"])
        self.assertTrue(first["fresh"])
        self.assertEqual(len(first["words"]), 24)
        self.assertTrue(all(w in kc.WORDS for w in first["words"]))
        again = prepare(r)
        self.assertEqual(again, {"words": first["words"], "fresh": False})

        record = r.ok("keys_commit_setup", {"userId": USER})
        key = self.check_record(first["words"], record)
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), record["key_id"])
        self.assertEqual(r.ok("keys_public_key", {"userId": USER}),
                         {"key_id": record["key_id"], "public_key": record["public_key"]})
        self.assertIsNone(r.ok("keys_finish_setup", {"userId": USER}))
        self.assertEqual(r.err("keys_commit_setup", {"userId": USER}), START_AGAIN)

        # Another computer restores the same key from the words and the record.
        other = self.runner()
        self.assertIsNone(other.ok("keys_restore", {
            "userId": USER, "phrase": " ".join(first["words"]), "keyId": record["key_id"],
            "recoverySalt": record["recovery_salt"],
            "recoveryWrappedAccountKey": record["recovery_wrapped_account_key"]}))
        self.assertEqual(other.ok("keys_public_key", {"userId": USER}),
                         {"key_id": record["key_id"], "public_key": kc.static_public_key(key, USER, record["key_id"])})

    def test_repeated_commit_gives_new_boxes_for_the_same_key(self):
        r = self.runner()
        words = prepare(r)["words"]
        a = r.ok("keys_commit_setup", {"userId": USER})
        b = r.ok("keys_commit_setup", {"userId": USER})
        self.assertEqual((a["key_id"], a["public_key"]), (b["key_id"], b["public_key"]))
        self.assertNotEqual(a["recovery_salt"], b["recovery_salt"])
        self.assertNotEqual(a["recovery_wrapped_account_key"], b["recovery_wrapped_account_key"])
        self.assertEqual(self.check_record(words, a), self.check_record(words, b))

    def test_commit_needs_a_prepared_setup(self):
        r = self.runner()
        self.assertEqual(r.err("keys_commit_setup", {"userId": USER}), START_AGAIN)
        prepare(r, OTHER_USER)
        self.assertEqual(r.err("keys_commit_setup", {"userId": USER}), START_AGAIN)
        self.assertIsNone(r.ok("keys_local_id", {"userId": USER}))

    def test_reset_keeps_the_draft_words_for_a_new_key(self):
        r = self.runner()
        words = prepare(r)["words"]
        old = r.ok("keys_commit_setup", {"userId": USER})
        self.assertEqual(prepare(r, reset=True), {"words": words, "fresh": False})
        new = r.ok("keys_commit_setup", {"userId": USER})
        self.assertNotEqual(new["key_id"], old["key_id"])
        self.assertNotEqual(new["public_key"], old["public_key"])
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), new["key_id"])
        self.check_record(words, new)

    def test_after_finish_new_words_protect_the_stored_key(self):
        r = self.runner()
        words = prepare(r)["words"]
        old = r.ok("keys_commit_setup", {"userId": USER})
        r.ok("keys_finish_setup", {"userId": USER})
        again = prepare(r)
        self.assertTrue(again["fresh"])
        self.assertNotEqual(again["words"], words)
        new = r.ok("keys_commit_setup", {"userId": USER})
        self.assertEqual((new["key_id"], new["public_key"]), (old["key_id"], old["public_key"]))
        self.assertNotEqual(new["recovery_salt"], old["recovery_salt"])
        self.assertEqual(self.check_record(again["words"], new), self.check_record(words, old))

    def test_other_spellings_of_the_user_id_meet_the_same_setup(self):
        r = self.runner()
        words = prepare(r, USER.upper())["words"]
        record = r.ok("keys_commit_setup", {"userId": USER.replace("-", "")})
        self.check_record(words, record)
        self.assertEqual(r.ok("keys_local_id", {"userId": "{%s}" % USER}), record["key_id"])
        self.assertEqual(r.ok("keys_local_id", {"userId": "urn:uuid:" + USER.upper()}), record["key_id"])
        self.assertIsNone(r.ok("keys_finish_setup", {"userId": USER.upper()}))
        self.assertEqual(r.err("keys_commit_setup", {"userId": USER}), START_AGAIN)

    def test_finish_without_a_setup_answers_null(self):
        r = self.runner()
        self.assertIsNone(r.ok("keys_finish_setup", {"userId": USER}))


class RestoreTest(RunnerTest):
    def test_restores_an_independently_made_record(self):
        r = self.runner()
        self.assertIsNone(r.ok("keys_restore", restore_args()))
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), KEY_ID)
        self.assertEqual(r.ok("keys_public_key", {"userId": USER}),
                         {"key_id": KEY_ID, "public_key": kc.static_public_key(ACCOUNT_KEY, USER, KEY_ID)})

    def test_pasted_phrase_forms_and_an_empty_salt(self):
        words = kc.entropy_to_words(ENTROPY)
        pasted = "\u201c" + ",\t".join(w.upper() for w in words[:12]) + " \u2014 " + "\u00b7".join(words[12:]) + ".\u201d"
        r = self.runner()
        self.assertIsNone(r.ok("keys_restore", dict(restore_args(), phrase=pasted)))
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), KEY_ID)
        # A salt of any length is accepted, the empty one included.
        r2 = self.runner()
        self.assertIsNone(r2.ok("keys_restore", restore_args(salt=b"")))
        self.assertEqual(r2.ok("keys_local_id", {"userId": USER}), KEY_ID)

    def test_failures(self):
        words = kc.entropy_to_words(ENTROPY)
        unknown = list(words)
        unknown[4], unknown[8] = "Zebrafish", "qwerty"
        # One word changed to another list word that still passes the checksum.
        for w in kc.WORDS:
            changed = [w] + words[1:]
            if w != words[0]:
                try:
                    kc.words_to_entropy(changed)
                    break
                except ValueError:
                    pass
        good_box = kc.recovery_box(ACCOUNT_KEY, USER, KEY_ID, ENTROPY, SALT)
        other_box = kc.recovery_box(os.urandom(16), USER, KEY_ID, ENTROPY, SALT)  # holds 16 bytes, not a key
        cases = [
            ("23 words", dict(phrase=" ".join(words[:23])), "Your recovery phrase has 24 words \u2014 this has 23."),
            ("blank", dict(phrase=" \n\t "), "Your recovery phrase has 24 words \u2014 this has 0."),
            ("numbered", dict(phrase=" ".join("%d. %s" % (i + 1, w) for i, w in enumerate(words))),
             "Your recovery phrase has 24 words \u2014 this has 48."),
            ("unknown words", dict(phrase=" ".join(unknown)),
             "\u201czebrafish\u201d isn't a recovery phrase word. Check the spelling."),
            ("checksum", dict(phrase=" ".join(["abandon"] * 24)),
             "Those words aren't a valid recovery phrase. Check the order and spelling."),
            ("changed word", dict(phrase=" ".join(changed)), WRONG_PHRASE),
            ("salt not base64", dict(recoverySalt="not base64!"), WRONG_PHRASE),
            ("salt unpadded", dict(recoverySalt=kc.b64(SALT).rstrip("=")), WRONG_PHRASE),
            ("box not base64", dict(recoveryWrappedAccountKey="%%%%"), WRONG_PHRASE),
            ("salt checked before key id", dict(keyId="nope", recoverySalt="?"), WRONG_PHRASE),
            ("bad key id", dict(keyId="nope"), INVALID_ID),
            ("another key id", dict(keyId=OTHER_USER), WRONG_PHRASE),
            ("another user", dict(userId=OTHER_USER), WRONG_PHRASE),
            ("box cut short", dict(recoveryWrappedAccountKey=kc.b64(good_box[:-3])), WRONG_PHRASE),
            ("not a 32-byte key", dict(recoveryWrappedAccountKey=kc.b64(other_box)), WRONG_PHRASE),
            ("empty salt against a salted box", dict(recoverySalt=""), WRONG_PHRASE),
        ]
        r = self.runner()
        for name, change, want in cases:
            with self.subTest(name):
                args = restore_args(box=good_box)
                args.update(change)
                self.assertEqual(r.err("keys_restore", args), want)
        for user in [USER, OTHER_USER]:
            self.assertIsNone(r.ok("keys_local_id", {"userId": user}))

    def test_restore_drops_the_draft_but_not_the_pending_setup(self):
        r = self.runner()
        words = prepare(r)["words"]
        self.assertIsNone(r.ok("keys_restore", restore_args()))
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), KEY_ID)
        # The setup prepared before the restore can still be committed ...
        record = r.ok("keys_commit_setup", {"userId": USER})
        self.assertNotEqual(record["key_id"], KEY_ID)
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), record["key_id"])
        # ... while its draft is gone: the next prepare draws new words.
        again = prepare(r)
        self.assertTrue(again["fresh"])
        self.assertNotEqual(again["words"], words)


class DedupeTagTest(RunnerTest):
    FP = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"

    def test_fingerprint_is_checked_first(self):
        r = self.runner()
        self.assertIsNone(r.ok("dedupe_tag", {"userId": USER, "fingerprint": self.FP}))
        bad = ["", self.FP[:63], self.FP + "0", "+" + self.FP[1:], self.FP[:40] + "g" + self.FP[41:],
               self.FP[:62] + "\u00e9", self.FP[:31] + " " + self.FP[32:], "0x" + self.FP[2:],
               "\uff10" * 64]
        for with_key in [False, True]:
            if with_key:
                r.ok("keys_restore", restore_args())
            for fp in bad:
                with self.subTest(fp=fp, with_key=with_key):
                    self.assertEqual(r.err("dedupe_tag", {"userId": USER, "fingerprint": fp}), "bad fingerprint")

    def test_tags_match_an_independent_computation(self):
        r = self.runner()
        r.ok("keys_restore", restore_args())
        r.ok("keys_restore", restore_args(user=OTHER_USER, box=kc.recovery_box(ACCOUNT_KEY, OTHER_USER, KEY_ID,
                                                                                 ENTROPY, SALT)))
        for fp in [self.FP, self.FP.upper(), "0" * 64]:
            with self.subTest(fp=fp):
                tag = r.ok("dedupe_tag", {"userId": USER, "fingerprint": fp})
                self.assertEqual(tag, kc.dedupe_tag(ACCOUNT_KEY, USER, KEY_ID, fp))
                self.assertEqual(len(tag), 67)
                # The same file of another user gets an unrelated tag.
                self.assertEqual(r.ok("dedupe_tag", {"userId": OTHER_USER, "fingerprint": fp}),
                                 kc.dedupe_tag(ACCOUNT_KEY, OTHER_USER, KEY_ID, fp))
        # A new account key gives new tags.
        new_key_id = "0f0e0d0c-0b0a-4908-8706-050403020100"
        r.ok("keys_restore", restore_args(key_id=new_key_id))
        self.assertEqual(r.ok("dedupe_tag", {"userId": USER, "fingerprint": self.FP}),
                         kc.dedupe_tag(ACCOUNT_KEY, USER, new_key_id, self.FP))


class LocalKeyTest(RunnerTest):
    def test_no_key_answers_null(self):
        r = self.runner()
        self.assertIsNone(r.ok("keys_local_id", {"userId": USER}))
        self.assertIsNone(r.ok("keys_public_key", {"userId": USER}))

    def test_public_key_is_stable(self):
        r = self.runner()
        r.ok("keys_restore", restore_args())
        want = {"key_id": KEY_ID, "public_key": kc.static_public_key(ACCOUNT_KEY, USER, KEY_ID)}
        for spelling in [USER, USER.upper(), USER.replace("-", "")]:
            self.assertEqual(r.ok("keys_public_key", {"userId": spelling}), want)


class DeviceLinkTest(RunnerTest):
    def begin(self, r):
        link = r.ok("keys_link_begin")
        self.assertEqual(list(link), ["request_id", "public_key", "qr"])
        return link

    def finish(self, r, link, box=None, user=USER, key_id=KEY_ID, request_id=None, **seal):
        if box is None:
            box = kc.seal_link_box(link["qr"], user, key_id, ACCOUNT_KEY, **seal)
        return r.call("keys_link_finish", {"userId": user, "requestId": request_id or link["request_id"],
                                           "keyId": key_id, "wrappedAccountKey": kc.b64(box)})

    def test_link_code(self):
        r = self.runner()
        link = self.begin(r)
        self.assertEqual(len(link["qr"]), 180)
        request_id, pub, secret = kc.parse_link_code(link["qr"])
        self.assertEqual(request_id, link["request_id"])
        self.assertEqual(str(uuid.UUID(request_id)), request_id)
        self.assertEqual(uuid.UUID(request_id).version, 4)
        self.assertEqual(kc.b64(pub), link["public_key"])
        self.assertEqual(len(secret), 32)
        self.assertNotEqual(self.begin(r)["qr"], link["qr"])

    def test_a_box_sealed_by_the_other_device_is_taken(self):
        r = self.runner()
        prepare(r)  # leaves a draft
        link = self.begin(r)
        done = self.finish(r, link)
        self.assertNotIn("err", done)
        self.assertIsNone(done["ok"])
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), KEY_ID)
        self.assertEqual(r.ok("keys_public_key", {"userId": USER})["public_key"],
                         kc.static_public_key(ACCOUNT_KEY, USER, KEY_ID))
        self.assertEqual(self.finish(r, link)["err"], REPLACED)
        self.assertTrue(prepare(r)["fresh"])  # the draft went with the link

    def test_only_the_newest_code_can_be_finished(self):
        r = self.runner()
        first = self.begin(r)
        second = self.begin(r)
        self.assertEqual(self.finish(r, first)["err"], REPLACED)
        self.assertIn("ok", self.finish(r, second))

    def test_boxes_that_do_not_open_keep_the_code_usable(self):
        r = self.runner()
        link = self.begin(r)
        sealed = kc.seal_link_box(link["qr"], USER, KEY_ID, ACCOUNT_KEY)
        low_order = bytes.fromhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")
        cases = [
            ("wrong link secret", dict(link_secret=os.urandom(32))),
            ("sealed for another user", dict(box=kc.seal_link_box(link["qr"], OTHER_USER, KEY_ID, ACCOUNT_KEY))),
            ("sealed for another key id", dict(box=kc.seal_link_box(link["qr"], USER, OTHER_USER, ACCOUNT_KEY))),
            ("91 bytes", dict(box=sealed[:91])),
            ("93 bytes", dict(box=sealed + b"\x00")),
            ("damaged", dict(box=sealed[:50] + bytes([sealed[50] ^ 1]) + sealed[51:])),
            ("low-order sender key", dict(box=low_order + sealed[32:])),
            ("all-zero sender key", dict(box=bytes(32) + sealed[32:])),
        ]
        for name, kw in cases:
            with self.subTest(name):
                self.assertEqual(self.finish(r, link, **kw)["err"], COULD_NOT_UNLOCK)
        a = r.call("keys_link_finish", {"userId": USER, "requestId": link["request_id"], "keyId": KEY_ID,
                                        "wrappedAccountKey": kc.b64(sealed)[:-1]})
        self.assertEqual(a["err"], COULD_NOT_UNLOCK)
        self.assertIsNone(r.ok("keys_local_id", {"userId": USER}))
        # The key id is looked at only after the code, its age and the box's base64.
        self.assertEqual(r.call("keys_link_finish", {"userId": USER, "requestId": link["request_id"], "keyId": "x",
                                                     "wrappedAccountKey": "?"})["err"], COULD_NOT_UNLOCK)
        self.assertEqual(self.finish(r, link, key_id="x", box=sealed)["err"], INVALID_ID)
        self.assertIn("ok", self.finish(r, link, box=sealed))
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), KEY_ID)

    def test_request_id_in_another_spelling_and_upper_case_user(self):
        r = self.runner()
        link = self.begin(r)
        box = kc.seal_link_box(link["qr"], USER, KEY_ID, ACCOUNT_KEY)
        self.assertIn("ok", self.finish(r, link, box=box, user=USER.upper(), key_id=KEY_ID.upper(),
                                        request_id=link["request_id"].upper().replace("-", "")))
        self.assertEqual(r.ok("keys_local_id", {"userId": USER}), KEY_ID)

    def test_cancel(self):
        r = self.runner()
        self.assertIsNone(r.ok("keys_link_cancel"))
        link = self.begin(r)
        self.assertIsNone(r.ok("keys_link_cancel"))
        self.assertEqual(self.finish(r, link)["err"], REPLACED)
        self.assertEqual(r.err("keys_link_finish", {"userId": USER, "requestId": link["request_id"],
                                                    "keyId": KEY_ID, "wrappedAccountKey": ""}), REPLACED)


if __name__ == "__main__":
    unittest.main()
