#!/usr/bin/env python3
"""Checks the walked threads of real crashes: check_crash_walk.py DIR BIN

DIR holds the cached reports (gzip JSON) that the crash walk tests kept:
native.json.gz and again.json.gz, two crashes of the test game, and
mono.json.gz, one with the Mono runtime stand-in configured. BIN is the
folder of KorvoTestGame.exe, whose symbols name the frames (llvm-symbolizer).
"""

import gzip
import hashlib
import json
import os
import struct
import subprocess
import sys

from check_pdb_signature import codeview

GAME_IMAGE = "korvotestgame"
GAME_THREADS = 4  # the main thread, the crashing worker and two others
CRASH_CHAIN = ["TouchInvalidAddress", "ApplyLevelChange", "LoadLevel"]


def load(path):
    with open(path, "rb") as f:
        return json.loads(gzip.decompress(f.read()))


def image_base(exe):
    with open(exe, "rb") as f:
        data = f.read(4096)
    nt = struct.unpack_from("<I", data, 60)[0]
    return struct.unpack_from("<Q", data, nt + 24 + 24)[0]


def symbolize(exe, addresses):
    text = "".join("0x%x\n" % a for a in addresses)
    out = subprocess.run(["llvm-symbolizer-14", "--obj=" + exe, "--no-inlines"], input=text,
                         capture_output=True, text=True, check=True).stdout
    blocks = [b for b in out.strip().split("\n\n")]
    return [b.split("\n")[0] for b in blocks]


def stack_hash(report, counts=lambda frame: True):
    """The handler's stack hash, from the report's frames; `counts` picks the
    frames under the editor's root."""
    sha = hashlib.sha256()
    counted = 0
    for thread in report["native_crash"]["threads"]:
        if not thread["crashed"]:
            continue
        for frame in thread["frames"]:
            if frame["managed"] or not counts(frame):
                continue
            sha.update(frame["image_uuid"].encode())
            sha.update(frame["image_name"].encode())
            sha.update(struct.pack("<Q", frame["relative_pc"]))
            sha.update(frame["pdb_name"].encode())
            counted += 1
    return sha.hexdigest() if counted else "0" * 64


def check_report(report, exe):
    """The report's threads and the crashed thread's frames in the game;
    every frame in the game carries the build id of its image (which the
    library gives only with symbols, and Wine's not even then)."""
    assert report["has_native_crash"] is True
    threads = report["native_crash"]["threads"]
    assert len(threads) == GAME_THREADS, [t["name"] for t in threads]
    assert [t["number"] for t in threads] == list(range(len(threads)))
    crashed = [t for t in threads if t["crashed"]]
    assert len(crashed) == 1, "expected one crashed thread"
    for thread in threads:
        assert thread["name"].startswith("Thread "), thread["name"]
        assert thread["frames"], "thread %s has no frames" % thread["name"]
        for frame in thread["frames"]:
            if frame["managed"]:
                continue
            assert frame["image_name"], frame
            assert frame["relative_pc"] == frame["absolute_pc"] - frame["image_base_address"], frame
    pdb_id, pdb_name = codeview(exe)
    in_game = [f for t in threads for f in t["frames"] if f["image_name"] == GAME_IMAGE]
    assert in_game
    for frame in in_game:
        assert (frame["image_uuid"], frame["pdb_name"]) == (pdb_id, pdb_name), (frame, pdb_id)
    base = image_base(exe)
    own = [f["relative_pc"] + base for f in crashed[0]["frames"] if f["image_name"] == GAME_IMAGE]
    names = symbolize(exe, own)
    found = [n for n in names if any(c in n for c in CRASH_CHAIN)]
    for expected in CRASH_CHAIN:
        assert any(expected in n for n in found), "%s not among the crashed frames %r" % (expected, names)
    # Innermost first: the crash function, then its callers.
    order = [next(i for i, n in enumerate(names) if c in n) for c in CRASH_CHAIN]
    assert order == sorted(order), names
    return names


def all_frames(report):
    return [f for t in report["native_crash"]["threads"] for f in t["frames"]]


def main():
    folder, bin_folder = sys.argv[1], sys.argv[2]
    exe = os.path.join(bin_folder, "KorvoTestGame.exe")
    first = load(os.path.join(folder, "native.json.gz"))
    names = check_report(first, exe)
    second = load(os.path.join(folder, "again.json.gz"))
    check_report(second, exe)
    assert stack_hash(first) == stack_hash(second), "the stack hash changed between two crashes"
    assert stack_hash(first) != "0" * 64
    # The worker in JIT code, named by the Mono runtime. (Without it, Wine's
    # StackWalk64 stops short of a frame outside every module.)
    mono = load(os.path.join(folder, "mono.json.gz"))
    check_report(mono, exe)
    managed = [f for f in all_frames(mono) if f["managed"]]
    assert len(managed) == 1, managed
    assert managed[0]["managed_frame_desc"] == "PlayerController.Update", managed[0]
    assert managed[0]["absolute_pc"] == 0 and managed[0]["image_name"] == "", managed[0]
    print("crashed thread frames in the game: %s" % ", ".join(names))
    print("stack hash of both crashes: %s" % stack_hash(first))
    print("the game's frames carry its build id %s" % codeview(exe)[0])
    print("managed frame with Mono: %s" % managed[0]["managed_frame_desc"])


if __name__ == "__main__":
    main()
