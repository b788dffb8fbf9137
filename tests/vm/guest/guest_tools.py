"""What the guest's scenarios share: the X server, the emulated device, the program under test,
its window (find, click, read the status, close) and the checks."""

import os
import shutil
import subprocess
import sys
import time

from Xlib import X, display, protocol

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from xscreen import TITLE, PanelLayout  # noqa: E402


# How long a screenshot may wait for the machine to read its status text.
READ_BOUND = 30


class RoadBlocked(Exception):
    """A step the rest of the road depends on did not happen."""


class Checks:
    def __init__(self):
        self.failures = []

    def that(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)
        return condition

    def must(self, condition, what):
        """Like that(), but a failure ends the road: the later steps could not happen."""
        if not self.that(condition, what):
            raise RoadBlocked(what)

    def within(self, bound, wait, what, must=False):
        """A check that waits: WAIT(bound) waits up to BOUND seconds and returns what it found.
        The check's line gives the time the wait took beside its bound, so a run on a slower
        machine shows how close it came."""
        started = time.time()
        found = wait(bound)
        took = time.time() - started
        line = "%s (%.1f s, bound %d s)" % (what, took, bound)
        if must:
            self.must(found, line)
        else:
            self.that(found, line)
        return found

    def result(self):
        print("scenario: %d checks failed" % len(self.failures) if self.failures else "scenario: all checks passed",
              flush=True)
        return 1 if self.failures else 0


def read(folder, name):
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def wait_for(condition, seconds, interval=0.2):
    end = time.time() + seconds
    while True:
        result = condition()
        if result or time.time() >= end:
            return result
        time.sleep(interval)


