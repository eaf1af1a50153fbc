#!/usr/bin/env python3
"""Checks the texts the JSON round-trip tests saved with independent parsers.

Every text must parse with Python's json module to the values the test wrote;
texts named *.strict.json hold no NaN or infinity and must also pass jq.
"""
import json
import math
import pathlib
import subprocess
import sys

EXPECTED_FILES = ("every_transfer.strict.json", "hex_uint64.strict.json", "non_finite.json")
TEXT = 'quote " backslash \\ tab \t nl \n ctrl \x1f nul \x00 utf8 \u20ac end'


def reject_constant(name):
    raise ValueError(f"non-finite constant {name} in a strict text")


def check_every_transfer(value):
    assert value["yes"] is True and value["no"] is False
    assert value["small"] == -32768 and value["signed"] == -2147483648
    assert value["unsigned"] == 4294967295 and value["wide"] == 18446744073709551615
    assert value["text"] == TEXT and value["empty"] == ""
    assert value["texts"] == ["first", "a longer second text that lives on the heap"]
    assert value["no_texts"] == []
    assert value["single"] == {"id": 9223372036854775809, "label": "single"}
    assert value["samples"] == [{"id": 1, "label": ""}, {"id": 2, "label": "two"}]


def check_hex_uint64(value):
    assert value["wide"] == "ffffffffffffffff"
    assert value["single"]["id"] == "0100000000000080"


def check_non_finite(value):
    assert value["before"] is True and value["after"] is True
    assert math.isnan(value["nan"])
    assert value["inf"] == math.inf and value["ninf"] == -math.inf


CHECKS = {
    "every_transfer.strict.json": check_every_transfer,
    "hex_uint64.strict.json": check_hex_uint64,
    "non_finite.json": check_non_finite,
}


def main():
    folder = pathlib.Path(sys.argv[1])
    failures = 0
    for name in EXPECTED_FILES:
        path = folder / name
        try:
            text = path.read_bytes().decode("utf-8")
            strict = name.endswith(".strict.json")
            value = json.loads(text, parse_constant=reject_constant if strict else None)
            CHECKS[name](value)
            if strict:
                subprocess.run(["jq", "-e", "."], input=text.encode(), check=True, stdout=subprocess.DEVNULL)
            print(f"ok {name}")
        except Exception as error:  # report every file, then fail
            failures += 1
            print(f"FAILED {name}: {error!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
