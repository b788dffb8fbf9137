#!/usr/bin/env python3
"""A private Xvfb for the window tests, the Wine tests and the benchmarks.

    private_xvfb.py [--log FILE] -- COMMAND [ARGS...]

runs COMMAND with DISPLAY set to an Xvfb of its own and stops the server afterwards; the exit
code is COMMAND's. From Python: `server, name = private_xvfb.start()`, `private_xvfb.stop(server)`.

The server runs with -noreset (a bare Xvfb would reset when its last client leaves, and the
atoms made here would go) and a 1280 x 1024 screen, large enough for the window at 150 %.
It runs without auto-repeat (-r): the tests press keys through XTEST, and a sender held up
between a key's press and its release on a loaded machine (or a release that reaches the
server only as a sent event, as xdotool's does once the window it aimed at is gone) left the
key down; 660 ms later the server repeated it into whatever had the focus then (seen: a
Return meant for one close question answered the next).
Display numbers are taken from 100 up, never :0 or other low ones: programs that find no
DISPLAY try :0, and they must not land on this server. It listens only on its socket in
/tmp/.X11-unix, not on the abstract one as well: a test in a mount namespace of its own
(tests/support/alone.py) then has a display no other test can reach or take.

Before the command starts, the server has the window manager's atoms that JUCE looks up once,
at its start, without making them (WM_ATOMS): a desktop always has them, a bare X server none,
and a copy of the program started without WM_PROTOCOLS and WM_DELETE_WINDOW could never take a
close request. Needs python3-xlib.
"""

import os
import random
import signal
import socket
import subprocess
import sys
import time

SCREEN = "1280x1024x24"

# What JUCE 7's X11 code asks for with getIfExists when it opens the display (its Atoms): those a
# window manager makes; the others it makes itself.
WM_ATOMS = ("WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN")


def make_atoms(name, atoms=WM_ATOMS):
    """Makes the atoms on the X server `name`; they stay until it resets (never, with -noreset)."""
    from Xlib import display
    d = display.Display(name)
    try:
        for atom in atoms:
            d.intern_atom(atom)
        d.sync()
    finally:
        d.close()


def _answers(number):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(f"/tmp/.X11-unix/X{number}")
            return True
        except OSError:
            return False


def start(log=None):
    """Starts Xvfb on a free display: (process, display name such as ":123")."""
    out = open(log, "wb") if log else subprocess.DEVNULL
    for number in random.sample(range(100, 900), 30):
        if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", SCREEN, "-noreset", "-r",
                                   "-nolisten", "tcp", "-nolisten", "local"],
                                  stdout=out, stderr=subprocess.STDOUT)
        for _ in range(100):
            if server.poll() is not None:
                break                    # taken meanwhile: try another number
            if _answers(number):
                make_atoms(f":{number}")
                return server, f":{number}"
            time.sleep(0.05)
        stop(server)
    sys.exit("private_xvfb: no Xvfb could be started" + (f"; see {log}" if log else ""))


def stop(process):
    """Stops a process started here (the server, or any other): TERM, then KILL after 5 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main(argv):
    log = None
    if argv[:1] == ["--log"]:
        log, argv = argv[1], argv[2:]
    if argv[:1] != ["--"] or len(argv) < 2:
        sys.exit("usage: " + __doc__.strip().splitlines()[2].strip())
    # A stop from outside still stops the server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    server, name = start(log)
    try:
        return subprocess.call(argv[1:], env=dict(os.environ, DISPLAY=name))
    finally:
        stop(server)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
