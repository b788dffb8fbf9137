#!/usr/bin/env python3
"""The Windows build under Wine on a private Xvfb, checked as a user would see it, as pytest
cases.

With the stand-in dfu-util (tests/support/fake-dfu-util): the window, a second start, a whole update,
the session's end asked during a write and after it, the program started from inside a zip,
and (through the harness, since Wine has no MIDI ports) the request with UPDATE off until
bootloader mode is seen; the window and an update again at 120 and 144 DPI. With the release:
its content and checksum, the real dfu-util.exe on its own, and the zip unpacked into an empty
folder: window, probes with the real tool, close.

usage: test_wine.py BUILD_DIR [RELEASE_ZIP] [PYTEST ARGUMENTS...]
   or: ZEM_WINE_BUILD=BUILD_DIR [ZEM_WINE_RELEASE_ZIP=ZIP] pytest-3 tests/windows/test_wine.py

BUILD_DIR is a finished cross-build (tools/windows/build-and-test.sh makes one). Each run of a
program (a scenario) happens once, when its first case needs it; each of its checks is a case
of its own (`test_update[96-success-text]`), so `-k` picks some. Every case prints what it
checked, with the times it waited. Screenshots go to BUILD_DIR/wine-tests/artefacts; the Wine
prefix is BUILD_DIR/wine-prefix. Every process started here is stopped again at the end, also
after a failure. Run as a script it ends with pytest's counts as "N passed, N failed".
"""

import hashlib
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import zipfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE.parents[1] / "tools"))
sys.path.insert(0, str(HERE.parents[1] / "tools" / "windows"))

import private_xvfb                                  # noqa: E402
from private_xvfb import stop                        # noqa: E402
import xscreen                                       # noqa: E402
import dfu_image                                     # noqa: E402
import dsc                                           # noqa: E402
from xscreen import PanelLayout, Shot                # noqa: E402
from Xlib import X, XK, protocol                     # noqa: E402
from Xlib.ext import xtest                           # noqa: E402

READY_TEXT = ["Waiting for connection...", "Device is now in Bootloader Mode.",
              "Click the UPDATE Button to update the Firmware."]
FAULT_TEXT = ["Waiting for connection...",
              "dfu-util.exe is missing beside the program: unpack the whole release zip.",
              "ZEM_Drum.dfu is missing beside the program."]
DONE_TEXT = READY_TEXT + ["Firmware update in progress...", "Firmware update complete.",
                          "Please close the app and restart your ZEM Drum."]
ZIP_TEXT = ["Waiting for connection...",
            "The program runs from inside the zip file: extract the whole folder first "
            "(right-click the zip, Extract All).",
            "ZEM_Drum.dfu is missing beside the program."]
# In the click line's place while a request to end the program waits for the write's end; the
# outcome then stays 3 s before the program ends.
CLOSING_TEXT = ["Waiting for connection...", "Device is now in Bootloader Mode.",
                "The program closes once the update is done.", "Firmware update in progress..."]
DONE_TEXT_CLOSING = CLOSING_TEXT + ["Firmware update complete.", "Please close the app and restart your ZEM Drum."]
PROBE_ARGS = ["-d", "7f31:0049,7f31:0049", "-c", "1", "-i", "0", "-a", "0", "-U", "-v"]
NO_DEVICE = "No DFU capable USB device available"

BUILD_VARIABLE = "ZEM_WINE_BUILD"
RELEASE_VARIABLE = "ZEM_WINE_RELEASE_ZIP"


class Checks:
    """What one scenario showed, check by check, each under its key; a case of the tests below
    takes one key's verdict. The keys are given first, so that a check is neither lost nor
    made up: one that the run did not reach fails, naming the check that stopped it."""

    def __init__(self, keys):
        self.keys = list(keys)
        self.results = {}

    def check(self, key, condition, what, details=()):
        if key not in self.keys:
            raise KeyError(f"check {key!r} is not one of {self.keys}")
        self.results[key] = (bool(condition), what, [str(d) for d in details])
        return bool(condition)

    def verdict(self, key):
        if key not in self.results:
            stopped = [k for k in self.keys if k in self.results and not self.results[k][0]]
            pytest.fail(f"not reached: the run stopped after {stopped[-1] if stopped else 'an earlier step'} failed")
        ok, what, details = self.results[key]
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        assert ok, "\n".join([what] + details)


def note(text):
    print("     " + text, flush=True)


def shows(result):
    """A measure's verdict, its figures noted."""
    ok, figures = result
    note(figures)
    return ok


def windows_path(path):
    # The prefix maps Z: to /.
    return "Z:" + str(path).replace("/", "\\")


def tool_lines(log, option):
    """The stand-in's log lines of the runs with this option, split: pid, stdout, stderr and the
    working folder ("cwd=..."), then the arguments (UTF-8: on Windows as the program gave them)."""
    if not log.exists():
        return []
    return [line.split("\t") for line in log.read_text(encoding="utf-8", errors="replace").splitlines()
            if f"\t{option}\t" in line]


def tool_runs(log, option):
    return [fields[4:] for fields in tool_lines(log, option)]


def flash_runs(log):
    return tool_runs(log, "-D")


def probe_runs(log):
    return tool_runs(log, "-U")


