#!/usr/bin/env python3
"""Checks two editor crashes of one game copy at two load addresses:
check_moved_crash.py FIRST SECOND BIN

FIRST and SECOND hold what each crash kept: report.json.gz, the cached
cloud report, and crash.pxm, the crash-metrics file whose details carry
the crash hash. Between the crashes rebase_image.py moved the copy to
another base at the same path. BIN is the folder of KorvoTestGame.exe,
whose symbols name the frames.
"""

import json
import os
import re
import sys

from check_crash_walk import CRASH_CHAIN, GAME_IMAGE, image_base, load, stack_hash, symbolize
from check_pdb_signature import codeview


def crash_hash(folder):
    with open(os.path.join(folder, "crash.pxm"), encoding="utf-8") as f:
        _, _, event = f.read().partition("\n")
    return json.loads(json.loads(event)["msg"]["eventData"]["value"])["crash_hash"]


def is_game(frame):
    return not frame["managed"] and frame["image_name"] == GAME_IMAGE


def game_frames(report):
    crashed = [t for t in report["native_crash"]["threads"] if t["crashed"]]
    assert len(crashed) == 1, "expected one crashed thread"
    return [f for f in crashed[0]["frames"] if is_game(f)]


def the_base(frames):
    bases = {f["image_base_address"] for f in frames}
    assert len(bases) == 1, bases
    return bases.pop()


def main():
    first_folder, second_folder, bin_folder = sys.argv[1:4]
    first = load(os.path.join(first_folder, "report.json.gz"))
    second = load(os.path.join(second_folder, "report.json.gz"))
    before, after = game_frames(first), game_frames(second)
    assert before and len(before) == len(after), (before, after)
    moved = the_base(after) - the_base(before)
    assert moved != 0, "the game loaded at 0x%x both times" % the_base(before)
    for old, new in zip(before, after):
        assert new["relative_pc"] == old["relative_pc"], (old, new)
        assert new["absolute_pc"] - old["absolute_pc"] == moved, (old, new)
        for frame in (old, new):
            assert frame["relative_pc"] == frame["absolute_pc"] - frame["image_base_address"], frame
    exe = os.path.join(bin_folder, "KorvoTestGame.exe")
    # The editor's walk, which looks names up, gives the game's frames the
    # same build id as a game's walk, which looks none up (check_crash_walk.py).
    pdb_id, pdb_name = codeview(exe)
    for frame in before + after:
        assert (frame["image_uuid"], frame["pdb_name"]) == (pdb_id, pdb_name), (frame, pdb_id)
    names = symbolize(exe, [f["relative_pc"] + image_base(exe) for f in before])
    for expected in CRASH_CHAIN:
        assert any(expected in n for n in names), "%s not among the crashed frames %r" % (expected, names)

    hashes = crash_hash(first_folder), crash_hash(second_folder)
    assert hashes[0] == hashes[1], "the crash hash changed with the load address: %s, %s" % hashes
    assert re.fullmatch("[0-9a-f]{64}", hashes[0]) and hashes[0] != "0" * 64, hashes[0]
    # Of the crashed thread's modules only the game copy lies under the
    # editor's root (the build tree), so only its frames count.
    assert hashes[0] == stack_hash(first, is_game), "the crash hash is not the walked frames' hash"
    print("game at 0x%x, then 0x%x; frames %s" % (the_base(before), the_base(after), ", ".join(names)))
    print("crash hash of both crashes: %s" % hashes[0])


if __name__ == "__main__":
    main()
