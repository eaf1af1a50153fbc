#!/usr/bin/env python3
"""Checks identifier hashes that the Windows tests wrote against Python's
PBKDF2-HMAC-SHA256 with the build's salt and 10000 rounds. Each line of a
file is "<identifier bytes as hex> <digest>".

usage: check_identifier_hashes.py SALT FILE..."""
import hashlib
import sys


def main():
    salt = sys.argv[1].encode("ascii")
    failures = 0
    checked = 0
    for path in sys.argv[2:]:
        with open(path, encoding="ascii") as file:
            for line in file:
                text_hex, digest = line.split()
                text = bytes.fromhex(text_hex)
                expected = hashlib.pbkdf2_hmac("sha256", text, salt, 10000).hex()
                checked += 1
                if digest != expected:
                    failures += 1
                    print(f"{path}: {text!r}: {digest} != {expected}")
    if checked == 0:
        print("no hashes to check")
        return 1
    print(f"{checked} hashes checked, {failures} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