class Session:
    def __init__(self, out):
        self.out = out
        self.shots = os.path.join(out, "shots")
        os.makedirs(self.shots, exist_ok=True)
        self.device_dir = "/run/zem-drum"
        self.app_dir = "/run/zem-app"
        self.work_dir = "/run/zem-work"
        for d in (self.device_dir, self.app_dir, self.work_dir):
            os.makedirs(d, exist_ok=True)
        self.processes = []
        self.started = time.time()
        self.shot_count = 0
        self.shot_interval = 0.5
        self.device_cpus = None
        self.display = None
        self.slowest_read = 0.0

    def log(self, text):
        print("     [%5.1f s] %s" % (time.time() - self.started, text), flush=True)

    # --- processes ---------------------------------------------------------------------

    def spawn(self, args, log_name, **kwargs):
        log = open(os.path.join(self.out, log_name), "wb")
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, **kwargs)
        self.processes.append(p)
        return p

    def stop_all(self):
        self.log("slowest status read by the machine: %.1f s, bound %d s" % (self.slowest_read, READ_BOUND))
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def start_xvfb(self):
        os.environ["DISPLAY"] = ":1"
        self.spawn(["Xvfb", ":1", "-screen", "0", "1024x768x24", "-noreset", "-nolisten", "tcp"], "xvfb.log")
        started = time.time()
        if not wait_for(lambda: os.path.exists("/tmp/.X11-unix/X1"), 30):
            raise RuntimeError("Xvfb did not start within 30 s")
        self.log("Xvfb up (%.1f s, bound 30 s)" % (time.time() - started))
        # A bare X server has no window manager: make the atoms JUCE looks up once at its start
        # without making them (tools/private_xvfb.py's WM_ATOMS), as a window manager would, and
        # the two its window's functions are read by.
        self.display = display.Display()
        for atom in ("WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                     "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                     "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS"):
            self.display.intern_atom(atom)
        self.display.sync()

    def start_device(self, mode, delay_ms, fault):
        env = dict(os.environ, ZEM_EMU_DIR=self.device_dir, ZEM_EMU_FAULT=fault)
        self.log("device: %s after %d ms%s" % (mode, delay_ms, ", fault " + fault if fault else ""))
        cpus = self.device_cpus
        return self.spawn([os.environ["ZEM_DEVICE"], mode, str(delay_ms)], "device.log", env=env,
                          preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)

    def send_midi(self, data):
        """Sends raw bytes to the device's MIDI port, as another program on the computer could."""
        def find():
            listing = subprocess.run(["amidi", "-l"], capture_output=True, text=True).stdout
            return next((line.split()[1] for line in listing.splitlines() if "ZEM Drum" in line), None)

        port = wait_for(find, 15, 0.5)
        if port is None:
            raise RuntimeError("no raw MIDI port of the ZEM Drum: " + subprocess.run(
                ["amidi", "-l"], capture_output=True, text=True).stdout)
        subprocess.run(["amidi", "-p", port, "-S", data.hex(" ")], check=True)
        self.log("sent %d bytes to %s with amidi" % (len(data), port))

    def make_firmware(self, size):
        """The image beside the program: random bytes and a DFU suffix for 7f31:0049. Returns the payload."""
        payload = os.urandom(size)
        image = os.path.join(self.app_dir, "ZEM_Drum.dfu")
        with open(image, "wb") as f:
            f.write(payload)
        subprocess.run(["dfu-suffix", "-v", "7f31", "-p", "0049", "-a", image], check=True, capture_output=True)
        return payload

    def start_app(self, program=None):
        """The program as built, in a folder of its own with the real dfu-util and the image beside it."""
        program = os.path.join(self.app_dir, "ZEMDrumFirmwareUpdater")
        subprocess.run(["cp", os.environ["ZEM_APP"], program], check=True)
        tool = os.path.join(self.app_dir, "dfu-util")
        if not os.path.exists(tool):
            os.symlink("/usr/bin/dfu-util", tool)
        self.log("program started")
        return self.spawn([program], "app-output.txt", cwd=self.work_dir)

    def start_wineserver(self):
        """One Wine server for the scenario's Windows programs, so each start is quick."""
        os.environ.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.spawn(["wineserver", "-f", "-p"], "wineserver.log")
        # Screenshots less often leave the CPU to the probes: under Wine each starts two
        # processes more (dfu-util.exe, then the tool).
        self.shot_interval = 3

    def split_cpus(self):
        """With two CPUs: the emulated device and the real dfu-util on the first, everything
        else on the second. gadgetfs drops a request the device program has not read yet when
        the host sends the next one, which a host on another CPU can do in the middle of a
        download; sharing the CPU, the device (SCHED_FIFO) reads each request first."""
        self.device_cpus = {0}
        os.sched_setaffinity(0, {1})
        os.environ["ZEM_BRIDGE_CPU"] = "0"

    def start_wine_app(self):
        """The Windows program under Wine, with the bridge to the real dfu-util beside it."""
        program = os.path.join(self.app_dir, "ZEMDrumFirmwareUpdater.exe")
        for name, source in (("ZEMDrumFirmwareUpdater.exe", "ZEM_WINE_APP"), ("dfu-util.exe", "ZEM_WINE_BRIDGE")):
            if not os.path.exists(os.environ[source]):
                raise RuntimeError("%s not found: %s (build the Windows program first)" % (name, os.environ[source]))
            shutil.copy(os.environ[source], os.path.join(self.app_dir, name))
        self.log("Windows program started under Wine")
        return self.spawn(["wine", program], "app-output.txt", cwd=self.work_dir)

    # --- device --------------------------------------------------------------------------

    def has_event(self, text):
        return any(text in line for line in read(self.device_dir, "events").decode(errors="replace").splitlines())

    def wait_event(self, text, seconds):
        found = wait_for(lambda: self.has_event(text), seconds)
        self.log(("device: '%s'" if found else "device: no '%s'") % text)
        return found

    # --- the window ------------------------------------------------------------------------

    def find_window(self, seconds):
        def search():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                               capture_output=True, text=True)
            ids = r.stdout.split()
            return int(ids[0]) if ids else None

        wid = wait_for(search, seconds, 0.5)
        if wid is None:
            return None
        w = self.display.create_resource_object("window", wid)
        geometry = w.get_geometry()
        origin = w.translate_coords(self.display.screen().root, 0, 0)
        self.window_box = (-origin.x, -origin.y, geometry.width, geometry.height)
        self.log("window 0x%x at %s" % (wid, self.window_box))
        return w

    def screenshot(self):
        """The window as on screen, saved in the results share; the machine reads its status
        text (read_status_texts.py) and writes it beside the picture."""
        self.shot_count += 1
        x, y, w, h = self.window_box
        path = os.path.join(self.shots, "%03d.png" % self.shot_count)
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                        "/tmp/shot.png"], check=True, capture_output=True)
        shutil.copy("/tmp/shot.png", path + ".part")
        os.rename(path + ".part", path)
        return path

    def read_status(self, shot):
        # The machine reads each screenshot in well under a second; it may be busy.
        text_file = shot[:-len(".png")] + ".txt"
        started = time.time()
        if not wait_for(lambda: os.path.exists(text_file), READ_BOUND, 0.05):
            raise RuntimeError("no text read from %s within %d s" % (shot, READ_BOUND))
        self.slowest_read = max(self.slowest_read, time.time() - started)
        with open(text_file) as f:
            text = f.read()
        return "\n".join(line.rstrip() for line in text.splitlines() if line.strip())

    def status_is(self, expected, seconds, first_lines_only=False):
        """Screenshots until the status frame reads EXPECTED (or, with first_lines_only, begins
        with its lines); True when it did within SECONDS."""
        end = time.time() + seconds
        while True:
            shot = self.screenshot()
            text = self.read_status(shot)
            lines = text.splitlines()
            if text == expected or (first_lines_only and lines[:len(expected.splitlines())] == expected.splitlines()):
                self.log("status as expected (%s)%s" % (os.path.basename(shot), "" if text == expected else
                                                        ", then: " + " / ".join(lines[len(expected.splitlines()):])))
                return True
            if time.time() >= end:
                break
            time.sleep(self.shot_interval)
        self.log("status frame reads (%s):\n       | %s\n     expected:\n       | %s"
                 % (os.path.basename(shot), text.replace("\n", "\n       | "), expected.replace("\n", "\n       | ")))
        return False

    def click_update(self):
        x, y, _, _ = self.window_box
        bx, by = PanelLayout().update_button_centre
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + bx), str(y + by), "click", "1"], check=True)
        self.log("clicked UPDATE")

    def close_window(self, window, app, seconds):
        """Asks the window to close, as a title bar's close button would; returns the exit code."""
        d = self.display
        event = protocol.event.ClientMessage(window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                                             data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        d.flush()
        try:
            code = app.wait(seconds)
        except subprocess.TimeoutExpired:
            code = None
        self.log("program exit %s" % code)
        return code
