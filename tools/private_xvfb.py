#!/usr/bin/env python3
"""A private Xvfb for the window tests, the Wine tests and the benchmarks.

    private_xvfb.py [--log FILE] -- COMMAND [ARGS...]

runs COMMAND with DISPLAY set to an Xvfb of its own and stops the server afterwards; the exit
code is COMMAND's. From Python: `server, name = private_xvfb.start()`, `private_xvfb.stop(server)`.

The server runs with -noreset (a bare Xvfb would reset when its last client leaves, and the
atoms the tests make would go) and a 1280 x 1024 screen, large enough for the window at 150 %.
Display numbers are taken from 100 up, never :0 or other low ones: programs that find no
DISPLAY try :0, and they must not land on this server.
"""

import os
import random
import signal
import socket
import subprocess
import sys
import time

SCREEN = "1280x1024x24"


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
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", SCREEN, "-noreset",
                                   "-nolisten", "tcp"], stdout=out, stderr=subprocess.STDOUT)
        for _ in range(100):
            if server.poll() is not None:
                break                    # taken meanwhile: try another number
            if _answers(number):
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
