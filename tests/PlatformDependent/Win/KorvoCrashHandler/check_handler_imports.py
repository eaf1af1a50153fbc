#!/usr/bin/env python3
"""Checks that each program imports only libraries that Windows never takes
from the program's own folder: the system's known libraries and API sets.

usage: check_handler_imports.py OBJDUMP PROGRAM...
"""
import re
import subprocess
import sys

KNOWN = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll", "ole32.dll",
         "msvcrt.dll"}


def import_table(objdump, program):
    """The program's imports as {library: names}, a name being the last word
    of each line objdump lists under the library."""
    text = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True).stdout
    table = {}
    library = None
    for line in text.splitlines():
        named = re.match(r"^\s*DLL Name: (\S+)$", line)
        if named:
            library = named.group(1).lower()
            table.setdefault(library, [])
        elif library is not None and line.split():
            table[library].append(line.split()[-1])
    return table


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    failed = False
    for program in programs:
        names = list(import_table(objdump, program))
        if not names:
            print("%s: no import table found" % program)
            failed = True
        others = [n for n in names if n not in KNOWN and not n.startswith("api-ms-win-")]
        if others:
            print("%s imports %s, which Windows would look for in the program's folder first"
                  % (program, ", ".join(others)))
            failed = True
        else:
            print("%s imports only %s" % (program, ", ".join(sorted(names))))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
