"""The question that closing the window asks during a write: only its stop button ends the
write. The real program, the real dfu-util beside it with the emulated drum on its bus
(tests/e2e/dfu-util.in), block 0's erase made slow so that there is time to ask; all under a
window manager (openbox, on an Xvfb of this module's own), as a user has one.

Each way of closing the question other than its stop button keeps the update going: the
question's own close request (WM_DELETE_WINDOW), Alt+F4 twice (the first on the window asks, the
second lands on the question), a second close of the window with a quit request (SIGTERM) while
the question is up, and every key sequence of the table but those that move the focus onto the
stop button and press it (Tab or an arrow, then Space or Return). After each the drum ends holding
the image byte for byte, and reset; after the quit request the program ends by itself once the
outcome has shown, with exit code 0, as its status log records. The stop button, clicked or
pressed, ends the write and the program, with exit code 1. A question left open goes by itself
when the write ends. After a failed write the program ends with 1 however it is closed.
"""

import os
import signal
import subprocess
import sys
import time

import pytest

import programrun
import xscreen
from emulated_drum import Drum, device_state, flashing_pid, written
from programrun import COMPLETE, PROGRESS, alive, read_file, waited

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import private_xvfb  # noqa: E402

QUESTION_TITLE = "Firmware update in progress"
STOP_BUTTON = "Stop and risk the drum"

# Block 0 keeps the drum in dfuDNBUSY this long: the time there is to ask and answer (the
# latest answer seen came 1.0 s into it).
SLOW_ERASE_MS = 10000

# Bounds, each at least three times the slowest time measured (printed beside each check; the
# slowest seen on a loaded 8-core machine in brackets).
WM_WITHIN = 20               # openbox manages the screen; the window framed and painted (0.4 s)
UPDATE_ON_WITHIN = 15        # UPDATE on after the window shows, the drum seen (0.6 s)
RUN_STARTS_WITHIN = 10       # the flashing run's tool started after the click (0.0 s)
ERASE_WITHIN = 10            # the drum in block 0's slow erase after the tool's start (0.0 s)
QUESTION_WITHIN = 10         # the question shows after the close request (0.2 s)
QUESTION_GOES_WITHIN = 10    # the question gone after the answer (0.1 s)
WRITE_WITHIN = 45            # the tool ended by itself after the answer: the rest of the erase
                             # and the write (9.9 s)
STOPPED_WITHIN = 10          # the program and the tool gone after the stop button (0.2 s)
PROGRAM_ENDS_WITHIN = 60     # the program gone by itself after the write: 10 s before the
                             # outcome shows, 3 s of it shown (13 s)


@pytest.fixture(scope="module")
def screen():
    """An Xvfb of this module's own with openbox managing it; DISPLAY points there meanwhile (the
    program and xdotool take it from the environment)."""
    server, name = private_xvfb.start()
    before = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = name
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    try:
        d = xscreen.connect_as_window_manager()
        check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
        managed, _ = waited("openbox manages the screen", WM_WITHIN,
                            lambda: d.screen().root.get_full_property(check, 0) is not None)
        assert managed, "openbox did not start"
        yield d
    finally:
        private_xvfb.stop(wm)
        private_xvfb.stop(server)
        if before is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = before


@pytest.fixture
def drum(tmp_path, program, e2e_bin):
    """The emulated drum beside a copy of the program, and the program's status log."""
    status_log = tmp_path / "status.log"
    drum = Drum(tmp_path, program, e2e_bin, SLOW_ERASE_MS, ZEM_STATUS_LOG=str(status_log))
    drum.status_log = status_log
    yield drum
    drum.end()


