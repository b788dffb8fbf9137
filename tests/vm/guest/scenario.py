#!/usr/bin/env python3
"""One scenario in the guest: the emulated ZEM Drum (real USB-MIDI and DFU gadgets) and the
Linux program as built, unchanged, with the real /usr/bin/dfu-util beside it (or the Windows
program under Wine with the dfu-util.exe bridge), on Xvfb; clicks with xdotool, the status read
from screenshots with tesseract.

usage: scenario.py NAME OUT_DIR   (ZEM_APP, ZEM_DEVICE, for Wine ZEM_WINE_APP and ZEM_WINE_BRIDGE,
                                   in the environment)
"""

import os
import shutil
import subprocess
import sys
import time

import guest_tools as gt

REQUEST = bytes([0xf0, 0x00, 0x5e, 0x33, 0x02, 0x02, 0x11, 0x00,
                 0x42, 0x4f, 0x4f, 0x54, 0x20, 0x5a, 0x45, 0x4d, 0x00, 0xf7])
# Bytes near the request that must change nothing: one byte off, one byte short, a note.
NEAR_MISSES = (REQUEST[:15] + b"\x4e" + REQUEST[16:]) + (REQUEST[:16] + b"\xf7") + bytes([0x90, 0x3c, 0x64])
BLOCK = 256            # the gadget's wTransferSize
PAYLOAD_SIZE = 100003  # not a whole number of blocks: the last one is short

WAITING = "Waiting for connection..."
CONNECTED = WAITING + "\nMIDI connection established.\nEntering Bootloader Mode..."
READY_TAIL = "Device is now in Bootloader Mode.\nClick the UPDATE Button to update the Firmware."
PROGRESS_TAIL = READY_TAIL + "\nFirmware update in progress..."
DONE_TAIL = PROGRESS_TAIL + "\nFirmware update complete.\nPlease close the app and restart your ZEM Drum."
# "Restart the program." follows after an empty line, at the frame's lower edge behind the
# progress bar: not to be read there.
FAILED_TAIL = PROGRESS_TAIL + "\nFirmware update failed."
LIMIT = CONNECTED + "\nCannot enter Bootloader Mode.\nRestart the program."

# Every wait of the scenarios, in seconds: at least three times the slowest time measured for it
# on this kind of machine (tests/vm/README.md lists the measurements). Each check's line prints
# the time its wait took beside its bound.
WAITS = {
    "device up":          30,   # the emulated device's gadget is bound, before the program starts
    "near misses":        15,   # amidi's bytes reach the gadget
    "window":             90,   # the program's window is on screen
    "wine window":       300,   # the same under Wine: its first start in the guest is slow
    "waiting text":       60,   # the first status text, read from a screenshot
    "midi up":            30,   # the MIDI gadget appears (the device started after the program)
    "request":            60,   # the restart request reaches the gadget
    "connected text":     90,   # "MIDI connection established." under Wine
    "limit text":        300,   # 60 probes, one a second, then the limit text
    "dfu up":             30,   # the device is back as the DFU gadget
    "ready text":         90,   # a probe has seen the device: the text asks for the click
    "reset":             120,   # the download and the reset that ends it
    "success text":       90,   # 10 s after the run's end
    "failure text":      120,   # 5 s after the run's end
    "close":              30,   # the program ends after the close request
    "wine close":         90,
}

# name: how the device starts, after how long, its fault, what the road ends with, and for a
# fault during the download what the device notes when it shows it. "request" roads end once
# the restart request has arrived (the Windows program under Wine: its probes through the
# bridge need more than the program's probe bound on a slow machine, so the rest of that road
# is the opt-in scenario wine-usual-road).
SCENARIOS = {
    "usual-road":         dict(mode="midi", delay=4000, fault="", end="done"),
    "bootloader-at-start": dict(mode="bootloader", delay=0, fault="", end="done", device_first=True),
    "bootloader-after-start": dict(mode="bootloader", delay=4000, fault="", end="done"),
    "request-ignored":    dict(mode="midi", delay=0, fault="ignore", end="limit", device_first=True),
    "stall":              dict(mode="midi", delay=0, fault="stall:40", end="failed", device_first=True,
                               shows="stalled request", near_misses=True),
    "unplug":             dict(mode="midi", delay=0, fault="unplug:40", end="failed", device_first=True,
                               shows="unplugged at download block 40"),
    # The device leaves bootloader mode at once at the reset and comes back as the MIDI device:
    # the real kernel re-enumerates it, and dfu-util 0.11 ends a complete write with exit 251.
    "leave-at-reset":     dict(mode="midi", delay=0, fault="leaveatreset", end="done", device_first=True,
                               kernel_says="device firmware changed"),
    "wine-request":       dict(mode="midi", delay=0, fault="", end="request", device_first=True, wine=True),
    "wine-usual-road":    dict(mode="midi", delay=0, fault="", end="done", device_first=True, wine=True),
}


def main():
    name, out = sys.argv[1], sys.argv[2]
    s = SCENARIOS[name]
    check = gt.Checks()
    session = gt.Session(out)

    try:
        run(name, s, session, check)
    except gt.RoadBlocked as blocked:
        print("scenario: stopped, as the road needs '%s'" % blocked, flush=True)
    finally:
        session.stop_all()
        for f in ("events", "log", "midi-received", "received", "reset"):
            path = os.path.join(session.device_dir, f)
            if os.path.exists(path):
                shutil.copy(path, os.path.join(out, "device-" + f))

    return check.result()


