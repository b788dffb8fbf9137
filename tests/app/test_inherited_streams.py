"""What the program inherits from whatever started it: its stderr, and an ignored SIGHUP.

stderr a pipe that is full (nobody reads it), or a pipe whose reader has gone: the window
appears all the same, and the program answers a close request with exit code 0. ALSA is made to
print at the start whatever the machine has (a configuration file that is not there), as it
prints on a machine without the sequencer; stderr a file shows that it does.

Started under nohup (SIGHUP ignored), the program leaves SIGHUP ignored, and takes SIGINT and
SIGTERM as quit requests; started as usual, it takes all three, from its start: one that comes
while it still waits for its X server (before any window) ends it with 0 once it can act.

usage: pytest test_inherited_streams.py --program PROGRAM --artefacts FOLDER
"""

import fcntl
import os
import signal
import socket
import subprocess
import threading
import time

import pytest

import programrun
import xscreen
from programrun import read_file, waited

# Bounds, each at least three times the slowest time measured (printed beside each check; the
# slowest seen on a loaded 8-core machine in brackets).
WINDOW_WITHIN = 10          # the window after the start (1.0 s)
HANDLERS_WITHIN = 10        # the quit signals' handlers in place after the window shows (0.0 s)
EXIT_WITHIN = 10            # the program gone after a close request or SIGTERM (0.1 s)
LISTINGS_SEEN = 2           # seconds of port listings (twice a second) before ALSA's lines are counted
CONNECT_WITHIN = 10         # the program dials its X server after the start (0.3 s)

# No such file: ALSA says so on stderr at its first use, with or without a sequencer.
ALSA_SPEAKS = {"ALSA_CONFIG_PATH": "/nonexistent/alsa.conf"}


class StartedWith(programrun.Program):
    """The program started with the given stderr (a descriptor) and preexec_fn."""

    def __init__(self, d, args, cwd, env, artefacts, name, stderr, preexec_fn=None):
        super().__init__(d, args, cwd, env, artefacts, name)
        self.stderr, self.preexec_fn = stderr, preexec_fn

    def launch(self):
        programrun.wait_for_no_other_instance()
        self.started = time.monotonic()
        self.process = subprocess.Popen(self.args, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=self.output, stderr=self.stderr, preexec_fn=self.preexec_fn)


@pytest.fixture
def start(display, artefacts, program, tmp_path):
    programs = []

    def started(name, stderr, preexec_fn=None):
        p = StartedWith(display, [program], str(tmp_path), dict(os.environ, **ALSA_SPEAKS), artefacts, name,
                        stderr, preexec_fn)
        programs.append(p)
        p.wait_for_window(WINDOW_WITHIN)
        return p

    yield started
    for p in programs:
        p.end()


