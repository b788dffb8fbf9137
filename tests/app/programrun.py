"""The real program started as a user starts it, for the pytest window tests here: its window,
its status text read back from the screen, the UPDATE click, a close request, and waits that
print their time beside their bound.

Needs an X server in DISPLAY (the tests run under tools/private_xvfb.py), python3-xlib, xdotool
and tesseract (tests/support/xscreen.py).
"""

import fcntl
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xscreen  # noqa: E402
from Xlib import X, protocol  # noqa: E402

# The status texts the tests look for (src/update/StatusTexts.h).
WAITING = "Waiting for connection..."
BOOTLOADER = ["Device is now in Bootloader Mode.", "Click the UPDATE Button to update the Firmware."]
PROGRESS = "Firmware update in progress..."
COMPLETE = ["Firmware update complete.", "Please close the app and restart your ZEM Drum."]
TOOL_CANNOT_START = "dfu-util beside the program cannot be started (see the README)."
IMAGE_MISSING = "ZEM_Drum.dfu is missing beside the program."


STATUS_TEXTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "update", "StatusTexts.h")


def status_text(name, header=STATUS_TEXTS):
    """A status text the program's source defines as a plain literal (src/update/StatusTexts.h),
    its lines; for a text whose wording may still change, so that the tests follow it."""
    with open(header) as f:
        found = re.search(r"juce::String\s+" + name + r'\s*\{\s*"((?:[^"\\]|\\.)*)"\s*\}', f.read())
    if not found:
        raise LookupError(f"no plain text {name} in {header}")
    return [line for line in found.group(1).split("\\n") if line]


def waited(what, bound, condition, step=0.05):
    """condition()'s first true result within bound seconds (else its last), with the time it
    took printed beside the bound: (result, seconds)."""
    started = time.monotonic()
    while True:
        result = condition()
        taken = time.monotonic() - started
        if result or taken > bound:
            print(f"{'ok  ' if result else 'LATE'} {what}: {taken:.2f} s (bound {bound} s)", flush=True)
            return result, taken
        time.sleep(step)


