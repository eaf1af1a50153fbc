"""Dumps the handler's resources with windres and checks the progress
window's dialog and icons in them; the dump is kept at DUMP.

usage: check_handler_resources.py WINDRES PROGRAM DUMP
"""
import re
import subprocess
import sys

# WS_POPUP, WS_CAPTION, WS_SYSMENU (the close button), DS_CENTER,
# DS_MODALFRAME, DS_SETFONT, DS_FIXEDSYS.
DIALOG_STYLE = 0x80C808C8


def dialog(text, name):
    match = re.search(r"^%d DIALOGEX .*?^END$" % name, text, re.M | re.S)
    return match.group(0) if match else ""


def problems(text):
    found = []
    template = dialog(text, 102)
    if not template:
        return ["no dialog 102"]
    style = re.search(r"^STYLE (0x[0-9a-fA-F]+)$", template, re.M)
    if not style or int(style.group(1), 16) != DIALOG_STYLE:
        found.append("dialog 102: style %s, expected 0x%X" % (style and style.group(1), DIALOG_STYLE))
    if not re.search(r'^CAPTION "Korvo"$', template, re.M):
        found.append('dialog 102: caption is not "Korvo"')
    if not re.search(r'^FONT 8, "MS Shell Dlg"', template, re.M):
        found.append('dialog 102: font is not 8 "MS Shell Dlg"')
    # Window classes are matched without case; windres stores them upper-case.
    if not re.search(r'^\s*CONTROL "", 1001, "msctls_progress32",', template, re.M | re.I):
        found.append('dialog 102: control 1001 is not of class "msctls_progress32"')
    for icon, control in ((101, 1002), (107, 1003)):
        if not re.search(r"^\s*ICON %d, %d," % (icon, control), template, re.M):
            found.append("dialog 102: control %d does not show icon %d" % (control, icon))
        if not re.search(r"^%d 14 /\* RT_GROUP_ICON \*/$" % icon, text, re.M):
            found.append("no icon %d" % icon)
    return found


def main(windres, program, dump):
    result = subprocess.run([windres, "-i", program, "-O", "rc"], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        print(result.stderr)
        return 1
    # Without the icons' pixel data, which says nothing here.
    text = "\n".join(line for line in result.stdout.splitlines() if not line.startswith("  0x"))
    with open(dump, "w") as f:
        f.write(text)
    found = problems(text)
    for problem in found:
        print(problem)
    if found and dialog(text, 102):
        print(dialog(text, 102))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
