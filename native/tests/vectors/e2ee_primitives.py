#!/usr/bin/env python3
"""Expected values for the key-hierarchy tests, computed with Debian's
python3-cryptography (an implementation independent of ours). The output is
pasted into tests/unit/e2ee_crypto_test.cpp."""
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

K = bytes(range(32))
USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
KEY_ID = "a1b2c3d4-e5f6-4789-8abc-def012345678"
ENTROPY = bytes([0xA5] * 32)
SALT = bytes(range(100, 132))


def hkdf(ikm, salt, info):
    return HKDF(hashes.SHA256(), 32, salt, info).derive(ikm)


secret = hkdf(K, None, f"sonvex/x25519/v1|{USER}|{KEY_ID}".encode())
pub = X25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(
    serialization.Encoding.Raw, serialization.PublicFormat.Raw)
print("x25519_secret", secret.hex())
print("x25519_public", pub.hex())
print("recovery_kek", hkdf(ENTROPY, SALT, b"sonvex/recovery-kek/v1").hex())
print("salt65", hkdf(K, bytes(range(65)), b"info").hex())