@pytest.fixture
def started(screen, artefacts):
    programs = []

    def start(drum, name):
        p = programrun.Program(screen, [drum.program], drum.cwd, drum.env, artefacts, name)
        programs.append(p)
        p.wait_for_window()
        # Where the window is once openbox has framed and placed it, and the panel painted there.
        root = screen.screen().root

        def painted():
            if p.window.query_tree().parent == root:
                return False
            p.rect = xscreen.window_rect(screen, p.window)
            return xscreen.title_line_exact(xscreen.Shot.grab(screen, p.rect), p.layout)[0]

        framed, _ = waited(f"{name}: the window framed by openbox, and painted", WM_WITHIN, painted)
        if not framed:
            p.save_screenshot("not-painted")
            xscreen.Shot.grab(screen, (0, 0, 1280, 1024)).save(os.path.join(artefacts, f"{name}-screen.png"))
        assert framed, f"the window was never framed and painted (at {p.rect})"
        return p

    yield start
    for p in programs:
        p.end()


def status_records(drum):
    """The status texts the program recorded, in order: (seconds since its start, lines)."""
    records = []
    for line in read_file(drum.status_log).splitlines():
        at, *lines = line.split("\t")
        records.append((float(at), lines))
    return records


def release_modifiers():
    """No modifier left down by an earlier key sequence (a window that went during Alt+F4 or
    Alt+S), which would make openbox take the next click for itself."""
    subprocess.run(["xdotool", "keyup", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Control_L", "Control_R"],
                   check=True, timeout=30)


def start_writing(started, drum, name):
    """The program started, UPDATE clicked, the drum in block 0's slow erase: the app, with the
    tool's pid and when the erase was seen to begin."""
    app = started(drum, name)
    release_modifiers()
    app.click_update(UPDATE_ON_WITHIN)
    pid, _ = waited("the click starts the flashing run", RUN_STARTS_WITHIN, lambda: flashing_pid(drum.store))
    assert pid, f"no flashing run; runs: {read_file(drum.store / 'runs')!r}"
    drum.tools.append(pid)
    busy, _ = waited("the drum is in block 0's slow erase", ERASE_WITHIN,
                     lambda: device_state(drum.store) == "dfuDNBUSY", step=0.02)
    assert busy, f"state {device_state(drum.store)!r}; log: {read_file(drum.store / 'log')[-2000:]}"
    app.erasing_since = time.monotonic()
    app.tool, app.drum = pid, drum
    return app


def question_box(app):
    boxes, _ = waited(f"{app.name}: the question shows", QUESTION_WITHIN,
                      lambda: xscreen.find_windows(app.d, QUESTION_TITLE))
    if not boxes:
        xscreen.Shot.grab(app.d, (0, 0, 1280, 1024)).save(os.path.join(app.artefacts, f"{app.name}-no-question.png"))
        time.sleep(2)
        print(f"     the program {app.exit_text()}, the tool {'runs' if alive(app.tool) else 'gone'}; "
              f"the drum {written(app.drum)[1]}; the status shown: {status_records(app.drum)}")
    assert boxes, f"no question; the program {app.exit_text()}; output {read_file(app.output_path)!r}"
    assert len(boxes) == 1, f"{len(boxes)} questions"
    return boxes[0]


def focused(app):
    out = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True)
    return int(out.stdout.strip() or 0)


def activate(window):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window.id)], capture_output=True, timeout=30)


def key(keys):
    subprocess.run(["xdotool", "key", keys], check=True, timeout=30)
    release_modifiers()


def close_request(app, window):
    """What a title bar's close button sends: WM_DELETE_WINDOW."""
    from Xlib import X, protocol
    wm_protocols, wm_delete = app.d.intern_atom("WM_PROTOCOLS"), app.d.intern_atom("WM_DELETE_WINDOW")
    window.send_event(protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                                   data=(32, [wm_delete, X.CurrentTime, 0, 0, 0])))
    app.d.flush()


def question_gone(app):
    gone, _ = waited(f"{app.name}: the question goes", QUESTION_GOES_WITHIN,
                     lambda: not xscreen.find_windows(app.d, QUESTION_TITLE))
    return gone


# --- the ways of closing the question that keep the update going -----------------------------

def by_close_request(app, box):
    close_request(app, box)


