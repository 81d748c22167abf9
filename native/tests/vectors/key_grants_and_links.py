#!/usr/bin/env python3
"""Expected values for the key-grant, device-link and deduplication tests,
computed with Debian's python3-cryptography (independent of our code). The
output is pasted into tests/unit/e2ee_grants_test.cpp,
tests/unit/commands_keys_link_test.cpp and tests/unit/commands_keys_setup_test.cpp."""
import base64
import hashlib
import os

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def hkdf(ikm, salt, info):
    return HKDF(hashes.SHA256(), 32, salt, info).derive(ikm)


def pub(secret):
    return X25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(*RAW)


def shared(secret, peer):
    return X25519PrivateKey.from_private_bytes(secret).exchange(X25519PublicKey.from_public_bytes(peer))


TRACK = "0c9a3f4e-7b21-4d5e-8f60-1a2b3c4d5e6f"
FILE = "f1e2d3c4-b5a6-4978-8a9b-0c1d2e3f4a5b"
USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
KEY_ID = "a1b2c3d4-e5f6-4789-8abc-def012345678"
REQUEST = "3d8e6a1b-2c4f-4e7a-9b0d-5f6a7b8c9d0e"

# A grant for (TRACK, FILE, USER, KEY_ID) to the recipient's static secret.
recipient_secret = bytes(range(0x40, 0x60))
ephemeral = bytes(range(0x80, 0xA0))
file_key = bytes(range(0xC0, 0xE0))
nonce = bytes(range(12))
E = pub(ephemeral)
R = pub(recipient_secret)
kek = hkdf(shared(ephemeral, R), E + R, b"sonvex/grant-kek/v1")
aad = f"sonvex/grant/v1|{TRACK}|{FILE}|{USER}|{KEY_ID}".encode()
grant = E + nonce + AESGCM(kek).encrypt(nonce, file_key, aad)
print("grant_recipient_secret", recipient_secret.hex())
print("grant_file_key", file_key.hex())
print("grant", grant.hex())

# A device-link box for (USER, REQUEST, KEY_ID).
link_own_secret = bytes(range(0x10, 0x30))
link_secret = bytes(range(0x30, 0x50))
sender = bytes(range(0x50, 0x70))
account_key = bytes(range(0x70, 0x90))
P = pub(sender)
Q = pub(link_own_secret)
link_kek = hkdf(shared(sender, Q) + link_secret, P + Q, b"sonvex/device-link-kek/v1")
link_aad = f"sonvex/device-link/v1|{USER}|{REQUEST}|{KEY_ID}".encode()
box = P + nonce + AESGCM(link_kek).encrypt(nonce, account_key, link_aad)
print("link_own_secret", link_own_secret.hex())
print("link_secret", link_secret.hex())
print("link_account_key", account_key.hex())
print("link_box", box.hex())
print("link_box_base64", base64.b64encode(box).decode())

# Deduplication tags for the account key 00..1f.
K = bytes(range(32))
for fp in ["00" * 32, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"]:
    tag = hkdf(K, bytes.fromhex(fp), f"sonvex/dedupe/v1|{USER}|{KEY_ID}".encode()).hex()
    print("dedupe", fp, "k1:" + tag)

# Points whose X25519 shared value is all zeros: python-cryptography refuses each.
LOW_ORDER = [
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
]
for p in LOW_ORDER:
    try:
        shared(ephemeral, bytes.fromhex(p))
        print("low-order NOT refused", p)
    except ValueError:
        print("low-order refused", p)

# A recovery record for (USER, KEY_ID): the phrase of the entropy a0..bf, the
# salt 20..3f and the account key 70..8f sealed under the recovery key.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "bip39-english.txt")) as f:
    WORDS = f.read().split()
entropy = bytes(range(0xA0, 0xC0))
salt = bytes(range(0x20, 0x40))
bits = int.from_bytes(entropy + hashlib.sha256(entropy).digest()[:1], "big")
phrase = " ".join(WORDS[(bits >> (11 * (23 - i))) & 0x7FF] for i in range(24))
recovery_kek = hkdf(entropy, salt, b"sonvex/recovery-kek/v1")
recovery = nonce + AESGCM(recovery_kek).encrypt(nonce, account_key, f"sonvex/account-key/v1|{USER}|{KEY_ID}".encode())
print("recovery_phrase", phrase)
print("recovery_salt_base64", base64.b64encode(salt).decode())
print("recovery_box_base64", base64.b64encode(recovery).decode())
