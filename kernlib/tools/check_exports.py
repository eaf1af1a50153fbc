#!/usr/bin/env python3
"""Checks the export table of the built kernlib against the kernel table.

PE (kernlib.dll, through objdump -p): exactly the expected export names, no
imported DLL, entry point 0, no constructor or TLS sections. ELF (the shared
object, through objdump -T): exactly the expected names are exported.
"""

import argparse
import re
import subprocess
import sys

PATTERNS = [
    re.compile(r"drask\.initialize"),
    re.compile(r"[0-9a-f]{32}"),
    re.compile(r"drask\.initialize\.(externals|statics)\.[0-9a-f]{32}_(x64_sse2|avx2)"),
]


def run(objdump, *args):
    return subprocess.run([objdump, *args], check=True, capture_output=True, text=True).stdout


def pe_exports(objdump, path, problems):
    text = run(objdump, "-p", path)
    entry = re.search(r"^AddressOfEntryPoint\s+([0-9a-fA-F]+)", text, re.M)
    if not entry or int(entry.group(1), 16) != 0:
        problems.append(f"entry point is {entry.group(1) if entry else 'missing'}, not 0")
    for dll in re.findall(r"DLL Name:\s*(\S+)", text):
        problems.append(f"imports {dll}")
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) != 2:
        problems.append("no export name table")
        return []
    names = []
    for line in table[1].splitlines()[1:]:
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
        if not m:
            if line.strip():
                break
            continue
        names.append(m.group(1))
    sections = re.findall(r"^\s*\d+\s+(\.\S+)", run(objdump, "-h", path), re.M)
    for section in sections:
        if section in (".ctors", ".dtors", ".tls", ".CRT") or section.startswith(".CRT$"):
            problems.append(f"has a {section} section: start-up code would be needed")
    return names


def elf_exports(objdump, path):
    names = []
    for line in run(objdump, "-T", path).splitlines():
        fields = line.split()
        # value flags... section size [version] name; defined symbols only.
        if len(fields) >= 5 and re.fullmatch(r"[0-9a-f]{16}", fields[0]) and "*UND*" not in fields:
            names.append(fields[-1])
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--format", choices=("pe", "elf"), required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("library")
    args = parser.parse_args()

    expected = open(args.expected).read().split()
    problems = []
    if args.format == "pe":
        names = pe_exports(args.objdump, args.library, problems)
    else:
        names = elf_exports(args.objdump, args.library)

    if len(expected) != 461:
        problems.append(f"the kernel table gives {len(expected)} export names, not 461")
    if len(names) != len(set(names)):
        problems.append("an export name occurs twice")
    for name in sorted(set(expected) - set(names)):
        problems.append(f"missing export {name}")
    for name in sorted(set(names) - set(expected)):
        problems.append(f"unexpected export {name}")
    for name in names:
        if not any(p.fullmatch(name) for p in PATTERNS):
            problems.append(f"export {name} has none of the library's name patterns")
    for problem in problems:
        print(f"check_exports: {problem}", file=sys.stderr)
    print(f"check_exports: {len(names)} exports checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
