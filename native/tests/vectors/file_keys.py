#!/usr/bin/env python3
"""Expected values for the track file-key tests, computed with Debian's
python3-cryptography from the key formats alone (no code of ours). The
output is pasted into tests/unit/commands_keys_track_keys_test.cpp.

The user U holds account key K (bytes 0x10..0x2f) with key id KID. The
track T's file key is F (bytes 0x50..0x6f), its file id FID."""
import base64

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw

U = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01"
KID = "a1b2c3d4-e5f6-4789-8abc-def012345678"
T = "7c9e6679-7425-40de-944b-e07fc1f90ae7"
FID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f1"
OTHER = "11111111-2222-4333-8444-555555555555"
K = bytes(range(0x10, 0x30))
F = bytes(range(0x50, 0x70))


def hkdf(ikm, salt, info):
    return HKDF(hashes.SHA256(), 32, salt, info).derive(ikm)


def pub(secret):
    return X25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(*RAW)


def wrap_file_key(track, file_id, key_id, nonce):
    aad = ("sonvex/file-key/v1|%s|%s|%s" % (track, file_id, key_id)).encode()
    return nonce + AESGCM(K).encrypt(nonce, F, aad)


def grant(track, file_id, user, key_id, ephemeral, nonce):
    recipient = pub(hkdf(K, None, ("sonvex/x25519/v1|%s|%s" % (U, KID)).encode()))
    e_pub = pub(ephemeral)
    s = X25519PrivateKey.from_private_bytes(ephemeral).exchange(X25519PublicKey.from_public_bytes(recipient))
    kek = hkdf(s, e_pub + recipient, b"sonvex/grant-kek/v1")
    aad = ("sonvex/grant/v1|%s|%s|%s|%s" % (track, file_id, user, key_id)).encode()
    return e_pub + nonce + AESGCM(kek).encrypt(nonce, F, aad)


def b64(b):
    return base64.b64encode(b).decode()


print("own            ", b64(wrap_file_key(T, FID, KID, bytes(range(12)))))
print("own, other file", b64(wrap_file_key(T, OTHER, KID, bytes(range(1, 13)))))
print("grant          ", b64(grant(T, FID, U, KID, bytes(range(0x80, 0xA0)), bytes(range(2, 14)))))
print("grant, other tr", b64(grant(OTHER, FID, U, KID, bytes(range(0x81, 0xA1)), bytes(range(3, 15)))))
