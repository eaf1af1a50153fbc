#!/usr/bin/env python3
"""Checks that the crash handler's includes run one way: entry -> stages -> shared.

    check_include_direction.py SOURCE-ROOT HANDLER-FOLDER
    check_include_direction.py --self-test

The entry is the sources directly in HANDLER-FOLDER (relative to
SOURCE-ROOT, which includes are written against), the shared pieces those
in its Shared folder, the stages those in every other folder. A shared
source includes no stage or entry source, a stage source no entry source,
no two stages include each other (directly or through other stages), and no
handler source includes anything of the tests. Prints every include that
breaks a rule and exits with 1 when there is one.
"""

import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SHARED = "Shared"
SOURCES = (".h", ".cpp", ".c", ".rc")


def layer(handler_relative):
    """"entry", "shared" or "stage" for a path inside the handler folder."""
    parts = handler_relative.split("/")
    if len(parts) == 1:
        return "entry"
    return "shared" if parts[0] == SHARED else "stage"


def stage_of(handler_relative):
    return handler_relative.split("/")[0]


def stage_cycles(edges):
    """The includes that close a cycle between stage folders."""
    found = []
    for (source, included, start, end) in edges:
        # A path back from the included stage to the including one.
        seen, todo = set(), [end]
        while todo:
            stage = todo.pop()
            if stage == start:
                found.append((source, included, "stages %s and %s include each other" % (start, end)))
                break
            if stage in seen:
                continue
            seen.add(stage)
            todo.extend(e[3] for e in edges if e[2] == stage)
    return found


def violations(root, handler):
    prefix = handler.rstrip("/") + "/"
    found = []
    stage_edges = []
    for folder, _, names in os.walk(os.path.join(root, handler)):
        for name in sorted(names):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(folder, name)
            source = os.path.relpath(path, os.path.join(root, handler)).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as stream:
                text = stream.read()
            for included in INCLUDE.findall(text):
                if included.startswith("tests/"):
                    found.append((source, included, "the tests are no part of the handler"))
                    continue
                if not included.startswith(prefix):
                    continue
                target = layer(included[len(prefix):])
                if layer(source) == "shared" and target != "shared":
                    found.append((source, included, "a shared piece includes a " + target + " source"))
                elif layer(source) == "stage" and target == "entry":
                    found.append((source, included, "a stage includes the entry"))
                elif layer(source) == "stage" and target == "stage":
                    start, end = stage_of(source), stage_of(included[len(prefix):])
                    if start != end:
                        stage_edges.append((source, included, start, end))
    return found + stage_cycles(stage_edges)


def check(root, handler):
    found = violations(root, handler)
    for source, included, rule in found:
        print("%s/%s includes \"%s\": %s" % (handler, source, included, rule))
    if not os.path.isdir(os.path.join(root, handler, SHARED)):
        print("%s has no %s folder" % (handler, SHARED))
        return 1
    return 1 if found else 0


def self_test():
    """Each rule refuses a tree that breaks it; a tree that keeps them passes."""
    cases = {
        "keeps the rules": ({"H/Main.cpp": '#include "H/Walk/Walker.h"\n#include "H/Shared/File.h"\n',
                             "H/Walk/Walker.h": '#include "H/Crash/Record.h"\n#include "H/Shared/File.h"\n',
                             "H/Crash/Record.h": "", "H/Shared/File.h": '#include "H/Shared/Handle.h"\n',
                             "H/Shared/Handle.h": ""}, 0),
        "shared includes a stage": ({"H/Shared/File.h": '#include "H/Walk/Walker.h"\n', "H/Walk/Walker.h": ""}, 1),
        "shared includes the entry": ({"H/Shared/File.h": ' #  include "H/Main.h"\n', "H/Main.h": ""}, 1),
        "a stage includes the entry": ({"H/Walk/Walker.cpp": '#include "H/Main.h"\n', "H/Main.h": "",
                                        "H/Shared/File.h": ""}, 1),
        "two stages include each other": ({"H/Walk/Walker.h": '#include "H/Crash/Record.h"\n',
                                           "H/Crash/Record.h": '#include "H/Upload/Post.h"\n',
                                           "H/Upload/Post.h": '#include "H/Walk/Walker.h"\n',
                                           "H/Shared/File.h": ""}, 1),
        "a source includes the tests": ({"H/Walk/Walker.cpp": '#include "tests/support/Seam.h"\n',
                                         "H/Shared/File.h": ""}, 1),
    }
    failed = 0
    for name, (files, expected) in cases.items():
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as stream:
                    stream.write(text)
            got = 1 if violations(root, "H") else 0
        if got != expected:
            print("self-test %r: expected %d, got %d" % (name, expected, got))
            failed = 1
    return failed


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    if len(arguments) == 2:
        return check(arguments[0], arguments[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
