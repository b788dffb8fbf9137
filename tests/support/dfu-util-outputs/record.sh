#!/usr/bin/env bash
# Runs the real dfu-util with the program's two command lines against the emulated ZEM Drum
# (and with no device at all), and writes each run's joined output and exit code:
#   record.sh path/to/libzem_dfu_emulator.so OUTPUT_FOLDER
# For each case: OUTPUT_FOLDER/<case>.txt (stdout and stderr through one pipe, as the program
# reads them), <case>.exit (the exit code) and a line in OUTPUT_FOLDER/devices.txt saying what
# the device received. Needs dfu-util, dfu-suffix and python3.
set -u

here=$(dirname "${BASH_SOURCE[0]}")
. "$here/../../e2e/emulator/emulator.sh"
. "$here/../dfu-util-command-lines.sh"
use_emulator "$0 path/to/libzem_dfu_emulator.so OUTPUT_FOLDER" 2 "$@"
OUT=$(mkdir -p "$2" && cd "$2" && pwd)

# A fixed folder, so that the file names in the outputs are the same on every machine.
ROOT=${TMPDIR:-/tmp}/zem-dfu-recording
APP="$ROOT/ZEM Drum Firmware Updater"
IMAGE="$APP/ZEM_Drum.dfu"
rm -rf "$ROOT"
mkdir -p "$APP" "$ROOT/images"
trap 'rm -rf "$ROOT"' EXIT

dfu_command_line flash FLASH "$IMAGE"
dfu_command_line probe PROBE

# 30000 bytes that are the same on every run, then the suffix; and the damaged copies.
python3 -c 'import sys, random; random.seed(17); sys.stdout.buffer.write(bytes(random.getrandbits(8) for _ in range(30000)))' \
    >"$ROOT/images/payload"
cp "$ROOT/images/payload" "$ROOT/images/good"
"$DFU_SUFFIX" -v 7f31 -p 0049 -a "$ROOT/images/good" >/dev/null
cp "$ROOT/images/payload" "$ROOT/images/wildcard"
"$DFU_SUFFIX" -v ffff -p ffff -a "$ROOT/images/wildcard" >/dev/null
cp "$ROOT/images/payload" "$ROOT/images/foreign"
"$DFU_SUFFIX" -v 0483 -p df11 -a "$ROOT/images/foreign" >/dev/null
head -c -100 "$ROOT/images/good" >"$ROOT/images/cut"
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[1000] ^= 0xff; open(sys.argv[2], "wb").write(b)' \
    "$ROOT/images/good" "$ROOT/images/onebyte"
: >"$ROOT/images/empty"
: >"$OUT/devices.txt"
recorded=0

# record CASE IMAGE DEVICE FAULT ARGS...
#   IMAGE: a file of images/ put at $IMAGE, or "none"; DEVICE: "emulated" (plugged in),
#   "unplugged" (the emulator with no device) or "real" (this machine's libusb, no device).
record()
{
    local name=$1 image=$2 device=$3 fault=$4
    shift 4
    local emu="$ROOT/emu-$name" wd="$ROOT/wd-$name"
    mkdir -p "$emu" "$wd"
    rm -f "$IMAGE"
    [ "$image" = none ] || cp "$ROOT/images/$image" "$IMAGE"
    [ "$device" = emulated ] && touch "$emu/present"

    if [ "$device" = real ]; then
        (cd "$wd" && exec "$DFU_UTIL" "$@" >"$OUT/$name.txt" 2>&1)
    else
        (cd "$wd" && ZEM_EMU_FAULT=$fault emulated "$emu" "$DFU_UTIL" "$@" >"$OUT/$name.txt" 2>&1)
    fi

    local rc=$?
    echo "$rc" >"$OUT/$name.exit"
    recorded=$((recorded + 1))
    local received=$(stat -c %s "$emu/received" 2>/dev/null || echo none)
    local resets=$(cat "$emu/reset" 2>/dev/null | wc -l)
    local state=$(sed -n 2p "$emu/state" 2>/dev/null)
    local upload=$(stat -c %s "$wd/-v" 2>/dev/null || echo none)
    printf '%-22s exit %-3s received %-6s resets %s state %-10s upload file %s\n' \
        "$name" "$rc" "$received" "$resets" "${state:-none}" "$upload" >>"$OUT/devices.txt"
}

# The flashing run on each road of the device.
record success              good     emulated ""             "${FLASH[@]}"
record reset-not-found      good     emulated resetnotfound  "${FLASH[@]}"
record reset-no-device      good     emulated resetnodevice  "${FLASH[@]}"
record manifest-wait-reset  good     emulated waitreset      "${FLASH[@]}"
record manifest-error       good     emulated manifesterror  "${FLASH[@]}"
record unplug-download      good     emulated unplug:3       "${FLASH[@]}"
record unplug-status        good     emulated cutoff:3       "${FLASH[@]}"
record unplug-status-io     good     emulated cutoffio:3     "${FLASH[@]}"
record refused-stall        good     emulated stall:3        "${FLASH[@]}"
record refused-errwrite     good     emulated errwrite:3     "${FLASH[@]}"
record cannot-open          good     emulated open           "${FLASH[@]}"
record no-device            good     real     ""             "${FLASH[@]}"
record no-device-emulated   good     unplugged ""            "${FLASH[@]}"

# The images.
record image-wildcard       wildcard emulated ""             "${FLASH[@]}"
record image-cut            cut      emulated ""             "${FLASH[@]}"
record image-one-byte       onebyte  emulated ""             "${FLASH[@]}"
record image-foreign        foreign  emulated ""             "${FLASH[@]}"
record image-empty          empty    emulated ""             "${FLASH[@]}"
record image-missing        none     emulated ""             "${FLASH[@]}"

# The probe: with the device it reads the whole flash into a file named "-v" in its working
# folder; a second probe in the same folder finds that file.
record probe-device         none     emulated ""             "${PROBE[@]}"
record probe-no-device      none     real     ""             "${PROBE[@]}"
record probe-cannot-open    none     emulated open           "${PROBE[@]}"
mkdir -p "$ROOT/wd-probe-file-exists"
: >"$ROOT/wd-probe-file-exists/-v"
record probe-file-exists    none     emulated ""             "${PROBE[@]}"

echo "recorded $recorded cases in $OUT"
