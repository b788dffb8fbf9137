#!/usr/bin/env python3
"""The real dfu-util alone in the guest, with the program's flashing command line, against the
emulated ZEM Drum started in bootloader mode: its joined output and exit code, for
tests/support/dfu-util-outputs/vm-*.

usage: record_tool_run.py CASE OUT_DIR   (ZEM_DEVICE in the environment; run through boot.sh
                                          with ZEM_GUEST_SCRIPT=record_tool_run.py)
"""

import os
import subprocess
import sys
import time

import guest_tools as gt

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import dfu_command_lines  # noqa: E402

# case: the device's fault
CASES = {
    "success": "",
    "reset-not-found": "leaveatreset",
    "refused-stall": "stall:40",
    "unplug-download": "unplug:40",
}
PAYLOAD_SIZE = 100003


def main():
    name, out = sys.argv[1], sys.argv[2]
    session = gt.Session(out)
    check = gt.Checks()

    try:
        payload = session.make_firmware(PAYLOAD_SIZE)
        session.start_device("bootloader", 0, CASES[name])
        check.must(session.wait_event("dfu up", 30), "the device is up in DFU mode")
        time.sleep(1.5)     # enumerated and configured

        image = os.path.join(session.app_dir, "ZEM_Drum.dfu")
        started = time.time()
        with open(os.path.join(out, "vm-%s.txt" % name), "wb") as f:
            run = subprocess.run(["/usr/bin/dfu-util"] + dfu_command_lines.flash(image),
                                 stdout=f, stderr=subprocess.STDOUT, cwd=session.work_dir)
        with open(os.path.join(out, "vm-%s.exit" % name), "w") as f:
            f.write("%d\n" % run.returncode)
        session.log("dfu-util exit %d after %.1f s" % (run.returncode, time.time() - started))

        time.sleep(3)       # the device's own steps after the reset
        stored = gt.read(session.device_dir, "received")
        session.log("the device stored %d of %d bytes%s" % (len(stored), len(payload),
                                                            ", all of them" if stored == payload else ""))
        print(gt.read(session.device_dir, "events").decode(errors="replace"), flush=True)
        kernel = subprocess.run(["dmesg"], capture_output=True, text=True).stdout.splitlines()
        print("\n".join(line for line in kernel if "usb 1-1" in line or "gadgetfs" in line), flush=True)
    except gt.RoadBlocked as blocked:
        print("record: stopped, as it needs '%s'" % blocked, flush=True)
    finally:
        session.stop_all()

    return check.result()


if __name__ == "__main__":
    sys.exit(main())
