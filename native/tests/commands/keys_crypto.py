"""The key formats rebuilt with Debian's python3-cryptography and the
standard library, independently of the native code, for the key-command
tests: recovery records, device-link boxes, public keys and tags."""

import base64
import hashlib
import os

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

_HERE = os.path.dirname(os.path.abspath(__file__))
# The BIP-39 English word list.
with open(os.path.join(_HERE, "..", "..", "data", "bip39-english.txt"), encoding="ascii") as _f:
    WORDS = _f.read().split()
assert len(WORDS) == 2048

RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def b64(b):
    return base64.b64encode(b).decode()


def unb64(s):
    return base64.b64decode(s, validate=True)


def hkdf(ikm, salt, info):
    return HKDF(hashes.SHA256(), 32, salt, info).derive(ikm)


def x25519_public(secret):
    return X25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(*RAW)


def x25519(secret, peer):
    return X25519PrivateKey.from_private_bytes(secret).exchange(X25519PublicKey.from_public_bytes(peer))


def static_public_key(account_key, user, key_id):
    """The user's published X25519 public key, base64."""
    secret = hkdf(account_key, None, f"sonvex/x25519/v1|{user}|{key_id}".encode())
    return b64(x25519_public(secret))


def dedupe_tag(account_key, user, key_id, fingerprint_hex):
    d = hkdf(account_key, bytes.fromhex(fingerprint_hex), f"sonvex/dedupe/v1|{user}|{key_id}".encode())
    return "k1:" + d.hex()


def entropy_to_words(entropy):
    bits = int.from_bytes(entropy + hashlib.sha256(entropy).digest()[:1], "big")
    return [WORDS[(bits >> (11 * (23 - i))) & 0x7FF] for i in range(24)]


def words_to_entropy(words, check=True):
    n = 0
    for w in words:
        n = n << 11 | WORDS.index(w)
    raw = n.to_bytes(33, "big")
    if check and hashlib.sha256(raw[:32]).digest()[0] != raw[32]:
        raise ValueError("checksum")
    return raw[:32]


def recovery_box(account_key, user, key_id, entropy, salt):
    kek = hkdf(entropy, salt, b"sonvex/recovery-kek/v1")
    nonce = os.urandom(12)
    return nonce + AESGCM(kek).encrypt(nonce, account_key, f"sonvex/account-key/v1|{user}|{key_id}".encode())


def open_recovery_box(box, user, key_id, entropy, salt):
    kek = hkdf(entropy, salt, b"sonvex/recovery-kek/v1")
    return AESGCM(kek).decrypt(box[:12], box[12:], f"sonvex/account-key/v1|{user}|{key_id}".encode())


def parse_link_code(qr):
    """(request id, public key bytes, link secret bytes) of a link code."""
    prefix, version, request_id, pub_hex, secret_hex = qr.split(":")
    assert (prefix, version) == ("sonvex-link", "1"), qr
    return request_id, bytes.fromhex(pub_hex), bytes.fromhex(secret_hex)


def seal_link_box(qr, user, key_id, account_key, sender_secret=None, link_secret=None):
    """What the other device sends for the code: P ‖ nonce ‖ ciphertext ‖ tag."""
    request_id, pub, code_secret = parse_link_code(qr)
    p = sender_secret or os.urandom(32)
    P = x25519_public(p)
    kek = hkdf(x25519(p, pub) + (link_secret or code_secret), P + pub, b"sonvex/device-link-kek/v1")
    nonce = os.urandom(12)
    aad = f"sonvex/device-link/v1|{user}|{request_id}|{key_id}".encode()
    return P + nonce + AESGCM(kek).encrypt(nonce, account_key, aad)