def by_alt_f4(app, box):
    # The first Alt+F4 went to the window and asked; the second goes to whatever has the focus
    # then: made the question, where the user's second press lands.
    if focused(app) != box.id:
        print(f"     the focus is on {focused(app):#x}, not on the question {box.id:#x}: the question activated")
        activate(box)
    else:
        print("     the question has the focus")
    key("alt+F4")


def by_second_close_and_quit_request(app, box):
    # Neither a second close of the window nor a quit request answers it; then Escape.
    close_request(app, app.window)
    app.process.send_signal(signal.SIGTERM)
    time.sleep(0.5)
    assert xscreen.find_windows(app.d, QUESTION_TITLE) and app.process.poll() is None, \
        "the question went with the second close or the quit request"
    activate(box)
    key("Escape")


ROADS = {
    "question-close-request": by_close_request,
    "alt-f4-twice": by_alt_f4,
    "second-close-and-quit-request": by_second_close_and_quit_request,
}


@pytest.mark.parametrize("road", ROADS)
def test_only_the_stop_button_ends_the_write(started, drum, road):
    app = start_writing(started, drum, "question-" + road)
    if road == "alt-f4-twice":
        activate(app.window)
        key("alt+F4")
    else:
        close_request(app, app.window)
    box = question_box(app)
    app.save_screenshot("question")
    ROADS[road](app, box)
    assert question_gone(app), "the question is still there"
    answered = time.monotonic() - app.erasing_since
    print(f"     answered {answered:.2f} s into block 0's {SLOW_ERASE_MS / 1000:g} s erase")
    assert app.process.poll() is None, f"the program {app.exit_text()}"
    assert alive(app.tool), f"the tool has gone; the drum {written(drum)[1]}"

    gone, _ = waited("the tool ends by itself", WRITE_WITHIN, lambda: not alive(app.tool), step=0.1)
    assert gone, "the tool still runs"
    ok, what = written(drum)
    assert ok, f"the drum {what}; tool runs: {read_file(drum.store / 'runs')!r}"
    print(f"     the drum {what}")

    if road != "second-close-and-quit-request":
        assert app.process.poll() is None, f"the program {app.exit_text()} after the write"
        return

    # The quit request waited for the write: the program ends by itself once the outcome has
    # shown, and says so with its exit code; what it showed is in its status log.
    code = app.wait_for_exit("the program ends by itself after the outcome", PROGRAM_ENDS_WITHIN)
    records = status_records(drum)
    for at, lines in records:
        print(f"     {at:7.2f} s: {lines}")
    assert code == 0, f"exit code {code}"
    assert records and records[-1][1][-2:] == COMPLETE and PROGRESS in records[-1][1], \
        "the last text shown was not the outcome"


# Key sequences pressed in the question as it comes up, and what they do: only the keyboard on
# the stop button itself stops the write (Tab or an arrow to it, then Space or Return). The safe
# button has the focus first, and the safe answer closes the question; no key is a shortcut of
# the stop button, and a letter, with Alt or not, leaves the question up.
STOP, KEEP, STAY = "stops", "keeps", "stays"
KEYS = {
    "Escape": KEEP,
    "Return": KEEP,
    "space": KEEP,
    "s": STAY,
    "alt+s": STAY,
    "Tab Escape": KEEP,             # Escape keeps, also with the focus on the stop button
    "Tab Tab Return": KEEP,         # Tab comes round to the safe button again
    "Right Left space": KEEP,
    "Tab space": STOP,
    "Tab Return": STOP,
    "shift+Tab space": STOP,
    "Right Return": STOP,
    "Down space": STOP,
}


def write_was_stopped(app, drum):
    code = app.wait_for_exit("the program ends", STOPPED_WITHIN)
    assert code == 1, f"exit code {code}"
    gone, _ = waited("and the tool with it", STOPPED_WITHIN, lambda: not alive(app.tool), step=0.05)
    assert gone, "the tool still runs"
    ok, what = written(drum)
    assert not ok and not read_file(drum.store / "reset").strip(), f"the write was not cut off: the drum {what}"


