#!/usr/bin/env python3
"""Runs one test alone: whatever copies of the program it starts meet no other test's.

    alone.py [--display] [--log FILE] [--network] -- COMMAND [ARGS...]

The command gets a folder of its own for XDG_RUNTIME_DIR and TMPDIR (the write mark and the
scratch folders), and with --display an Xvfb of its own in DISPLAY (tools/private_xvfb.py, which
makes the window manager's atoms first); the exit code is the command's.

As root (CI is root) it runs in mount and network namespaces of its own, with fresh tmpfs on
/tmp, /var/tmp, /run/lock and /dev/shm: JUCE's instance lock (/var/tmp), a write mark kept
anywhere machine-wide (a file in those places, or an abstract socket, which belongs to the
network namespace), the X server's socket and Wine's are then this test's alone, so that two
test runs side by side (two clones, two CI jobs) never meet. Every copy the command starts
shares them: the copies of one test still see each other. The folders the command needs that lie
in one of those places (its working folder, the paths in its arguments, this checkout) are
mounted back into the fresh tmpfs. --network keeps the machine's network (for a test that
fetches from Debian's archive); abstract sockets are then shared, the rest stays private.

Not as root there is no namespace: a test that starts the real program (--display) then waits
for any other such test on this machine (a lock in /var/tmp), since their copies would meet at
JUCE's instance lock.

It makes its namespaces and mounts itself (no unshare or mount processes): ctest starts it for
every test, and on a loaded machine each process started costs.
"""

import ctypes
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PRIVATE_PLACES = ("/tmp", "/var/tmp", "/run/lock", "/dev/shm")
TURNS = "/var/tmp/zem-drum-tests-without-namespace.lock"

CLONE_NEWNS, CLONE_NEWNET = 0x00020000, 0x40000000
MS_BIND, MS_REC, MS_PRIVATE = 0x1000, 0x4000, 0x40000

_libc = ctypes.CDLL(None, use_errno=True)


def _check(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"alone.py: {what}: {os.strerror(error)}")


def _mount(source, target, fstype, flags, data=None):
    _check(_libc.mount(source and source.encode(), target.encode(), fstype and fstype.encode(),
                       ctypes.c_ulong(flags), data and data.encode()), f"mount {target}")


def _parse(argv):
    options = {"display": False, "log": None, "network": False}
    while argv and argv[0] != "--":
        name = argv.pop(0)
        if name in ("--display", "--network"):
            options[name[2:]] = True
        elif name == "--log" and argv:
            options["log"] = argv.pop(0)
        else:
            sys.exit(f"alone.py: unknown option {name}\n{__doc__}")
    if len(argv) < 2:
        sys.exit(__doc__)
    return options, argv[1:]


def _kept(command):
    """The paths the command needs, resolved: its working folder, this checkout, its arguments'."""
    paths = {os.getcwd(), ROOT}
    for arg in command:
        value = arg.split("=", 1)[-1]
        if os.path.isabs(value):
            paths.add(value)
    return {os.path.realpath(p) for p in paths}


def _be_alone(command, network):
    """New namespaces, fresh tmpfs on the shared places, the command's folders mounted back."""
    kept = _kept(command)
    _check(_libc.unshare(CLONE_NEWNS | (0 if network else CLONE_NEWNET)), "unshare")
    _mount(None, "/", None, MS_REC | MS_PRIVATE)
    for place in PRIVATE_PLACES:
        if not os.path.isdir(place) or os.path.islink(place):
            continue
        tops = sorted({os.path.relpath(p, place).split(os.sep)[0] for p in kept if p.startswith(place + os.sep)})
        below = os.open(place, os.O_RDONLY | os.O_DIRECTORY)
        try:
            _mount("tmpfs", place, "tmpfs", 0, "mode=1777")
            for top in tops:
                if not os.path.isdir(f"/proc/self/fd/{below}/{top}"):
                    continue
                os.makedirs(os.path.join(place, top), exist_ok=True)
                _mount(f"/proc/self/fd/{below}/{top}", os.path.join(place, top), None, MS_BIND | MS_REC)
        finally:
            os.close(below)
    if not network:
        # The loopback interface, up as on the machine (SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP).
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, struct.pack("16sH", b"lo", 0)))[1]
            fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 1))


def main(argv):
    options, command = _parse(list(argv))
    alone = os.geteuid() == 0
    if alone:
        _be_alone(command, options["network"])
    elif options["display"]:
        turn = os.open(TURNS, os.O_RDWR | os.O_CREAT, 0o666)
        fcntl.flock(turn, fcntl.LOCK_EX)

    # In a namespace the folder goes with its tmpfs; elsewhere it is removed afterwards.
    own = tempfile.mkdtemp(prefix="zem-test-", dir="/tmp" if alone else None)
    os.mkdir(os.path.join(own, "run"), 0o700)
    os.mkdir(os.path.join(own, "tmp"), 0o700)
    os.mkdir(os.path.join(own, "state"), 0o700)
    # The program's log for support goes into XDG_STATE_HOME: one per test, never the user's.
    os.environ.update(XDG_RUNTIME_DIR=os.path.join(own, "run"), TMPDIR=os.path.join(own, "tmp"),
                      XDG_STATE_HOME=os.path.join(own, "state"))

    if not options["display"] and alone:
        os.execvp(command[0], command)

    sys.path.insert(0, os.path.join(ROOT, "tools"))
    import private_xvfb
    server = None
    try:
        if options["display"]:
            if options["log"]:
                os.makedirs(os.path.dirname(os.path.abspath(options["log"])), exist_ok=True)
            server, name = private_xvfb.start(options["log"])
            os.environ["DISPLAY"] = name
        return subprocess.call(command)
    finally:
        if server is not None:
            private_xvfb.stop(server)
        if not alone:
            shutil.rmtree(own, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
