"""A write, once begun, ends written whatever ends the program: the real program, the real
dfu-util beside it with the emulated drum on its bus (tests/e2e/dfu-util.in,
tests/e2e/emulator/README.md), block 0's erase made slow so that the program can be ended
mid-write.

Killed (SIGKILL), the tool writes on to its end with nobody reading its output. Asked to end
(SIGINT, SIGTERM, SIGHUP), the program stays until the write is done, shows the outcome with a
line that it will close, and exits with 0. In each the drum ends holding the image byte for
byte, and reset. Outside a write SIGTERM ends the program at once, with 0.

Started again while the killed copy's tool still writes, the program says so and runs nothing
until that tool has ended; then it goes on as at any start: also when the mark's first place
(/run/lock) is held by something not ours (a directory, a FIFO, another user's file), which
puts the mark in the next place. The mark is the machine's: these tests need a mount namespace
with a /run/lock of its own. The idle program maps no libsystemd
(nor what it brings): it is loaded when a write begins.
"""

import os
import signal
import time

import pytest

from emulated_drum import Drum, device_state, flashing_pid, written
from programrun import BOOTLOADER, COMPLETE, PROGRESS, WAITING, alive, read_file, waited

# Block 0 keeps the drum in dfuDNBUSY this long: the time the test has to end the program.
SLOW_ERASE_MS = 4000

# Bounds, each at least three times the slowest time measured (printed beside each check; the
# slowest seen on a loaded 8-core machine in brackets).
UPDATE_ON_WITHIN = 15        # UPDATE on after the window shows (0.26 s), the drum seen (2.6 s)
RUN_STARTS_WITHIN = 10       # the flashing run's tool started after the click (0.00 s)
ERASE_WITHIN = 10            # the drum in block 0's slow erase after the tool's start (0.00 s)
WRITE_WITHIN = 30            # the tool gone after the signal: the erase's 4 s and the write (4.3 s;
                             # 9.8 s for a whole write from the click)
EXIT_WITHIN = 10             # the program gone after SIGKILL (0.05 s)
PROGRAM_ENDS_WITHIN = 60     # the program gone by itself after the signal: the write, 10 s before
                             # the outcome shows, 3 s of it shown (17.3 s)
ENDS_AT_ONCE_WITHIN = 10     # the program gone after SIGTERM outside a write (0.05 s)
AGAIN_WINDOW_WITHIN = 10     # the second copy's window with its line read back after its start (3.3 s)
AGAIN_PROBES_WITHIN = 10     # the second copy's first probe after the first tool's end (0.5 s)

# What an idle program must not map, and what a write's start loads.
NOT_WHILE_IDLE = ("libsystemd", "libgcrypt", "libgpg-error", "libzstd", "liblzma", "liblz4")


# The mark's first place.
MARK = "/run/lock/ZEM-Drum-Firmware-Updater-write.lock"


def private_run_lock():
    """True if /run/lock is a mount of this process's own: mounted there, and shared with no
    other mount namespace (the machine's own /run/lock, under systemd, is shared)."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split(" - ")[0].split()
            if fields[4] == "/run/lock":
                return not any(tag.startswith(("shared:", "master:")) for tag in fields[6:])
    return False


def emulated_drum(tmp_path, program, e2e_bin, slow_erase_ms):
    """The emulated drum beside a copy of the program; the mark of a running write is the
    machine's, so the test needs a /run/lock (and /var/tmp, /tmp) of its own."""
    if not private_run_lock():
        pytest.skip("needs a private /run/lock: the mark of a running write is the machine's")
    drum = Drum(tmp_path, program, e2e_bin, slow_erase_ms)
    yield drum
    drum.release_erase()
    drum.end()


@pytest.fixture
def drum(tmp_path, program, e2e_bin):
    yield from emulated_drum(tmp_path, program, e2e_bin, SLOW_ERASE_MS)


@pytest.fixture
def held_drum(tmp_path, program, e2e_bin):
    """The same, block 0's erase held until the test lets it go on."""
    yield from emulated_drum(tmp_path, program, e2e_bin, None)


def mapped(pid, names):
    """Which of these libraries the process has mapped."""
    maps = read_file(f"/proc/{pid}/maps")
    return sorted(name for name in names if f"/{name}" in maps)


