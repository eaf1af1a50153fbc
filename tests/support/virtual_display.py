#!/usr/bin/env python3
"""The Windows tests' own X display, with a camera.

    virtual_display.py start DIR   start Xvfb in the background; writes
                                   DIR/display (":<n>") once it accepts clients
    virtual_display.py stop DIR    stop the display started for DIR

A test that wants a picture of the screen writes DIR/screenshots/<name>.request;
the whole screen is then taken with ImageMagick's import and stored as
DIR/screenshots/<name>.png, and the request is removed. The pictures stay
as the tests' output.
"""

import os
import signal
import subprocess
import sys
import time

import service_daemon

SCREEN = "1280x1024x24"
POLL_SECONDS = 0.05


def take_screenshots(display, folder):
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".request"):
            continue
        name = entry[: -len(".request")]
        picture = os.path.join(folder, name + ".png")
        partial = os.path.join(folder, name + ".partial")
        result = subprocess.run(["import", "-display", display, "-window", "root", "png:" + partial],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode == 0:
            os.replace(partial, picture)
        else:
            with open(os.path.join(folder, name + ".failed"), "wb") as f:
                f.write(result.stderr)
        os.remove(os.path.join(folder, entry))


def serve(folder, on_ready):
    display_read, display_write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(display_write), "-screen", "0", SCREEN, "-nolisten", "tcp"],
                              pass_fds=(display_write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(display_write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(display_read, 16)
        if not chunk:
            server.kill()
            return
        number += chunk
    os.close(display_read)
    display = ":" + number.decode().strip()

    def end(*_):
        server.terminate()
        server.wait()
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    screenshots = os.path.join(folder, "screenshots")
    os.makedirs(screenshots, exist_ok=True)
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write(str(os.getpid()))
    path = os.path.join(folder, "display")
    with open(path + ".tmp", "w") as f:
        f.write(display + "\n")
    os.replace(path + ".tmp", path)
    on_ready()
    while server.poll() is None:
        take_screenshots(display, screenshots)
        time.sleep(POLL_SECONDS)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    folder = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "start":
        service_daemon.start(folder, serve, "display", "virtual_display: Xvfb")
    else:
        service_daemon.stop(folder, ("display",))


if __name__ == "__main__":
    main()