def full_pipe():
    """A pipe filled to the brim, its reading end kept open and never read: (read end, write
    end). The write end handed over blocks, as a pipe that nobody reads does."""
    r, w = os.pipe()
    flags = fcntl.fcntl(w, fcntl.F_GETFL)
    fcntl.fcntl(w, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    filled = 0
    try:
        while True:
            filled += os.write(w, b"x" * 65536)
    except BlockingIOError:
        pass
    fcntl.fcntl(w, fcntl.F_SETFL, flags)
    print(f"     the pipe holds {filled} bytes and takes no more")
    return r, w


def closed_pipe():
    """A pipe whose reading end is closed: (None, write end)."""
    r, w = os.pipe()
    os.close(r)
    return None, w


@pytest.mark.parametrize("stream", ["a-file", "a-full-pipe", "a-closed-pipe"])
def test_stderr_cannot_block_or_end_it(start, tmp_path, stream):
    if stream == "a-file":
        keep, w = None, os.open(tmp_path / "stderr.txt", os.O_WRONLY | os.O_CREAT, 0o644)
    else:
        keep, w = full_pipe() if stream == "a-full-pipe" else closed_pipe()
    try:
        app = start("stderr-" + stream, w)
    finally:
        os.close(w)
    try:
        if stream == "a-file":
            said, _ = waited("ALSA says what it misses on stderr", WINDOW_WITHIN,
                             lambda: "ALSA lib" in read_file(tmp_path / "stderr.txt"))
            assert said, f"no ALSA line on stderr: {read_file(tmp_path / 'stderr.txt')!r}"
            # The ports are listed twice a second: after a few listings each line is still there once.
            time.sleep(LISTINGS_SEEN)
            lines = [line for line in read_file(tmp_path / "stderr.txt").splitlines() if line.startswith("ALSA lib")]
            print(f"ALSA's lines on stderr after {LISTINGS_SEEN} s more: {lines}", flush=True)
            assert len(lines) == len(set(lines)), f"ALSA's lines repeated: {lines}"
        assert app.process.poll() is None, f"the program {app.exit_text()}"
        app.ask_to_close()
        code = app.wait_for_exit("a close request ends it", EXIT_WITHIN)
        assert code == 0, f"exit code {code}"
    finally:
        if keep is not None:
            os.close(keep)


def signal_masks(pid):
    """The signals the process ignores and catches, from /proc/<pid>/status."""
    masks = {}
    for line in read_file(f"/proc/{pid}/status").splitlines():
        name, _, value = line.partition(":")
        if name in ("SigIgn", "SigCgt"):
            masks[name] = {s for s in signal.Signals if int(value, 16) >> (s - 1) & 1}
    return masks


def ignore_sighup():
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


@pytest.mark.parametrize("nohup", [False, True], ids=["as-usual", "under-nohup"])
def test_sighup_ignored_from_the_start_stays_ignored(start, nohup):
    app = start("signals-" + ("nohup" if nohup else "usual"), subprocess.DEVNULL,
                ignore_sighup if nohup else None)
    quits = {signal.SIGINT, signal.SIGTERM}
    ready, _ = waited("SIGINT and SIGTERM are quit requests", HANDLERS_WITHIN,
                      lambda: quits <= signal_masks(app.process.pid).get("SigCgt", set()))
    masks = signal_masks(app.process.pid)
    assert ready, f"signals caught: {sorted(s.name for s in masks.get('SigCgt', ()))}"
    if nohup:
        assert signal.SIGHUP in masks["SigIgn"] and signal.SIGHUP not in masks["SigCgt"], \
            f"SIGHUP no longer ignored: {masks}"
        # The hang-up passes by: still there afterwards (its quit would take 0.1 s).
        app.process.send_signal(signal.SIGHUP)
        time.sleep(1)
        assert app.process.poll() is None, f"the program {app.exit_text()} after SIGHUP"
        assert xscreen.find_windows(app.d), "the window has gone after SIGHUP"
    else:
        assert signal.SIGHUP in masks["SigCgt"], f"SIGHUP is no quit request: {masks}"
    app.process.send_signal(signal.SIGTERM)
    code = app.wait_for_exit("SIGTERM ends it", EXIT_WITHIN)
    assert code == 0, f"exit code {code}"


class HeldDisplay:
    """A display whose connections wait: each is passed on to the real X server (DISPLAY) only
    once let_go() is called, so that a program opening it waits inside its start, before any
    window or message loop."""

    def __init__(self):
        real = "/tmp/.X11-unix/X" + os.environ["DISPLAY"].lstrip(":").split(".")[0]
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for number in range(990, 1000):
            path = f"/tmp/.X11-unix/X{number}"
            if os.path.exists(path) or os.path.exists(f"/tmp/.X{number}-lock") or self._answers("\0" + path):
                continue
            try:
                self.listener.bind(path)
                break
            except OSError:
                continue
        else:
            raise AssertionError("no free display number for the held display")
        self.path, self.name = path, f":{number}"
        self.listener.listen(4)
        self.dialled, self.go = threading.Event(), threading.Event()
        threading.Thread(target=self._serve, args=(real,), daemon=True).start()

    @staticmethod
    def _answers(address):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(address)
                return True
            except OSError:
                return False

    def _serve(self, real):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.dialled.set()
            self.go.wait()
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(real)
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pass, args=(a, b), daemon=True).start()

    @staticmethod
    def _pass(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def let_go(self):
        self.go.set()

    def close(self):
        self.listener.close()
        os.unlink(self.path)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_quit_signal_before_the_window_ends_it_once_it_can(display, program, tmp_path, artefacts, sig):
    held = HeldDisplay()
    name = f"early-{sig.name}"
    output = open(os.path.join(artefacts, name + "-output.txt"), "wb")
    programrun.wait_for_no_other_instance()
    p = xscreen.launch([program], str(tmp_path), output, dict(os.environ, DISPLAY=held.name))
    try:
        dialled, _ = waited(f"{name}: it dials its X server", CONNECT_WITHIN,
                            lambda: held.dialled.is_set() or p.poll() is not None)
        assert held.dialled.is_set(), f"it never dialled the display; exit code {p.poll()}"
        p.send_signal(sig)
        held.let_go()
        ended, _ = waited(f"{name}: it ends once its display answers", WINDOW_WITHIN + EXIT_WITHIN,
                          lambda: p.poll() is not None)
        assert ended, "it goes on after a quit signal that came before its window"
        assert p.returncode == 0, f"{sig.name} before the window: exit code {p.returncode}; output {read_file(output.name)!r}"
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        output.close()
        held.close()
