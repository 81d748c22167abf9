"""grants_wrap through sonvex-invoke: every row is opened here with
python3-cryptography, and a granted track is read back by its recipient
through the chunk reader."""
import base64
import os
import unittest
import uuid

import keys_crypto as kc
import tracks_crypto as tc
from invoke import RunnerTest

OWNER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
RECIPIENT = "9e8d7c6b-5a49-4838-a726-150413f2e1d0"
OWNER_KEY_ID = "a1b2c3d4-e5f6-4789-8abc-def012345678"
RECIPIENT_KEY_ID = "0d1c2b3a-4958-4677-8695-a4b3c2d1e0f9"
OWNER_KEY = bytes(range(0x70, 0x90))
RECIPIENT_KEY = bytes(range(0x30, 0x50))
NO_KEY = "Your encryption key isn't on this computer."


def invalid_args(key, reason):
    return "invalid args `%s` for command `grants_wrap`: %s" % (key, reason)


def recipient_secret():
    """The recipient's static X25519 secret, derived from its account key."""
    return kc.hkdf(RECIPIENT_KEY, None, ("sonvex/x25519/v1|%s|%s" % (RECIPIENT, RECIPIENT_KEY_ID)).encode())


def item(track=None, file_key=None, **over):
    track = track or str(uuid.uuid4())
    file_id = over.pop("fileId", str(uuid.uuid4()))
    file_key = file_key or os.urandom(32)
    i = {"trackId": track, "fileId": file_id, "keyId": OWNER_KEY_ID,
         "wrappedFileKey": tc.wrap_file_key(OWNER_KEY, file_key, track.lower(), file_id.lower(), OWNER_KEY_ID),
         "recipientUserId": RECIPIENT, "recipientKeyId": RECIPIENT_KEY_ID,
         "recipientPublicKey": kc.b64(kc.x25519_public(recipient_secret()))}
    i.update(over)
    return i, file_key


