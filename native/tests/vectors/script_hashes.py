#!/usr/bin/env python3
"""Prints the script hash texts of a static export, one a line, ascending:
"'sha256-" + standard base64 of the SHA-256 of each .js file + "'".

An independent computation (Python's hashlib and base64) that the asset
table's own list is checked against: script_hashes.py ui/out
"""
import base64
import hashlib
import os
import sys


def main(root):
    texts = []
    for dirpath, _, names in os.walk(root):
        for name in names:
            if name.endswith(".js"):
                with open(os.path.join(dirpath, name), "rb") as f:
                    digest = hashlib.sha256(f.read()).digest()
                texts.append("'sha256-" + base64.b64encode(digest).decode("ascii") + "'")
    for t in sorted(texts):
        print(t)


if __name__ == "__main__":
    main(sys.argv[1])