def alive(pid):
    """Whether the process is there and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def read_file(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except FileNotFoundError:
        return b"" if "b" in mode else ""


# The program lets one instance run per machine: JUCE's lock file, in /var/tmp (else /tmp).
INSTANCE_LOCK = os.path.join("/var/tmp" if os.path.isdir("/var/tmp") else "/tmp",
                             "juceAppLock_ZEM Drum Firmware Updater")
OTHER_INSTANCE_WITHIN = 300     # seconds for another run of the program on this machine to end


def instance_lock_holder():
    """The pid of the process that holds the program's instance lock, or None (asked with
    F_GETLK, which takes nothing)."""
    try:
        fd = os.open(INSTANCE_LOCK, os.O_RDWR)
    except OSError:
        return None
    try:
        asked = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        l_type, _, _, _, pid = struct.unpack("hhqqi4x", fcntl.fcntl(fd, fcntl.F_GETLK, asked))
        return None if l_type == fcntl.F_UNLCK else pid
    finally:
        os.close(fd)


def wait_for_no_other_instance():
    """Waits while another start of the program (another test run on this machine) holds the
    instance lock, under which this start would end at once."""
    holder = instance_lock_holder()
    if holder is not None:
        waited(f"another instance (pid {holder}) ends first", OTHER_INSTANCE_WITHIN,
               lambda: instance_lock_holder() is None, step=0.5)


class Program:
    """One start of the program with its window; ends it (and notes how) when the test is over."""

    def __init__(self, d, args, cwd, env, artefacts, name):
        self.d, self.artefacts, self.name = d, artefacts, name
        self.layout = xscreen.PanelLayout()
        self.output_path = os.path.join(artefacts, name + "-output.txt")
        self.output = open(self.output_path, "wb")
        # Its log for support beside the test's artefacts (unless the test names a folder of its
        # own), never in the user's.
        env = dict(os.environ if env is None else env)
        if env.get("XDG_STATE_HOME") == os.environ.get("XDG_STATE_HOME"):
            env["XDG_STATE_HOME"] = os.path.join(artefacts, name + "-state")
        self.args, self.cwd, self.env = args, cwd, env
        self.process, self.window, self.rect = None, None, None

    def launch(self):
        wait_for_no_other_instance()
        self.started = time.monotonic()
        self.process = xscreen.launch(self.args, self.cwd, self.output, self.env)

    def wait_for_window(self, bound=xscreen.WINDOW_WITHIN):
        """Starts it and waits for its window. A start that ends at once with 0 and no window
        met another instance that began meanwhile: started again once that has gone."""
        for attempt in (1, 2):
            self.launch()
            windows, _ = waited(f"{self.name}: the window appears", bound,
                                lambda: xscreen.find_windows(self.d) or self.process.poll() is not None)
            if windows is not True:
                break
            if self.process.poll() != 0 or instance_lock_holder() is None:
                break
            print(f"     another instance (pid {instance_lock_holder()}) began meanwhile", flush=True)
        if windows is True or not windows:
            raise AssertionError(f"{self.name}: no window; the program {self.exit_text()}, output: "
                                 f"{read_file(self.output_path)!r}")
        assert len(windows) == 1, f"{self.name}: {len(windows)} windows"
        self.window = windows[0]
        self.rect = xscreen.window_rect(self.d, self.window)
        return self.window

    def running_for(self):
        """Seconds since the start."""
        return time.monotonic() - self.started

    def exit_text(self):
        code = self.process.poll()
        return "still runs" if code is None else f"ended with exit code {code}"

    # --- what the window shows

    def text_area(self):
        """The status text's area on the screen, above the progress bar."""
        x, y, w, h = self.layout.status_area
        bar = self.layout.progress_bar
        return self.rect[0] + x + 2, self.rect[1] + y + 2, w - 4, bar[1] - y - 4

    def grab_text(self):
        return xscreen.Shot.grab(self.d, self.text_area())

    def read(self, shot, name):
        return xscreen.read_text(shot, os.path.join(self.artefacts, f"{self.name}-{name}.png"))

    def status_lines(self, name="status"):
        return self.read(self.grab_text(), name)

    def wait_for_lines(self, what, bound, accept, name="status"):
        """Reads the status until accept(lines): (lines last read, seconds)."""
        last = []

        def readable():
            last[:] = self.status_lines(name)
            return accept(last)

        _, taken = waited(f"{self.name}: {what}", bound, readable, step=0.2)
        return list(last), taken

    def save_screenshot(self, name):
        xscreen.Shot.grab(self.d, self.rect).save(os.path.join(self.artefacts, f"{self.name}-{name}.png"))

    # --- what the user does

    def click_update(self, bound):
        """Once UPDATE reads as on three times in a row (a loaded machine may still be placing the
        window when it first shows), clicks it where the window is now; the time until it read on."""
        def steady():
            for _ in range(3):
                if not xscreen.update_reads_on(*xscreen.update_caption(self.d, self.rect, self.layout)):
                    return False
                time.sleep(0.05)
            return True

        on, taken = waited(f"{self.name}: UPDATE comes on", bound, steady)
        assert on, f"{self.name}: UPDATE never came on; status {self.status_lines('update-off')}"
        self.rect = xscreen.window_rect(self.d, self.window)
        bx, by = self.layout.update_button_centre
        subprocess.run(["xdotool", "mousemove", str(self.rect[0] + bx), str(self.rect[1] + by), "click", "1"],
                       check=True)
        return taken

    def ask_to_close(self):
        wm_protocols, wm_delete = self.d.intern_atom("WM_PROTOCOLS"), self.d.intern_atom("WM_DELETE_WINDOW")
        self.window.send_event(protocol.event.ClientMessage(window=self.window, client_type=wm_protocols,
                                                            data=(32, [wm_delete, X.CurrentTime, 0, 0, 0])))
        self.d.flush()

    def wait_for_exit(self, what, bound):
        """The exit code once the program has ended within bound seconds, else None."""
        ended, _ = waited(f"{self.name}: {what}", bound, lambda: self.process.poll() is not None)
        return self.process.poll() if ended else None

    def end(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output.close()