def start_writing(started, drum, name="write"):
    """The program started, UPDATE clicked, the drum in block 0's slow erase: the app and the
    tool's pid."""
    app = started([drum.program], drum.cwd, drum.env, name)
    assert mapped(app.process.pid, NOT_WHILE_IDLE) == [], "mapped before the write began"
    app.click_update(UPDATE_ON_WITHIN)
    pid, _ = waited("the click starts the flashing run", RUN_STARTS_WITHIN, lambda: flashing_pid(drum.store))
    assert pid, f"no flashing run; runs: {read_file(drum.store / 'runs')!r}"
    drum.tools.append(pid)
    busy, _ = waited("the drum is in block 0's slow erase", ERASE_WITHIN,
                     lambda: device_state(drum.store) == "dfuDNBUSY", step=0.02)
    assert busy, f"state {device_state(drum.store)!r}; log: {read_file(drum.store / 'log')[-2000:]}"
    assert alive(pid) and app.process.poll() is None
    assert mapped(app.process.pid, ["libsystemd"]) == ["libsystemd"], "the write's start loaded no libsystemd"
    app.save_screenshot("erasing")
    return app, pid


def check_written(drum, pid, signalled):
    gone, taken = waited("the tool ends by itself", WRITE_WITHIN, lambda: not alive(pid), step=0.1)
    assert gone, "the tool still runs"
    print(f"     the tool ended {time.monotonic() - signalled:.2f} s after the signal")
    ok, what = written(drum)
    assert ok, f"the drum {what}; tool runs: {read_file(drum.store / 'runs')!r}"


def test_killed_mid_write_the_tool_writes_on(started, drum):
    app, pid = start_writing(started, drum)
    signalled = time.monotonic()
    app.process.send_signal(signal.SIGKILL)
    code = app.wait_for_exit("the program ends on SIGKILL", EXIT_WITHIN)
    assert code == -signal.SIGKILL, f"exit code {code}"
    check_written(drum, pid, signalled)


def scratch_folders(folder):
    return sorted(p.name for p in folder.glob("zem-drum-updater-*"))


def test_killed_mid_write_its_folder_goes_at_the_first_start_after_the_write(started, held_drum, tmp_path):
    # The erase is held until the second copy is up: a loaded machine may take longer to start
    # it than a slow erase lasts.
    drum = held_drum
    # The program's temporary folder, where it makes its scratch folder.
    temp = tmp_path / "temp"
    temp.mkdir()
    drum.env["TMPDIR"] = str(temp)
    app, pid = start_writing(started, drum)
    [left] = scratch_folders(temp)
    signalled = time.monotonic()
    app.process.send_signal(signal.SIGKILL)
    assert app.wait_for_exit("the program ends on SIGKILL", EXIT_WITHIN) == -signal.SIGKILL

    # Started again while the tool writes on in it (on a bus of its own, with no drum): the
    # folder stays.
    store = tmp_path / "no-drum"
    store.mkdir()
    again = started([drum.program], drum.cwd, dict(drum.env, ZEM_EMU_DIR=str(store), ZEM_EMU_FAULT=""), "again")
    assert alive(pid), "the tool ended before the second start was up"
    now = scratch_folders(temp)
    print(f"     started again while the tool writes: {now}")
    assert left in now and len(now) == 2
    again.end()                                # killed as well: its folder too is left
    drum.release_erase()
    check_written(drum, pid, signalled)

    # The first start after the tool's end removes both; its own goes with it.
    third = started([drum.program], drum.cwd, dict(drum.env, ZEM_EMU_DIR=str(store), ZEM_EMU_FAULT=""), "third")
    now = scratch_folders(temp)
    print(f"     started after the tool's end: {now}")
    assert left not in now and len(now) == 1
    third.process.send_signal(signal.SIGTERM)
    assert third.wait_for_exit("SIGTERM ends it", ENDS_AT_ONCE_WITHIN) == 0
    assert scratch_folders(temp) == []


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_asked_to_end_mid_write_it_stays_until_written(started, drum, sig, status_text):
    # The line that it will close once the write is done: its wording is the program's own.
    [close_when_written] = status_text("closeWhenWrittenText")
    app, pid = start_writing(started, drum)
    signalled = time.monotonic()
    app.process.send_signal(sig)

    # Every different look of the status text from the signal to the program's end, read
    # afterwards; and what the drum held when the program ended.
    frames, ended_at, drum_at_end = {}, None, None
    while time.monotonic() - signalled < PROGRAM_ENDS_WITHIN:
        if app.process.poll() is not None:
            ended_at, drum_at_end = time.monotonic() - signalled, written(drum)
            break
        shot = app.grab_text()
        frames.setdefault(shot.rgb, (time.monotonic() - signalled, shot))
        time.sleep(0.03)

    shown = []
    for n, (at, shot) in enumerate(sorted(frames.values(), key=lambda f: f[0])):
        lines = app.read(shot, f"after-{sig.name}-{n}")
        if lines and (not shown or shown[-1][1] != lines):
            shown.append((at, lines))
    for at, lines in shown:
        print(f"     {at:6.2f} s after {sig.name}: {lines}")

    assert ended_at is not None, f"the program still runs {PROGRAM_ENDS_WITHIN} s after {sig.name}"
    print(f"     the program ended by itself {ended_at:.2f} s after {sig.name} (bound {PROGRAM_ENDS_WITHIN} s); "
          f"then the drum {drum_at_end[1]}")
    assert drum_at_end[0], f"the program ended before the write was done: the drum {drum_at_end[1]}"
    # During the write, and with the outcome, a line says it will close (wherever it stands).
    assert any(PROGRESS in lines and close_when_written in lines and COMPLETE[0] not in lines
               for _, lines in shown), f"the status never said during the write: {close_when_written!r}"
    assert any(lines[-2:] == COMPLETE and close_when_written in lines for _, lines in shown), \
        "the outcome never showed with that line before the program ended"
    assert app.process.poll() == 0, f"exit code {app.process.poll()}"
    check_written(drum, pid, signalled)