class GrantsWrapTest(RunnerTest):
    def owner(self):
        r = self.runner(args=["--reader-probe"])
        tc.restore(r, OWNER, OWNER_KEY, OWNER_KEY_ID)
        return r

    def assertOpens(self, row, file_key, track, file_id, user=RECIPIENT, key_id=RECIPIENT_KEY_ID):
        self.assertEqual(len(row["wrapped_key"]), 124)
        self.assertEqual(tc.open_grant(row["wrapped_key"], recipient_secret(), track, file_id, user, key_id), file_key)

    def test_rows_for_the_items_that_wrap(self):
        r = self.owner()
        good, key_good = item()
        upper, key_upper = item(track=str(uuid.uuid4()).upper(), fileId=str(uuid.uuid4()).upper(),
                                recipientUserId=RECIPIENT.upper(), recipientKeyId=RECIPIENT_KEY_ID.upper())
        other_file = str(uuid.uuid4())
        skipped = [
            item(keyId=str(uuid.uuid4()))[0],                                # wrapped under another key of the owner
            item(recipientPublicKey=kc.b64(os.urandom(31)))[0],              # public key of 31 bytes
            item(recipientPublicKey=kc.b64(os.urandom(33)))[0],              # ... and 33
            item(recipientPublicKey="not base64")[0],
            item(recipientPublicKey=kc.b64(bytes(32)))[0],                   # a low-order point: shared value all zeros
            item(wrappedFileKey="AAAA=")[0],                                 # not base64
            item(wrappedFileKey=item(fileId=other_file)[0]["wrappedFileKey"])[0],  # does not open for this file
            item(trackId="t")[0], item(fileId="f")[0], item(keyId="k")[0],
            item(recipientUserId="u")[0], item(recipientKeyId="r")[0],
        ]
        items = [skipped[0], good] + skipped[1:6] + [upper] + skipped[6:] + [good]
        rows = r.ok("grants_wrap", {"userId": OWNER, "items": items})
        self.assertEqual([list(row) for row in rows], [["track_id", "file_id", "recipient_user_id", "recipient_key_id",
                                                        "wrapped_key"]] * 3)
        self.assertEqual([(row["track_id"], row["file_id"], row["recipient_user_id"], row["recipient_key_id"])
                          for row in rows],
                         [(i["trackId"], i["fileId"], i["recipientUserId"], i["recipientKeyId"]) for i in (good, upper, good)])
        # The grant's associated data has the lower-case ids, whatever the page sent.
        self.assertOpens(rows[0], key_good, good["trackId"], good["fileId"])
        self.assertOpens(rows[1], key_upper, upper["trackId"].lower(), upper["fileId"].lower())
        self.assertOpens(rows[2], key_good, good["trackId"], good["fileId"])
        # The same item twice: two different grants (new ephemeral key, new nonce).
        g0, g2 = base64.b64decode(rows[0]["wrapped_key"]), base64.b64decode(rows[2]["wrapped_key"])
        self.assertNotEqual(g0[:32], g2[:32])
        self.assertNotEqual(g0[32:44], g2[32:44])
        # A grant does not open for another recipient or another file.
        with self.assertRaises(Exception):
            tc.open_grant(rows[0]["wrapped_key"], recipient_secret(), good["trackId"], other_file, RECIPIENT,
                          RECIPIENT_KEY_ID)

    def test_array_form_and_empty_list(self):
        r = self.owner()
        i, key = item()
        order = ["trackId", "fileId", "keyId", "wrappedFileKey", "recipientUserId", "recipientKeyId",
                 "recipientPublicKey"]
        rows = r.ok("grants_wrap", {"userId": OWNER.upper(), "items": [[i[k] for k in order]]})
        self.assertOpens(rows[0], key, i["trackId"], i["fileId"])
        self.assertEqual(r.ok("grants_wrap", {"userId": OWNER, "items": []}), [])

    def test_refusals(self):
        r = self.owner()
        i, _ = item()
        cases = [
            ({"userId": "nope", "items": [i]}, "Invalid id"),
            ({"userId": RECIPIENT, "items": [i]}, NO_KEY),
            ({"userId": RECIPIENT, "items": []}, NO_KEY),
            ({"items": []}, invalid_args("userId", "command grants_wrap missing required key userId")),
            ({"userId": OWNER}, invalid_args("items", "command grants_wrap missing required key items")),
            ({"userId": 1, "items": []}, invalid_args("userId", "invalid type: integer `1`, expected a string")),
            ({"userId": OWNER, "items": {}}, invalid_args("items", "invalid type: map, expected a sequence")),
            ({"userId": OWNER, "items": [i, None]}, invalid_args("items", "invalid type: null, expected struct GrantItem")),
            ({"userId": OWNER, "items": [i, "x"]},
             invalid_args("items", 'invalid type: string "x", expected struct GrantItem')),
            ({"userId": OWNER, "items": [{k: v for k, v in i.items() if k != "recipientPublicKey"}]},
             invalid_args("items", "missing field `recipientPublicKey`")),
            ({"userId": OWNER, "items": [dict(i, keyId=None)]},
             invalid_args("items", "invalid type: null, expected a string")),
            ({"userId": OWNER, "items": [list(i.values())[:6]]},
             invalid_args("items", "invalid length 6, expected struct GrantItem with 7 elements")),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(r.err("grants_wrap", args), message)

    def test_recipient_plays_the_granted_track(self):
        r = self.owner()
        tc.restore(r, RECIPIENT, RECIPIENT_KEY, RECIPIENT_KEY_ID)
        # The recipient's published key, as the page would pass it on.
        public = r.ok("keys_public_key", {"userId": RECIPIENT})["public_key"]
        track, file_id = str(uuid.uuid4()), str(uuid.uuid4())
        data = tc.plaintext(150000)
        file_key = os.urandom(32)
        offline = os.path.join(r.app_data, "Offline", RECIPIENT)
        os.makedirs(offline)
        with open(os.path.join(offline, "t.svxe"), "wb") as f:
            f.write(tc.encrypt_track(data, file_key, file_id, track))
        i, _ = item(track=track, file_key=file_key, fileId=file_id, recipientPublicKey=public)
        [row] = r.ok("grants_wrap", {"userId": OWNER, "items": [i]})

        def probe(wrapped, recipient_key_id=RECIPIENT_KEY_ID):
            encryption = {"keyId": "ignored with a grant", "fileId": file_id,
                          "grant": {"wrappedKey": wrapped, "recipientKeyId": recipient_key_id}}
            return r.call("reader_probe", {"args": {"userId": RECIPIENT, "trackId": track, "source": {"file": "t.svxe"},
                                                    "encryption": encryption, "reads": [[0, 150000], [70000, 10]]}})

        got = probe(row["wrapped_key"])
        self.assertEqual([base64.b64decode(b) for b in got["ok"]["reads"]], [data, data[70000:70010]])
        # A grant made for another key of the recipient's.
        self.assertEqual(probe(row["wrapped_key"], OWNER_KEY_ID)["err"],
                         "This track changed since it was shared. It will play once the owner next opens Sonvex.")
        self.assertEqual(probe("x")["err"], "Invalid key grant")
        tampered = bytearray(base64.b64decode(row["wrapped_key"]))
        tampered[50] ^= 1
        self.assertEqual(probe(kc.b64(bytes(tampered)))["err"], "Your encryption key isn't on this device.")


if __name__ == "__main__":
    unittest.main()
