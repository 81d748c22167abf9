#!/usr/bin/env python3
"""Known-answer values for the encrypted track file, written with Debian's
python3-cryptography from the byte layout alone (no code of ours). The output
is pasted into tests/unit/e2ee_track_file_test.cpp.

Fixed inputs: file key 00..1f, file id FILE_ID, nonce prefix a0..a6, track id
TRACK_ID, plaintext byte i = (i * 31 + 7) % 251."""
import hashlib
import struct
import uuid

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

KEY = bytes(range(32))
FILE_ID = uuid.UUID("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f1")
TRACK_ID = uuid.UUID("7c9e6679-7425-40de-944b-e07fc1f90ae7")
PREFIX = bytes(range(0xA0, 0xA7))
L = 65536


def plaintext(size):
    return bytes((i * 31 + 7) % 251 for i in range(size))


def encrypt(pt):
    s = len(pt)
    header = b"SVXE" + bytes([1, 0, 0, 0]) + struct.pack(">IQ", L, s) + FILE_ID.bytes + PREFIX + bytes(5)
    assert len(header) == 48
    n = max((s + L - 1) // L, 1)
    out = bytearray(header)
    aad = header + TRACK_ID.bytes
    for i in range(n):
        nonce = PREFIX + struct.pack(">I", i & 0xFFFFFFFF) + bytes([1 if i == n - 1 else 0])
        out += AESGCM(KEY).encrypt(nonce, pt[i * L:(i + 1) * L], aad)
    return bytes(out)


for size in (0, 1):
    print("full %d %s" % (size, encrypt(plaintext(size)).hex()))
for size in (65535, 65536, 65537, 524120, 524128, 524129, 1000000, 1048577, 2500000):
    f = encrypt(plaintext(size))
    print("sha256 %d %d %s" % (size, len(f), hashlib.sha256(f).hexdigest()))
