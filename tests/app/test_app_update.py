#!/usr/bin/env python3
"""An update in the real program's real window, with the stand-in dfu-util beside a copy of it
(needs an X server in DISPLAY, e.g. Xvfb -noreset, and xdotool).

The device is already in bootloader mode and the flashing run stops at 40 %: the screenshot
shows the bar part-filled under the status text. Closing the window then asks first; the
default answer (Return) keeps the update going, and No (Escape) ends the program with exit code
0 and the tool with it.

Before that, a copy whose tool will not start and whose image is damaged: both lines under
"Waiting for connection..." read back whole from the screen, and go once the files are put right.

usage: test_app_update.py PROGRAM FAKE_DFU_UTIL ARTEFACT_FOLDER
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xscreen  # noqa: E402
import dfu_image  # noqa: E402
from Xlib import X, protocol  # noqa: E402

QUESTION_TITLE = "Firmware update in progress"
failures = []

# Bounds on the waits for what the window shows, each at least three times the slowest time
# measured (printed beside each check): UPDATE on after the window appears, the bar at 40 %
# after the click.
UPDATE_ON_WITHIN = 10
BAR_WITHIN = 5


QUESTION_AGAIN_WITHIN = 15   # seconds for a second close to show the question again


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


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


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def ask_to_close(d, window):
    wm_protocols, wm_delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
    window.send_event(protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                                   data=(32, [wm_delete, X.CurrentTime, 0, 0, 0])))
    d.flush()


def question(d):
    """The question box once it shows, or None."""
    boxes = xscreen.wait_for(lambda: xscreen.find_windows(d, QUESTION_TITLE), 10)
    return boxes[0] if boxes else None


def press(d, box, key):
    """Presses key in the question box; True once the box has gone."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(box.id)], capture_output=True)
    subprocess.run(["xdotool", "key", "--window", str(box.id), key], capture_output=True)
    return xscreen.wait_for(lambda: not xscreen.find_windows(d, QUESTION_TITLE), 10)


def answer(d, key):
    """Presses key in the question box; False if no box came."""
    box = question(d)
    return box is not None and press(d, box, key)


def bar_filled(d, rect, layout):
    """The share of the progress bar's middle row that is orange."""
    bar = layout.progress_bar
    shot = xscreen.Shot.grab(d, rect)
    return shot, shot.share((bar[0] + 2, bar[1] + 3, bar[2] - 4, 1), xscreen.close_to(xscreen.ORANGE, 10))


def main():
    program, fake_tool, artefacts = sys.argv[1:4]
    os.makedirs(artefacts, exist_ok=True)

    folder = tempfile.mkdtemp(prefix="zem-app-update-")
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, copy)
    shutil.copy2(fake_tool, os.path.join(folder, "dfu-util"))
    dfu_image.write_good_image(os.path.join(folder, "ZEM_Drum.dfu"))
    log = os.path.join(folder, "tool.log")

    env = dict(os.environ, FAKE_DFU_LOG=log, FAKE_DFU_PROBE="id-out",
               FAKE_DFU_FLASH="out:\\rDownload\\t[==========               ]  40%       24000 bytes;hang")
    d = xscreen.connect_as_window_manager()
    output = open(os.path.join(artefacts, "app-update-output.txt"), "wb")
    app, windows, taken = xscreen.start_program(d, [copy], folder, output, env)
    try:
        check(len(windows) == 1, f"the window appears ({taken:.1f} s, bound {xscreen.WINDOW_WITHIN} s)")
        if not windows:
            return
        window = windows[0]
        rect = xscreen.window_rect(d, window)
        layout = xscreen.PanelLayout()

        # Bootloader mode is seen by the first probes; the click once UPDATE is on in the window.
        on, taken, figures = xscreen.wait_for_update_on(d, rect, layout, UPDATE_ON_WITHIN)
        check(on, f"UPDATE comes on: its caption is near-black on the button ({figures}) {taken:.2f} s after the window "
                  f"(bound {UPDATE_ON_WITHIN} s)")
        if not on:
            return
        # Where the window is now, once UPDATE has read as on three times in a row (a loaded
        # machine may still be placing the window when it first shows).
        steady = xscreen.wait_for(lambda: all(xscreen.update_reads_on(*xscreen.update_caption(d, rect, layout))
                                              for _ in range(3) if time.sleep(0.05) is None), UPDATE_ON_WITHIN)
        check(steady, "UPDATE stays on")
        rect = xscreen.window_rect(d, window)
        bx, by = layout.update_button_centre
        clicked = time.monotonic()
        subprocess.run(["xdotool", "mousemove", str(rect[0] + bx), str(rect[1] + by), "click", "1"], check=True)
        pid = xscreen.wait_for(lambda: flash_pid(log), 10)
        check(pid is not None, "the click starts the flashing run")

        # The bar along the frame's lower inside edge, orange up to about 40 %, where the tool stops.
        shot, filled = xscreen.wait_for(lambda: (lambda r: r if 0.3 <= r[1] <= 0.5 else None)(
            bar_filled(d, rect, layout)), BAR_WITHIN, 0.05) or bar_filled(d, rect, layout)
        shot.save(os.path.join(artefacts, "update-progress.png"))
        check(0.3 <= filled <= 0.5, f"the bar is part-filled: {filled:.0%} of it orange "
                                    f"({time.monotonic() - clicked:.2f} s after the click, bound {BAR_WITHIN} s)")
        x, y, w, h = layout.status_area
        bar = layout.progress_bar
        lines = xscreen.read_text(shot.crop((x + 2, y + 2, w - 4, bar[1] - y - 4)),
                                  os.path.join(artefacts, "update-progress-text.png"))
        check(lines[-1:] == ["Firmware update in progress..."], f"the text above the bar ends with the run: {lines}")

        # Closing asks; Return keeps updating. The panel asks only while the run goes on, so the
        # second question shows that the default answer kept it going.
        ask_to_close(d, window)
        check(answer(d, "Return"), "closing asks first, and Return answers the question")

        # A close that comes while the first question is still winding down is ignored by
        # design (it waits for that answer): ask again until a question shows.
        started = time.monotonic()
        box = None
        while box is None and time.monotonic() - started < QUESTION_AGAIN_WITHIN:
            ask_to_close(d, window)
            boxes = xscreen.wait_for(lambda: xscreen.find_windows(d, QUESTION_TITLE), 1)
            box = boxes[0] if boxes else None
        check(box is not None and app.poll() is None and alive(pid),
              f"the default answer keeps the program and the tool going: closing asks again "
              f"({time.monotonic() - started:.2f} s, bound {QUESTION_AGAIN_WITHIN} s)")

        # No: the program ends with 0, the tool with it.
        check(box is not None and press(d, box, "Escape"), "Escape answers No")
        try:
            code = app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"stopping ends the program with exit code 0 (exit {code})")
        check(not alive(pid), "and the tool with it")
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        shutil.rmtree(folder, ignore_errors=True)


