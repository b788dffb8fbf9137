#!/usr/bin/env bash
# Runs beside a guest: reads the status frame of each screenshot the guest leaves in SHOTS_DIR
# (NNN.png) with tesseract, on the machine, where it takes a fraction of the guest's time, and
# writes the text beside it (NNN.txt). Ends when STOP_FILE exists or its parent process is gone.
#
#   tests/vm/read-status-texts.sh SHOTS_DIR STOP_FILE
set -euo pipefail

shots="$1"
stop="$2"
parent=$PPID

# The status text inside the frame of the 700 x 400 window (MainComponentLayout.cpp), above the
# progress bar along the frame's lower edge; enlarged for tesseract.
crop="596x135+52+227"

while [ ! -e "$stop" ] && kill -0 "$parent" 2> /dev/null; do
    for shot in "$shots"/*.png; do
        [ -e "$shot" ] || continue
        text="${shot%.png}.txt"
        [ -e "$text" ] && continue
        convert "$shot" -crop "$crop" +repage -colorspace gray -resize 300% "$shots/.crop.png"
        OMP_THREAD_LIMIT=1 tesseract "$shots/.crop.png" - --psm 6 2> /dev/null > "$text.part" || true
        mv "$text.part" "$text"
    done
    sleep 0.1
done
