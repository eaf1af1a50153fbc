#!/usr/bin/env python3
"""Checks the export table of the built kernlib against the kernel table.

PE (kernlib.dll, through objdump -p): exactly the expected export names, no
imported DLL, entry point 0, empty constructor and destructor lists, no TLS
or C runtime start-up sections. ELF (the shared object, through objdump -T):
exactly the expected names are exported.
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
    headers = run(objdump, "-h", path)
    # Idx, name, size, address: objdump -t numbers the sections from Idx + 1.
    sections = re.findall(r"^\s*(\d+)\s+(\S+)\s+[0-9a-f]+\s+([0-9a-f]+)", headers, re.M)
    for _, section, _ in sections:
        if section in (".tls", ".CRT") or section.startswith(".CRT$"):
            problems.append(f"has a {section} section: start-up code would be needed")
    addresses = {int(index) + 1: int(vma, 16) for index, _, vma in sections}
    check_start_up_lists(objdump, path, addresses, problems)
    return names


def check_start_up_lists(objdump, path, section_addresses, problems):
    """The linker folds .ctors and .dtors into .text, between a -1 marker and
    a 0 terminator: a list is empty when the word after its marker is 0."""
    symbols = {}
    table = run(objdump, "-t", path)
    for m in re.finditer(r"\(sec\s+(\d+)\).*\s0x([0-9a-f]+)\s+(\S+)$", table, re.M):
        if int(m.group(1)) in section_addresses:
            symbols[m.group(3)] = section_addresses[int(m.group(1))] + int(m.group(2), 16)
    for name in ("__CTOR_LIST__", "__DTOR_LIST__"):
        if name not in symbols:
            problems.append(f"no {name} symbol to check (symbols stripped?)")
            continue
        start = symbols[name]
        dump = run(objdump, "-s", f"--start-address={start:#x}", f"--stop-address={start + 16:#x}", path)
        words = []
        for m in re.finditer(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", dump, re.M):
            words += m.group(1).split()
        data = bytes.fromhex("".join(words))
        if len(data) != 16 or data[:8] != b"\xff" * 8:
            problems.append(f"{name} is not a list the linker made")
        elif data[8:] != bytes(8):
            problems.append(f"{name} is not empty: static constructors or destructors "
                            "would need start-up code")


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