def test_sigterm_outside_a_write_ends_at_once(started, drum):
    app = started([drum.program], drum.cwd, drum.env, "idle")
    lines, _ = app.wait_for_lines("the drum is seen in bootloader mode", UPDATE_ON_WITHIN,
                                  lambda lines: lines == [WAITING] + BOOTLOADER)
    assert lines == [WAITING] + BOOTLOADER
    app.process.send_signal(signal.SIGTERM)
    code = app.wait_for_exit("SIGTERM ends it", ENDS_AT_ONCE_WITHIN)
    assert code == 0, f"exit code {code}"
    assert flashing_pid(drum.store) is None and not read_file(drum.store / "received", "rb")


@pytest.fixture
def squat():
    """squat(what): something not ours at the mark's first place, removed after the test."""
    yield put_at_mark
    if os.path.isdir(MARK) and not os.path.islink(MARK):
        os.rmdir(MARK)
    elif os.path.lexists(MARK):
        os.unlink(MARK)


def put_at_mark(what):
    if what == "a directory":
        os.mkdir(MARK)
    elif what == "a FIFO":
        os.mkfifo(MARK, 0o666)
    elif what == "another user's file":
        with open(MARK, "w"):
            pass
        os.chmod(MARK, 0o600)
        os.chown(MARK, 65534, 65534)


@pytest.mark.parametrize("squatter", ["nothing", "a directory", "a FIFO", "another user's file"],
                         ids=lambda s: s.replace(" ", "-").replace("'", ""))
def test_started_again_while_the_killed_copys_tool_writes_it_waits(started, held_drum, status_text, squat, squatter):
    drum = held_drum
    [waiting_for_it] = status_text("earlierWriteText")
    squat(squatter)
    first, pid = start_writing(started, drum, "first")
    first.process.send_signal(signal.SIGKILL)
    assert first.wait_for_exit("the first copy ends on SIGKILL", EXIT_WITHIN) == -signal.SIGKILL
    runs_before = read_file(drum.store / "runs")

    # Within 10 s a window that says so, while the first copy's tool still writes.
    again = time.monotonic()
    # Read from the status log the program writes (each text as it is shown): at once, while the
    # first tool still writes.
    status_log = drum.store.parent / "second-status.log"
    second = started([drum.program], drum.cwd, dict(drum.env, ZEM_STATUS_LOG=str(status_log)), "second")

    def last_status():
        texts = read_file(status_log).splitlines()
        return texts[-1].split("\t")[1:] if texts else []

    waited("the second copy says that an update is still being written", AGAIN_WINDOW_WITHIN,
           lambda: last_status() == [WAITING, waiting_for_it])
    lines = last_status()
    print(f"     the line shows {time.monotonic() - again:.2f} s after the second start "
          f"(bound {AGAIN_WINDOW_WITHIN} s)")
    assert lines == [WAITING, waiting_for_it], f"status {lines}"
    assert alive(pid), "the first tool ended before the line could be seen"
    drum.release_erase()

    # No run of its own while the first tool writes.
    while alive(pid) and time.monotonic() - again < WRITE_WITHIN:
        assert read_file(drum.store / "runs") == runs_before, \
            f"a run started while the first tool wrote: {read_file(drum.store / 'runs')!r}"
        time.sleep(0.05)
    check_written(drum, pid, again)
    print(f"     the second copy ran nothing while the first tool wrote")

    # Then as at any start: it probes (the drum, reset, has left its bootloader: nothing found).
    ended = time.monotonic()
    probed, _ = waited("the second copy probes once the first tool has ended", AGAIN_PROBES_WITHIN,
                       lambda: read_file(drum.store / "runs") != runs_before)
    assert probed
    new_runs = read_file(drum.store / "runs")[len(runs_before):]
    assert " -U " in f" {new_runs} " and " -D " not in f" {new_runs} ", f"new runs: {new_runs!r}"
    lines, _ = second.wait_for_lines("the usual waiting status", AGAIN_PROBES_WITHIN, lambda lines: lines == [WAITING],
                                     name="after")
    assert lines == [WAITING], f"status {lines}"
    print(f"     then the usual road {time.monotonic() - ended:.2f} s after the tool's end")
