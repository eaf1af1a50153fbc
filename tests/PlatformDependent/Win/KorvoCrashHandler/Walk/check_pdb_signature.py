#!/usr/bin/env python3
"""Compares the handler's reading of a library's CodeView record with
llvm-readobj's: check_pdb_signature.py SIGNATURE_TXT LIBRARY"""

import re
import subprocess
import sys


def codeview(image):
    """The image's PDB id (GUID and age, as the handler writes it) and PDB
    file name, as llvm-readobj reads them."""
    text = subprocess.run(["llvm-readobj-14", "--coff-debug-directory", image], capture_output=True,
                          text=True, check=True).stdout
    guid = bytes(int(b, 16) for b in re.search(r"PDBGUID: \(([0-9A-F ]+)\)", text).group(1).split())
    age = int(re.search(r"PDBAge: (\d+)", text).group(1))
    name = re.search(r"PDBFileName: ?(.*)$", text, re.M).group(1)
    data1 = int.from_bytes(guid[0:4], "little")
    data2 = int.from_bytes(guid[4:6], "little")
    data3 = int.from_bytes(guid[6:8], "little")
    return "%08X%04X%04X%s%x" % (data1, data2, data3, guid[8:].hex().upper(), age), name


def main():
    with open(sys.argv[1]) as f:
        ours = f.read().strip()
    expected, _ = codeview(sys.argv[2])
    assert ours == expected, "handler %s, llvm-readobj %s" % (ours, expected)
    print("pdbId %s agrees with llvm-readobj" % ours)


if __name__ == "__main__":
    main()
