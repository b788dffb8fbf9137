#!/usr/bin/env python3
"""One scenario in the guest: the emulated ZEM Drum (real USB-MIDI and DFU gadgets), the Linux
program as built, unchanged, with the real /usr/bin/dfu-util beside it, on Xvfb; clicks with
xdotool, the status read from screenshots with tesseract.

usage: scenario.py NAME OUT_DIR   (ZEM_APP, ZEM_DEVICE in the environment)
"""

import os
import shutil
import subprocess
import sys
import time

from Xlib import X, display, protocol

import guest_tools as gt

REQUEST = bytes([0xf0, 0x00, 0x5e, 0x33, 0x02, 0x02, 0x11, 0x00,
                 0x42, 0x4f, 0x4f, 0x54, 0x20, 0x5a, 0x45, 0x4d, 0x00, 0xf7])
BLOCK = 256            # the gadget's wTransferSize
PAYLOAD_SIZE = 100003  # not a whole number of blocks: the last one is short

WAITING = "Waiting for connection..."
CONNECTED = WAITING + "\nMIDI connection established.\nEntering Bootloader Mode..."
READY_TAIL = "Device is now in Bootloader Mode.\nClick the UPDATE Button to update the Firmware."
PROGRESS_TAIL = READY_TAIL + "\nFirmware update in progress..."
DONE_TAIL = PROGRESS_TAIL + "\nFirmware update complete.\nPlease close the app and restart your ZEM Drum."
FAILED_TAIL = PROGRESS_TAIL + "\nFirmware update failed.\nRestart the program."
LIMIT = CONNECTED + "\nCannot enter Bootloader Mode.\nRestart the program."

# name: how the device starts, after how long, its fault, and what the road ends with.
SCENARIOS = {
    "usual-road":         dict(mode="midi", delay=4000, fault="", end="done"),
    "bootloader-at-start": dict(mode="bootloader", delay=0, fault="", end="done", device_first=True),
    "bootloader-after-start": dict(mode="bootloader", delay=4000, fault="", end="done"),
    "request-ignored":    dict(mode="midi", delay=0, fault="ignore", end="limit", device_first=True),
    "stall":              dict(mode="midi", delay=0, fault="stall:40", end="failed", device_first=True),
    "unplug":             dict(mode="midi", delay=0, fault="unplug:40", end="failed", device_first=True),
}


def main():
    name, out = sys.argv[1], sys.argv[2]
    s = SCENARIOS[name]
    check = gt.Checks()
    session = gt.Session(out)

    try:
        run(name, s, session, check)
    finally:
        session.stop_all()
        shutil.copy(os.path.join(session.device_dir, "events"), os.path.join(out, "device-events.txt")) \
            if os.path.exists(os.path.join(session.device_dir, "events")) else None
        for f in ("log", "midi-received", "received", "reset"):
            path = os.path.join(session.device_dir, f)
            if os.path.exists(path):
                shutil.copy(path, os.path.join(out, "device-" + f))

    return check.result()


def run(name, s, session, check):
    payload = session.make_firmware(PAYLOAD_SIZE)
    device = session.device_dir
    midi_road = s["mode"] == "midi"

    session.start_xvfb()

    if s.get("device_first"):
        session.start_device(s["mode"], 0, s["fault"])
        up = "midi up" if midi_road else "dfu up"
        check.that(session.wait_event(up, 30), "the device is up (%s)" % up)

    app = session.start_app()
    window = session.find_window(60)
    check.that(window is not None, "the program's window appears")
    if window is None:
        return

    if not s.get("device_first"):
        check.that(session.status_is(WAITING, 30), "the status reads %r before the device comes" % WAITING)
        session.start_device(s["mode"], s["delay"], s["fault"])

    if midi_road:
        check.that(session.wait_event("midi up", 30), "the MIDI gadget 'ZEM Drum' is up")
        check.that(session.wait_event("sysex of 18 bytes", 30), "the device gets an 18-byte SysEx")
        time.sleep(0.5)
        received = gt.read(device, "midi-received")
        check.that(received == REQUEST, "the MIDI side got exactly the request: %s" % received.hex(" "))

    if s["end"] == "limit":
        check.that(session.status_is(LIMIT, 120), "the limit text follows the 60 probes")
        check.that(not session.has_event("dfu up"), "the device never came up in DFU mode")
        runs = session.probe_count()
        check.that(runs == 60, "the program probed 60 times (%d dfu-util runs seen)" % runs)
    else:
        ready = (CONNECTED if midi_road else WAITING) + "\n" + READY_TAIL
        check.that(session.wait_event("dfu up", 30), "the device comes up in DFU mode")
        check.that(session.status_is(ready, 60), "the status asks for a click on UPDATE")
        check.that(gt.read(device, "received") == b"", "nothing downloaded before the click")
        session.click_update()
        clicked = time.time()

        if s["end"] == "done":
            check.that(session.wait_event("left DFU mode after the reset", 90), "the device is reset after the download")
            stored = gt.read(device, "received")
            check.that(stored == payload, "the stored image equals the payload (%d of %d bytes)"
                       % (len(stored), len(payload)))
            check.that(gt.read(device, "reset") == b"reset\n", "exactly one reset")
            check.that(session.status_is((CONNECTED if midi_road else WAITING) + "\n" + DONE_TAIL, 60),
                       "the success text shows (%.0f s after the click)" % (time.time() - clicked))
        else:
            check.that(session.status_is((CONNECTED if midi_road else WAITING) + "\n" + FAILED_TAIL, 90),
                       "'Firmware update failed.' shows (%.0f s after the click)" % (time.time() - clicked))
            stored = gt.read(device, "received")
            blocks = int(s["fault"].split(":")[1])
            check.that(stored == payload[:blocks * BLOCK],
                       "the device stored exactly the %d blocks before the fault (%d bytes)" % (blocks, len(stored)))
            check.that(not os.path.exists(os.path.join(device, "reset")), "no reset after the failed download")

    check.that(session.close_window(window, app, 20) == 0, "closing the window ends the program with exit code 0")
    left = subprocess.run(["pgrep", "-a", "dfu-util"], capture_output=True, text=True).stdout.strip()
    check.that(left == "", "no dfu-util left running (%s)" % (left or "none"))


if __name__ == "__main__":
    sys.exit(main())
