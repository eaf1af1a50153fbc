"""Builds and checks the folder-link tree of LinkSafetyTests.cpp.

    link_fixture.py setup ROOT   make ROOT/tree with folder links into ROOT/target
    link_fixture.py check ROOT   the links' target survived untouched
"""
import os
import shutil
import sys

CONTENT = "target content"


def setup(root):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "target", "inner"))
    os.makedirs(os.path.join(root, "tree", "sub"))
    with open(os.path.join(root, "target", "inner", "f.txt"), "w") as f:
        f.write(CONTENT)
    for name in ("tree/a.txt", "tree/sub/b.txt"):
        with open(os.path.join(root, name), "w") as f:
            f.write(name)
    os.symlink(os.path.join(root, "target"), os.path.join(root, "tree", "sub", "link"))
    os.symlink(os.path.join(root, "tree"), os.path.join(root, "tree", "loop"))


def check(root):
    problems = []
    target = os.path.join(root, "target")
    if os.path.islink(target) or not os.path.isdir(os.path.join(target, "inner")):
        problems.append("the link target's folders are gone")
    try:
        with open(os.path.join(target, "inner", "f.txt")) as f:
            if f.read() != CONTENT:
                problems.append("the link target's file was changed")
    except OSError as error:
        problems.append("the link target's file is gone: %s" % error)
    for link in ("tree/sub/link", "tree/loop"):
        path = os.path.join(root, link)
        if os.path.lexists(path) and not os.path.islink(path):
            problems.append("%s is no longer a link" % link)
    for problem in problems:
        print(problem)
    if not problems:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    command, root = sys.argv[1], sys.argv[2]
    sys.exit(setup(root) if command == "setup" else check(root))
