#!/usr/bin/env python3
"""Runs a check that must fail: passes when the command exits with an error
and its output (standard output and error together) matches every --expect
pattern.

    expect_failure.py --expect PATTERN [--expect PATTERN]... -- COMMAND [ARG]...
"""

import argparse
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--expect", action="append", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    result = subprocess.run(command, capture_output=True, text=True)
    output = result.stdout + result.stderr
    sys.stdout.write(output)
    problems = []
    if result.returncode == 0:
        problems.append("the check passed")
    for pattern in args.expect:
        if not re.search(pattern, output, re.M):
            problems.append(f"nothing in its output matches {pattern!r}")
    for problem in problems:
        print(f"expect_failure: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
