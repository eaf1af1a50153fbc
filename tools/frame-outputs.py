#!/usr/bin/env python3
"""Every buffer the whole-frame test's kernels wrote, so that two builds (or
two runs of one) can be compared byte for byte.

    frame-outputs.py capture BUILD-FOLDER OUTPUT-FOLDER
    frame-outputs.py compare OUTPUT-FOLDER OUTPUT-FOLDER

`capture` runs each whole-frame test of the build under ctest (a native
tree's one, a Windows tree's two: the library's own set and the SSE2-set
copy's) with KORVO_FRAME_OUTPUTS naming a folder of its own under
OUTPUT-FOLDER, where the test writes one file per buffer of its one-thread
frame (tests/kernlib/rendering/FrameOutputs.h says what is left out and what
is made relative). `compare` prints the files that differ, with the first
differing byte, and exits with 1 when any do.
"""

import os
import re
import shutil
import subprocess
import sys

import output_trees

TESTS = r"FrameLibrary\.AWholeFrame"


def test_names(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "-N", "-R", TESTS], stdout=subprocess.PIPE, text=True,
                             check=True).stdout
    # ctest also lists the fixtures the tests need (a Windows tree's Wine prefix).
    found = (re.match(r"\s*Test\s+#[0-9]+: (\S+)$", line) for line in listing.splitlines())
    return [match.group(1) for match in found if match and re.search(TESTS, match.group(1))]


def windows_tree(build):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        return any(line.startswith("CMAKE_SYSTEM_NAME:") and line.rstrip().endswith("=Windows") for line in cache)


def capture(build, output):
    names = test_names(build)
    if not names:
        print("no whole-frame test in " + build, file=sys.stderr)
        return 1
    shutil.rmtree(output, ignore_errors=True)
    prefix = "Z:" if windows_tree(build) else ""
    status = 0
    for name in names:
        folder = os.path.abspath(os.path.join(output, name))
        os.makedirs(folder)
        environment = dict(os.environ, KORVO_FRAME_OUTPUTS=prefix + folder)
        exactly = "^" + re.escape(name) + "$"
        run = subprocess.run(["ctest", "--test-dir", build, "--timeout", "300", "-R", exactly], env=environment,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0:
            print(run.stdout)
            print(name + " failed: its outputs are incomplete", file=sys.stderr)
            status = 1
        else:
            print("%s: %d files" % (name, len(os.listdir(folder))))
    return status


def read_bytes(path):
    with open(path, "rb") as stream:
        return stream.read()


def describe_difference(name, one, other):
    offset = next((i for i, (x, y) in enumerate(zip(one, other)) if x != y), min(len(one), len(other)))
    print("%s: %d and %d bytes, first difference at byte %d" % (name, len(one), len(other), offset))


def compare(first, second):
    return output_trees.compare(first, second, read_bytes, describe_difference)


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "capture":
        return capture(arguments[1], arguments[2])
    if len(arguments) == 3 and arguments[0] == "compare":
        return compare(arguments[1], arguments[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
