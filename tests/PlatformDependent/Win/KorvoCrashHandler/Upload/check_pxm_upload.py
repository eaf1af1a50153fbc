#!/usr/bin/env python3
"""Checks with Python's json the crash-metrics files that failed uploads
rewrote (PendingCrashFiles.FailedUploadAnnotatesTheFileAndKeepsIt): each is
still the game's header line, one line feed and the event, whose crash
details carry the failure's tags after the four the crash left.

usage: check_pxm_upload.py FOLDER"""
import json
import os
import sys

HEADER = {"appid": "a1", "userid": "u1", "machineid": "m1", "runmode": "player", "platformid": 7}
CASES = {
    "status-500.pxm": (HEADER, ["e2", "e3", "e4", "upload:8", "upload_http:500"]),
    "refused.pxm": (HEADER, ["e2", "e3", "e4", "upload:8", "upload_win32:12029"]),
    "invalid-header.pxm": ({"appid": "a1", "userid": "u1", "runmode": "editor"},
                           ["e1", "e2", "e3", "e4", "invalid_metrics_header"]),
}


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def check(path, header, errors):
    with open(path, "rb") as f:
        text = f.read()
    line, separator, rest = text.partition(b"\n")
    expect(separator == b"\n", "no line feed")
    expect(json.loads(line) == header, "header line changed: %r" % line)
    event = json.loads(rest)
    expect(event["type"] == "analytics.crash.v1" and event["extra"] == [1, "two"], "event members lost")
    expect(event["msg"]["name"] == "crash", "msg members lost")
    data = event["msg"]["eventData"]
    expect(data["key"] == "CrashDetails", "key changed")
    expect(isinstance(data["value"], str), "details are not a JSON string")
    details = json.loads(data["value"])
    expect(details["errors"] == errors, "errors %r, expected %r" % (details["errors"], errors))
    expect(details["crash_guid"] == "guid-1" and details["is_hashed"] is True, "details lost")
    expect(details["threads"][0]["stacktrace"][0]["instruction_addr"] == 0x140001234, "stack lost")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for name, (header, errors) in CASES.items():
        try:
            check(os.path.join(sys.argv[1], name), header, errors)
        except (AssertionError, KeyError, ValueError, OSError) as error:
            sys.exit("%s: %s" % (name, error))
    print("checked %d rewritten crash-metrics files" % len(CASES))


if __name__ == "__main__":
    main()
