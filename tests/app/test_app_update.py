"""An update in the real program's real window, with the stand-in dfu-util beside a copy of it
(needs an X server in DISPLAY, e.g. Xvfb -noreset, and xdotool).

First a copy whose tool will not start and whose image is damaged: both lines under
"Waiting for connection..." read back whole from the screen, and go once the files are put right.

Then the device is already in bootloader mode and the flashing run stops at 40 %: the
screenshot shows the bar part-filled under the status text. Closing the window then asks first;
the default answer (Return) keeps the update going, and the stop button ends the program with
exit code 1 and the tool with it. (Every other way of closing the question keeps it going:
test_close_question.py.)

Each copy is started once for its class of checks, which run in this file's order; each step
(the click, the answers) is a fixture, so that a check picked alone still gets the steps before.

usage: pytest test_app_update.py --program PROGRAM --fake-dfu-util FAKE_DFU_UTIL --artefacts FOLDER
"""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time
from types import SimpleNamespace

import pytest
from Xlib import X

import dfu_image
import programrun
import xscreen
from programrun import BOOTLOADER, PROGRESS, TOOL_CANNOT_START, WAITING, Program, alive

QUESTION_TITLE = "Firmware update in progress"

# Bounds on the waits for what the window shows, each at least three times the slowest time
# measured (printed beside each check): UPDATE on after the window appears, the bar at 40 %
# after the click, a second close showing the question again, its stop button read on the screen
# (7.8 s while two builds loaded the machine: OCR is slow there).
UPDATE_ON_WITHIN = 10
BAR_WITHIN = 5
QUESTION_AGAIN_WITHIN = 15
STOP_SHOWN_WITHIN = 25


def flash_pid(log):
    """The pid of the flashing run, from the stand-in's log, or None."""
    try:
        with open(log) as f:
            for line in f:
                if "\t-D\t" in line:
                    return int(line.split("\t")[0].split("=")[1])
    except FileNotFoundError:
        pass
    return None


def question(d):
    """The question box once it shows, or None."""
    boxes = xscreen.wait_for(lambda: xscreen.find_windows(d, QUESTION_TITLE), 10)
    return boxes[0] if boxes else None


def press(d, box, key):
    """Presses key in the question box; True once the box has gone. The key goes to the focus,
    press and release alike through XTEST: aimed at the box (--window), xdotool sends the release
    as an event of its own once the box is gone, and the server never sees the key come up."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(box.id)], capture_output=True)
    subprocess.run(["xdotool", "key", key], capture_output=True)
    return xscreen.wait_for(lambda: not xscreen.find_windows(d, QUESTION_TITLE), 10)


def answer(d, key):
    """Presses key in the question box; False if no box came."""
    box = question(d)
    return box is not None and press(d, box, key)


def exit_code(app, seconds=10):
    """The program's exit code, or None if it still runs after the time."""
    try:
        return app.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def bar_filled(d, rect, layout):
    """The share of the progress bar's middle row that is orange."""
    bar = layout.progress_bar
    shot = xscreen.Shot.grab(d, rect)
    return shot, shot.share((bar[0] + 2, bar[1] + 3, bar[2] - 4, 1), xscreen.close_to(xscreen.ORANGE, 10))


def status_lines(d, window, artefacts, name):
    """The status text as read from the screen (OCR), line by line."""
    layout = xscreen.PanelLayout()
    shot = xscreen.Shot.grab(d, xscreen.window_rect(d, window))
    shot.save(os.path.join(artefacts, name + ".png"))
    x, y, w, h = layout.status_area
    return xscreen.read_text(shot.crop((x + 2, y + 2, w - 4, h - 4)), os.path.join(artefacts, name + "-text.png"))


def wait_for_lines(d, window, artefacts, name, expected):
    """The status lines once they are the expected ones (else the last read), and the time taken."""
    started = time.monotonic()
    lines = xscreen.wait_for(lambda: (lambda r: r if r == expected else None)(
        status_lines(d, window, artefacts, name)), 10)
    taken = time.monotonic() - started
    return lines or status_lines(d, window, artefacts, name), taken


