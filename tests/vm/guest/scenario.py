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

# name: how the device starts, after how long, its fault, what the road ends with, and for a
# fault during the download what the device notes when it shows it.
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

    if s.get("wine"):
        session.split_cpus()
    session.start_xvfb()
    if s.get("wine"):
        session.start_wineserver()

    if s.get("device_first"):
        session.start_device(s["mode"], 0, s["fault"])
        up = "midi up" if midi_road else "dfu up"
        check.must(session.wait_event(up, 30), "the device is up (%s)" % up)

    if s.get("near_misses"):
        session.send_midi(NEAR_MISSES)
        check.must(gt.wait_for(lambda: gt.read(device, "midi-received") == NEAR_MISSES, 10),
                   "the device got the near misses: %s" % gt.read(device, "midi-received").hex(" "))
        time.sleep(1)
        check.that(not session.has_event("midi down"), "they change nothing: the device stays a MIDI device")

    app = session.start_wine_app() if s.get("wine") else session.start_app()
    window = session.find_window(90)
    check.must(window is not None, "the program's window appears")

    if not s.get("device_first"):
        check.that(session.status_is(WAITING, 30), "the status reads %r before the device comes" % WAITING)
        session.start_device(s["mode"], s["delay"], s["fault"])

    if midi_road:
        check.must(session.wait_event("midi up", 30), "the MIDI gadget 'ZEM Drum' is up")
        check.must(session.wait_event("sysex of 18 bytes: the restart request", 30), "the device gets the restart request")
        requested = time.time()
        time.sleep(0.5)
        received = gt.read(device, "midi-received")
        before = NEAR_MISSES if s.get("near_misses") else b""
        check.that(received == before + REQUEST, "the MIDI side got exactly the request: %s" % received.hex(" "))

    if s["end"] == "limit":
        check.that(session.status_is(LIMIT, 120), "the limit text shows")
        took = time.time() - requested
        check.that(took >= 59, "the limit text follows the 60 probes, one a second (%.0f s after the request)" % took)
        check.that(not session.has_event("dfu up"), "the device never came up in DFU mode")
    else:
        ready = (CONNECTED if midi_road else WAITING) + "\n" + READY_TAIL
        check.must(session.wait_event("dfu up", 30), "the device comes up in DFU mode")
        check.must(session.status_is(ready, 60), "the status asks for a click on UPDATE")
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
            check.that(session.status_is((CONNECTED if midi_road else WAITING) + "\n" + FAILED_TAIL, 90, True),
                       "'Firmware update failed.' shows (%.0f s after the click)" % (time.time() - clicked))
            check.that(session.has_event(s["shows"]), "the device noted its fault: '%s'" % s["shows"])
            blocks = int(s["fault"].split(":")[1])
            stored = gt.read(device, "received")
            check.that(stored == payload[:blocks * BLOCK],
                       "the device stored exactly the %d blocks before the fault (%d bytes)" % (blocks, len(stored)))
            check.that(not os.path.exists(os.path.join(device, "reset")), "no reset after the failed download")

    if s.get("kernel_says"):
        kernel_log = subprocess.run(["dmesg"], capture_output=True, text=True).stdout
        check.that(s["kernel_says"] in kernel_log, "the kernel's log says '%s'" % s["kernel_says"])

    code = session.close_window(window, app, 20)
    if s.get("wine"):
        # Wine often ends with SIGSEGV in its ALSA MIDI driver after MIDI use: no evidence.
        check.that(code is not None, "closing the window ends the program (Wine's exit code %s)" % code)
    else:
        check.that(code == 0, "closing the window ends the program with exit code 0")
    left = subprocess.run(["pgrep", "-a", "dfu-util"], capture_output=True, text=True).stdout.strip()
    check.that(left == "", "no dfu-util left running (%s)" % (left or "none"))


if __name__ == "__main__":
    sys.exit(main())
