#!/usr/bin/env python3
"""Runs beside a guest: reads the status text of each screenshot the guest leaves in SHOTS_DIR
(NNN.png, the 700 x 400 window) with tesseract, here on the machine, where it takes a fraction
of the guest's time, and writes it beside the picture (NNN.txt). Ends when STOP_FILE exists or
the process that started it is gone.

usage: read_status_texts.py SHOTS_DIR STOP_FILE
"""

import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xscreen import PanelLayout  # noqa: E402


def status_text_rect():
    """Inside the status frame, above the progress bar along its lower edge."""
    layout = PanelLayout()
    x, y, w, _ = layout.status_area
    bar_top = layout.progress_bar[1]
    return x + 2, y + 2, w - 4, bar_top - (y + 2)


def read(shot, rect, crop):
    x, y, w, h = rect
    # Antialiased text reads best enlarged smoothly, in grey.
    subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                    "-colorspace", "gray", "-resize", "300%", crop], check=True)
    return subprocess.run(["tesseract", crop, "-", "--psm", "6"], capture_output=True, text=True,
                          env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout


def main():
    shots, stop = sys.argv[1], sys.argv[2]
    parent = os.getppid()
    rect = status_text_rect()
    crop = os.path.join(shots, ".crop.png")

    while not os.path.exists(stop) and os.getppid() == parent:
        for shot in sorted(glob.glob(os.path.join(shots, "*.png"))):
            text_file = shot[:-len(".png")] + ".txt"
            if os.path.exists(text_file):
                continue
            with open(text_file + ".part", "w") as f:
                f.write(read(shot, rect, crop))
            os.rename(text_file + ".part", text_file)
        time.sleep(0.1)


if __name__ == "__main__":
    main()