@contextlib.contextmanager
def started_copy(display, program, artefacts, name, prepare, env):
    """A copy of the program in a folder of its own, which prepare (folder) fills, started with
    env added to the environment; its output goes to app-NAME-output.txt among the artefacts."""
    folder = tempfile.mkdtemp(prefix=f"zem-app-{name}-")
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, copy)
    prepare(folder)
    run = Program(display, [copy], folder, dict(os.environ, **env), artefacts, f"app-{name}")
    run.folder, run.no_window = folder, None
    try:
        run.wait_for_window()
    except AssertionError as e:
        run.no_window = str(e)
    try:
        yield run
    finally:
        run.end()
        shutil.rmtree(folder, ignore_errors=True)


def appeared(run, what):
    """The check that the copy's window appears, with why not if it did not."""
    checked(run.no_window is None, f"{what} (bound {xscreen.WINDOW_WITHIN} s): {run.no_window or 'it did'}")


def window_of(run):
    if run.window is None:
        pytest.skip("no window appeared")
    return run.window


def checked(condition, message):
    """Prints the message (with its figures) and asserts the condition with it."""
    print(message)
    assert condition, message


# --- a tool that will not start and a damaged image, then both put right -----------------------

@pytest.fixture(scope="class")
def faulty(display, program, artefacts):
    def prepare(folder):
        with open(os.path.join(folder, "dfu-util"), "w") as f:
            f.write("not a program\n")                # and not executable either
        with open(os.path.join(folder, "ZEM_Drum.dfu"), "wb") as f:
            f.write(dfu_image.good_image()[:-100])    # a download cut short

    with started_copy(display, program, artefacts, "faults", prepare, {"FAKE_DFU_PROBE": "id-out"}) as run:
        yield run


class TestFaults:
    FAULTS = [WAITING, TOOL_CANNOT_START, "ZEM_Drum.dfu is damaged or incomplete: download it again."]
    READY = [WAITING] + BOOTLOADER

    def test_window_appears(self, faulty):
        appeared(faulty, "the window appears, tool and image failing")

    def test_both_lines_whole_under_the_first(self, faulty, artefacts):
        lines, taken = wait_for_lines(faulty.d, window_of(faulty), artefacts, "faults", self.FAULTS)
        checked(lines == self.FAULTS, "both lines, whole, under the first (%.1f s): %s" % (taken, lines))

    def test_update_off_meanwhile(self, faulty):
        rect = xscreen.window_rect(faulty.d, window_of(faulty))
        darkest = xscreen.update_caption_darkest(faulty.d, rect, xscreen.PanelLayout())
        checked(darkest >= xscreen.UPDATE_OFF_DARKEST, f"UPDATE is off meanwhile: its caption is greyed ({darkest})")

    @pytest.fixture(scope="class")
    def put_right(self, faulty, fake_dfu_util, artefacts):
        """The stand-in tool and a good image in place: it finds the device in bootloader mode."""
        window = window_of(faulty)
        shutil.copy2(fake_dfu_util, os.path.join(faulty.folder, "dfu-util"))
        dfu_image.write_good_image(os.path.join(faulty.folder, "ZEM_Drum.dfu"))
        lines, taken = wait_for_lines(faulty.d, window, artefacts, "faults-gone", self.READY)
        return SimpleNamespace(lines=lines, taken=taken)

    def test_put_right_the_update_goes_on_by_itself(self, put_right):
        checked(put_right.lines == self.READY,
                "the update goes on by itself (%.1f s): %s" % (put_right.taken, put_right.lines))

    def test_and_update_comes_on_with_the_click_line(self, faulty, put_right):
        rect = xscreen.window_rect(faulty.d, window_of(faulty))
        on, taken, figures = xscreen.wait_for_update_on(faulty.d, rect, xscreen.PanelLayout(), UPDATE_ON_WITHIN)
        checked(on, f"and UPDATE comes on with the click line: its caption is near-black on the button "
                    f"({figures}), {taken:.2f} s after (bound {UPDATE_ON_WITHIN} s)")

    def test_closing_ends_with_exit_code_0(self, faulty, put_right):
        window_of(faulty)
        faulty.ask_to_close()
        code = exit_code(faulty.process)
        checked(code == 0, f"closing ends it with exit code 0 (exit {code})")