class Wine:
    """One wineserver for the runs, the programs started under it, and the X display."""

    def __init__(self, build, work, display_name):
        self.prefix = build / "wine-prefix"
        self.work = work
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_DFU_")}
        # No Mono or Gecko: wineboot would otherwise try to fetch them.
        self.env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=display_name)
        self.server = None
        self.programs = []
        self.dpi = None
        self.d = xscreen.connect(display_name)
        # A bare X server has no window manager: make the atoms a program looks for when it
        # sets up the close request, as a window manager would.
        self.wm_protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.d.intern_atom("WM_DELETE_WINDOW")
        self.d.sync()

    def start_server(self):
        self.prefix.mkdir(parents=True, exist_ok=True)
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not (self.prefix / "system.reg").exists():
            print(f"test_wine: making the Wine prefix {self.prefix}", flush=True)
            self.run(["wineboot", "-i"], timeout=120, check=True)

    def stop_server(self):
        # Ends every Wine process of this prefix (explorer.exe, services.exe, ...), then the server.
        for p in self.programs:
            stop(p)
        self.programs = []
        if self.server is not None:
            subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
            stop(self.server)
            self.server = None

    def run(self, command, timeout=60, check=False, cwd=None, **extra):
        """Runs a command to its end; its output goes through a file, not a pipe, as Wine's own
        background processes (services.exe, explorer.exe) keep the pipes of the run that
        started them open."""
        log = self.work / "run.log"
        with open(log, "wb") as out:
            p = subprocess.Popen(command, env=dict(self.env, **extra), cwd=cwd, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT)
            try:
                p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                stop(p)
                raise
        result = subprocess.CompletedProcess(command, p.returncode, log.read_text(errors="replace"))
        if check and result.returncode != 0:
            sys.exit(f"test_wine: {' '.join(command)} failed:\n{result.stdout}")
        return result

    def start(self, exe, log_name, cwd=None, **extra):
        """Starts a program; it records every status text it shows in its status log
        (ZEM_STATUS_LOG, `p.status_log`), which the checks of what it said read."""
        log = open(self.work / f"{log_name}.log", "wb")
        status_log = self.work / f"status-{log_name}.log"
        extra.setdefault("ZEM_STATUS_LOG", windows_path(status_log))
        p = subprocess.Popen(["wine", str(exe)], env=dict(self.env, **extra), cwd=cwd or exe.parent,
                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        p.status_log = status_log
        self.programs.append(p)
        return p

    def set_dpi(self, dpi):
        """Sets the prefix's LogPixels (where winecfg puts it) and restarts Wine to read it."""
        for key in (r"HKCU\Control Panel\Desktop", r"HKCC\Software\Fonts"):
            self.run(["wine", "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD",
                      "/d", str(dpi), "/f"], check=True)
        self.stop_server()
        self.start_server()
        # Reading it back also has Wine start its services now, not during the program's first
        # probe (which gets 5 s).
        out = self.run(["wine", "reg", "query", r"HKCU\Control Panel\Desktop", "/v", "LogPixels"], check=True)
        if f"0x{dpi:x}" not in out.stdout.lower():
            sys.exit(f"test_wine: LogPixels did not become {dpi}:\n{out.stdout}")
        self.dpi = dpi

    def use_dpi(self, dpi):
        if self.dpi != dpi:
            self.set_dpi(dpi)

    # --- the window

    def find_window(self, title, seconds):
        found = xscreen.wait_for(lambda: xscreen.find_windows(self.d, title), seconds, 0.25)
        return found[0] if found else None

    def count_windows(self, title):
        return len(xscreen.find_windows(self.d, title))

    def click(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()
        time.sleep(0.1)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        self.d.sync()
        time.sleep(0.05)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def key(self, window, name):
        """A key pressed and released in the window, given the focus first (with no window
        manager, nothing else gives it)."""
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        time.sleep(0.2)
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.d, X.KeyPress, code)
        self.d.sync()
        time.sleep(0.05)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()

    def keys(self, window, sequence):
        """Keys pressed one after another in the window, given the focus first; each may hold
        modifiers ("shift+Tab", "alt+s")."""
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        time.sleep(0.2)
        held = {"shift": "Shift_L", "alt": "Alt_L", "ctrl": "Control_L"}
        for press in sequence.split():
            *modifiers, name = press.split("+")
            codes = [self.d.keysym_to_keycode(XK.string_to_keysym(held[m])) for m in modifiers]
            codes.append(self.d.keysym_to_keycode(XK.string_to_keysym(name)))
            for code in codes:
                xtest.fake_input(self.d, X.KeyPress, code)
                self.d.sync()
                time.sleep(0.05)
            for code in reversed(codes):
                xtest.fake_input(self.d, X.KeyRelease, code)
                self.d.sync()
                time.sleep(0.05)
            time.sleep(0.1)

    def close(self, window):
        # What a title bar's close button asks for.
        event = protocol.event.ClientMessage(window=window, client_type=self.wm_protocols,
                                             data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.d.flush()


class Window:
    """A program's window on the screen and what its screenshots show."""

    def __init__(self, wine, window, layout, artefacts, work):
        self.wine, self.window, self.layout = wine, window, layout
        self.artefacts, self.work = artefacts, work
        self.rect = xscreen.window_rect(wine.d, window)
        self.last = None
        self.last_status = []

    def shot(self, name):
        self.last = Shot.grab(self.wine.d, self.rect)
        self.last_file = self.last.save(self.artefacts / f"{name}.png")
        return self.last

    def status(self):
        x, y, w, h = self.layout.status_area
        # Clear of the frame: its stroke is 1 px times the scale, centred on the area's edge, and
        # at a fractional scale its antialiasing reaches a pixel further.
        # The text ends above the progress bar that the update shows along the frame's lower edge.
        inset = math.ceil(self.layout.scale) + 1
        bottom = self.layout.progress_bar[1] - inset
        crop = self.last.crop((x + inset, y + inset, w - 2 * inset, bottom - y - inset))
        self.last_status = xscreen.read_text(crop, self.work / "status-crop.png")
        return self.last_status

    def wait_for_status(self, name, expected, seconds):
        """Until the status frame reads the expected lines (or meets the test, if it is one):
        (whether it did, seconds from the start to the shot that read it, or to the last shot;
        seconds spent in OCR). The bound is on when a shot was taken, not on how long OCR takes
        to read it (on a loaded machine one reading can take longer than the bound): the window
        is grabbed every 0.1 s, read again whenever its status area has changed, and a shot taken
        after the bound ends the wait unread."""
        started = time.time()
        end, last, reading = started + seconds, None, 0.0
        while True:
            taken = time.time()
            if taken > end and last is not None:
                return False, taken - started, reading
            shot = Shot.grab(self.wine.d, self.rect)
            area = shot.crop(self.layout.status_area).rgb
            if area != last:
                last = area
                self.last = shot
                self.last_file = shot.save(self.artefacts / f"{name}.png")
                read_from = time.time()
                lines = self.status()
                reading += time.time() - read_from
                if expected(lines) if callable(expected) else lines == expected:
                    return True, taken - started, reading
            time.sleep(0.1)

    def caption_darkest(self):
        return self.last.darkest(self.layout.caption)

    def wait_for_enabled_caption(self, name, seconds):
        end = time.time() + seconds
        while True:
            self.shot(name)
            if self.caption_darkest() <= 60:
                return True
            if time.time() > end:
                return False
            time.sleep(0.25)

    def click_update(self):
        cx, cy = self.layout.update_button_centre
        self.wine.click(self.rect[0] + cx, self.rect[1] + cy)

    def status_details(self, expected):
        return (["status frame reads:"] + [f"  | {line}" for line in self.last_status]
                + ["expected:"] + [f"  | {line}" for line in expected])


def button_caption(window):
    x, y, w, h = window.layout._rect(PanelLayout.UPDATE_BUTTON)
    return xscreen.read_text(window.last.crop((x, y, w, h)), window.work / "button-crop.png", 3)


def meets(expected, lines):
    return expected(lines) if callable(expected) else lines == expected


def said(c, key, status_log, expected, seconds, what, since=None):
    """Until the program's status log holds a text that meets expected (its lines, or a test of
    them): the check `key`, its time (from `since`, else from now) beside its bound. What the
    program said is read from what it recorded, never from a screenshot racing its paint.
    Returns (seconds since the program's start at which it recorded the text, its lines), or
    None."""
    since = since or time.time()
    hit = xscreen.wait_for(lambda: next(((at, lines) for at, lines in status_log_texts(status_log)
                                         if meets(expected, lines)), None), max(0.0, since + seconds - time.time()), 0.1)
    shown = status_log_texts(status_log)
    c.check(key, hit is not None, f"{what} ({time.time() - since:.1f} s, bound {seconds} s; its status log)",
            ["its status log, last texts:"] + [f"  {at:7.2f} s: {' | '.join(lines)}" for at, lines in shown[-8:]])
    return hit


def drawn(c, key, win, name, expected, seconds, what, shown_as=None):
    """Once the status log has the text: until the status frame shows it, read back whole (the
    check `key`, about the screen itself)."""
    ok, took, reading = win.wait_for_status(name, expected, seconds)
    c.check(key, ok, f"{what} (in a shot {took:.1f} s after its status log had it, bound {seconds} s; "
                     f"OCR took {reading:.1f} s)", win.status_details(shown_as or expected))
    return ok


def caption_on(c, key, win, name, seconds):
    """Once the status log asks for the click: until UPDATE's caption is drawn near-black."""
    started = time.time()
    on = win.wait_for_enabled_caption(name, seconds)
    c.check(key, on, f"UPDATE turns on: its caption is near-black ({time.time() - started:.1f} s after its status "
                     f"log asked for the click, bound {seconds} s)", [f"darkest caption pixel {win.caption_darkest()}"])
    return on


def first_at(texts, test):
    """The time the program recorded the first text that meets the test, or None."""
    return next((at for at, lines in texts if test(lines)), None)


# --- the runs: each a scenario, its checks recorded under their keys -------------------------

def begin(ctx, keys, dpi, title):
    """A scenario's start: its checks (the keys), Wine at the given DPI and the title printed.
    Returns the checks, Wine and the work folder."""
    ctx.wine.use_dpi(dpi)
    print(f"--- {title}", flush=True)
    return Checks(keys), ctx.wine, ctx.work


def window_appears(c, wine, started, log, what=f"a window titled '{xscreen.TITLE}' appears", details=()):
    """Waits up to 60 s for the program's window: the check "window-appears", with the program's
    log (the file `log`) among its details. Returns the window, or None."""
    found = wine.find_window(xscreen.TITLE, 60)
    c.check("window-appears", found is not None, f"{what} ({time.time() - started:.1f} s, bound 60 s)",
            list(details) + log.read_text(errors="replace").splitlines())
    return found


def start_awaited_write(ctx, c, name, folder=None, flash=None, **extra):
    """The program started with its status log and the stand-in whose write goes on until the
    test creates a file (the let-go file), however long that takes (or, given `flash`, does
    that); its window found, the click asked for (its status log), UPDATE on and clicked, the
    flashing run going (given `flash`, logged): the checks "window-appears", "asks-for-click",
    "update-on" and "click-starts-run". Returns (program, window id, Window, tool log, status
    log, let-go file, the run's start), or None once one of them has failed (the program then
    stopped)."""
    wine, work = ctx.wine, ctx.work
    tool_log = work / f"tool-{name}.log"
    let_go = work / f"{name}-let-go"
    started = time.time()
    awaited = flash is None
    flash = flash or f"out:Download\\t[==   ]  10%;await:{windows_path(let_go)};written"
    p = wine.start((folder or ctx.folders["app"]) / "ZEMDrumFirmwareUpdater.exe", f"app-{name}",
                   FAKE_DFU_PROBE="id-out;sleep:3000", FAKE_DFU_LOG=windows_path(tool_log), FAKE_DFU_FLASH=flash, **extra)
    status_log = p.status_log
    found = window_appears(c, wine, started, work / f"app-{name}.log")
    if found is None:
        stop(p)
        return None
    win = Window(wine, found, PanelLayout(), ctx.artefacts, work)
    if not (said(c, "asks-for-click", status_log, READY_TEXT, 30, "the status asks for a click on UPDATE")
            and caption_on(c, "update-on", win, f"{name}-ready", 30)):
        stop(p)
        return None
    win.click_update()
    clicked = time.time()
    going = (lambda: flash_runs(tool_log) and running_tools(ctx, p)) if awaited else (lambda: flash_runs(tool_log))
    xscreen.wait_for(going, 30, 0.1)
    if not c.check("click-starts-run", going(),
                   f"a click on UPDATE starts the flashing run ({time.time() - clicked:.1f} s, bound 30 s)"):
        stop(p)
        return None
    return p, found, win, tool_log, status_log, let_go, time.time()


FIRST_WINDOW = ["window-appears", "client-area", "status-waiting", "waiting-drawn", "title-line", "status-frame",
                "update-off", "second-start-ends", "one-window-stays"]


def first_window(ctx):
    c, wine, work = begin(ctx, FIRST_WINDOW, 96, "the window (no bootloader seen)")
    layout = PanelLayout()
    started = time.time()
    p = wine.start(ctx.folders["app"] / "ZEMDrumFirmwareUpdater.exe", "app-first")
    found = window_appears(c, wine, started, work / "app-first.log", details=["none within 60 s"])
    if found is None:
        stop(p)
        return c
    win = Window(wine, found, layout, ctx.artefacts, work)
    c.check("client-area", win.rect[2:] == layout.size, f"its client area is 700 x 400 (is {win.rect[2]} x {win.rect[3]})")
    waiting = ["Waiting for connection..."]
    if said(c, "status-waiting", p.status_log, waiting, 10, "the status reads 'Waiting for connection...'"):
        # The screenshot of the drawn text is the one the window's checks read.
        drawn(c, "waiting-drawn", win, "window", waiting, 10, "the status frame shows it")
        note(f"screenshot: {win.last_file}")
    if win.last is not None:
        c.check("title-line", shows(xscreen.title_line_exact(win.last, layout)), "the title line is orange, one pixel high, across at y = 70")
        c.check("status-frame", shows(xscreen.frame_ok(win.last, layout)), "the status frame is orange on all four sides")
        darkest = win.caption_darkest()
        c.check("update-off", darkest >= 90, f"UPDATE is off: its caption is greyed ({darkest})")

    print("--- a second start while the first runs", flush=True)
    started = time.time()
    try:
        second = wine.run(["wine", str(ctx.folders["app"] / "ZEMDrumFirmwareUpdater.exe")], timeout=30,
                          cwd=ctx.folders["app"])
        code = second.returncode
    except subprocess.TimeoutExpired:
        code = None
    took = time.time() - started
    c.check("second-start-ends", code == 0,
            f"the second start ends with 0 (exit {code} after {took:.1f} s, bound 30 s)")
    time.sleep(1)
    count = wine.count_windows(xscreen.TITLE)
    c.check("one-window-stays", count == 1, f"exactly one window stays ({count})")
    stop(p)
    return c


def failed_text(lines):
    """The failure text after the steps, with or without a cause between."""
    head = READY_TEXT + ["Firmware update in progress...", "Firmware update failed."]
    return lines[:len(head)] == head and lines[-1:] == ["Restart the program."]


def done_closing(lines):
    return " ".join(lines) == " ".join(DONE_TEXT_CLOSING)


def reads(expected):
    """The status's lines, compared as one text: a long line may wrap at any scale."""
    return lambda lines: " ".join(lines) == " ".join(expected)


FAULT_LINES = ["window-appears", "both-said", "both-lines"]


def fault_lines(ctx, dpi):
    """The program alone in a folder: the lines that name the missing tool and firmware, read
    back whole from the status frame at this DPI."""
    c, wine, work = begin(ctx, FAULT_LINES, dpi, f"the program without its tool and firmware, {dpi} DPI")
    folder = work / f"alone-{dpi}"
    folder.mkdir()
    shutil.copy2(work / "app" / "ZEMDrumFirmwareUpdater.exe", folder)
    started = time.time()
    p = wine.start(folder / "ZEMDrumFirmwareUpdater.exe", f"alone-{dpi}")
    found = window_appears(c, wine, started, work / f"alone-{dpi}.log")
    if found is not None:
        win = Window(wine, found, PanelLayout(dpi / 96), ctx.artefacts, work)
        tag = "" if dpi == 96 else f"dpi{dpi}-"
        if said(c, "both-said", p.status_log, FAULT_TEXT, 20, "the status names the missing tool and firmware"):
            drawn(c, "both-lines", win, f"{tag}faults", FAULT_TEXT, 20, "both lines, whole, inside the frame")
            note(f"screenshot: {win.last_file}")
        close_and_wait(wine, found, p)
    stop(p)
    return c


def update_keys(dpi, crash=False):
    keys = ["window-appears"] + (["client-area"] if dpi != 96 else []) + ["asks-for-click", "update-on"]
    keys += ["ready-drawn", "title-line", "status-frame", "button-where"] if dpi != 96 else []
    keys += ["no-run-before-click"] + (["probe-arguments"] if crash else []) + ["click-starts-run", "run-arguments"]
    keys += ["failure-text", "failure-timing"] if crash else ["success-text", "success-timing"]
    keys += ["success-drawn"] if dpi != 96 and not crash else []
    keys += ["one-run"]
    keys += ["session-end-answered", "session-end-quits"] if dpi == 96 and not crash else []
    return keys


def update(ctx, dpi, app=None, crash=False):
    """An update with the device already in bootloader mode, at this DPI; in another folder, and
    with the tool crashing during the flashing run, if asked. At 96 DPI without the crash, the
    session's end asked once the outcome shows: the program agrees and quits."""
    c = Checks(update_keys(dpi, crash))
    wine, work = ctx.wine, ctx.work
    wine.use_dpi(dpi)
    app = app or ctx.folders["app"]
    what = f" from '{app.parent.name}/{app.name}', the tool crashing" if crash else ""
    print(f"--- an update with the device already in bootloader mode, {dpi} DPI{what}", flush=True)
    layout = PanelLayout(dpi / 96)
    name = f"{dpi}-crash" if crash else f"{dpi}"
    tag = ("" if dpi == 96 else f"dpi{dpi}-") + ("crash-" if crash else "")
    tool_log = work / f"tool-update-{name}.log"
    # Like the real tool, the stand-in goes on after the ID line (the real one would read the
    # device out). A probe that ends right after the line was now and then missed under Wine.
    crash_env = {"FAKE_DFU_FLASH": "out:Download\\t[=== ]  10%;crash"} if crash else {}
    started = time.time()
    p = wine.start(app / "ZEMDrumFirmwareUpdater.exe", f"app-update-{name}",
                   FAKE_DFU_PROBE="id-out;sleep:3000", FAKE_DFU_LOG=windows_path(tool_log), **crash_env)
    found = window_appears(c, wine, started, work / f"app-update-{name}.log")
    if found is None:
        stop(p)
        return c
    win = Window(wine, found, layout, ctx.artefacts, work)
    if dpi != 96:
        # To a pixel: at 125 % JUCE 7.0.5 makes it 874 wide (its window frame is kept in
        # unscaled units, and the rounding there loses the pixel).
        w, h = layout.size
        c.check("client-area", abs(win.rect[2] - w) <= 1 and abs(win.rect[3] - h) <= 1,
                f"its client area is {w} x {h} to a pixel (is {win.rect[2]} x {win.rect[3]})")

    if not (said(c, "asks-for-click", p.status_log, READY_TEXT, 30, "the status asks for a click on UPDATE")
            and caption_on(c, "update-on", win, f"{tag}ready", 30)):
        stop(p)
        return c
    note(f"screenshot: {win.last_file}")
    if dpi != 96 and drawn(c, "ready-drawn", win, f"{tag}ready", READY_TEXT, 20,
                           "every line of it read back whole from the frame, scaled"):
        c.check("title-line", shows(xscreen.title_line_scaled(win.last, layout)),
                f"the title line: across at y = 70 x {layout.scale:g}")
        c.check("status-frame", shows(xscreen.frame_ok(win.last, layout)), "the status frame is orange on all four sides, scaled")
        caption = button_caption(win)
        c.check("button-where", caption == ["UPDATE"], f"the UPDATE button where the layout puts it, scaled (reads {caption})")

    c.check("no-run-before-click", len(flash_runs(tool_log)) == 0, "no flashing run before the click")
    folder = windows_path(app)
    if crash:
        probes = probe_runs(tool_log)
        # The tool's path goes to CreateProcessW alone; its command line names it by its file name.
        expected = ["dfu-util"] + PROBE_ARGS
        c.check("probe-arguments", probes and all(run == expected for run in probes),
                f"each of its {len(probes)} probe(s) gets the eleven arguments item by item: " + " | ".join(expected),
                [f"got ({len(run)}): {' | '.join(run)}" for run in probes])
    win.click_update()
    clicked = time.time()
    xscreen.wait_for(lambda: flash_runs(tool_log), 30, 0.25)
    runs = flash_runs(tool_log)
    if c.check("click-starts-run", len(runs) >= 1,
               f"a click on UPDATE starts one flashing run ({time.time() - clicked:.1f} s, bound 30 s)",
               ["none logged within 30 s"]):
        # The image's copy in the tool's working folder, by its plain name.
        expected = ["dfu-util", "-d", "7f31:0049,7f31:0049", "-c", "1", "-i", "0", "-a", "0",
                    "-D", "ZEM_Drum.dfu", "-R", "-v"]
        c.check("run-arguments", runs[0] == expected, "the run gets the thirteen arguments: " + " | ".join(expected),
                [f"got ({len(runs[0])}): {' | '.join(runs[0])}"])
        xscreen.wait_for(lambda: not running_writes(ctx, p), 30, 0.05)
        note(f"the flashing run's tool ended {time.time() - clicked:.1f} s after the click")
    # How long the outcome took, by the program's own clock: from the progress line to it.
    def run_took(outcome):
        begun = first_at(status_log_texts(p.status_log), lambda lines: "Firmware update in progress..." in lines)
        return outcome[0] - begun if begun is not None else -1

    if crash:
        outcome = said(c, "failure-text", p.status_log, failed_text, 45,
                       "the crash (exit code 0xC0000005) shows as 'Firmware update failed.' after the click", since=clicked)
        if outcome:
            took = run_took(outcome)
            c.check("failure-timing", 4 <= took <= 45,
                    f"the failure text follows about 5 s after the run's start (after {took:.1f} s; its status log)")
    else:
        outcome = said(c, "success-text", p.status_log, DONE_TEXT, 45, "the success text follows the run, after the click",
                       since=clicked)
        if outcome:
            took = run_took(outcome)
            c.check("success-timing", 9 <= took <= 45,
                    f"the success text follows about 10 s after the run's start (after {took:.1f} s; its status log)")
        if outcome and dpi != 96:
            drawn(c, "success-drawn", win, f"{tag}updated", DONE_TEXT, 20,
                  "every line of it read back whole from the frame, scaled")
            note(f"screenshot: {win.last_file}")
    c.check("one-run", len(flash_runs(tool_log)) == 1, "the update made exactly one flashing run")
    if "session-end-answered" in c.keys and c.results.get("success-text", (False,))[0]:
        # What Windows asks before a log-off or shut-down, once the write is over: yes, at once.
        answer, took = query_end_session(ctx)
        c.check("session-end-answered", answer == 1,
                f"after the write, WM_QUERYENDSESSION is answered TRUE ({answer}, {took:.1f} s, bound 60 s)")
        quit_at = time.time()
        code = wait_for_exit(p, 30)
        c.check("session-end-quits", code == 0,
                f"and the program quits with exit code 0 (exit {code} after {time.time() - quit_at:.1f} s, bound 30 s)")
    stop(p)
    return c


def query_end_session(ctx, kind=()):
    """Sends WM_QUERYENDSESSION to the program's window from a Windows program under the same
    wineserver: its answer (1, 0, or None if none came) and the time it took."""
    started = time.time()
    out = ctx.wine.run(["wine", str(ctx.exes["query-end-session"]), xscreen.TITLE, *kind], timeout=60, cwd=ctx.work)
    took = time.time() - started
    note(f"zem-query-end-session: {out.stdout.strip()} (exit {out.returncode})")
    match = re.search(r"^answer ([01])", out.stdout, re.M)
    return (int(match.group(1)) if match else None), took


def status_log_texts(path):
    """The status texts the program recorded in its ZEM_STATUS_LOG, in order: (seconds since
    its start, lines)."""
    texts = []
    for line in (path.read_text(errors="replace").splitlines() if path.exists() else []):
        at, *lines = line.split("\t")
        texts.append((float(at), lines))
    return texts


def wait_for_exit(p, seconds):
    try:
        return p.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


class ExitWatch:
    """When the program ended, seen as it happens (while the test is busy reading the window)."""

    def __init__(self, p):
        self.p, self.at = p, None
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        self.p.wait()
        self.at = time.time()

    def wait(self, seconds):
        self.thread.join(seconds)
        return self.p.returncode if self.at is not None else None


def running_tools(ctx, p):
    """The tool runs that program p started and that still run: only its own, so that a tool
    left by another scenario's program (a probe stranded when that program was killed) counts
    for none but that one."""
    return wine_runs_of(ctx.wine.prefix, "dfu-util", program=p)


def running_writes(ctx, p):
    # The program probes again once a write has ended: its probes are no part of the write.
    return wine_runs_of(ctx.wine.prefix, "dfu-util", "-D", program=p)


SESSION_END = ["window-appears", "asks-for-click", "update-on", "click-starts-run", "refused", "write-goes-on", "closing-line",
               "success-text", "tool-ran-to-its-end", "quits-after-the-outcome", "one-run"]


def session_end_during_write(ctx):
    """The session's end asked during a write (WM_QUERYENDSESSION, as at a log-off or a
    shut-down): refused, the write goes on to its end, the outcome shows, then the program
    quits on its own."""
    c, wine, work = begin(ctx, SESSION_END, 96, "the session's end asked during a write")
    run = start_awaited_write(ctx, c, "session-end")
    if run is None:
        return c
    p, found, win, tool_log, status_log, asked, run_started = run
    exit_watch = ExitWatch(p)

    answer, took = query_end_session(ctx)
    since = time.time() - run_started
    tools = running_tools(ctx, p)
    c.check("refused", answer == 0,
            f"during the write, WM_QUERYENDSESSION is answered FALSE ({answer}, {took:.1f} s; "
            f"{since:.1f} s into the run)")
    c.check("write-goes-on", tools and p.poll() is None,
            f"the write and the program go on ({len(tools)} tool run(s), program {'running' if p.poll() is None else 'ended'})")
    # The line that says the program closes when the write is done.
    said(c, "closing-line", status_log, reads(CLOSING_TEXT), 30, "the status says it will close when the write is done")

    # The outcome, then the end: the window may go soon after the outcome has been shown.
    asked.touch()
    let_go = time.time()
    xscreen.wait_for(lambda: not running_tools(ctx, p), 60, 0.1)
    write_ended = time.time()
    c.check("tool-ran-to-its-end", not running_tools(ctx, p) and p.poll() is None,
            f"the stand-in wrote to its end once let go ({write_ended - let_go:.1f} s after, bound 60 s; its run "
            f"lasted {write_ended - run_started:.1f} s), the program waiting meanwhile")
    # The program ends by itself 3 s after the outcome shows: what it showed is read from its
    # status log once it has ended, not from a screenshot racing its end.
    code = exit_watch.wait(60)
    ended = (exit_watch.at or time.time()) - write_ended
    shown = status_log_texts(status_log)
    for at, lines in shown:
        note(f"{at:7.2f} s: {lines}")
    c.check("success-text", shown and done_closing(shown[-1][1]),
            "the outcome shows last, before the program's end (its status log)",
            ["last recorded:"] + [f"  | {line}" for line in (shown[-1][1] if shown else [])]
            + ["expected:"] + [f"  | {line}" for line in DONE_TEXT_CLOSING])
    c.check("quits-after-the-outcome", code == 0 and ended >= 12,
            f"the program quits on its own with exit code 0 once the outcome has shown: the outcome's 10 s "
            f"delay and its 3 s (exit {code}, {ended:.1f} s after the write's end; bound 60 s)")
    c.check("one-run", len(flash_runs(tool_log)) == 1, "exactly one flashing run")
    stop(p)
    return c


QUESTION_TITLE = "Firmware update in progress"
QUESTION_BUTTONS = ["Keep updating", "Stop and risk the drum"]

CLOSE_QUESTION = ["window-appears", "asks-for-click", "update-on", "click-starts-run", "asks", "buttons", "escape-keeps",
                  "close-keeps", "tool-ran-to-its-end", "success-text", "closes-after", "stop-ends-with-1"]


def close_question(ctx):
    """Closing the window during a write asks, in Windows' own box; its Escape and its close
    request (the close box, Alt+F4) keep the update going, and the write ends written."""
    c, wine, work = begin(ctx, CLOSE_QUESTION, 96, "the close question during a write: Escape and the box's close keep updating")
    run = start_awaited_write(ctx, c, "close-question")
    if run is None:
        return c
    p, found, win, tool_log, status_log, answered, run_started = run

    def ask():
        wine.close(found)
        return wine.find_window(QUESTION_TITLE, 30)

    def going():
        return p.poll() is None and running_tools(ctx, p)

    asked = time.time()
    box = ask()
    if not c.check("asks", box is not None, f"closing the window asks '{QUESTION_TITLE}' "
                                            f"({time.time() - asked:.1f} s, bound 30 s)"):
        stop(p)
        return c
    shot = Shot.grab(wine.d, xscreen.window_rect(wine.d, box))
    shot.save(ctx.artefacts / "close-question.png")
    text = " ".join(xscreen.read_text(shot, work / "question-crop.png", 3))
    c.check("buttons", all(b in text for b in QUESTION_BUTTONS),
            f"its buttons: {' and '.join(QUESTION_BUTTONS)}", [f"the box reads: {text}"])

    # Escape, in the box as it comes (the safe button has the focus).
    wine.key(box, "Escape")
    gone = xscreen.wait_for(lambda: wine.count_windows(QUESTION_TITLE) == 0, 30, 0.1)
    c.check("escape-keeps", gone and going(),
            f"Escape closes the box and keeps updating ({time.time() - run_started:.1f} s into the run; "
            f"box {'gone' if gone else 'still there'}, program {'running' if p.poll() is None else 'ended'}, "
            f"{len(running_tools(ctx, p))} tool run(s))")

    # Its close box (or Alt+F4): the close request to the box's own window.
    box = ask()
    if box is not None:
        wine.close(box)
    gone = box is not None and xscreen.wait_for(lambda: wine.count_windows(QUESTION_TITLE) == 0, 30, 0.1)
    c.check("close-keeps", gone and going(),
            f"the box's close request closes it and keeps updating ({time.time() - run_started:.1f} s into the "
            f"run; box {'asked and gone' if gone else 'not closed'}, program {'running' if p.poll() is None else 'ended'})")

    answered.touch()
    let_go = time.time()
    xscreen.wait_for(lambda: not running_tools(ctx, p), 60, 0.1)
    write_ended = time.time()
    c.check("tool-ran-to-its-end", not running_tools(ctx, p),
            f"the stand-in wrote to its end once let go ({write_ended - let_go:.1f} s after, bound 60 s)")
    done = xscreen.wait_for(lambda: any(reads(DONE_TEXT)(lines) for _, lines in status_log_texts(status_log)), 60, 0.2)
    shown = status_log_texts(status_log)
    c.check("success-text", done, f"the outcome shows ({time.time() - write_ended:.1f} s after the write's end, "
                                  f"bound 60 s; its status log)",
            [f"{at:7.2f} s: {lines}" for at, lines in shown])
    code = close_and_wait(wine, found, p)
    c.check("closes-after", code == 0, f"closing the window then ends it with exit code 0, no question (exit {code}, {closed_in(wine)})")
    stop(p)

    # Started again: the question's stop button ends the write and the program, with 1.
    tool_log = work / "tool-close-question-stop.log"
    p = wine.start(ctx.folders["app"] / "ZEMDrumFirmwareUpdater.exe", "app-close-question-stop",
                   FAKE_DFU_PROBE="id-out;sleep:3000", FAKE_DFU_LOG=windows_path(tool_log),
                   FAKE_DFU_FLASH="out:Download\\t[==   ]  10%;hang")
    found = wine.find_window(xscreen.TITLE, 60)
    win = found and Window(wine, found, PanelLayout(), ctx.artefacts, work)
    ready = win and xscreen.wait_for(lambda: any(lines == READY_TEXT for _, lines in status_log_texts(p.status_log)),
                                     30, 0.1)
    if ready and win.wait_for_enabled_caption("close-question-stop-ready", 30):
        win.click_update()
        xscreen.wait_for(lambda: flash_runs(tool_log) and running_tools(ctx, p), 30, 0.1)
    box = running_tools(ctx, p) and ask()
    words = []
    if box:
        rect = xscreen.window_rect(wine.d, box)
        words = xscreen.words_on(Shot.grab(wine.d, rect), work / "question-words.png")
        stop_word = [w for w in words if w[0] == "Stop"]
        if len(stop_word) == 1:
            _, x, y, w, h = stop_word[0]
            wine.click(rect[0] + x + w // 2, rect[1] + y + h // 2)
    clicked = time.time()
    code = wait_for_exit(p, 60)
    gone = xscreen.wait_for(lambda: not running_tools(ctx, p), 30, 0.1)
    c.check("stop-ends-with-1", box and code == 1 and gone,
            f"its stop button ends the program with exit code 1, and the write ({'asked' if box else 'no question'}; "
            f"exit {code} {time.time() - clicked:.1f} s after the click, bound 60 s; "
            f"tool {'gone' if gone else 'still running'})", [f"words on the box: {[w[0] for w in words]}"])
    stop(p)
    return c


# Key sequences pressed in Windows' own question as it comes up, and what they do: only the
# keyboard on the stop button itself stops the write (Tab or an arrow to it, then Space or
# Return); the safe answer closes the question; a letter, with Alt or not, is no mnemonic and
# leaves it up.
STOP, KEEP, STAY = "stops", "keeps", "stays"
QUESTION_KEYS = {
    "Escape": KEEP,
    "Return": KEEP,
    "space": KEEP,
    "s": STAY,
    "alt+s": STAY,
    "Tab Escape": KEEP,
    "Tab Tab Return": KEEP,
    "Tab space": STOP,
    "Tab Return": STOP,
    "Right Return": STOP,
}


def question_keys(ctx):
    """The close question under Wine, answered by keyboard alone: one program per key sequence,
    each started to a running write and asked to close. A sequence that stops ends the program
    with exit code 1 and the write; with every other the write runs on to its end once let go,
    a question left up goes by itself then, and closing the window ends the program with 0."""
    c, wine, work = begin(ctx, list(QUESTION_KEYS), 96, "the close question answered by keyboard")
    for keys, does in QUESTION_KEYS.items():
        checks = Checks(["window-appears", "asks-for-click", "update-on", "click-starts-run"])
        run = start_awaited_write(ctx, checks, "keys-" + keys.replace(" ", "-").replace("+", "-"))
        if run is None:
            c.check(keys, False, f"{keys}: no write to ask about",
                    [what for ok, what, _ in checks.results.values() if not ok])
            continue
        p, found, win, tool_log, status_log, let_go, run_started = run
        wine.close(found)
        box = wine.find_window(QUESTION_TITLE, 30)
        if box is None:
            c.check(keys, False, f"{keys}: closing the window asked nothing")
            stop(p)
            continue
        wine.keys(box, keys)
        pressed = time.time()
        if does == STOP:
            code = wait_for_exit(p, 30)
            gone = xscreen.wait_for(lambda: not running_tools(ctx, p), 30, 0.1)
            c.check(keys, code == 1 and gone,
                    f"{keys} stops: exit code {code} ({time.time() - pressed:.1f} s after the keys, bound 30 s), "
                    f"tool {'gone' if gone else 'still running'}")
            stop(p)
            continue
        if does == KEEP:
            asked = not xscreen.wait_for(lambda: wine.count_windows(QUESTION_TITLE) == 0, 30, 0.1)
        else:
            time.sleep(1)
            asked = wine.count_windows(QUESTION_TITLE) == 1
        going = p.poll() is None and bool(running_tools(ctx, p))
        let_go.touch()
        ended = xscreen.wait_for(lambda: not running_tools(ctx, p), 60, 0.1)
        left = not xscreen.wait_for(lambda: wine.count_windows(QUESTION_TITLE) == 0, 30, 0.1)
        # Closed once the program has shown the outcome (its status log): the tool's end is seen
        # by the program a moment after it is seen here, and a close before that asks again.
        done = xscreen.wait_for(lambda: any(reads(DONE_TEXT)(lines) for _, lines in status_log_texts(status_log)),
                                60, 0.2)
        code = close_and_wait(wine, found, p)
        c.check(keys, (asked == (does == STAY)) and going and ended and not left and done and code == 0,
                f"{keys} {does}: the question {'still up' if asked else 'closed'} "
                f"({time.time() - pressed:.1f} s after the keys), the write {'going on' if going else 'gone'} and "
                f"{'ended by itself once let go' if ended else 'not ended'} (bound 60 s), "
                f"the question {'still up' if left else 'gone'} then (bound 30 s), the outcome "
                f"{'shown' if done else 'not shown'} (bound 60 s; its status log); closing the window ends the "
                f"program with exit code {code}")
        stop(p)
    return c


KEYBOARD_WRITE = ["window-appears", "asks-for-click", "update-on", "space-starts-run"]


def keyboard_write(ctx):
    """The window by keyboard alone: once UPDATE is on, Space (no click) starts the write."""
    c, wine, work = begin(ctx, KEYBOARD_WRITE, 96, "the write started by keyboard alone")
    tool_log = work / "tool-keyboard.log"
    started = time.time()
    p = wine.start(ctx.folders["app"] / "ZEMDrumFirmwareUpdater.exe", "app-keyboard",
                   FAKE_DFU_PROBE="id-out;sleep:3000", FAKE_DFU_LOG=windows_path(tool_log),
                   FAKE_DFU_FLASH="out:Download\\t[==   ]  10%;written")
    found = window_appears(c, wine, started, work / "app-keyboard.log")
    if found is None:
        stop(p)
        return c
    win = Window(wine, found, PanelLayout(), ctx.artefacts, work)
    if (said(c, "asks-for-click", p.status_log, READY_TEXT, 30, "the status asks for a click on UPDATE")
            and caption_on(c, "update-on", win, "keyboard-ready", 30)):
        wine.keys(found, "space")
        pressed = time.time()
        xscreen.wait_for(lambda: flash_runs(tool_log), 30, 0.1)
        win.shot("keyboard-write")
        c.check("space-starts-run", len(flash_runs(tool_log)) == 1,
                f"Space on the focused UPDATE starts the flashing run ({time.time() - pressed:.1f} s, bound 30 s; "
                f"screenshot {win.last_file})")
    stop(p)
    return c


INSIDE_ZIP = ["window-appears", "zip-line", "closes"]


def inside_zip(ctx):
    """The program started from inside the zip, as Explorer does it: copied alone into a
    Temp1_<zip name> folder of the user's temp folder."""
    c, wine, work = begin(ctx, INSIDE_ZIP, 96, "the program started from inside the zip (Explorer's Temp1_... folder)")
    out = wine.run(["wine", "cmd", "/c", "echo %TEMP%"], cwd=work)
    temp = out.stdout.strip().splitlines()[-1].strip()
    note(f"the user's temp folder: {temp}")
    drive, _, rest = temp.partition(":")
    zip_folder = ctx.wine.prefix / f"drive_{drive.lower()}" / Path(*rest.strip("\\").split("\\")) \
        / "Temp1_ZEM-Drum-Firmware-Updater-x.zip"
    folder = zip_folder / "ZEM-Drum-Firmware-Updater-x"
    shutil.rmtree(zip_folder, ignore_errors=True)
    folder.mkdir(parents=True)
    shutil.copy2(ctx.exes["app"], folder)
    try:
        started = time.time()
        p = wine.start(folder / "ZEMDrumFirmwareUpdater.exe", "inside-zip", cwd=work)
        found = window_appears(c, wine, started, work / "inside-zip.log")
        if found is not None:
            said(c, "zip-line", p.status_log, ZIP_TEXT, 20,
                 "the line says to extract the whole folder first, in the tool's place")
            code = close_and_wait(wine, found, p)
            c.check("closes", code == 0, f"closing the window ends it with exit code 0 (exit {code}, {closed_in(wine)})")
        stop(p)
    finally:
        shutil.rmtree(zip_folder, ignore_errors=True)
    return c


HARNESS = ["window-appears", "request-goes-out", "request-drawn", "update-off", "no-box", "no-run", "probes-only"]


def harness(ctx):
    c, wine, work = begin(ctx, HARNESS, 96, "the harness: a MIDI port named 'ZEM Drum', no bootloader")
    tool_log = work / "tool-harness.log"
    started = time.time()
    p = wine.start(ctx.folders["harness"] / "ZEMWineHarness.exe", "harness", FAKE_DFU_LOG=windows_path(tool_log))
    found = window_appears(c, wine, started, work / "harness.log", "the harness window appears")
    if found is None:
        stop(p)
        return c
    win = Window(wine, found, PanelLayout(), ctx.artefacts, work)
    expected = ["Waiting for connection...", "MIDI connection established.", "Entering Bootloader Mode..."]
    if not (said(c, "request-goes-out", p.status_log, expected, 30, "the request goes out through the device's port")
            and drawn(c, "request-drawn", win, "harness", expected, 20, "the status frame shows it")):
        stop(p)
        return c
    # UPDATE is on only while a flashing run can start: a click now shows no box either.
    darkest = win.caption_darkest()
    c.check("update-off", darkest >= 90, f"UPDATE stays off until bootloader mode is seen: its caption is greyed ({darkest})")
    win.click_update()
    c.check("no-box", wine.find_window("Warning", 5) is None, "a click on it opens no 'Warning' box (watched 5 s)")
    time.sleep(1)
    c.check("no-run", len(flash_runs(tool_log)) == 0, "no flashing run was started")
    c.check("probes-only", tool_log.exists() and "\t-U\t" in tool_log.read_text(errors="replace"),
            "the tool was run as a probe only")
    stop(p)
    return c


# The runner's groups of checks, as it prints them ("--- GROUP"), in its order.
RUNNER_GROUPS = ["arguments", "exit codes", "starts that fail", "kill from another thread", "child keeps the pipe",
                 "kill reaches the child", "outlives the program", "scratch folder", "flood", "the write's mark"]
RUNNER = ["ran"] + RUNNER_GROUPS


def runner_checks(ctx):
    """The runner of the tool on its own (tests/windows/ToolRunChecks.cpp), from a folder whose
    path holds spaces and an apostrophe; its lines taken over group by group."""
    c = Checks(RUNNER)
    wine, work, exes = ctx.wine, ctx.work, ctx.exes
    wine.use_dpi(96)
    print("--- the runner of the tool: arguments, exit codes, a kill, a child holding the pipe, the program's kill",
          flush=True)
    folder = work / "Bob's tools" / "runner checks"
    folder.mkdir(parents=True)
    for name in ("runner", "tool", "needs-missing-dll"):
        shutil.copy2(exes[name], folder)
    (folder / "not-a-program.exe").write_text("a text file, no program\n")
    started = time.time()
    try:
        out = wine.run(["wine", str(folder / exes["runner"].name)], timeout=300, cwd=folder)
    except subprocess.TimeoutExpired:
        c.check("ran", False, "the runner's checks end within 300 s")
        return c
    took = time.time() - started
    lines = out.stdout.splitlines()
    groups, group = {}, None
    for i, line in enumerate(lines):
        if line.startswith("--- "):
            group = line[4:].strip()
            groups[group] = []
        elif line.startswith(("ok   ", "FAIL ")) and group is not None:
            details = [d.strip() for d in lines[i + 1:i + 2] if d.startswith("     ")]
            groups[group].append((line.startswith("ok"), line[5:], details))
    results = sum(len(g) for g in groups.values())
    c.check("ran", results > 0 and list(groups) == RUNNER_GROUPS and (out.returncode == 0) == ("FAIL" not in out.stdout),
            f"the runner's checks ran: {results} in {took:.0f} s (bound 300 s), exit {out.returncode}, "
            f"groups {list(groups)}", lines[-20:])
    for name, checks in groups.items():
        if name in RUNNER_GROUPS:
            text = "; ".join(("" if ok else "FAIL ") + what for ok, what, _ in checks)
            c.check(name, checks and all(ok for ok, _, _ in checks), f"runner, {name}: {text}",
                    [f"{'ok  ' if ok else 'FAIL'} {what}" + "".join(f" ({d})" for d in details)
                     for ok, what, details in checks])
    return c


# --- the release ----------------------------------------------------------------------------

RELEASE_PACKAGES = ["dfu-util", "libusb-1.0"]
RELEASE_CONTENT = ["sha256-file", "one-folder", "needed-files", "no-firmware", "source-packages"] \
    + [f"dsc-{p}" for p in RELEASE_PACKAGES] + ["readme"]


def release_content(ctx):
    """The zip and its checksum file, and every file a user needs and the licences ask for."""
    c = Checks(RELEASE_CONTENT)
    zip_path, work = ctx.release_zip, ctx.work
    print("--- the release zip", flush=True)
    sums = zip_path.with_name(zip_path.name + ".sha256")
    digest = hashlib.sha256(zip_path.read_bytes()).hexdigest()
    written = sums.read_text().split() if sums.exists() else []
    c.check("sha256-file", written == [digest, zip_path.name], f"{sums.name} holds the zip's SHA-256 and name",
            [f"reads {written}", f"expected {[digest, zip_path.name]}"])

    top = zip_path.name[:-len(".zip")]
    with zipfile.ZipFile(zip_path) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
    c.check("one-folder", all(n.startswith(top + "/") for n in names), f"everything lies in the folder {top}/")
    names = {n[len(top) + 1:] for n in names}
    needed = {"ZEMDrumFirmwareUpdater.exe", "dfu-util.exe", "README.txt", "licences/Electrolize-OFL.txt",
              "licences/Roboto-LICENSE.txt", "licences/dfu-util-COPYING.txt", "licences/libusb-COPYING.txt"}
    c.check("needed-files", needed <= names, "the program, dfu-util.exe, the README and the licences are in it",
            [f"missing: {sorted(needed - names)}"])
    c.check("no-firmware", "ZEM_Drum.dfu" not in names, "no firmware file in it (the user adds it)")

    unpacked = work / "release"
    shutil.rmtree(unpacked, ignore_errors=True)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(unpacked)
    folder = unpacked / top
    dscs = sorted((folder / "source").glob("*.dsc"))
    packages = sorted(re.sub(r"_.*", "", d.name) for d in dscs)
    c.check("source-packages", packages == RELEASE_PACKAGES, f"the source packages of dfu-util and libusb (has {packages})")
    for d in dscs:
        package = re.sub(r"_.*", "", d.name)
        if package not in RELEASE_PACKAGES:
            continue
        listed = dsc.dsc_files(d)
        bad = [n for n, sha, size in listed
               if not (d.parent / n).exists() or (d.parent / n).stat().st_size != size
               or hashlib.sha256((d.parent / n).read_bytes()).hexdigest() != sha]
        c.check(f"dsc-{package}", listed and not bad,
                f"{d.name}: its {len(listed)} archives are there, as the .dsc lists them (SHA-256 and size)",
                [f"missing or different: {bad}"])
    readme = (folder / "README.txt").read_bytes() if (folder / "README.txt").exists() else b""
    c.check("readme", b"7F31 0049" in readme and b"WinUSB" in readme and b"ZEM_Drum.dfu" in readme
            and b"@VERSION@" not in readme and b"\r\n" in readme,
            "the README names the firmware file, the device for Zadig and WinUSB (Windows line ends)")
    c.folder = folder
    return c


def wine_runs_of(prefix, name, option=None, program=None):
    """Pids of the running processes with this name under this Wine prefix (and this option
    among their arguments, and started by this program, if given: a tool has its program's
    environment, and so its status log). (Wine starts a program's child processes detached, so
    they are no children of its process.)"""
    marks = [f"WINEPREFIX={prefix}".encode() + b"\0"]
    if program is not None:
        marks.append(f"ZEM_STATUS_LOG={windows_path(program.status_log)}".encode() + b"\0")
    pids = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if ((entry / "comm").read_text().strip() == name
                        and all(mark in (entry / "environ").read_bytes() for mark in marks)
                        and (option is None or option.encode() in (entry / "cmdline").read_bytes().split(b"\0"))):
                    pids.append(int(entry.name))
            except OSError:
                continue
    return pids


# Periodic runs are counted until there are as many as needed, within this bound: several
# times the slowest seen (a probe a second; under load Wine starts them late).
PROBES_WITHIN = 60


class ProbeWatch:
    """The distinct dfu-util runs seen from its making on, on a thread of its own (so that none
    is missed while the test reads the window)."""

    def __init__(self, wine, program):
        self.wine, self.program, self.seen, self.started = wine, program, set(), time.time()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.done.is_set():
            self.seen.update(wine_runs_of(self.wine.prefix, "dfu-util", program=self.program))
            time.sleep(0.02)

    def wait_for(self, count, seconds):
        """Until count runs have been seen, at most the time: (runs seen, seconds since the start)."""
        xscreen.wait_for(lambda: len(self.seen) >= count, max(0.0, self.started + seconds - time.time()), 0.05)
        self.done.set()
        self.thread.join()
        return len(self.seen), time.time() - self.started


def tree(path):
    return sorted(str(p.relative_to(path)) for p in path.rglob("*")) if path.exists() else []


# A close request ends the program within this bound (its time is printed with each check).
CLOSE_WITHIN = 15


def close_and_wait(wine, window, p):
    """Asks the window to close as its close box does: the exit code, or None if it still runs
    after CLOSE_WITHIN; the time it took is kept for the check's line (closed_in)."""
    wine.close(window)
    started = time.time()
    wine.closed_in = None
    try:
        return p.wait(timeout=CLOSE_WITHIN)
    except subprocess.TimeoutExpired:
        return None
    finally:
        wine.closed_in = time.time() - started


def closed_in(wine):
    took = getattr(wine, "closed_in", None)
    return f"{took:.1f} s after the close request, bound {CLOSE_WITHIN} s" if took is not None else "no close request"


def temp_folders(wine):
    return [t for t in tree(wine.prefix / "drive_c" / "users") if "Temp" in t]


def temp_unchanged(c, key, wine, before, what):
    # The program's scratch folder (zem-drum-updater-N) goes when it ends.
    time.sleep(1)
    now = temp_folders(wine)
    c.check(key, now == before, f"nothing left in the Windows user's Temp folder after {what}",
            [f"new: {sorted(set(now) - set(before))}"])


REAL_TOOL = ["version", "version-of-the-source", "probe-answers", "probe-leaves-nothing"]


def real_tool(ctx, folder):
    """The real dfu-util.exe of the release alone."""
    c, wine, work = begin(ctx, REAL_TOOL, 96, "the real dfu-util.exe")
    tool = folder / "dfu-util.exe"
    out = wine.run(["wine", str(tool), "-V"], cwd=work)
    first = (out.stdout.splitlines() or [""])[0]
    c.check("version", out.returncode == 0 and re.match(r"dfu-util \d+\.\d+", first),
            f"dfu-util.exe -V reports its version ({first!r}, exit {out.returncode})", out.stdout.splitlines())
    sources = [dsc.read_dsc(d) for d in (folder / "source").glob("dfu-util_*.dsc")]
    # The upstream version: the Debian revision and any epoch left out.
    upstream = [re.sub(r"^\d+:|-[^-]*$", "", s["version"]) for s in sources if s["source"] == "dfu-util"]
    c.check("version-of-the-source", any(first == "dfu-util " + v for v in upstream),
            f"the version of the source package beside it ({upstream})")

    probe_dir = work / "probe"
    probe_dir.mkdir()
    out = wine.run(["wine", str(tool)] + PROBE_ARGS, cwd=probe_dir)
    c.check("probe-answers", out.returncode == 74 and NO_DEVICE in out.stdout,
            f"the probe answers '{NO_DEVICE}' with exit 74 (exit {out.returncode})", out.stdout.splitlines())
    c.check("probe-leaves-nothing", tree(probe_dir) == [], f"the probe leaves no file behind ({tree(probe_dir)})")
    return c


RELEASE_RUN = ["window-appears", "probes", "waiting", "close-exit-0", "folder-unchanged", "temp-unchanged",
               "working-folder-empty"]


def release_run(ctx, folder):
    """The unpacked release as it comes: window, probes with the real tool, close."""
    c, wine, work = begin(ctx, RELEASE_RUN, 96,
                          "the unpacked release under Wine: window, a probe with the real dfu-util.exe, close")
    temps = temp_folders(wine)
    before = tree(folder)
    cwd = work / "empty-cwd"
    cwd.mkdir()
    started = time.time()
    p = wine.start(folder / "ZEMDrumFirmwareUpdater.exe", "release", cwd=cwd)
    probes = ProbeWatch(wine, p)
    found = window_appears(c, wine, started, work / "release.log", "the window appears")
    if found is not None:
        # With no MIDI port the program probes once a second too: a device left in its
        # bootloader by a cut-off update is found that way.
        seen, took = probes.wait_for(2, PROBES_WITHIN)
        c.check("probes", seen >= 2, f"it probes with the real dfu-util.exe once a second ({seen} runs seen, "
                                     f"2 needed, {took:.1f} s after the start; bound {PROBES_WITHIN} s)")
        # The release comes without the firmware: the first thing it asks for.
        waiting = ["Waiting for connection...", "ZEM_Drum.dfu is missing beside the program."]
        said(c, "waiting", p.status_log, waiting, 10, "it keeps waiting, naming the missing firmware")
        code = close_and_wait(wine, found, p)
        c.check("close-exit-0", code == 0, f"closing the window ends the program with exit code 0 (exit {code}, {closed_in(wine)})")
    stop(p)
    c.check("folder-unchanged", tree(folder) == before, "nothing new in the program's folder", [f"now: {tree(folder)}"])
    temp_unchanged(c, "temp-unchanged", wine, temps, "the program's close")
    c.check("working-folder-empty", tree(cwd) == [], f"nothing in the working folder it was started in ({tree(cwd)})")
    return c


# The DLLs the program would load from its own folder, were it not for SetDefaultDllDirectories:
# its imports that are not KnownDLLs, and those JUCE loads by bare name.
PLANTED = ["dxgi", "VERSION", "WININET", "WINMM", "WSOCK32", "SHCore", "Comctl32", "UIAutomationCore", "dsound",
           "avrt", "MAPI32", "iphlpapi", "netapi32"]
PLANTED_DLLS = ["sees-a-planted-dll", "window-appears", "waiting", "close-exit-0", "no-mark-app", "tool-works",
                "no-mark-tool"]


# Not VERSION and SHCore: Wine's own system DLLs import them at start (user32, and setupapi, which
# libusb loads, import VERSION; shlwapi imports SHCore), and Wine looks for those imports in the
# program's folder first, where Windows takes a KnownDLL's imports from System32 (SHCore is one
# itself). No code of the program has run by then. That neither program imports them at start
# is read from their import tables (test_release.py).
UNDER_WINE = [n for n in PLANTED if n not in ("VERSION", "SHCore")]


def plant(folder, dll):
    """Copies of the marking DLL beside a program, under each of the names Wine can show."""
    for name in UNDER_WINE:
        shutil.copyfile(dll, folder / f"{name}.dll")


def marks(folder):
    return sorted(p.name for p in folder.glob("*.loaded"))


def planted_dlls(ctx, folder):
    """The release's two programs with a DLL planted beside them under each name they use
    (Wine told to prefer a DLL found on the search path, as Windows does for all but its
    KnownDLLs): neither loads one, and both work. The harness, built without the call, shows
    first that such a plant is loaded."""
    c, wine, work = begin(ctx, PLANTED_DLLS, 96, "DLLs planted beside the release's programs")
    overrides = wine.env["WINEDLLOVERRIDES"] + ";" + ",".join(n.lower() for n in UNDER_WINE) + "=n,b"
    control = work / "planted-harness"
    control.mkdir()
    shutil.copy2(ctx.exes["harness"], control)
    shutil.copy2(ctx.exes["tool"], control)
    # Only the names loaded by bare name: a planted import without the real exports would stop
    # the harness before any DllMain ran.
    for name in ("Comctl32", "UIAutomationCore", "dsound", "avrt"):
        shutil.copyfile(ctx.exes["planted"], control / f"{name}.dll")
    p = wine.start(control / "ZEMWineHarness.exe", "planted-harness", WINEDLLOVERRIDES=overrides)
    started = time.time()
    seen = xscreen.wait_for(lambda: marks(control), 60, 0.25)
    c.check("sees-a-planted-dll", seen, f"the harness (no SetDefaultDllDirectories) loads a planted DLL: "
                                        f"{marks(control)} ({time.time() - started:.1f} s, bound 60 s)")
    stop(p)

    app_folder = work / "planted-release"
    shutil.copytree(folder, app_folder)
    plant(app_folder, ctx.exes["planted"])
    started = time.time()
    p = wine.start(app_folder / "ZEMDrumFirmwareUpdater.exe", "planted-app", WINEDLLOVERRIDES=overrides)
    found = window_appears(c, wine, started, work / "planted-app.log", "the window appears")
    if found is not None:
        waiting = ["Waiting for connection...", "ZEM_Drum.dfu is missing beside the program."]
        said(c, "waiting", p.status_log, waiting, 10, "it works: it waits, naming the missing firmware")
        code = close_and_wait(wine, found, p)
        c.check("close-exit-0", code == 0, f"closing the window ends the program with exit code 0 (exit {code}, {closed_in(wine)})")
    stop(p)
    c.check("no-mark-app", marks(app_folder) == [], f"no planted DLL was loaded ({marks(app_folder)})")

    for f in marks(app_folder):
        (app_folder / f).unlink()
    probe_dir = work / "planted-probe"
    probe_dir.mkdir()
    out = wine.run(["wine", str(app_folder / "dfu-util.exe")] + PROBE_ARGS, cwd=probe_dir, WINEDLLOVERRIDES=overrides)
    c.check("tool-works", out.returncode == 74 and NO_DEVICE in out.stdout,
            f"dfu-util.exe beside them answers '{NO_DEVICE}' with exit 74 (exit {out.returncode})",
            out.stdout.splitlines())
    c.check("no-mark-tool", marks(app_folder) == [], f"dfu-util.exe loaded no planted DLL ({marks(app_folder)})")
    return c


HARNESS_REAL_TOOL = ["window-appears", "probes", "waiting", "still-runs", "close-during-probe", "folder-unchanged",
                     "temp-unchanged", "no-read-out-file"]


def harness_real_tool(ctx, folder):
    """The harness with the real tool: a MIDI port seen, so the program probes once a second."""
    c, wine, work = begin(ctx, HARNESS_REAL_TOOL, 96, "the harness with the real dfu-util.exe: a MIDI port, no device")
    temps = temp_folders(wine)
    tool = folder / "dfu-util.exe"
    harness_dir = work / "harness-real-tool"
    harness_dir.mkdir()
    shutil.copy2(work / "harness" / "ZEMWineHarness.exe", harness_dir)
    shutil.copy2(tool, harness_dir)
    dfu_image.write_good_image(harness_dir / "ZEM_Drum.dfu")
    before = tree(harness_dir)
    started = time.time()
    p = wine.start(harness_dir / "ZEMWineHarness.exe", "harness-real-tool")
    found = window_appears(c, wine, started, work / "harness-real-tool.log", "the harness window appears")
    if found is not None:
        seen, took = ProbeWatch(wine, p).wait_for(4, PROBES_WITHIN)
        c.check("probes", seen >= 4, f"it probes with the real dfu-util.exe once a second ({seen} runs seen, "
                                     f"4 needed, in {took:.1f} s; bound {PROBES_WITHIN} s)")
        expected = ["Waiting for connection...", "MIDI connection established.", "Entering Bootloader Mode..."]
        said(c, "waiting", p.status_log, expected, 10, "it keeps waiting for the bootloader")
        c.check("still-runs", p.poll() is None, "the program still runs")
        # Closed while a probe runs, as a user may do at any time.
        xscreen.wait_for(lambda: wine_runs_of(wine.prefix, "dfu-util", program=p), 3, 0.02)
        code = close_and_wait(wine, found, p)
        c.check("close-during-probe", code == 0, f"closing the window during a probe ends it with exit code 0 (exit {code}, {closed_in(wine)})")
    stop(p)
    time.sleep(1)
    c.check("folder-unchanged", tree(harness_dir) == before, "nothing new in its folder", [f"now: {tree(harness_dir)}"])
    temp_unchanged(c, "temp-unchanged", wine, temps, "the harness's close during a probe")
    strays = [str(f) for f in (wine.prefix / "drive_c").rglob("-v")] + [str(f) for f in work.rglob("-v")]
    c.check("no-read-out-file", not strays, f"no read-out file '-v' anywhere ({strays})")
    return c


# --- the firmware under another name, an 8.3 TEMP, the folder of a run killed hard -----------

NEAR_MISS_NAMES = ["ZEM_Drum.dfu.dfu", "ZEM_Drum.dfu.txt", "ZEM_Drum (1).dfu", "ZEM_Drum(1).dfu",
                   "ZEM_Drum - Copy.dfu"]
NEAR_MISS = (["window-appears"] + [f"named-{name}" for name in NEAR_MISS_NAMES]
             + ["named-drawn", "update-off", "no-run", "renamed-asks", "renamed-update-on"])


def near_misses(ctx):
    """A good image beside the program under the names a download or a hidden extension makes,
    one after the other while it runs, the device in bootloader mode: each named with the rename
    to do, UPDATE off, never written; renamed as asked, UPDATE comes on."""
    c = Checks(NEAR_MISS)
    wine, work = ctx.wine, ctx.work
    wine.use_dpi(96)
    print("--- the firmware beside the program under another name", flush=True)
    folder = work / "near-miss"
    folder.mkdir()
    shutil.copy2(ctx.exes["app"], folder)
    shutil.copy2(ctx.exes["tool"], folder)
    current = folder / NEAR_MISS_NAMES[0]
    dfu_image.write_good_image(current)
    tool_log = work / "tool-near-miss.log"
    started = time.time()
    p = wine.start(folder / "ZEMDrumFirmwareUpdater.exe", "near-miss", FAKE_DFU_PROBE="id-out;sleep:3000",
                   FAKE_DFU_LOG=windows_path(tool_log))
    found = wine.find_window(xscreen.TITLE, 60)
    if not c.check("window-appears", found is not None,
                   f"a window titled '{xscreen.TITLE}' appears ({time.time() - started:.1f} s, bound 60 s)",
                   (work / "near-miss.log").read_text(errors="replace").splitlines()):
        stop(p)
        return c
    win = Window(wine, found, PanelLayout(), ctx.artefacts, work)
    for name in NEAR_MISS_NAMES:
        if current.name != name:
            current = current.rename(folder / name)
        # The bootloader line comes with the stand-in's first probe: the name is what counts.
        expected = ["Waiting for connection...", "Device is now in Bootloader Mode.",
                    f"Rename {name} beside the program to ZEM_Drum.dfu."]
        named = said(c, f"named-{name}", p.status_log, lambda lines, e=expected: lines[:1] == e[:1] and lines[-1:] == e[-1:],
                     20, f"'{name}' is named with the rename to do")
    # The last one drawn, a long line that may wrap: the shot that UPDATE's caption is read from.
    if named and drawn(c, "named-drawn", win, "near-miss-last", lambda lines: " ".join(lines).endswith(expected[-1]), 20,
                       "the status frame shows the last one", shown_as=expected):
        note(f"screenshot: {win.last_file}")
        darkest = win.caption_darkest()
        c.check("update-off", darkest >= 90, f"UPDATE stays off: its caption is greyed ({darkest})")
    win.click_update()
    time.sleep(2)
    c.check("no-run", len(flash_runs(tool_log)) == 0, "a click starts no flashing run (watched 2 s)")
    current.rename(folder / "ZEM_Drum.dfu")
    if said(c, "renamed-asks", p.status_log, READY_TEXT, 20, "renamed to ZEM_Drum.dfu, the status asks for the click"):
        caption_on(c, "renamed-update-on", win, "near-miss-renamed", 20)
    close_and_wait(wine, found, p)
    stop(p)
    return c


SHORT_TEMP = ["short-name-differs", "window-appears", "zip-line", "closes"]


def user_environment(wine, names):
    """The user's variables of these names (HKCU\\Environment), as they are now."""
    query = wine.run(["wine", "reg", "query", r"HKCU\Environment"]).stdout
    return {m.group(1): (m.group(2), m.group(3).strip())
            for m in re.finditer(r"^\s+(\w+)\s+(REG_\w+)\s+(.*)$", query, re.M) if m.group(1) in names}


def set_user_environment(wine, values):
    """The user's variables (HKCU\\Environment) that every program started later gets: each a
    value, or (its registry type, value) as user_environment gives it."""
    for name, value in values.items():
        kind, value = value if isinstance(value, tuple) else ("REG_SZ", value)
        wine.run(["wine", "reg", "add", r"HKCU\Environment", "/v", name, "/t", kind, "/d", value, "/f"], check=True)


def inside_zip_short_temp(ctx):
    """The program started from inside the zip as Explorer does it, with TEMP and TMP in the 8.3
    short form of a long folder's name (as on a machine whose user name is long): the inside-zip
    line all the same."""
    c = Checks(SHORT_TEMP)
    wine, work = ctx.wine, ctx.work
    wine.use_dpi(96)
    print("--- the program started from inside the zip, TEMP in its 8.3 short form", flush=True)
    long_name = "zem long temp folder"
    long_dir = wine.prefix / "drive_c" / long_name
    shutil.rmtree(long_dir, ignore_errors=True)
    folder = long_dir / "Temp1_ZEM-Drum-Firmware-Updater-x.zip" / "ZEM-Drum-Firmware-Updater-x"
    folder.mkdir(parents=True)
    shutil.copy2(ctx.exes["app"], folder)
    short = (wine.run(["winepath", "-s", "C:\\" + long_name]).stdout.strip().splitlines() or [""])[-1]
    if not c.check("short-name-differs", short and "~" in short and short.lower() != ("c:\\" + long_name),
                   f"Wine gives 'C:\\{long_name}' the short name {short!r}"):
        return c
    before = user_environment(wine, ("TEMP", "TMP"))
    try:
        set_user_environment(wine, {"TEMP": short, "TMP": short})
        started = time.time()
        p = wine.start(folder / "ZEMDrumFirmwareUpdater.exe", "short-temp", cwd=work)
        found = wine.find_window(xscreen.TITLE, 60)
        if c.check("window-appears", found is not None,
                   f"a window titled '{xscreen.TITLE}' appears ({time.time() - started:.1f} s, bound 60 s)",
                   (work / "short-temp.log").read_text(errors="replace").splitlines()):
            said(c, "zip-line", p.status_log, ZIP_TEXT, 20, f"TEMP as {short}: the inside-zip line all the same")
            code = close_and_wait(wine, found, p)
            c.check("closes", code == 0, f"closing the window ends it with exit code 0 (exit {code}, {closed_in(wine)})")
        stop(p)
    finally:
        set_user_environment(wine, before)
        shutil.rmtree(long_dir, ignore_errors=True)
    return c


KILLED_RUN = ["window-appears", "asks-for-click", "update-on", "click-starts-run", "killed", "write-goes-on", "folder-left", "restart-keeps-held",
              "tool-ended", "restart-removes-it", "closes", "none-left"]


def wine_processes(wine):
    mark = f"WINEPREFIX={wine.prefix}".encode() + b"\0"
    names = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and mark in (entry / "environ").read_bytes():
                names.append(f"{(entry / 'comm').read_text().strip()}({entry.name}, cwd {os.readlink(entry / 'cwd')})")
        except OSError:
            continue
    return names


def kill_hard(ctx, p):
    """Ends the program as the task manager's "End task" or a crash does (TerminateProcess, by
    taskkill /F): its exit code."""
    ctx.wine.run(["wine", "taskkill", "/F", "/IM", "ZEMDrumFirmwareUpdater.exe"], timeout=60)
    return wait_for_exit(p, 30)



def scratch_folders(wine):
    return sorted(str(f.relative_to(wine.prefix)) for f in (wine.prefix / "drive_c" / "users").glob("*/Temp/zem-drum-updater-*"))


KILLED_IDLE = ["window-appears", "killed", "folder-left", "restart-removes-it", "closes", "none-left"]


def killed_idle(ctx):
    """The program ended hard while it waits (no write): its scratch folder is left in the
    user's Temp, and the next start removes it."""
    c, wine, work = begin(ctx, KILLED_IDLE, 96, "the program killed while it waits, then started again")
    before = scratch_folders(wine)
    started = time.time()
    p = wine.start(ctx.folders["app"] / "ZEMDrumFirmwareUpdater.exe", "killed-idle",
                   FAKE_DFU_LOG=windows_path(work / "tool-killed-idle.log"))
    if window_appears(c, wine, started, work / "killed-idle.log") is None:
        stop(p)
        return c
    ours = [f for f in scratch_folders(wine) if f not in before]
    code = kill_hard(ctx, p)
    c.check("killed", code is not None, f"the program is killed (TerminateProcess; exit {code})")
    xscreen.wait_for(lambda: not running_tools(ctx, p), 30, 0.1)
    time.sleep(2)
    c.check("folder-left", len(ours) == 1 and all(f in scratch_folders(wine) for f in ours),
            f"its scratch folder is left behind: {ours}", [f"now: {scratch_folders(wine)}"])
    restart_removes_them(ctx, c, "killed-idle-again", ours, before)
    return c


def restart_removes_them(ctx, c, name, ours, before):
    """Started again once nothing holds the folders left behind (`ours`): the start removes
    them, and once it is closed no scratch folder is left (checks "restart-removes-it",
    "closes" and "none-left")."""
    wine, work = ctx.wine, ctx.work
    started = time.time()
    p = wine.start(ctx.folders["app"] / "ZEMDrumFirmwareUpdater.exe", name,
                   FAKE_DFU_LOG=windows_path(work / f"tool-{name}.log"))
    found = wine.find_window(xscreen.TITLE, 60)
    now = scratch_folders(wine)
    c.check("restart-removes-it", found is not None and not any(f in now for f in ours) and len(now) == len(before) + 1,
            f"the next start removes it ({time.time() - started:.1f} s); folders now {now} (its own among them)")
    wine.closed_in = None
    code = close_and_wait(wine, found, p) if found is not None else None
    c.check("closes", code == 0, f"closing the window ends it with exit code 0 (exit {code}, {closed_in(wine)})")
    stop(p)
    time.sleep(1)
    c.check("none-left", scratch_folders(wine) == before, f"no scratch folder is left ({scratch_folders(wine)})")


def killed_run(ctx):
    """The program ended hard during a write: its scratch folder stays while the tool writes on
    in it (a start meanwhile leaves it), and the first start after the tool's end removes it.
    The stand-in writes on until the test lets it go, after the start meanwhile."""
    c, wine, work = begin(ctx, KILLED_RUN, 96, "the program killed during a write, then started again")
    before = scratch_folders(wine)
    run = start_awaited_write(ctx, c, "killed-run")
    if run is None:
        return c
    p, found, win, tool_log, status_log, let_go, run_started = run
    ours = [f for f in scratch_folders(wine) if f not in before]
    code = kill_hard(ctx, p)
    c.check("killed", code is not None, f"the program is killed (TerminateProcess; exit {code})")
    c.check("write-goes-on", running_tools(ctx, p), f"the write goes on ({len(running_tools(ctx, p))} tool run(s))")
    c.check("folder-left", len(ours) == 1 and scratch_folders(wine) == sorted(before + ours),
            f"its scratch folder is left behind: {ours}", [f"now: {scratch_folders(wine)}"])

    # A start while the tool still writes in it: the folder stays.
    started = time.time()
    again = wine.start(ctx.folders["app"] / "ZEMDrumFirmwareUpdater.exe", "killed-run-again",
                       FAKE_DFU_LOG=windows_path(work / "tool-killed-run-again.log"))
    found = wine.find_window(xscreen.TITLE, 60)
    still = running_tools(ctx, p)
    now = scratch_folders(wine)
    c.check("restart-keeps-held", found is not None and still and all(f in now for f in ours),
            f"started again while the tool writes ({time.time() - started:.1f} s), the folder stays: "
            f"{len(still)} tool run(s), folders {now}")
    if found is not None:
        close_and_wait(wine, found, again)
    stop(again)

    let_go.touch()
    released = time.time()
    xscreen.wait_for(lambda: not running_tools(ctx, p), 60, 0.1)
    c.check("tool-ended", not running_tools(ctx, p),
            f"the tool wrote to its end once let go ({time.time() - released:.1f} s after, bound 60 s)")
    note(f"Wine's processes now: {wine_processes(wine)}")
    restart_removes_them(ctx, c, "killed-run-third", ours, before)
    return c


# --- what is written is what was checked, whatever happens to the file after the check -------

def sha256(data):
    return hashlib.sha256(data).hexdigest()[:16] if data is not None else "none"


def user_folder(ctx, name, image=True):
    """A folder like the user's, made afresh: the program, the stand-in and (if asked) a good
    image, ZEM_Drum.dfu."""
    shutil.rmtree(name, ignore_errors=True)
    name.mkdir(parents=True)
    shutil.copy2(ctx.exes["app"], name)
    shutil.copy2(ctx.exes["tool"], name)
    if image:
        dfu_image.write_good_image(name / "ZEM_Drum.dfu")
    return name


def read_back(path):
    return path.read_bytes() if path.exists() else None


# What is done to ZEM_Drum.dfu beside the program right after the click's check: by the stand-in,
# first thing in its flashing run, so that it happens after the program read the file and
# before the tool reads its copy, every time.
AFTER_THE_CHECK = {
    "cut": lambda image, size: f"cut:{size // 2}:{windows_path(image)}",
    "damaged": lambda image, size: f"damage:{windows_path(image)}",
}
NOT_COPIED_TEXT = READY_TEXT + ["ZEM_Drum.dfu could not be copied for the update: free some disk space."]
CHECKED_BYTES = list(AFTER_THE_CHECK) + ["scratch-locked", "not-copied", "nothing-run", "then-written"]


def changed_after_the_check(ctx, c, road):
    """ZEM_Drum.dfu cut in place, or replaced by a damaged copy, once the program has checked it:
    the stand-in, reading the file it is given as dfu-util does, reads exactly the checked bytes,
    and the update completes."""
    wine, work = ctx.wine, ctx.work
    folder = user_folder(ctx, work / f"checked-{road}")
    image = folder / "ZEM_Drum.dfu"
    checked = image.read_bytes()
    record = work / f"read-{road}.bin"
    steps = Checks(["window-appears", "asks-for-click", "update-on", "click-starts-run", "outcome"])
    flash = f"{AFTER_THE_CHECK[road](image, len(checked))};read:{windows_path(record)};written"
    run = start_awaited_write(ctx, steps, f"checked-{road}", folder, flash)
    if run is None:
        c.check(road, False, f"{road}: no write", [what for ok, what, _ in steps.results.values() if not ok])
        return
    p, found, win, tool_log, status_log, _, run_started = run
    outcome = said(steps, "outcome", status_log, DONE_TEXT, 45, "the outcome", since=run_started)
    now, read = image.read_bytes(), read_back(record)
    note(f"SHA-256: the checked bytes {sha256(checked)}, what the tool read {sha256(read)}, "
         f"the file beside the program now {sha256(now)}")
    c.check(road, outcome is not None and now != checked and read == checked and len(flash_runs(tool_log)) == 1,
            f"{road} after the check: the tool read {len(read or b'')} bytes, "
            f"{'the checked ones' if read == checked else 'not the checked ones'} ({len(checked)}), and the file "
            f"beside the program is {len(now)} bytes{'' if now != checked else ', unchanged'} now; "
            f"{len(flash_runs(tool_log))} flashing run(s); " + steps.results["outcome"][1],
            steps.results["outcome"][2])
    close_and_wait(wine, found, p)
    stop(p)


def chattr(path, flag):
    out = subprocess.run(["chattr", flag, str(path)], capture_output=True, text=True)
    return out.returncode == 0, out.stderr.strip()


def copy_not_made(ctx, c):
    """The scratch folder cannot take the image's copy (made immutable, as a full disk refuses
    it): the click writes nothing, and the status says why; once it can, a click writes the
    checked bytes."""
    wine, work = ctx.wine, ctx.work
    folder = user_folder(ctx, work / "checked-no-copy")
    checked = (folder / "ZEM_Drum.dfu").read_bytes()
    record = work / "read-no-copy.bin"
    tool_log = work / "tool-checked-no-copy.log"
    before = scratch_folders(wine)
    started = time.time()
    p = wine.start(folder / "ZEMDrumFirmwareUpdater.exe", "checked-no-copy", FAKE_DFU_PROBE="id-out;sleep:3000",
                   FAKE_DFU_LOG=windows_path(tool_log), FAKE_DFU_FLASH=f"read:{windows_path(record)};written")
    steps = Checks(["window-appears", "asks-for-click", "update-on"])
    found = window_appears(steps, wine, started, work / "checked-no-copy.log")
    win = found and Window(wine, found, PanelLayout(), ctx.artefacts, work)
    ready = (win and said(steps, "asks-for-click", p.status_log, READY_TEXT, 30, "the status asks for a click on UPDATE")
             and caption_on(steps, "update-on", win, "checked-no-copy-ready", 30))
    ours = [wine.prefix / f for f in scratch_folders(wine) if f not in before]
    locked, why = chattr(ours[0], "+i") if ready and len(ours) == 1 else (False, "")
    try:
        if not c.check("scratch-locked", locked, f"its scratch folder can take no file ({ours}, chattr +i {why})",
                       [what for ok, what, _ in steps.results.values() if not ok]):
            stop(p)
            return
        win.click_update()
        clicked = time.time()
        said(c, "not-copied", p.status_log, NOT_COPIED_TEXT, 30, "the click says the image could not be copied",
             since=clicked)
        # The text comes after the copy failed, and the write would have started before it.
        c.check("nothing-run", not flash_runs(tool_log) and read_back(record) is None,
                f"nothing was written: {len(flash_runs(tool_log))} flashing run(s), "
                f"{'no image read' if read_back(record) is None else 'an image read'}")
    finally:
        if locked:
            chattr(ours[0], "-i")
    win.click_update()
    clicked = time.time()
    outcome = said(Checks(["outcome"]), "outcome", p.status_log, DONE_TEXT, 45, "", since=clicked)
    read = read_back(record)
    c.check("then-written", outcome is not None and read == checked and len(flash_runs(tool_log)) == 1,
            f"once the folder takes it again, a click writes the checked bytes ({len(read or b'')} read, "
            f"{'the checked ones' if read == checked else 'others'}) and completes "
            f"({time.time() - clicked:.1f} s, bound 45 s; its status log)",
            [f"{at:7.2f} s: {lines}" for at, lines in status_log_texts(p.status_log)[-4:]])
    close_and_wait(wine, found, p)
    stop(p)


def checked_bytes(ctx):
    c = Checks(CHECKED_BYTES)
    ctx.wine.use_dpi(96)
    print("--- the bytes checked are the bytes written: the file changed after the check, no room for the copy",
          flush=True)
    for road in AFTER_THE_CHECK:
        changed_after_the_check(ctx, c, road)
    copy_not_made(ctx, c)
    return c


# --- folder names outside the system's code page ---------------------------------------------

# Wine takes the system code page from the Unix locale, as it is set for these runs
# (LC_ALL=C.UTF-8): C, as an English locale, gives 1252, the code page of an English Windows.
# In it these names have no narrow form: a program that hands the tool a narrow name gets
# Windows' best fit ("Lukasz") or question marks. A sibling `Lukasz` holds another file, which
# such a name would reach.
CODE_PAGE_ENV = {"LC_ALL": "C.UTF-8"}
SIBLING = "Lukasz"
ODD_NAMES = {
    # case: (the program's folder, the user folder under which TEMP and TMP lie, or None)
    "folder Łukasz": ("Łukasz", None),
    "folder Γιώργος": ("Γιώργος", None),
    "folder 田中": ("田中", None),
    "Temp under C:\\users\\Łukasz": ("plain", "Łukasz"),
    "Temp under C:\\users\\田中": ("plain", "田中"),
}
# The release's dfu-util.exe itself, which opens its file by the narrow name: the name relative
# to its working folder `Łukasz`, as the program gives it, reads the image there; the whole
# name, as it was once given, reaches the sibling's file (this shows that the check can fail).
REAL_TOOL_NAMES = {"real dfu-util.exe, the name relative to Łukasz": True,
                   "real dfu-util.exe, the whole name (reaches the sibling)": False}


def odd_name_write(ctx, c, case, folder, temp_user, odd):
    wine, work = ctx.wine, ctx.work
    folder = user_folder(ctx, odd / folder)
    checked = (folder / "ZEM_Drum.dfu").read_bytes()
    sibling = (odd / SIBLING / "ZEM_Drum.dfu").read_bytes()
    name = "odd-" + hashlib.sha256(case.encode()).hexdigest()[:8]
    record = work / f"read-{name}.bin"
    temp = f"C:\\users\\{temp_user}\\Temp" if temp_user else None
    steps = Checks(["window-appears", "asks-for-click", "update-on", "click-starts-run", "outcome"])
    before = user_environment(wine, ("TEMP", "TMP"))
    if temp:
        (wine.prefix / "drive_c" / "users" / temp_user / "Temp").mkdir(parents=True, exist_ok=True)
        set_user_environment(wine, {"TEMP": temp, "TMP": temp})
    try:
        run = start_awaited_write(ctx, steps, name, folder, f"read:{windows_path(record)};written", **CODE_PAGE_ENV)
        if run is None:
            c.check(case, False, f"{case}: no write", [what for ok, what, _ in steps.results.values() if not ok])
            return
        p, found, win, tool_log, status_log, _, run_started = run
        outcome = said(steps, "outcome", status_log, DONE_TEXT, 45, "the outcome", since=run_started)
        close_and_wait(wine, found, p)
        stop(p)
    finally:
        if temp:
            set_user_environment(wine, before)
    read = read_back(record)
    lines = tool_lines(tool_log, "-D")
    args = lines[0][4:] if lines else []
    cwd = lines[0][3][len("cwd="):] if lines else ""
    noted = tool_log.read_text(encoding="utf-8", errors="replace") if tool_log.exists() else ""
    code_page = (re.findall(r"codepage=(\d+)", noted) or ["none"])[0]
    plain = all(ord(ch) < 128 for arg in args for ch in arg)
    in_temp = temp is None or cwd.lower().startswith(temp.lower() + "\\zem-drum-updater-")
    which = "the checked ones" if read == checked else "the sibling's" if read == sibling else "others"
    note(f"its working folder: {cwd}; SHA-256: the checked bytes {sha256(checked)}, what the tool read {sha256(read)}")
    c.check(case, outcome is not None and read == checked and code_page == "1252" and len(lines) == 1 and plain
            and in_temp,
            f"{case}: the tool read {len(read or b'')} bytes, {which}; code page {code_page}; its command line "
            f"{'plain ASCII' if plain else 'not ASCII'}; its working folder "
            f"{'the scratch folder under that TEMP' if temp and in_temp else 'not under that TEMP' if temp else 'in TEMP'}; "
            + steps.results["outcome"][1], [f"arguments: {args}", f"working folder: {cwd}"] + steps.results["outcome"][2])


def odd_name_real_tool(ctx, c, case, relative, odd):
    folder = odd / "Łukasz"
    tool = released(ctx) / "dfu-util.exe"
    name = "ZEM_Drum.dfu" if relative else windows_path(folder / "ZEM_Drum.dfu")
    cwd = folder if relative else ctx.work
    args = ["-d", "7f31:0049,7f31:0049", "-c", "1", "-i", "0", "-a", "0", "-D", name, "-R", "-v"]
    out = ctx.wine.run(["wine", str(tool)] + args, cwd=cwd, **CODE_PAGE_ENV)
    # With -v it names a good image's suffix; a file without one gets a warning; no file, exit 66.
    good = "DFU suffix version" in out.stdout and "Warning" not in out.stdout
    sibling = "Invalid DFU suffix signature" in out.stdout
    opened = "Could not open file" not in out.stdout
    expected = (good and opened and out.returncode == 74) if relative else (sibling and out.returncode == 74)
    c.check(case, expected,
            f"{case}: exit {out.returncode}, {'the image read (its suffix named)' if good else 'the sibling read (no suffix)' if sibling else 'no image read' if not opened else 'something else read'}",
            out.stdout.splitlines()[-8:])


def odd_names(ctx):
    c = Checks(list(ODD_NAMES) + list(REAL_TOOL_NAMES))
    ctx.wine.use_dpi(96)
    print("--- folder names outside the code page (1252): each write reads the checked bytes, never the sibling's",
          flush=True)
    odd = ctx.work / "odd names"
    (odd / SIBLING).mkdir(parents=True, exist_ok=True)
    (odd / SIBLING / "ZEM_Drum.dfu").write_bytes(os.urandom(990))
    for case, (folder, temp_user) in ODD_NAMES.items():
        odd_name_write(ctx, c, case, folder, temp_user, odd)
    if ctx.release_zip is not None:
        for case, relative in REAL_TOOL_NAMES.items():
            odd_name_real_tool(ctx, c, case, relative, odd)
    return c


# --- the shared set-up: one Xvfb, one wineserver, the folders, each scenario run once ---------

class Context:
    """The build, the programs' folders, the Wine that runs them, and the scenarios run so far."""

    def __init__(self, build, release_zip):
        self.build, self.release_zip = build, release_zip
        self.exes = {"app": build / "src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe",
                     "tool": build / "tests/windows/bin/dfu-util.exe",
                     "harness": build / "tests/windows/bin/ZEMWineHarness.exe",
                     "runner": build / "tests/windows/bin/ZEMWineToolRuns.exe",
                     "needs-missing-dll": build / "tests/windows/bin/zem-needs-missing-dll.exe",
                     "query-end-session": build / "tests/windows/bin/zem-query-end-session.exe",
                     "planted": build / "tests/windows/planted/zem-planted.dll"}
        self.work = build / "wine-tests"
        self.artefacts = self.work / "artefacts"
        self.wine = None
        self.runs = {}

    def run(self, name, scenario, *args):
        """The scenario's checks, from its one run (an exception it raised, again)."""
        if name not in self.runs:
            try:
                self.runs[name] = scenario(self, *args)
            except Exception as e:
                self.runs[name] = e
        result = self.runs[name]
        if isinstance(result, Exception):
            raise result
        return result


def missing_things(build, release_zip):
    ctx = Context(build, release_zip)
    missing = [f"{f} not found; build first" for f in list(ctx.exes.values()) + ([release_zip] if release_zip else [])
               if not f.exists()]
    missing += [f"{tool} missing; run tools/install-packages.sh tools/packages/windows.txt"
                for tool in ("wine", "wineserver", "Xvfb", "tesseract") if not shutil.which(tool)]
    return missing


def stopped_from_outside(*_):
    raise KeyboardInterrupt


@pytest.fixture(scope="session")
def ctx():
    if not os.environ.get(BUILD_VARIABLE):
        pytest.exit(f"test_wine: set {BUILD_VARIABLE} to the build folder (or run: test_wine.py BUILD_DIR [RELEASE_ZIP])", 2)
    build = Path(os.environ[BUILD_VARIABLE]).resolve()
    release_zip = Path(os.environ[RELEASE_VARIABLE]).resolve() if os.environ.get(RELEASE_VARIABLE) else None
    missing = missing_things(build, release_zip)
    if missing:
        pytest.exit("test_wine: " + "; ".join(missing), 2)
    context = Context(build, release_zip)
    work = context.work
    shutil.rmtree(work, ignore_errors=True)
    context.artefacts.mkdir(parents=True)

    # Each program gets a folder like the user's: the .exe, the tool and a firmware file beside it.
    # One more for the program, whose path holds spaces and an apostrophe.
    context.folders = {"odd": work / "Bob's tools" / "ZEM Drum updater"}
    for name, exe in (("app", "app"), ("harness", "harness"), ("odd", "app")):
        context.folders.setdefault(name, work / name)
        context.folders[name].mkdir(parents=True)
        shutil.copy2(context.exes[exe], context.folders[name])
        shutil.copy2(context.exes["tool"], context.folders[name])
        dfu_image.write_good_image(context.folders[name] / "ZEM_Drum.dfu")     # checked before the request

    # A stop from outside still ends every process started here.
    signal.signal(signal.SIGTERM, stopped_from_outside)
    started = time.time()
    server, display_name = private_xvfb.start(str(work / "xvfb.log"))
    context.wine = Wine(build, work, display_name)
    try:
        context.wine.start_server()
        context.wine.set_dpi(96)
        version = context.wine.run(["wine", "--version"]).stdout.strip()
        print(f"test_wine: {version} on DISPLAY {display_name}, ready in {time.time() - started:.1f} s", flush=True)
        yield context
        # The prefix is left at 96 DPI, as the release tests expect it.
        context.wine.use_dpi(96)
    finally:
        context.wine.stop_server()
        private_xvfb.stop(server)
        print(f"\ntest_wine: artefacts in {context.artefacts}", flush=True)


def released(ctx):
    if ctx.release_zip is None:
        pytest.skip("no release zip given")
    content = ctx.run("release-content", release_content)
    if not hasattr(content, "folder"):
        pytest.fail("the release zip could not be unpacked")
    return content.folder


# --- the cases, in the order they run --------------------------------------------------------

@pytest.mark.parametrize("key", RELEASE_CONTENT)
def test_release_content(ctx, key):
    released(ctx)
    ctx.run("release-content", release_content).verdict(key)


@pytest.mark.parametrize("key", REAL_TOOL)
def test_real_tool(ctx, key):
    ctx.run("real-tool", real_tool, released(ctx)).verdict(key)


@pytest.mark.parametrize("key", RELEASE_RUN)
def test_release_run(ctx, key):
    ctx.run("release-run", release_run, released(ctx)).verdict(key)


@pytest.mark.parametrize("key", PLANTED_DLLS)
def test_planted_dlls(ctx, key):
    ctx.run("planted-dlls", planted_dlls, released(ctx)).verdict(key)


@pytest.mark.parametrize("key", HARNESS_REAL_TOOL)
def test_harness_real_tool(ctx, key):
    ctx.run("harness-real-tool", harness_real_tool, released(ctx)).verdict(key)


@pytest.mark.parametrize("key", FIRST_WINDOW)
def test_first_window(ctx, key):
    ctx.run("first-window", first_window).verdict(key)


@pytest.mark.parametrize("key", FAULT_LINES)
def test_fault_lines(ctx, key):
    ctx.run("faults-96", fault_lines, 96).verdict(key)


@pytest.mark.parametrize("key", update_keys(96))
def test_update(ctx, key):
    ctx.run("update-96", update, 96).verdict(key)


@pytest.mark.parametrize("key", SESSION_END)
def test_session_end_during_write(ctx, key):
    ctx.run("session-end", session_end_during_write).verdict(key)


@pytest.mark.parametrize("key", CLOSE_QUESTION)
def test_close_question(ctx, key):
    ctx.run("close-question", close_question).verdict(key)


@pytest.mark.parametrize("key", QUESTION_KEYS)
def test_question_keys(ctx, key):
    ctx.run("question-keys", question_keys).verdict(key)


@pytest.mark.parametrize("key", KEYBOARD_WRITE)
def test_keyboard_write(ctx, key):
    ctx.run("keyboard-write", keyboard_write).verdict(key)


@pytest.mark.parametrize("key", INSIDE_ZIP)
def test_inside_zip(ctx, key):
    ctx.run("inside-zip", inside_zip).verdict(key)


@pytest.mark.parametrize("key", HARNESS)
def test_harness(ctx, key):
    ctx.run("harness", harness).verdict(key)


@pytest.mark.parametrize("key", update_keys(96, crash=True))
def test_update_odd_folder_crash(ctx, key):
    ctx.run("update-crash", lambda c: update(c, 96, app=c.folders["odd"], crash=True)).verdict(key)


@pytest.mark.parametrize("key", RUNNER)
def test_runner(ctx, key):
    ctx.run("runner", runner_checks).verdict(key)


@pytest.mark.parametrize("key", NEAR_MISS)
def test_near_miss(ctx, key):
    ctx.run("near-miss", near_misses).verdict(key)


@pytest.mark.parametrize("key", SHORT_TEMP)
def test_inside_zip_short_temp(ctx, key):
    ctx.run("inside-zip-short-temp", inside_zip_short_temp).verdict(key)


@pytest.mark.parametrize("key", KILLED_IDLE)
def test_killed_idle_folder(ctx, key):
    ctx.run("killed-idle", killed_idle).verdict(key)


@pytest.mark.parametrize("key", KILLED_RUN)
def test_killed_run_folder(ctx, key):
    ctx.run("killed-run", killed_run).verdict(key)


@pytest.mark.parametrize("key", CHECKED_BYTES)
def test_checked_bytes(ctx, key):
    ctx.run("checked-bytes", checked_bytes).verdict(key)


@pytest.mark.parametrize("key", list(ODD_NAMES) + list(REAL_TOOL_NAMES))
def test_odd_names(ctx, key):
    if key in REAL_TOOL_NAMES:
        released(ctx)
    ctx.run("odd-names", odd_names).verdict(key)


# At each scale the prefix's LogPixels changes and Wine restarts: the cases go scale by scale.
@pytest.mark.parametrize("dpi,run,key", [(dpi, run, key) for dpi in (120, 144)
                                         for run, keys in (("faults", FAULT_LINES), ("update", update_keys(dpi)))
                                         for key in keys])
def test_display_scale(ctx, dpi, run, key):
    if run == "faults":
        ctx.run(f"faults-{dpi}", fault_lines, dpi).verdict(key)
    else:
        ctx.run(f"update-{dpi}", update, dpi).verdict(key)


# --- as a script -----------------------------------------------------------------------------

class Counts:
    """pytest's own counts, for the closing line that tools/windows/build-and-test.sh reads."""

    def __init__(self):
        self.passed = self.failed = 0

    def pytest_terminal_summary(self, terminalreporter):
        stats = terminalreporter.stats
        self.passed = len(stats.get("passed", []))
        self.failed = len(stats.get("failed", [])) + len(stats.get("error", []))


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit("usage: test_wine.py BUILD_DIR [RELEASE_ZIP] [PYTEST ARGUMENTS...]")
    build = Path(sys.argv[1]).resolve()
    rest = sys.argv[2:]
    release_zip = None
    if rest and not rest[0].startswith("-"):
        release_zip = Path(rest.pop(0)).resolve()
    missing = missing_things(build, release_zip)
    if missing:
        sys.exit("test_wine: " + "; ".join(missing))
    os.environ[BUILD_VARIABLE] = str(build)
    if release_zip:
        os.environ[RELEASE_VARIABLE] = str(release_zip)
    else:
        os.environ.pop(RELEASE_VARIABLE, None)
    counts = Counts()
    # -s: each case's line (what it checked, its times) shows as it runs; no cache in the tree.
    code = pytest.main([str(Path(__file__).resolve()), "-v", "-s", "-p", "no:cacheprovider", "-rfE",
                        "--tb=short"] + rest, plugins=[counts])
    print(f"{counts.passed} passed, {counts.failed} failed")
    return int(code)


if __name__ == "__main__":
    sys.exit(main())
