#!/usr/bin/env python3
"""Checks the cached report a crash left: check_cached_report.py DIR APPID

DIR holds one CrashReport<timestamp>.json.gz and its .json.meta sidecar, as
the crash test copied them out of the handler's cache. The report must pass
gzip -t and hold the report's JSON as strict UTF-8, with U+FFFD where the
game sent texts that were not UTF-8; the sidecar is the 65-byte KCRM record
with the report's digest and project id.
"""

import glob
import gzip
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "support"))
from report_sidecar import read_sidecar, report_digest  # noqa: E402


def main():
    folder, appid = sys.argv[1], sys.argv[2]
    reports = glob.glob(os.path.join(folder, "*.json.gz"))
    assert len(reports) == 1, "expected one cached report, found %r" % reports
    report_path = reports[0]
    name = os.path.basename(report_path)
    assert re.fullmatch(r"CrashReport\d{4}-\d\d-\d\d_\d{9}\.json\.gz", name), name
    subprocess.run(["gzip", "-t", report_path], check=True)

    with open(report_path, "rb") as f:
        report_bytes = f.read()
    # json.loads of bytes would let encoded surrogates through.
    report = json.loads(gzip.decompress(report_bytes).decode("utf-8", errors="strict"))
    assert isinstance(report, dict), "report is not a JSON object"
    assert report.get("appid") == appid, report.get("appid")
    assert report.get("client_report_id"), "no client_report_id"
    assert report.get("name") == "game \ufffd", report.get("name")
    assert report.get("user_metadata") == [{"key": "level\ufffd", "value": "cut \ufffd"}], report.get("user_metadata")
    messages = [entry.get("message") for entry in report.get("log_messages", [])]
    assert messages == ["surrogate \ufffd\ufffd\ufffd"], messages

    with open(report_path[: -len(".gz")] + ".meta", "rb") as f:
        meta = f.read()
    assert len(meta) == 65, len(meta)
    magic, size, version, digest, project = read_sidecar(meta)
    assert magic == b"KCRM", magic
    assert size == 65, size
    assert version == 0x300, hex(version)
    assert digest == report_digest(report_bytes), "sidecar digest differs"
    project_id = project.decode()
    assert project_id == appid, project_id
    assert meta[28 + len(project_id):] == b"\0" * (37 - len(project_id)), "project id field not zero-filled"
    print("cached report %s and its sidecar check out" % name)


if __name__ == "__main__":
    main()