# --- an update stopped at 40 %, and closing the window meanwhile -------------------------------

@pytest.fixture(scope="class")
def updating(display, program, fake_dfu_util, artefacts):
    def prepare(folder):
        shutil.copy2(fake_dfu_util, os.path.join(folder, "dfu-util"))
        dfu_image.write_good_image(os.path.join(folder, "ZEM_Drum.dfu"))

    with tempfile.TemporaryDirectory(prefix="zem-app-update-log-") as logs:
        log = os.path.join(logs, "tool.log")
        env = {"FAKE_DFU_LOG": log, "FAKE_DFU_PROBE": "id-out",
               "FAKE_DFU_FLASH": "out:\\rDownload\\t[==========               ]  40%       24000 bytes;hang"}
        with started_copy(display, program, artefacts, "update", prepare, env) as run:
            run.log = log
            yield run


class TestUpdate:
    def test_window_appears(self, updating):
        appeared(updating, "the window appears")

    @pytest.fixture(scope="class")
    def update_on(self, updating):
        """Bootloader mode is seen by the first probes: UPDATE comes on in the window."""
        rect = xscreen.window_rect(updating.d, window_of(updating))
        layout = xscreen.PanelLayout()
        on, taken, figures = xscreen.wait_for_update_on(updating.d, rect, layout, UPDATE_ON_WITHIN)
        return SimpleNamespace(on=on, taken=taken, figures=figures, layout=layout)

    def test_update_comes_on(self, update_on):
        checked(update_on.on, f"UPDATE comes on: its caption is near-black on the button ({update_on.figures}) "
                              f"{update_on.taken:.2f} s after the window (bound {UPDATE_ON_WITHIN} s)")

    @pytest.fixture(scope="class")
    def click(self, updating, update_on):
        """The click on UPDATE where the window is once UPDATE has read as on three times in a
        row (a loaded machine may still be placing the window when it first shows)."""
        if not update_on.on:
            pytest.skip("UPDATE never came on")
        d, window, layout = updating.d, window_of(updating), update_on.layout
        rect = xscreen.window_rect(d, window)
        steady = xscreen.wait_for(lambda: all(xscreen.update_reads_on(*xscreen.update_caption(d, rect, layout))
                                              for _ in range(3) if time.sleep(0.05) is None), UPDATE_ON_WITHIN)
        rect = xscreen.window_rect(d, window)
        bx, by = layout.update_button_centre
        clicked = time.monotonic()
        subprocess.run(["xdotool", "mousemove", str(rect[0] + bx), str(rect[1] + by), "click", "1"], check=True)
        pid = xscreen.wait_for(lambda: flash_pid(updating.log), 10)
        return SimpleNamespace(steady=steady, rect=rect, clicked=clicked, pid=pid)

    def test_update_stays_on(self, click):
        checked(click.steady, "UPDATE stays on")

    def test_click_starts_the_flashing_run(self, click):
        checked(click.pid is not None, "the click starts the flashing run")

    @pytest.fixture(scope="class")
    def bar(self, updating, update_on, click, artefacts):
        """The bar along the frame's lower inside edge, orange up to about 40 %, where the tool stops."""
        d, rect, layout = updating.d, click.rect, update_on.layout
        shot, filled = xscreen.wait_for(lambda: (lambda r: r if 0.3 <= r[1] <= 0.5 else None)(
            bar_filled(d, rect, layout)), BAR_WITHIN, 0.05) or bar_filled(d, rect, layout)
        taken = time.monotonic() - click.clicked
        shot.save(os.path.join(artefacts, "update-progress.png"))
        return SimpleNamespace(shot=shot, filled=filled, taken=taken)

    def test_bar_part_filled(self, bar):
        checked(0.3 <= bar.filled <= 0.5, f"the bar is part-filled: {bar.filled:.0%} of it orange "
                                          f"({bar.taken:.2f} s after the click, bound {BAR_WITHIN} s)")

    def test_text_above_the_bar_ends_with_the_run(self, bar, update_on, artefacts):
        x, y, w, h = update_on.layout.status_area
        top = update_on.layout.progress_bar[1]
        lines = xscreen.read_text(bar.shot.crop((x + 2, y + 2, w - 4, top - y - 4)),
                                  os.path.join(artefacts, "update-progress-text.png"))
        checked(lines[-1:] == [PROGRESS], f"the text above the bar ends with the run: {lines}")

    @pytest.fixture(scope="class")
    def first_answer(self, updating, bar):
        """Closing asks; Return keeps updating."""
        window_of(updating)
        updating.ask_to_close()
        return answer(updating.d, "Return")

    def test_closing_asks_and_return_answers(self, first_answer):
        checked(first_answer, "closing asks first, and Return answers the question")

    @pytest.fixture(scope="class")
    def asked_again(self, updating, click, first_answer):
        """The panel asks only while the run goes on, so a second question shows that the default
        answer kept it going. A close that comes while the first question is still winding down is
        ignored by design (it waits for that answer): ask again until a question shows."""
        d = updating.d
        window_of(updating)
        started = time.monotonic()
        box = None
        while box is None and time.monotonic() - started < QUESTION_AGAIN_WITHIN:
            updating.ask_to_close()
            boxes = xscreen.wait_for(lambda: xscreen.find_windows(d, QUESTION_TITLE), 1)
            box = boxes[0] if boxes else None
        return SimpleNamespace(box=box, taken=time.monotonic() - started,
                               running=updating.process.poll() is None, tool_alive=alive(click.pid))

    def test_default_answer_keeps_the_program_and_the_tool_going(self, asked_again):
        checked(asked_again.box is not None and asked_again.running and asked_again.tool_alive,
                f"the default answer keeps the program and the tool going: closing asks again "
                f"({asked_again.taken:.2f} s, bound {QUESTION_AGAIN_WITHIN} s)")

    @pytest.fixture(scope="class")
    def stopped(self, updating, asked_again):
        """The stop button: the program ends with 1, the tool with it."""
        box = asked_again.box
        clicked = False
        if box is not None:
            # With no window manager nothing keeps the question above the window: raised, and
            # read until it has painted there.
            box.configure(stack_mode=X.Above)
            updating.d.sync()
            rect = xscreen.window_rect(updating.d, box)
            stop = []

            def stop_shown():
                words = xscreen.words_on(xscreen.Shot.grab(updating.d, rect),
                                            os.path.join(updating.artefacts, "update-question-words.png"))
                stop[:] = [w for w in words if w[0] == "Stop"]
                return len(stop) == 1

            if programrun.waited("the question shows its stop button", STOP_SHOWN_WITHIN, stop_shown)[0]:
                _, x, y, w, h = stop[0]
                subprocess.run(["xdotool", "mousemove", str(rect[0] + x + w // 2), str(rect[1] + y + h // 2),
                                "click", "1"], check=True)
                clicked = True
        return SimpleNamespace(clicked=clicked, code=exit_code(updating.process))

    def test_the_stop_button_is_there(self, stopped):
        checked(stopped.clicked, "the question has a stop button (read on the screen)")

    def test_stopping_ends_the_program_with_exit_code_1(self, stopped):
        checked(stopped.code == 1, f"stopping ends the program with exit code 1 (exit {stopped.code})")

    def test_and_the_tool_with_it(self, stopped, click):
        checked(not alive(click.pid), "and the tool with it")
