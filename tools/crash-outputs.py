#!/usr/bin/env python3
"""The files the crash handler's real-crash tests leave, normalised, so that
two builds (or two runs of one) can be compared byte for byte.

    crash-outputs.py capture BUILD-FOLDER OUTPUT-FOLDER [--save-games FOLDER | --use-games FOLDER]
    crash-outputs.py compare OUTPUT-FOLDER OUTPUT-FOLDER

`capture` runs the tests below under ctest with KORVO_KEEP_TEST_FOLDERS set
(tests/support/TestFolder.h), so every test folder is kept, and writes one
text per cached report (uncompressed), sidecar, crash-metrics file, backup,
bug-reporter file, uncompressed report, fallback header and attachment
copy. Only what differs from run to run is replaced: times, report and
crash ids, thread ids and names, stage durations, and the frames of the
game's threads that were running when it froze (where each stood differs
from run to run); the text around them stays as it was written, and the
names of folders and files lose their times, ids and process ids.
Minidumps and log files are left out. `compare` prints the files that
differ and exits with 1 when any do.

The reports name the test game's build id, and its stack hash hashes it, so
two builds compare only with one game: `--save-games` keeps the build's test
game and Mono stand-ins, and `--use-games` runs another build's tests with
the kept ones in their place (the build's own are put back afterwards).
"""

import difflib
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

import output_trees

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import report_sidecar  # noqa: E402

# The tests that crash the test game in a process of its own, and upload
# mode's pending files. (The in-process pipeline tests walk the test program
# itself, which every change of the handler rebuilds.)
TESTS = r"^(CrashScenario|CrashMetricsScenario|CrashWalkScenario|CrashUpload|PendingCrashFiles|PXMUploadMode)\."
GAMES = ("KorvoTestGame.exe", "KorvoMonoStandIn.dll", "KorvoMonoStandInNoTables.dll", "KorvoMonoStandInNoDetails.dll",
         "KorvoStubBugReporter.exe")
KEPT = (".json", ".json.gz", ".meta", ".pxm", ".bak", ".header", ".txt")

# Members whose values each run gives anew (in plain and in escaped JSON).
VOLATILE_MEMBERS = ("timestamp", "client_ts", "client_report_id", "crash_guid", "thread_id", "stage_duration_ms",
                    "total_processing_time_ms")
VALUE = r'(-?[0-9]+|\\*"[0-9A-Za-z_-]*\\*")'
MEMBER = re.compile(r'(\\*"(' + "|".join(VOLATILE_MEMBERS) + r')\\*":)' + VALUE)
THREAD_NAME = re.compile(r'(\\*"name\\*":\\*"Thread )[0-9]+')
# The frames of a thread that was running when the game was frozen: where it
# stood differs from run to run. A frame holds no array, so the first ']'
# ends them.
RUNNING_THREAD_FRAMES = re.compile(r'("crashed":false,"frames":\[)[^\]]*\]')
# Folder and file names with a time, an id or a process id in them.
NAMES = [
    (re.compile(r"korvo-test-[0-9]+-"), "korvo-test-P-"),
    (re.compile(r"Crash_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{9}(_[0-9]+)?"), "Crash_T"),
    (re.compile(r"CrashReport[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{9}(_[0-9]+)?"), "CrashReportT"),
    (re.compile(r"CrashReport_[0-9A-Za-z_-]+\.json"), "CrashReport_ID.json"),
]


def normalise_name(path):
    for pattern, replacement in NAMES:
        path = pattern.sub(replacement, path)
    return path


def normalise_text(text):
    text = MEMBER.sub(lambda match: match.group(1) + "<" + match.group(2) + ">", text)
    text = RUNNING_THREAD_FRAMES.sub(lambda match: match.group(1) + "<frames of a running thread>]", text)
    return THREAD_NAME.sub(lambda match: match.group(1) + "<id>", text)


def describe_sidecar(data, report):
    """The sidecar's fields, with its digest checked against the report's."""
    if len(data) < report_sidecar.HEAD_BYTES:
        return "short sidecar: " + data.hex()
    magic, size, version, digest, project = report_sidecar.read_sidecar(data)
    matches = report is not None and report_sidecar.report_digest(report) == digest
    return "magic %r size %d version 0x%x digest-matches-report %s project %s length %d\n" % (
        magic, size, version, matches, project.decode("utf-8", "replace"), len(data))


def normalised_files(folder):
    """{normalised relative path: normalised text} of every kept file."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if not name.endswith(KEPT):
                continue
            relative = normalise_name(os.path.relpath(path, folder))
            with open(path, "rb") as stream:
                data = stream.read()
            if name.endswith(".meta"):
                report = path[: -len(".meta")] + ".gz"
                report_bytes = open(report, "rb").read() if os.path.exists(report) else None
                text = describe_sidecar(data, report_bytes)
            else:
                if name.endswith(".gz"):
                    data = gzip.decompress(data)
                text = normalise_text(data.decode("utf-8", "surrogateescape"))
            while relative in files:
                relative += "+"
            files[relative] = text
    return files


def copy_games(source, target):
    os.makedirs(target, exist_ok=True)
    for name in GAMES:
        shutil.copy2(os.path.join(source, name), os.path.join(target, name))


def capture(build, output, games=None, save=False):
    binaries = os.path.join(build, "bin")
    own = None
    if games and save:
        copy_games(binaries, games)
    elif games:
        own = tempfile.mkdtemp(prefix="korvo-own-games-")
        copy_games(binaries, own)
        copy_games(games, binaries)
    kept = tempfile.mkdtemp(prefix="korvo-kept-")
    try:
        environment = dict(os.environ, KORVO_KEEP_TEST_FOLDERS="Z:" + kept)
        run = subprocess.run(["ctest", "--test-dir", build, "-j", "8", "--timeout", "300", "-R", TESTS],
                             env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        summary = [line for line in run.stdout.splitlines() if "tests passed" in line or "***" in line]
        print("\n".join(summary))
        if run.returncode != 0:
            print("some tests failed: their outputs are incomplete", file=sys.stderr)
            return 1
        shutil.rmtree(output, ignore_errors=True)
        for test in sorted(os.listdir(kept)):
            for relative, text in normalised_files(os.path.join(kept, test)).items():
                target = os.path.join(output, test, relative)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "w", encoding="utf-8", errors="surrogateescape", newline="") as stream:
                    stream.write(text)
        count = sum(len(files) for _, _, files in os.walk(output))
        print("%d files in %s" % (count, output))
        return 0
    finally:
        shutil.rmtree(kept, ignore_errors=True)
        if own:
            copy_games(own, binaries)
            shutil.rmtree(own, ignore_errors=True)


def read_text(path):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as stream:
        return stream.read()


def describe_difference(name, one, other):
    print("differs: " + name)
    diff = difflib.unified_diff(one.splitlines(), other.splitlines(), lineterm="", n=0)
    for line in list(diff)[:12]:
        print("  " + line[:300])


def compare(first, second):
    return output_trees.compare(first, second, read_text, describe_difference)


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "capture":
        return capture(arguments[1], arguments[2])
    if len(arguments) == 5 and arguments[0] == "capture" and arguments[3] in ("--save-games", "--use-games"):
        return capture(arguments[1], arguments[2], arguments[4], arguments[3] == "--save-games")
    if len(arguments) == 3 and arguments[0] == "compare":
        return compare(arguments[1], arguments[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