@pytest.mark.parametrize("keys", KEYS)
def test_only_the_keyboard_on_the_stop_button_stops(started, drum, keys):
    app = start_writing(started, drum, "keys-" + keys.replace(" ", "-").replace("+", "-"))
    close_request(app, app.window)
    box = question_box(app)
    activate(box)
    subprocess.run(["xdotool", "key", "--delay", "100", *keys.split()], check=True, timeout=30)
    release_modifiers()
    if KEYS[keys] == STOP:
        write_was_stopped(app, drum)
        return
    if KEYS[keys] == KEEP:
        assert question_gone(app), "the question is still there"
    else:
        time.sleep(1)
        assert xscreen.find_windows(app.d, QUESTION_TITLE), "the question went"
    assert app.process.poll() is None, f"the program {app.exit_text()}"
    assert alive(app.tool), "the tool has gone"
    gone, _ = waited("the tool ends by itself", WRITE_WITHIN, lambda: not alive(app.tool), step=0.1)
    assert gone, "the tool still runs"
    ok, what = written(drum)
    assert ok, f"the drum {what}"
    print(f"     the drum {what}")
    assert question_gone(app), "the question outlived the write"


def test_a_question_left_open_goes_when_the_write_ends(started, drum):
    app = start_writing(started, drum, "question-left-open")
    close_request(app, app.window)
    question_box(app)
    gone, _ = waited("the tool ends by itself", WRITE_WITHIN, lambda: not alive(app.tool), step=0.1)
    assert gone, "the tool still runs"
    assert question_gone(app), "the question outlived the write"
    ok, what = written(drum)
    assert ok, f"the drum {what}"
    shown, _ = waited("the outcome shows", PROGRAM_ENDS_WITHIN,
                      lambda: status_records(drum) and status_records(drum)[-1][1][-2:] == COMPLETE)
    assert shown, f"last status: {status_records(drum)[-1:]}"
    assert not xscreen.find_windows(app.d, QUESTION_TITLE), "a question came back"
    app.ask_to_close()
    assert app.wait_for_exit("closing the window ends the program", STOPPED_WITHIN) == 0


@pytest.mark.parametrize("how", ["close-box", "quit-request"])
def test_exit_code_1_after_a_failed_write(started, drum, status_text, how):
    # Block 5 stalled: the write fails at once; the outcome shows 5 s later.
    drum.env["ZEM_EMU_FAULT"] = "stall:5"
    app = started(drum, "failed-" + how)
    app.click_update(UPDATE_ON_WITHIN)
    failed = status_text("failedLineText")[0]
    shown, _ = waited("the failure shows", PROGRAM_ENDS_WITHIN,
                      lambda: any(failed in lines for _, lines in status_records(drum)))
    assert shown, f"status: {status_records(drum)[-1:]}"
    if how == "close-box":
        app.ask_to_close()
    else:
        app.process.send_signal(signal.SIGTERM)
    code = app.wait_for_exit("the program ends", STOPPED_WITHIN)
    assert code == 1, f"exit code {code}"


def stop_button_centre(app, box):
    """The middle of the stop button caption's first word (read from the screen), on the screen."""
    rect = xscreen.window_rect(app.d, box)
    shot = xscreen.Shot.grab(app.d, rect)
    words = xscreen.words_on(shot, os.path.join(app.artefacts, f"{app.name}-question-words.png"))
    first = STOP_BUTTON.split()[0]
    found = [w for w in words if w[0] == first]
    assert len(found) == 1, f"{first!r} {len(found)} times on the question: {[w[0] for w in words]}"
    _, x, y, w, h = found[0]
    return rect[0] + x + w // 2, rect[1] + y + h // 2


def test_the_stop_button_ends_the_write_and_the_program_with_1(started, drum):
    app = start_writing(started, drum, "question-stop")
    close_request(app, app.window)
    box = question_box(app)
    x, y = stop_button_centre(app, box)
    stopped_at = time.monotonic()
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True, timeout=30)
    write_was_stopped(app, drum)
    print(f"     both gone {time.monotonic() - stopped_at:.2f} s after the click")
