"""Two folders of captured outputs, compared file by file (crash-outputs.py,
frame-outputs.py)."""

import os


def read_tree(folder, read):
    """{path below the folder: read(path)} of every file below it."""
    tree = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            tree[os.path.relpath(path, folder)] = read(path)
    return tree


def compare(first, second, read, describe):
    """Prints the files only one folder holds, and describe(name, one, other)
    for each file whose two contents differ; 1 when any file differs."""
    a, b = read_tree(first, read), read_tree(second, read)
    differing = 0
    for name in sorted(set(a) | set(b)):
        if name not in a or name not in b:
            print("only in %s: %s" % (first if name in a else second, name))
            differing += 1
        elif a[name] != b[name]:
            differing += 1
            describe(name, a[name], b[name])
    print("%d files compared, %d differ" % (len(set(a) | set(b)), differing))
    return 1 if differing else 0
