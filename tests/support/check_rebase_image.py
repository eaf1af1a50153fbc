#!/usr/bin/env python3
"""Checks rebase_image.py on a linked image: check_rebase_image.py IMAGE

Moved and moved back, the image is byte for byte the linker's again (the
checksum included); moved, only the relocated addresses and the header
changed. Images it cannot move faithfully are refused and left as they were.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

import rebase_image

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rebase_image.py")
MOVED_BASE = 0x7FF612340000


def run(path, base):
    return subprocess.run([sys.executable, TOOL, path, hex(base)], capture_output=True, text=True)


def first_relocation_entry(data):
    image = rebase_image.Image(data)
    return image.offset(*image.relocations) + 8


def strip_relocations(data):
    at = struct.unpack_from("<I", data, 60)[0] + 22
    struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] | rebase_image.RELOCS_STRIPPED)


def empty_relocation_directory(data):
    image = rebase_image.Image(data)
    struct.pack_into("<II", data, image.optional + 112 + 8 * rebase_image.BASE_RELOCATION_DIRECTORY, 0, 0)


def high_low_entry(data):
    at = first_relocation_entry(data)
    entry = struct.unpack_from("<H", data, at)[0]
    struct.pack_into("<H", data, at, (3 << 12) | (entry & 0xFFF))


def truncated(data):
    del data[first_relocation_entry(data):]


def check_round_trip(original, folder):
    path = os.path.join(folder, "moved.exe")
    shutil.copyfile(original, path)
    with open(original, "rb") as f:
        before = f.read()
    image = rebase_image.Image(bytearray(before))
    old_base = struct.unpack_from("<Q", before, image.base_at)[0]
    slots = rebase_image.fixups(before, image)
    assert slots, "the image has no addresses to move"

    result = run(path, MOVED_BASE)
    assert result.returncode == 0, result.stderr
    with open(path, "rb") as f:
        moved = f.read()
    assert struct.unpack_from("<Q", moved, image.base_at)[0] == MOVED_BASE
    # The checksum as the linker computes it, on the image before and after.
    for data in (before, moved):
        assert struct.unpack_from("<I", data, image.checksum_at)[0] == rebase_image.checksum(data, image.checksum_at)
    for at in slots:
        assert struct.unpack_from("<Q", moved, at)[0] - struct.unpack_from("<Q", before, at)[0] == MOVED_BASE - old_base
    unmoved, kept = bytearray(before), bytearray(moved)
    for at, size in [(image.base_at, 8), (image.checksum_at, 4)] + [(at, 8) for at in slots]:
        unmoved[at:at + size] = kept[at:at + size] = bytes(size)
    assert unmoved == kept, "bytes besides the addresses and the header changed"

    result = run(path, old_base)
    assert result.returncode == 0, result.stderr
    with open(path, "rb") as f:
        assert f.read() == before, "moved back, the image differs from the linker's"


def check_refusals(original, folder):
    with open(original, "rb") as f:
        linked = f.read()
    cases = [
        ("relocations stripped", strip_relocations, 0x240000000, "has no base relocations"),
        ("empty relocation directory", empty_relocation_directory, 0x240000000, "has no base relocations"),
        ("32-bit relocation", high_low_entry, 0x240000000, "relocation type 3"),
        ("cut in its relocations", truncated, 0x240000000, "past the end of the file"),
        ("unaligned base", lambda data: None, 0x240001000, "not a 64 KiB-aligned address"),
        ("not an image", lambda data: data.__setitem__(slice(0, 2), b"XX"), 0x240000000, "not a PE image"),
    ]
    for name, damage, base, reason in cases:
        data = bytearray(linked)
        damage(data)
        path = os.path.join(folder, "refused.exe")
        with open(path, "wb") as f:
            f.write(data)
        result = run(path, base)
        assert result.returncode != 0 and reason in result.stderr, (name, result.stderr)
        with open(path, "rb") as f:
            assert f.read() == data, "%s: the refused image changed" % name


def main():
    with tempfile.TemporaryDirectory() as folder:
        check_round_trip(sys.argv[1], folder)
        check_refusals(sys.argv[1], folder)
    print("rebase_image.py moves and refuses as expected")


if __name__ == "__main__":
    main()
