#!/usr/bin/env python3
"""The Windows build under Wine on a private Xvfb, checked as a user would see it.

With the stand-in dfu-util (tests/support/fake-dfu-util): the window, a second start, a whole update,
and (through the harness, since Wine has no MIDI ports) the request with UPDATE off until
bootloader mode is seen; the window and an update again at 120 and 144 DPI. With the release: its content and checksum, the real
dfu-util.exe on its own, and the zip unpacked into an empty folder: window, probes with the real
tool, close.

usage: test_wine.py BUILD_DIR [RELEASE_ZIP]

BUILD_DIR is a finished cross-build (tools/windows/build-and-test.sh makes one). Screenshots go
to BUILD_DIR/wine-tests/artefacts; the Wine prefix is BUILD_DIR/wine-prefix. Every process
started here is stopped again on exit, also after a failure. Ends with "N passed, N failed".
"""

import hashlib
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

import private_xvfb                                  # noqa: E402
from private_xvfb import stop                        # noqa: E402
import xscreen                                       # noqa: E402
import dfu_image                                     # noqa: E402
from xscreen import PanelLayout, Shot                # noqa: E402
from Xlib import X, protocol                         # noqa: E402
from Xlib.ext import xtest                           # noqa: E402

READY_TEXT = ["Waiting for connection...", "Device is now in Bootloader Mode.",
              "Click the UPDATE Button to update the Firmware."]
FAULT_TEXT = ["Waiting for connection...",
              "dfu-util.exe is missing beside the program: unpack the whole release zip.",
              "ZEM_Drum.dfu is missing beside the program."]
DONE_TEXT = READY_TEXT + ["Firmware update in progress...", "Firmware update complete.",
                          "Please close the app and restart your ZEM Drum."]
PROBE_ARGS = ["-d", "7f31:0049,7f31:0049", "-c", "1", "-i", "0", "-a", "0", "-U", "-v"]
NO_DEVICE = "No DFU capable USB device available"

passed = 0
failed = 0


def check(condition, what, details=()):
    global passed, failed
    if condition:
        passed += 1
        print("ok   " + what, flush=True)
    else:
        failed += 1
        print("FAIL " + what, flush=True)
        for line in details:
            print("     " + line, flush=True)
    return condition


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


