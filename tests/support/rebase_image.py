#!/usr/bin/env python3
"""Moves a 64-bit PE image to another preferred base, in place, as a loader
does when it maps the image elsewhere: every base relocation gets the
difference, and the header names the new base (and a fresh checksum).

    rebase_image.py IMAGE BASE

BASE is a 64 KiB-aligned address (0x... or decimal). Images without base
relocations, and relocation types other than the padding entry and the
64-bit address, are refused; a refused image is left as it was.
"""

import array
import os
import struct
import sys

PE32_PLUS = 0x20B
RELOCS_STRIPPED = 0x0001
BASE_RELOCATION_DIRECTORY = 5
REL_BASED_ABSOLUTE = 0
REL_BASED_DIR64 = 10
ALLOCATION_GRANULARITY = 0x10000
SECTION_HEADER_SIZE = 40


class Refused(Exception):
    pass


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def need(condition, reason):
    if not condition:
        raise Refused(reason)


class Image:
    """The header fields a rebase reads and writes."""

    def __init__(self, data):
        need(len(data) >= 64 and data[:2] == b"MZ", "not a PE image")
        nt = u32(data, 60)
        need(nt + 24 <= len(data) and data[nt:nt + 4] == b"PE\0\0", "not a PE image")
        sections = u16(data, nt + 6)
        optional_size = u16(data, nt + 20)
        characteristics = u16(data, nt + 22)
        self.optional = nt + 24
        need(self.optional + optional_size <= len(data) and optional_size >= 112 and
             u16(data, self.optional) == PE32_PLUS, "not a 64-bit image")
        need(not characteristics & RELOCS_STRIPPED, "the image has no base relocations")
        self.base_at = self.optional + 24
        self.checksum_at = self.optional + 64
        directories = u32(data, self.optional + 108)
        need(directories > BASE_RELOCATION_DIRECTORY and
             optional_size >= 112 + 8 * (BASE_RELOCATION_DIRECTORY + 1), "the image has no base relocations")
        self.relocations = struct.unpack_from("<II", data, self.optional + 112 + 8 * BASE_RELOCATION_DIRECTORY)
        need(self.relocations[1] > 0, "the image has no base relocations")
        table = self.optional + optional_size
        need(table + sections * SECTION_HEADER_SIZE <= len(data), "section table past the end of the file")
        self.sections = []
        for i in range(sections):
            virtual_size, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, table + i * SECTION_HEADER_SIZE + 8)
            # What the file holds of the section and the loader maps.
            size = min(raw_size, virtual_size) if virtual_size else raw_size
            need(raw_at + size <= len(data), "section data past the end of the file")
            self.sections.append((rva, size, raw_at))

    def offset(self, rva, size):
        for start, length, raw_at in self.sections:
            if start <= rva and rva + size <= start + length:
                return raw_at + rva - start
        raise Refused("RVA 0x%x is in no section's file data" % rva)


def fixups(data, image):
    """File offsets of the 64-bit addresses the relocations name."""
    rva, size = image.relocations
    at = image.offset(rva, size)
    end = at + size
    found = []
    while at < end:
        need(at + 8 <= end, "relocation block past the directory")
        page, block = struct.unpack_from("<II", data, at)
        need(block >= 8 and block % 2 == 0 and at + block <= end, "relocation block of %d bytes" % block)
        for entry_at in range(at + 8, at + block, 2):
            entry = u16(data, entry_at)
            kind, page_offset = entry >> 12, entry & 0xFFF
            if kind == REL_BASED_ABSOLUTE:
                continue
            need(kind == REL_BASED_DIR64, "relocation type %d at RVA 0x%x" % (kind, page + page_offset))
            found.append(image.offset(page + page_offset, 8))
        at += block
    return found


def checksum(data, field_at):
    """The PE checksum: the one's-complement sum of the file's 16-bit words,
    the checksum field read as zero, plus the file's length."""
    padded = bytes(data[:field_at]) + b"\0\0\0\0" + bytes(data[field_at + 4:])
    if len(padded) % 2:
        padded += b"\0"
    words = array.array("H", padded)
    if sys.byteorder == "big":
        words.byteswap()
    total = sum(words)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def rebase(data, new_base):
    need(new_base % ALLOCATION_GRANULARITY == 0 and 0 < new_base < 1 << 64,
         "base 0x%x is not a 64 KiB-aligned address" % new_base)
    image = Image(data)
    old_base = struct.unpack_from("<Q", data, image.base_at)[0]
    delta = (new_base - old_base) % (1 << 64)
    for at in fixups(data, image):
        value = struct.unpack_from("<Q", data, at)[0]
        struct.pack_into("<Q", data, at, (value + delta) % (1 << 64))
    struct.pack_into("<Q", data, image.base_at, new_base)
    if u32(data, image.checksum_at):
        struct.pack_into("<I", data, image.checksum_at, checksum(data, image.checksum_at))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    try:
        rebase(data, int(sys.argv[2], 0))
    except Refused as refused:
        sys.exit("%s: not rebased: %s" % (path, refused))
    # A new file under the same path: a loader that still maps the old one
    # keeps its bytes.
    temporary = path + ".rebasing"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
