#!/usr/bin/env python3
"""Fails when the SSE2 set of the built kernlib can execute a VEX instruction.

Disassembles the linked library, takes every function of the SSE2 set
(namespace kernlib::sse2 and the _x64_sse2 initialisers) and everything it
calls or jumps to, directly or through other functions, and reports any
VEX- or EVEX-encoded instruction among them: one that the compiler emitted
in an SSE2 source, or a copy of an inline function that the linker took from
the AVX2 build.
"""

import argparse
import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(\S+)\s*(.*)$")
TARGET = re.compile(r"<([^>+]+)(?:\+0x[0-9a-f]+)?>")
# Legacy prefixes that may precede a VEX prefix (segment and address size).
PREFIXES = {"26", "2e", "36", "3e", "64", "65", "67"}


def is_sse2_root(name):
    return "kernlib4sse2" in name or name.endswith("_x64_sse2")


def is_vex(raw_bytes, mnemonic):
    code = raw_bytes.split()
    while code and code[0] in PREFIXES:
        code = code[1:]
    return bool(code) and code[0] in ("c4", "c5", "62") and mnemonic.startswith("v")


def parse(text):
    functions, current = {}, None
    for line in text.splitlines():
        m = FUNCTION.match(line)
        if m:
            current = functions.setdefault(m.group(1), {"vex": [], "targets": set()})
            continue
        m = INSTRUCTION.match(line)
        if not m or current is None:
            continue
        raw, mnemonic, operands = m.group(2), m.group(3), m.group(4)
        if is_vex(raw, mnemonic):
            current["vex"].append(f"{m.group(1)}: {mnemonic} {operands}".strip())
        if mnemonic.startswith(("call", "jmp")) or (mnemonic.startswith("j") and "<" in operands):
            for target in TARGET.findall(operands):
                current["targets"].add(target)
    return functions


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("library")
    args = parser.parse_args()
    text = subprocess.run([args.objdump, "-d", "-w", args.library], check=True,
                          capture_output=True, text=True).stdout
    functions = parse(text)
    roots = [name for name in functions if is_sse2_root(name)]
    if not roots:
        print("check_sse2_set: no function of the SSE2 set found (symbols stripped?)", file=sys.stderr)
        return 1
    seen, pending, problems = set(), list(roots), []
    while pending:
        name = pending.pop()
        if name in seen or name not in functions:
            continue
        seen.add(name)
        for instruction in functions[name]["vex"]:
            problems.append(f"{name}: {instruction}")
        pending.extend(functions[name]["targets"])
    for problem in problems:
        print(f"check_sse2_set: VEX instruction reachable from the SSE2 set in {problem}", file=sys.stderr)
    print(f"check_sse2_set: {len(seen)} functions reachable from {len(roots)} SSE2 functions, "
          f"{len(problems)} VEX instructions")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