def tool_runs(log, option):
    # The stand-in logs pid, stdout, stderr and cwd, then the arguments, tab-separated.
    if not log.exists():
        return []
    return [line.split("\t")[4:] for line in log.read_text(errors="replace").splitlines()
            if f"\t{option}\t" in line]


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
        log = open(self.work / f"{log_name}.log", "wb")
        p = subprocess.Popen(["wine", str(exe)], env=dict(self.env, **extra), cwd=cwd or exe.parent,
                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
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
        """Until the status reads the expected lines (or meets the test, if it is one)."""
        end = time.time() + seconds
        while True:
            self.shot(name)
            lines = self.status()
            if expected(lines) if callable(expected) else lines == expected:
                return True
            if time.time() > end:
                return False
            time.sleep(0.5)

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


# --- the runs -------------------------------------------------------------------------------

def first_window(wine, folders, artefacts, work):
    print("--- the window (no bootloader seen)", flush=True)
    layout = PanelLayout()
    p = wine.start(folders["app"] / "ZEMDrumFirmwareUpdater.exe", "app-first")
    found = wine.find_window(xscreen.TITLE, 60)
    if not check(found is not None, f"a window titled '{xscreen.TITLE}' appears",
                 ["none within 60 s"] + (work / "app-first.log").read_text(errors="replace").splitlines()):
        return
    win = Window(wine, found, layout, artefacts, work)
    check(win.rect[2:] == layout.size, f"its client area is 700 x 400 (is {win.rect[2]} x {win.rect[3]})")
    win.wait_for_status("window", ["Waiting for connection..."], 10)
    note(f"screenshot: {win.last_file}")
    check(shows(xscreen.title_line_exact(win.last, layout)), "the title line is orange, one pixel high, across at y = 70")
    check(shows(xscreen.frame_ok(win.last, layout)), "the status frame is orange on all four sides")
    darkest = win.caption_darkest()
    check(darkest >= 90, f"UPDATE is off: its caption is greyed ({darkest})")
    check(win.last_status == ["Waiting for connection..."],
          "the status frame reads 'Waiting for connection...'", win.status_details(["Waiting for connection..."]))

    print("--- a second start while the first runs", flush=True)
    started = time.time()
    try:
        second = wine.run(["wine", str(folders["app"] / "ZEMDrumFirmwareUpdater.exe")], timeout=30,
                          cwd=folders["app"])
        code = second.returncode
    except subprocess.TimeoutExpired:
        code = None
    took = time.time() - started
    check(code == 0 and took <= 10, f"the second start ends with 0 within 10 s (exit {code} after {took:.0f} s)")
    time.sleep(1)
    count = wine.count_windows(xscreen.TITLE)
    check(count == 1, f"exactly one window stays ({count})")
    stop(p)


def failed_text(lines):
    """The failure text after the steps, with or without a cause between."""
    head = READY_TEXT + ["Firmware update in progress...", "Firmware update failed."]
    return lines[:len(head)] == head and lines[-1:] == ["Restart the program."]


def fault_lines(wine, artefacts, work, dpi):
    """The program alone in a folder: the lines that name the missing tool and firmware, read
    back whole from the status frame at this DPI."""
    print(f"--- the program without its tool and firmware, {dpi} DPI", flush=True)
    folder = work / f"alone-{dpi}"
    folder.mkdir()
    shutil.copy2(work / "app" / "ZEMDrumFirmwareUpdater.exe", folder)
    p = wine.start(folder / "ZEMDrumFirmwareUpdater.exe", f"alone-{dpi}")
    found = wine.find_window(xscreen.TITLE, 60)
    if check(found is not None, f"a window titled '{xscreen.TITLE}' appears",
             (work / f"alone-{dpi}.log").read_text(errors="replace").splitlines()):
        win = Window(wine, found, PanelLayout(dpi / 96), artefacts, work)
        tag = "" if dpi == 96 else f"dpi{dpi}-"
        check(win.wait_for_status(f"{tag}faults", FAULT_TEXT, 20), "both lines, whole, inside the frame",
              win.status_details(FAULT_TEXT))
        note(f"screenshot: {win.last_file}")
        close_and_wait(wine, found, p)
    stop(p)


def update(wine, folders, artefacts, work, dpi, app=None, crash=False):
    """An update with the device already in bootloader mode, at this DPI; in another folder, and
    with the tool crashing during the flashing run, if asked."""
    app = app or folders["app"]
    what = f" from '{app.parent.name}/{app.name}', the tool crashing" if crash else ""
    print(f"--- an update with the device already in bootloader mode, {dpi} DPI{what}", flush=True)
    layout = PanelLayout(dpi / 96)
    name = f"{dpi}-crash" if crash else f"{dpi}"
    tag = ("" if dpi == 96 else f"dpi{dpi}-") + ("crash-" if crash else "")
    tool_log = work / f"tool-update-{name}.log"
    # Like the real tool, the stand-in goes on after the ID line (the real one would read the
    # device out). A probe that ends right after the line was now and then missed under Wine.
    crash_env = {"FAKE_DFU_FLASH": "out:Download\\t[=== ]  10%;crash"} if crash else {}
    p = wine.start(app / "ZEMDrumFirmwareUpdater.exe", f"app-update-{name}",
                   FAKE_DFU_PROBE="id-out;sleep:3000", FAKE_DFU_LOG=windows_path(tool_log), **crash_env)
    found = wine.find_window(xscreen.TITLE, 60)
    if not check(found is not None, f"a window titled '{xscreen.TITLE}' appears",
                 (work / f"app-update-{name}.log").read_text(errors="replace").splitlines()):
        stop(p)
        return
    win = Window(wine, found, layout, artefacts, work)
    if dpi != 96:
        # To a pixel: at 125 % JUCE 7.0.5 makes it 874 wide (its window frame is kept in
        # unscaled units, and the rounding there loses the pixel).
        w, h = layout.size
        check(abs(win.rect[2] - w) <= 1 and abs(win.rect[3] - h) <= 1,
              f"its client area is {w} x {h} to a pixel (is {win.rect[2]} x {win.rect[3]})")

    check(win.wait_for_enabled_caption(f"{tag}ready", 30),
          "UPDATE turns on: its caption is near-black", [f"darkest caption pixel {win.caption_darkest()}"])
    check(win.wait_for_status(f"{tag}ready", READY_TEXT, 20), "the status frame asks for a click on UPDATE",
          win.status_details(READY_TEXT))
    note(f"screenshot: {win.last_file}")
    if dpi != 96:
        check(shows(xscreen.title_line_scaled(win.last, layout)), f"the title line: across at y = 70 x {layout.scale:g}")
        check(shows(xscreen.frame_ok(win.last, layout)), "the status frame is orange on all four sides, scaled")
        caption = button_caption(win)
        check(caption == ["UPDATE"], f"the UPDATE button where the layout puts it, scaled (reads {caption})")

    check(len(flash_runs(tool_log)) == 0, "no flashing run before the click")
    folder = windows_path(app)
    if crash:
        probes = probe_runs(tool_log)
        expected = [folder + "\\dfu-util"] + PROBE_ARGS
        check(probes and all(run == expected for run in probes),
              f"each of its {len(probes)} probe(s) gets the eleven arguments item by item: " + " | ".join(expected),
              [f"got ({len(run)}): {' | '.join(run)}" for run in probes])
    win.click_update()
    clicked = time.time()
    xscreen.wait_for(lambda: flash_runs(tool_log), 30, 0.25)
    runs = flash_runs(tool_log)
    if check(len(runs) >= 1, "a click on UPDATE starts one flashing run", ["none logged within 30 s"]):
        expected = [folder + "\\dfu-util", "-d", "7f31:0049,7f31:0049", "-c", "1", "-i", "0", "-a", "0",
                    "-D", folder + "\\ZEM_Drum.dfu", "-R", "-v"]
        check(runs[0] == expected, "the run gets the thirteen arguments: " + " | ".join(expected),
              [f"got ({len(runs[0])}): {' | '.join(runs[0])}"])
    if crash:
        if check(win.wait_for_status(f"{tag}failed", failed_text, 45),
                 "the crash (exit code 0xC0000005) shows as 'Firmware update failed.'",
                 win.status_details(READY_TEXT + ["Firmware update in progress...", "Firmware update failed.",
                                                  "(a cause, or none)", "Restart the program."])):
            took = time.time() - clicked
            check(4 <= took <= 45, f"the failure text follows about 5 s after the run (after {took:.0f} s)")
    elif check(win.wait_for_status(f"{tag}updated", DONE_TEXT, 45), "the success text follows the run",
               win.status_details(DONE_TEXT)):
        took = time.time() - clicked
        check(9 <= took <= 45, f"the success text follows about 10 s after the run (after {took:.0f} s)")
    note(f"screenshot: {win.last_file}")
    check(len(flash_runs(tool_log)) == 1, "the update made exactly one flashing run")
    stop(p)


def harness(wine, folders, artefacts, work):
    print("--- the harness: a MIDI port named 'ZEM Drum', no bootloader", flush=True)
    tool_log = work / "tool-harness.log"
    p = wine.start(folders["harness"] / "ZEMWineHarness.exe", "harness", FAKE_DFU_LOG=windows_path(tool_log))
    found = wine.find_window(xscreen.TITLE, 60)
    if not check(found is not None, "the harness window appears",
                 (work / "harness.log").read_text(errors="replace").splitlines()):
        stop(p)
        return
    win = Window(wine, found, PanelLayout(), artefacts, work)
    expected = ["Waiting for connection...", "MIDI connection established.", "Entering Bootloader Mode..."]
    check(win.wait_for_status("harness", expected, 30), "the request goes out through the device's port",
          win.status_details(expected))
    # UPDATE is on only while a flashing run can start: a click now shows no box either.
    darkest = win.caption_darkest()
    check(darkest >= 90, f"UPDATE stays off until bootloader mode is seen: its caption is greyed ({darkest})")
    win.click_update()
    check(wine.find_window("Warning", 5) is None, "a click on it opens no 'Warning' box")
    time.sleep(1)
    check(len(flash_runs(tool_log)) == 0, "no flashing run was started")
    check(tool_log.exists() and "\t-U\t" in tool_log.read_text(errors="replace"),
          "the tool was run as a probe only")
    stop(p)


def runner_checks(wine, exes, work):
    """The runner of the tool on its own (tests/windows/ToolRunChecks.cpp), from a folder whose
    path holds spaces and an apostrophe, its checks taken over one by one."""
    print("--- the runner of the tool: arguments, exit codes, a kill, a child holding the pipe", flush=True)
    folder = work / "Bob's tools" / "runner checks"
    folder.mkdir(parents=True)
    for name in ("runner", "tool", "needs-missing-dll"):
        shutil.copy2(exes[name], folder)
    (folder / "not-a-program.exe").write_text("a text file, no program\n")
    started = time.time()
    try:
        out = wine.run(["wine", str(folder / exes["runner"].name)], timeout=300, cwd=folder)
    except subprocess.TimeoutExpired:
        check(False, "the runner's checks end within 300 s")
        return
    lines = out.stdout.splitlines()
    results = 0
    for i, line in enumerate(lines):
        if line.startswith(("ok   ", "FAIL ")):
            results += 1
            details = [d.strip() for d in lines[i + 1:i + 2] if d.startswith("     ")]
            check(line.startswith("ok"), "runner: " + line[5:], details)
    check(results > 0 and (out.returncode == 0) == ("FAIL" not in out.stdout),
          f"the runner's checks ran: {results} in {time.time() - started:.0f} s, exit {out.returncode}",
          lines[-20:])


# --- the release ----------------------------------------------------------------------------

def dsc_files(dsc):
    """The files a Debian source package's .dsc lists, with their SHA-256."""
    files, inside = {}, False
    for line in dsc.read_text().splitlines():
        if line.startswith("Checksums-Sha256:"):
            inside = True
        elif inside and line.startswith(" "):
            digest, _, name = line.split()
            files[name] = digest
        else:
            inside = False
    return files


def release_content(zip_path, work):
    """The zip and its checksum file, and every file a user needs and the licences ask for."""
    print("--- the release zip", flush=True)
    sums = zip_path.with_name(zip_path.name + ".sha256")
    digest = hashlib.sha256(zip_path.read_bytes()).hexdigest()
    written = sums.read_text().split() if sums.exists() else []
    check(written == [digest, zip_path.name], f"{sums.name} holds the zip's SHA-256 and name",
          [f"reads {written}", f"expected {[digest, zip_path.name]}"])

    top = zip_path.name[:-len(".zip")]
    with zipfile.ZipFile(zip_path) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
    check(all(n.startswith(top + "/") for n in names), f"everything lies in the folder {top}/")
    names = {n[len(top) + 1:] for n in names}
    needed = {"ZEMDrumFirmwareUpdater.exe", "dfu-util.exe", "README.txt", "Electrolize-OFL.txt",
              "Roboto-LICENSE.txt", "licences/dfu-util-COPYING.txt", "licences/libusb-COPYING.txt"}
    check(needed <= names, "the program, dfu-util.exe, the README and the licences are in it",
          [f"missing: {sorted(needed - names)}"])
    check("ZEM_Drum.dfu" not in names, "no firmware file in it (the user adds it)")

    unpacked = work / "release"
    shutil.rmtree(unpacked, ignore_errors=True)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(unpacked)
    folder = unpacked / top
    dscs = sorted((folder / "source").glob("*.dsc"))
    packages = sorted(re.sub(r"_.*", "", d.name) for d in dscs)
    check(packages == ["dfu-util", "libusb-1.0"], f"the source packages of dfu-util and libusb (has {packages})")
    for dsc in dscs:
        listed = dsc_files(dsc)
        bad = [n for n, sha in listed.items()
               if not (dsc.parent / n).exists()
               or hashlib.sha256((dsc.parent / n).read_bytes()).hexdigest() != sha]
        check(listed and not bad, f"{dsc.name}: its {len(listed)} archives are there, as the .dsc lists them",
              [f"missing or different: {bad}"])
    readme = (folder / "README.txt").read_bytes() if (folder / "README.txt").exists() else b""
    check(b"7F31 0049" in readme and b"WinUSB" in readme and b"ZEM_Drum.dfu" in readme
          and b"@VERSION@" not in readme and b"\r\n" in readme,
          "the README names the firmware file, the device for Zadig and WinUSB (Windows line ends)")
    return folder


def wine_runs_of(prefix, name):
    """Pids of the running processes with this name under this Wine prefix. (Wine starts a
    program's child processes detached, so they are no children of its process.)"""
    mark = f"WINEPREFIX={prefix}".encode() + b"\0"
    pids = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if (entry / "comm").read_text().strip() == name and mark in (entry / "environ").read_bytes():
                    pids.append(int(entry.name))
            except OSError:
                continue
    return pids


def watch_probes(wine, seconds):
    """The distinct dfu-util runs seen within the time."""
    seen = set()
    end = time.time() + seconds
    while time.time() < end:
        seen.update(wine_runs_of(wine.prefix, "dfu-util"))
        time.sleep(0.02)
    return seen


def tree(path):
    return sorted(str(p.relative_to(path)) for p in path.rglob("*")) if path.exists() else []


def close_and_wait(wine, window, p):
    wine.close(window)
    try:
        return p.wait(timeout=15)
    except subprocess.TimeoutExpired:
        return None


def real_tool(wine, folder, artefacts, work):
    """The real dfu-util.exe alone, then the unpacked release as it comes, then the harness with
    the real tool (a MIDI port seen, so the program probes once a second)."""
    print("--- the real dfu-util.exe", flush=True)
    tool = folder / "dfu-util.exe"
    out = wine.run(["wine", str(tool), "-V"], cwd=work)
    first = (out.stdout.splitlines() or [""])[0]
    check(out.returncode == 0 and re.match(r"dfu-util \d+\.\d+", first),
          f"dfu-util.exe -V reports its version ({first!r}, exit {out.returncode})", out.stdout.splitlines())
    sources = [d.name for d in (folder / "source").glob("dfu-util_*.dsc")]
    check(any(first == "dfu-util " + re.sub(r"^dfu-util_|-[^-]*\.dsc$", "", d) for d in sources),
          f"the version of the source package beside it ({sources})")

    probe_dir = work / "probe"
    probe_dir.mkdir()
    out = wine.run(["wine", str(tool)] + PROBE_ARGS, cwd=probe_dir)
    check(out.returncode == 74 and NO_DEVICE in out.stdout,
          f"the probe answers '{NO_DEVICE}' with exit 74 (exit {out.returncode})", out.stdout.splitlines())
    check(tree(probe_dir) == [], f"the probe leaves no file behind ({tree(probe_dir)})")

    users = wine.prefix / "drive_c" / "users"

    def temp_unchanged(before, what):
        # The program's scratch folder (zem-drum-updater-N) goes when it ends.
        time.sleep(1)
        now = [t for t in tree(users) if "Temp" in t]
        check(now == before, f"nothing left in the Windows user's Temp folder after {what}",
              [f"new: {sorted(set(now) - set(before))}"])
        return now

    temps = [t for t in tree(users) if "Temp" in t]

    print("--- the unpacked release under Wine: window, a probe with the real dfu-util.exe, close", flush=True)
    before = tree(folder)
    cwd = work / "empty-cwd"
    cwd.mkdir()
    p = wine.start(folder / "ZEMDrumFirmwareUpdater.exe", "release", cwd=cwd)
    probes = watch_probes(wine, 3)
    found = wine.find_window(xscreen.TITLE, 60)
    if check(found is not None, "the window appears", (work / "release.log").read_text(errors="replace").splitlines()):
        probes |= watch_probes(wine, 2)
        # With no MIDI port the program probes once a second too: a device left in its
        # bootloader by a cut-off update is found that way.
        check(len(probes) >= 2, f"it probes with the real dfu-util.exe once a second ({len(probes)} runs seen)")
        # The release comes without the firmware: the first thing it asks for.
        waiting = ["Waiting for connection...", "ZEM_Drum.dfu is missing beside the program."]
        win = Window(wine, found, PanelLayout(), artefacts, work)
        check(win.wait_for_status("release", waiting, 10),
              "it keeps waiting, naming the missing firmware", win.status_details(waiting))
        note(f"screenshot: {win.last_file}")
        code = close_and_wait(wine, found, p)
        check(code == 0, f"closing the window ends the program with exit code 0 (exit {code})")
    stop(p)
    check(tree(folder) == before, "nothing new in the program's folder", [f"now: {tree(folder)}"])
    temps = temp_unchanged(temps, "the program's close")
    check(tree(cwd) == [], f"nothing in the working folder it was started in ({tree(cwd)})")

    print("--- the harness with the real dfu-util.exe: a MIDI port, no device", flush=True)
    harness_dir = work / "harness-real-tool"
    harness_dir.mkdir()
    shutil.copy2(work / "harness" / "ZEMWineHarness.exe", harness_dir)
    shutil.copy2(tool, harness_dir)
    dfu_image.write_good_image(harness_dir / "ZEM_Drum.dfu")
    before = tree(harness_dir)
    p = wine.start(harness_dir / "ZEMWineHarness.exe", "harness-real-tool")
    found = wine.find_window(xscreen.TITLE, 60)
    if check(found is not None, "the harness window appears",
             (work / "harness-real-tool.log").read_text(errors="replace").splitlines()):
        probes = watch_probes(wine, 6)
        check(len(probes) >= 4, f"it probes with the real dfu-util.exe once a second ({len(probes)} runs in 6 s)")
        expected = ["Waiting for connection...", "MIDI connection established.", "Entering Bootloader Mode..."]
        win = Window(wine, found, PanelLayout(), artefacts, work)
        check(win.wait_for_status("harness-real-tool", expected, 10), "it keeps waiting for the bootloader",
              win.status_details(expected))
        check(p.poll() is None, "the program still runs")
        # Closed while a probe runs, as a user may do at any time.
        xscreen.wait_for(lambda: wine_runs_of(wine.prefix, "dfu-util"), 3, 0.02)
        code = close_and_wait(wine, found, p)
        check(code == 0, f"closing the window during a probe ends it with exit code 0 (exit {code})")
    stop(p)
    time.sleep(1)
    check(tree(harness_dir) == before, "nothing new in its folder", [f"now: {tree(harness_dir)}"])
    temp_unchanged(temps, "the harness's close during a probe")
    strays = [str(f) for f in (wine.prefix / "drive_c").rglob("-v")] + [str(f) for f in work.rglob("-v")]
    check(not strays, f"no read-out file '-v' anywhere ({strays})")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: test_wine.py BUILD_DIR [RELEASE_ZIP]")
    build = Path(sys.argv[1]).resolve()
    release_zip = Path(sys.argv[2]).resolve() if len(sys.argv) == 3 else None

    exes = {"app": build / "src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe",
            "tool": build / "tests/windows/bin/dfu-util.exe",
            "harness": build / "tests/windows/bin/ZEMWineHarness.exe",
            "runner": build / "tests/windows/bin/ZEMWineToolRuns.exe",
            "needs-missing-dll": build / "tests/windows/bin/zem-needs-missing-dll.exe"}
    for f in list(exes.values()) + ([release_zip] if release_zip else []):
        if not f.exists():
            sys.exit(f"test_wine: {f} not found; build first")
    for tool in ("wine", "wineserver", "Xvfb", "tesseract"):
        if not shutil.which(tool):
            sys.exit(f"test_wine: {tool} missing; run tools/install-packages.sh tools/packages/windows.txt")

    work = build / "wine-tests"
    artefacts = work / "artefacts"
    shutil.rmtree(work, ignore_errors=True)
    artefacts.mkdir(parents=True)

    # Each program gets a folder like the user's: the .exe, the tool and a firmware file beside it.
    # One more for the program, whose path holds spaces and an apostrophe.
    folders = {"odd": work / "Bob's tools" / "ZEM Drum updater"}
    for name, exe in (("app", "app"), ("harness", "harness"), ("odd", "app")):
        folders.setdefault(name, work / name)
        folders[name].mkdir(parents=True)
        shutil.copy2(exes[exe], folders[name])
        shutil.copy2(exes["tool"], folders[name])
        dfu_image.write_good_image(folders[name] / "ZEM_Drum.dfu")     # checked before the request

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    server, display_name = private_xvfb.start(str(work / "xvfb.log"))
    wine = Wine(build, work, display_name)
    try:
        wine.start_server()
        wine.set_dpi(96)
        version = wine.run(["wine", "--version"]).stdout.strip()
        print(f"test_wine: {version} on DISPLAY {display_name}", flush=True)

        if release_zip:
            folder = release_content(release_zip, work)
            real_tool(wine, folder, artefacts, work)
        first_window(wine, folders, artefacts, work)
        fault_lines(wine, artefacts, work, 96)
        update(wine, folders, artefacts, work, 96)
        harness(wine, folders, artefacts, work)
        update(wine, folders, artefacts, work, 96, app=folders["odd"], crash=True)
        runner_checks(wine, exes, work)
        for dpi in (120, 144):
            wine.set_dpi(dpi)
            fault_lines(wine, artefacts, work, dpi)
            update(wine, folders, artefacts, work, dpi)
        wine.set_dpi(96)
    finally:
        wine.stop_server()
        private_xvfb.stop(server)

    print(f"test_wine: artefacts in {artefacts}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
