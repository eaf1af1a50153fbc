"""Start and stop of the tests' background services (the HTTP receiver, the
virtual display). A service runs as a daemon in its folder DIR: it writes
DIR/pid and its own ready file, then tells its starter."""

import os
import signal
import sys


def stop(folder, files):
    """Ends the daemon started for folder and removes its pid and files."""
    try:
        with open(os.path.join(folder, "pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    for name in ("pid",) + tuple(files):
        try:
            os.remove(os.path.join(folder, name))
        except OSError:
            pass


def start(folder, serve, ready_file, name):
    """Runs serve(folder, on_ready) as a daemon and returns once it called
    on_ready (or died); exits when ready_file did not appear."""
    stop(folder, (ready_file,))
    os.makedirs(folder, exist_ok=True)
    ready_read, ready_write = os.pipe()
    if os.fork() == 0:
        # The daemon: its own session, no terminal, and the pipe closed once
        # it is ready (or when it dies), which lets the parent return.
        os.setsid()
        os.close(ready_read)
        devnull = os.open(os.devnull, os.O_RDWR)
        for descriptor in (0, 1, 2):
            os.dup2(devnull, descriptor)
        try:
            serve(folder, lambda: os.close(ready_write))
        finally:
            os._exit(1)
    os.close(ready_write)
    os.read(ready_read, 1)
    if not os.path.exists(os.path.join(folder, ready_file)):
        sys.exit(name + ": could not start")