def status_lines(d, window, artefacts, name):
    """The status text as read from the screen (OCR), line by line."""
    layout = xscreen.PanelLayout()
    shot = xscreen.Shot.grab(d, xscreen.window_rect(d, window))
    shot.save(os.path.join(artefacts, name + ".png"))
    x, y, w, h = layout.status_area
    return xscreen.read_text(shot.crop((x + 2, y + 2, w - 4, h - 4)), os.path.join(artefacts, name + "-text.png"))


def fault_lines():
    program, fake_tool, artefacts = sys.argv[1:4]
    os.makedirs(artefacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="zem-app-faults-")
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, copy)
    tool = os.path.join(folder, "dfu-util")
    with open(tool, "w") as f:
        f.write("not a program\n")                # and not executable either
    with open(os.path.join(folder, "ZEM_Drum.dfu"), "wb") as f:
        f.write(dfu_image.good_image()[:-100])    # a download cut short

    env = dict(os.environ, FAKE_DFU_PROBE="id-out")
    d = xscreen.connect_as_window_manager()
    output = open(os.path.join(artefacts, "app-faults-output.txt"), "wb")
    app, windows, taken = xscreen.start_program(d, [copy], folder, output, env)
    try:
        check(len(windows) == 1, f"the window appears, tool and image failing ({taken:.1f} s, bound {xscreen.WINDOW_WITHIN} s)")
        if not windows:
            return
        window = windows[0]
        expected = ["Waiting for connection...",
                    "dfu-util beside the program cannot be started (see the README).",
                    "ZEM_Drum.dfu is damaged or incomplete: download it again."]
        started = time.monotonic()
        lines = xscreen.wait_for(lambda: (lambda r: r if r == expected else None)(
            status_lines(d, window, artefacts, "faults")), 10)
        check(lines == expected, "both lines, whole, under the first (%.1f s): %s"
              % (time.monotonic() - started, status_lines(d, window, artefacts, "faults")))
        rect, layout = xscreen.window_rect(d, window), xscreen.PanelLayout()
        darkest = xscreen.update_caption_darkest(d, rect, layout)
        check(darkest >= xscreen.UPDATE_OFF_DARKEST, f"UPDATE is off meanwhile: its caption is greyed ({darkest})")

        # Put right: the stand-in tool finds the device in bootloader mode, the lines go.
        shutil.copy2(fake_tool, tool)
        dfu_image.write_good_image(os.path.join(folder, "ZEM_Drum.dfu"))
        started = time.monotonic()
        ready = ["Waiting for connection...", "Device is now in Bootloader Mode.",
                 "Click the UPDATE Button to update the Firmware."]
        lines = xscreen.wait_for(lambda: (lambda r: r if r == ready else None)(
            status_lines(d, window, artefacts, "faults-gone")), 10)
        check(lines == ready, "the update goes on by itself (%.1f s): %s"
              % (time.monotonic() - started, status_lines(d, window, artefacts, "faults-gone")))
        on, taken, figures = xscreen.wait_for_update_on(d, rect, layout, UPDATE_ON_WITHIN)
        check(on, f"and UPDATE comes on with the click line: its caption is near-black on the button ({figures}), "
                  f"{taken:.2f} s after (bound {UPDATE_ON_WITHIN} s)")

        ask_to_close(d, window)
        try:
            code = app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"closing ends it with exit code 0 (exit {code})")
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    fault_lines()
    main()
    print("update checks: %d failed" % len(failures) if failures else "update checks: all passed")
    sys.exit(1 if failures else 0)