def run(name, s, session, check):
    payload = session.make_firmware(PAYLOAD_SIZE)
    device = session.device_dir
    midi_road = s["mode"] == "midi"
    wine = s.get("wine", False)

    if wine:
        session.split_cpus()
    session.start_xvfb()
    if wine:
        session.start_wineserver()

    if s.get("device_first"):
        session.start_device(s["mode"], 0, s["fault"])
        up = "midi up" if midi_road else "dfu up"
        check.within(WAITS["device up"], lambda b: session.wait_event(up, b), "the device is up (%s)" % up, must=True)

    if s.get("near_misses"):
        session.send_midi(NEAR_MISSES)
        check.within(WAITS["near misses"],
                     lambda b: gt.wait_for(lambda: gt.read(device, "midi-received") == NEAR_MISSES, b),
                     "the device got the near misses: %s" % NEAR_MISSES.hex(" "), must=True)
        time.sleep(1)
        check.that(not session.has_event("midi down"), "they change nothing: the device stays a MIDI device")

    app = session.start_wine_app() if wine else session.start_app()
    window = check.within(WAITS["wine window" if wine else "window"], session.find_window,
                          "the program's window appears", must=True)

    if not s.get("device_first"):
        check.within(WAITS["waiting text"], lambda b: session.status_is(WAITING, b),
                     "the status reads %r before the device comes" % WAITING)
        session.start_device(s["mode"], s["delay"], s["fault"])

    if midi_road:
        check.within(WAITS["midi up"], lambda b: session.wait_event("midi up", b),
                     "the MIDI gadget 'ZEM Drum' is up", must=True)
        check.within(WAITS["request"], lambda b: session.wait_event("sysex of 18 bytes: the restart request", b),
                     "the device gets the restart request", must=True)
        requested = time.time()
        time.sleep(0.5)
        received = gt.read(device, "midi-received")
        before = NEAR_MISSES if s.get("near_misses") else b""
        check.that(received == before + REQUEST, "the MIDI side got exactly the request: %s" % received.hex(" "))

    # The exit code tells the outcome: 1 after a failed write, else 0.
    expected_exit = 0
    if s["end"] == "request":
        # What follows the request depends on how fast the probes answer: only its first lines.
        check.within(WAITS["connected text"], lambda b: session.status_is(CONNECTED, b, True),
                     "the status says the request went out")
    elif s["end"] == "limit":
        check.within(WAITS["limit text"], lambda b: session.status_is(LIMIT, b), "the limit text shows")
        took = time.time() - requested
        check.that(took >= 59, "the limit text follows the 60 probes, one a second (%.0f s after the request)" % took)
        check.that(not session.has_event("dfu up"), "the device never came up in DFU mode")
    else:
        ready = (CONNECTED if midi_road else WAITING) + "\n" + READY_TAIL
        check.within(WAITS["dfu up"], lambda b: session.wait_event("dfu up", b), "the device comes up in DFU mode",
                     must=True)
        check.within(WAITS["ready text"], lambda b: session.status_is(ready, b), "the status asks for a click on UPDATE",
                     must=True)
        check.that(gt.read(device, "received") == b"", "nothing downloaded before the click")
        session.click_update()

        if s["end"] == "done":
            check.within(WAITS["reset"], lambda b: session.wait_event("left DFU mode after the reset", b),
                         "the device is reset after the download")
            stored = gt.read(device, "received")
            check.that(stored == payload, "the stored image equals the payload (%d of %d bytes)"
                       % (len(stored), len(payload)))
            check.that(gt.read(device, "reset") == b"reset\n", "exactly one reset")
            done = (CONNECTED if midi_road else WAITING) + "\n" + DONE_TAIL
            check.within(WAITS["success text"], lambda b: session.status_is(done, b), "the success text shows")
        else:
            failed = (CONNECTED if midi_road else WAITING) + "\n" + FAILED_TAIL
            expected_exit = 1
            check.within(WAITS["failure text"], lambda b: session.status_is(failed, b, True),
                         "'Firmware update failed.' shows")
            check.that(session.has_event(s["shows"]), "the device noted its fault: '%s'" % s["shows"])
            blocks = int(s["fault"].split(":")[1])
            stored = gt.read(device, "received")
            check.that(stored == payload[:blocks * BLOCK],
                       "the device stored exactly the %d blocks before the fault (%d bytes)" % (blocks, len(stored)))
            check.that(not os.path.exists(os.path.join(device, "reset")), "no reset after the failed download")

    if s.get("kernel_says"):
        kernel_log = subprocess.run(["dmesg"], capture_output=True, text=True).stdout
        check.that(s["kernel_says"] in kernel_log, "the kernel's log says '%s'" % s["kernel_says"])

    started = time.time()
    bound = WAITS["wine close" if wine else "close"]
    code = session.close_window(window, app, bound)
    took = "%.1f s, bound %d s" % (time.time() - started, bound)
    if wine:
        # Wine often ends with SIGSEGV in its ALSA MIDI driver after MIDI use: no evidence.
        check.that(code is not None, "closing the window ends the program (Wine's exit code %s; %s)" % (code, took))
    else:
        check.that(code == expected_exit, "closing the window ends the program with exit code %d (%s, exit %s)"
                   % (expected_exit, took, code))
    left = subprocess.run(["pgrep", "-a", "dfu-util"], capture_output=True, text=True).stdout.strip()
    check.that(left == "", "no dfu-util left running (%s)" % (left or "none"))


if __name__ == "__main__":
    sys.exit(main())
