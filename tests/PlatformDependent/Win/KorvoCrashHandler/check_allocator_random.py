#!/usr/bin/env python3
"""Checks that the allocator in each program seeds its randomness from
advapi32's RtlGenRandom (SystemFunction036), a known library, and never
loads bcrypt.dll by its plain name, which Windows would look for in the
program's own folder (the game's) first. Wine cannot show such a load: its
advapi32 has bcrypt loaded already.

usage: check_allocator_random.py OBJDUMP PROGRAM...
"""
import re
import sys

from check_handler_imports import import_table

# The name as mimalloc's own seed would load it: a narrow text. The handler
# names the system folder's bcrypt.dll in wide text only.
PLAIN_NAME_LOAD = re.compile(rb"(?i)bcrypt\.dll\x00")


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    failed = False
    for program in programs:
        with open(program, "rb") as stream:
            image = stream.read()
        if "SystemFunction036" not in import_table(objdump, program).get("advapi32.dll", []):
            print("%s does not import advapi32's SystemFunction036" % program)
            failed = True
        elif PLAIN_NAME_LOAD.search(image):
            print("%s holds bcrypt.dll as a narrow text: a load by its plain name" % program)
            failed = True
        else:
            print("%s seeds its allocator from advapi32" % program)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
