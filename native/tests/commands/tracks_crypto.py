"""Encrypted track files, wrapped file keys and key grants made and opened
with Debian's python3-cryptography from the formats alone, independently of
the native code, for the offline, reader and grant tests."""

import os
import struct
import uuid

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

import keys_crypto as kc

CHUNK = 65536


def plaintext(size, seed=7):
    return bytes((i * 31 + seed) % 251 for i in range(size))


def encrypt_track(data, file_key, file_id, track_id, chunk=CHUNK, prefix=None):
    """header ‖ chunks, as the reader expects them."""
    prefix = prefix or os.urandom(7)
    s = len(data)
    header = b"SVXE" + bytes([1, 0, 0, 0]) + struct.pack(">IQ", chunk, s) + uuid.UUID(file_id).bytes + prefix + bytes(5)
    n = max((s + chunk - 1) // chunk, 1)
    out = bytearray(header)
    aad = header + uuid.UUID(track_id).bytes
    for i in range(n):
        nonce = prefix + struct.pack(">I", i) + bytes([1 if i == n - 1 else 0])
        out += AESGCM(file_key).encrypt(nonce, data[i * chunk:(i + 1) * chunk], aad)
    return bytes(out)


def decrypt_track(body, file_key, track_id):
    header = body[:48]
    chunk, size = struct.unpack(">IQ", header[8:20])
    prefix = header[36:43]
    n = max((size + chunk - 1) // chunk, 1)
    out, pos = bytearray(), 48
    for i in range(n):
        p = min(chunk, size - i * chunk)
        nonce = prefix + struct.pack(">I", i) + bytes([1 if i == n - 1 else 0])
        out += AESGCM(file_key).decrypt(nonce, body[pos:pos + p + 16], header + uuid.UUID(track_id).bytes)
        pos += p + 16
    return bytes(out)


def file_key_aad(track, file_id, key_id):
    return ("sonvex/file-key/v1|%s|%s|%s" % (track, file_id, key_id)).encode()


def wrap_file_key(account_key, file_key, track, file_id, key_id):
    nonce = os.urandom(12)
    return kc.b64(nonce + AESGCM(account_key).encrypt(nonce, file_key, file_key_aad(track, file_id, key_id)))


def unwrap_file_key(account_key, wrapped_b64, track, file_id, key_id):
    box = kc.unb64(wrapped_b64)
    return AESGCM(account_key).decrypt(box[:12], box[12:], file_key_aad(track, file_id, key_id))


def seal_grant(file_key, recipient_public_b64, track, file_id, user, key_id):
    """A 92-byte grant of `file_key` for the recipient's published key, base64."""
    recipient = kc.unb64(recipient_public_b64)
    ephemeral = os.urandom(32)
    e_pub = kc.x25519_public(ephemeral)
    kek = kc.hkdf(kc.x25519(ephemeral, recipient), e_pub + recipient, b"sonvex/grant-kek/v1")
    aad = ("sonvex/grant/v1|%s|%s|%s|%s" % (track, file_id, user, key_id)).encode()
    nonce = os.urandom(12)
    return kc.b64(e_pub + nonce + AESGCM(kek).encrypt(nonce, file_key, aad))


def open_grant(grant_b64, recipient_secret, track, file_id, user, key_id):
    """The file key in a 92-byte grant, with the recipient's static secret."""
    g = kc.unb64(grant_b64)
    assert len(g) == 92
    own_public = kc.x25519_public(recipient_secret)
    kek = kc.hkdf(kc.x25519(recipient_secret, g[:32]), g[:32] + own_public, b"sonvex/grant-kek/v1")
    aad = ("sonvex/grant/v1|%s|%s|%s|%s" % (track, file_id, user, key_id)).encode()
    return AESGCM(kek).decrypt(g[32:44], g[44:], aad)


def restore(r, user, account_key, key_id):
    """Stores the account key for `user` through keys_restore."""
    entropy, salt = os.urandom(32), os.urandom(32)
    box = kc.recovery_box(account_key, user, key_id, entropy, salt)
    r.ok("keys_restore", {"userId": user, "phrase": " ".join(kc.entropy_to_words(entropy)), "keyId": key_id,
                          "recoverySalt": kc.b64(salt), "recoveryWrappedAccountKey": kc.b64(box)})
