"""Opens the test game's crash.dmp with lldb and checks that the faulting
thread stopped on the access violation in the game's crash function.

usage: check_crash_dump.py DUMP PROGRAM_FOLDER
"""
import re
import subprocess
import sys


def main(dump, program_folder):
    result = subprocess.run(
        ["lldb-14", "--batch",
         "-o", "settings set target.exec-search-paths " + program_folder,
         "-o", "target create --core " + dump,
         "-o", "bt"],
        capture_output=True, text=True, timeout=120)
    output = result.stdout
    stop = re.search(r"^\* thread #\d+, stop reason = Exception 0xc0000005 encountered", output, re.M)
    frame0 = re.search(r"^\s*\* frame #0: .*KorvoTestGame\.exe`.*TouchInvalidAddress", output, re.M)
    caller = re.search(r"^\s*frame #\d+: .*KorvoTestGame\.exe`.*LoadLevel", output, re.M)
    if not (stop and frame0 and caller):
        print(output)
        print(result.stderr)
        print("the dump's faulting thread is not stopped on 0xc0000005 in TouchInvalidAddress")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
