#!/usr/bin/env python3
"""Fails unless drask.initialize of the built kernlib can initialise only the
given kernel set: the tests' copy of the library that runs the SSE2 set on
any processor must name no other set's kernel table.

Disassembles the library and collects the kernel tables
(kernlib::<set>::kKernelSet) that kernlib_initialize, and every function it
calls or jumps to directly, refer to.

    check_initialised_set.py --objdump OBJDUMP --set sse2 LIBRARY
"""

import argparse
import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
SYMBOL = re.compile(r"<([^>+]+)(?:\+0x[0-9a-f]+)?>")
KERNEL_TABLE = re.compile(r"_ZN7kernlib4(\w{4})10kKernelSetE")
INITIALIZE = "kernlib_initialize"


def parse(text):
    """Each function's directly called functions and the symbols it names."""
    functions, current = {}, None
    for line in text.splitlines():
        m = FUNCTION.match(line)
        if m:
            current = functions.setdefault(m.group(1), {"calls": set(), "symbols": set()})
            continue
        if current is None or "\t" not in line:
            continue
        instruction = line.split("\t")[-1]
        symbols = SYMBOL.findall(instruction)
        current["symbols"].update(symbols)
        if instruction.split()[:1] and instruction.split()[0] in ("call", "jmp"):
            current["calls"].update(s.removesuffix("@plt") for s in symbols)
    return functions


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--set", required=True)
    parser.add_argument("library")
    args = parser.parse_args()
    text = subprocess.run([args.objdump, "-d", "-w", "-M", "intel", args.library], check=True,
                          capture_output=True, text=True).stdout
    functions = parse(text)
    if INITIALIZE not in functions:
        print(f"check_initialised_set: no {INITIALIZE} in {args.library}", file=sys.stderr)
        return 1
    seen, pending, tables = set(), [INITIALIZE], set()
    while pending:
        name = pending.pop()
        if name in seen or name not in functions:
            continue
        seen.add(name)
        for symbol in functions[name]["symbols"]:
            m = KERNEL_TABLE.search(symbol)
            if m:
                tables.add(m.group(1))
        pending.extend(functions[name]["calls"])
    named = ", ".join(sorted(tables)) or "none"
    print(f"check_initialised_set: drask.initialize names the kernel tables of: {named}")
    if tables != {args.set}:
        print(f"check_initialised_set: it must name the {args.set} set's alone", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
