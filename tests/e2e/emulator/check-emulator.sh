#!/usr/bin/env bash
# Drives the real dfu-util against the emulated DFU device.
# Usage: check-emulator.sh path/to/libzem_dfu_emulator.so
# Builds nothing. Needs dfu-util and dfu-suffix (Debian package dfu-util) and perl.
set -u

here=$(dirname "${BASH_SOURCE[0]}")
. "$here/emulator.sh"
. "$here/../../support/dfu-util-command-lines.sh"
use_emulator "$0 path/to/libzem_dfu_emulator.so" 1 "$@"
command -v perl >/dev/null || { echo "missing perl" >&2; exit 2; }
ID="ID 7f31:0049"
FLASH_SIZE=262144

ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
passed=0
failed=0

check() # check DESCRIPTION COMMAND...
{
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL [$CASE_NAME] $what"
    fi
}

# A fresh emulator folder with the device present, and a fresh working folder for the tool.
new_case()
{
    CASE_NAME=$1
    CASE=$ROOT/$1
    EMU=$CASE/emu
    mkdir -p "$EMU"
    touch "$EMU/present"
    new_workdir
    echo "== $CASE_NAME"
}

new_workdir()
{
    WD=$(mktemp -d "$CASE/wd.XXXX")
}

# Runs dfu-util in $WD against the emulator. Extra emulator settings come in as
# environment assignments before the call. Sets RC; output goes to $WD/out and $WD/err.
run_tool()
{
    (cd "$WD" && emulated "$EMU" "$DFU_UTIL" "$@" >"$WD/out" 2>"$WD/err")
    RC=$?
}

start_tool()
{
    (cd "$WD" && emulated "$EMU" "$DFU_UTIL" "$@" >"$WD/out" 2>"$WD/err") &
    PID=$!
}

show()
{
    echo "-- exit $RC; stdout:"
    tr '\r' '\n' <"$WD/out" | grep -v '^$' | sed -n '8,$p' | tail -n 12 | sed 's/^/   /'
    echo "-- stderr:"
    sed 's/^/   /' "$WD/err"
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
file_size() { stat -c %s "$1" 2>/dev/null || echo -1; }
has_id() { grep -q "$ID" "$1"; }
lacks_id() { ! grep -q "$ID" "$1"; }
is_nonzero() { [ "$1" -ne 0 ]; }
is_zero() { [ "$1" -eq 0 ]; }
in_state() { grep -qx "$1" "$EMU/state"; }

pattern() # pattern SIZE: the emulated flash contents
{
    perl -e '$n = shift; print pack ("C*", map { ($_ ^ (($_ >> 8) * 7) ^ (($_ >> 16) * 13)) & 0xff } 0 .. $n - 1)' "$1"
}

make_image() # make_image DIR: payload.bin (40000 random bytes) and image.dfu (with suffix)
{
    head -c 40000 /dev/urandom >"$1/payload.bin"
    cp "$1/payload.bin" "$1/image.dfu"
    "$DFU_SUFFIX" -v 7f31 -p 0049 -a "$1/image.dfu" >/dev/null
}

flash() { run_tool -c 1 -i 0 -a 0 -D "$ROOT/image.dfu" -R -v; }
probe() { run_tool -c 1 -i 0 -a 0 -U -v; }

make_image "$ROOT"
check "dfu-suffix added 16 bytes" [ "$(file_size "$ROOT/image.dfu")" -eq 40016 ]

# 1. No device.
new_case absent
rm "$EMU/present"
probe
show
check "exit non-zero" is_nonzero $RC
check "no ID line" lacks_id "$WD/out"
check "no upload file" [ ! -e "$WD/-v" ]
check "says no device" grep -q "No DFU capable USB device available" "$WD/err"

# 2. A probe reads the whole flash; sizes that are and are not a multiple of 1024.
for size in $FLASH_SIZE 5000; do
    new_case "probe-$size"
    ZEM_EMU_FLASH_SIZE=$size ZEM_EMU_UPLOAD_DELAY_MS=0 probe
    show
    check "exit 0" is_zero $RC
    check "ID line on stdout" has_id "$WD/out"
    check "ID line not on stderr" lacks_id "$WD/err"
    pattern "$size" >"$CASE/expected"
    check "upload is the flash image" cmp "$CASE/expected" "$WD/-v"
    check "device back in dfuIDLE" in_state dfuIDLE
done

# 3. A probe killed during a slow upload leaves dfuUPLOAD-IDLE; flashing still works.
new_case killed-probe
t0=$(now_ms)
ZEM_EMU_UPLOAD_DELAY_MS=200 start_tool -c 1 -i 0 -a 0 -U -v
until has_id "$WD/out" || [ $(( $(now_ms) - t0 )) -gt 3000 ]; do sleep 0.05; done
id_ms=$(( $(now_ms) - t0 ))
sleep 1
alive=0
kill -0 $PID 2>/dev/null && alive=1
kill -9 $PID 2>/dev/null
wait $PID 2>/dev/null
RC=killed
echo "-- ID line after ${id_ms} ms, killed 1 s later"
show
check "ID line within 1 s" [ $id_ms -le 1000 ]
check "still uploading after 1 s" [ $alive -eq 1 ]
check "partial upload file" [ "$(file_size "$WD/-v")" -lt $FLASH_SIZE ]
check "left in dfuUPLOAD-IDLE" in_state dfuUPLOAD-IDLE
new_workdir
flash
show
check "flash after kill: exit 0" is_zero $RC
check "flash after kill: host aborted the upload" grep -q '^ABORT .*result=0 ' "$EMU/log"
check "flash after kill: bytes received" cmp "$ROOT/payload.bin" "$EMU/received"

# 4. Flashing.
new_case flash
flash
show
check "exit 0" is_zero $RC
check "ID line" has_id "$WD/out"
check "received the payload without suffix" cmp "$ROOT/payload.bin" "$EMU/received"
check "reset seen" [ -f "$EMU/reset" ]
check "device left DFU mode" [ ! -e "$EMU/present" ]
new_workdir
probe
check "after reset no device" is_nonzero $RC

# 5. Fault knobs.
new_case fault-open
ZEM_EMU_FAULT=open probe
show
check "exit non-zero" is_nonzero $RC
check "no ID line" lacks_id "$WD/out"
check "says it cannot open" grep -q "Cannot open DFU device 7f31:0049" "$WD/err"
check "exit 74" [ $RC -eq 74 ]
check "0.11's exact line, with libusb's error name" \
    grep -qx "dfu-util: Cannot open DFU device 7f31:0049 found on devnum 7 (LIBUSB_ERROR_ACCESS)" "$WD/err"
check "then no device" grep -qx "dfu-util: No DFU capable USB device available" "$WD/err"

# Download faults: the run fails, the good blocks before it arrive, the next run recovers.
for fault in stall:3 errwrite:2; do
    new_case "fault-$fault"
    ZEM_EMU_FAULT=$fault flash
    show
    check "exit non-zero" is_nonzero $RC
    check "blocks before the fault received" [ "$(file_size "$EMU/received")" -eq $(( ${fault#*:} * 1024 )) ]
    check "left in dfuERROR" in_state dfuERROR
    touch "$EMU/present"
    new_workdir
    flash
    check "next run recovers: exit 0" is_zero $RC
    check "next run recovers: bytes received" cmp "$ROOT/payload.bin" "$EMU/received"
done

new_case fault-slowerase
t0=$(now_ms)
ZEM_EMU_FAULT=slowerase:3000 start_tool -c 1 -i 0 -a 0 -D "$ROOT/image.dfu" -R -v
sleep 0.8
early=$(file_size "$WD/out")
sleep 1.8
late=$(file_size "$WD/out")
wait $PID
RC=$?
elapsed=$(( $(now_ms) - t0 ))
echo "-- run took ${elapsed} ms; stdout ${early} bytes at 0.8 s, ${late} at 2.6 s"
show
check "exit 0" is_zero $RC
check "silent while erasing" [ "$early" -eq "$late" ]
check "waited the poll timeout" [ $elapsed -ge 3000 ]
check "bytes received" cmp "$ROOT/payload.bin" "$EMU/received"
check "erase reported as dfuDNBUSY" grep -q '^GETSTATUS .*state=dfuDNBUSY' "$EMU/log"

# The roads of the final reset and of manifestation: the whole image arrives each time, and
# 0.11 ends each its own way.
reaches() # reaches EXIT LINE...: the exit code, and each line in that order in the joined output
{
    local want=$1 line at=0 found
    shift
    [ "$RC" -eq "$want" ] || return 1
    for line in "$@"; do
        found=$(tr '\r' '\n' <"$WD/all" | grep -nxF -- "$line" | cut -d: -f1 | awk -v a=$at '$1 > a { print; exit }')
        [ -n "$found" ] || return 1
        at=$found
    done
}

for road in "resetnotfound 251" "resetnodevice 74" "waitreset 74" "manifesterror 0"; do
    set -- $road
    new_case "fault-$1"
    (cd "$WD" && ZEM_EMU_FAULT=$1 emulated "$EMU" "$DFU_UTIL" -c 1 -i 0 -a 0 -D "$ROOT/image.dfu" -R -v >"$WD/all" 2>&1)
    RC=$?
    cp "$WD/all" "$WD/out"
    : >"$WD/err"
    show
    check "whole image received" cmp "$ROOT/payload.bin" "$EMU/received"
    check "reset once, out of DFU mode" [ "$(wc -l <"$EMU/reset")" -eq 1 ] && [ ! -e "$EMU/present" ]
    idle="DFU state(2) = dfuIDLE, status(0) = No error condition is present"
    case $1 in
        resetnotfound)
            check "exit 251 after the reset" reaches 251 "Download done." "$idle" "Done!" \
                "Resetting USB to switch back to Run-Time mode" ;;
        resetnodevice)
            check "exit 74, the reset's error" reaches 74 "Download done." "$idle" "Done!" \
                "Resetting USB to switch back to Run-Time mode" \
                "dfu-util: error resetting after download: LIBUSB_ERROR_NO_DEVICE" ;;
        waitreset)
            check "exit 74 after the reset in the download step" reaches 74 "Download done." \
                "DFU state(8) = dfuMANIFEST-WAIT-RESET, status(0) = No error condition is present" \
                "Resetting USB to switch back to runtime mode" "Done!"
            check "not manifestation tolerant" grep -q "DFU attributes: (0x0b) bitCanDnload bitCanUpload bitWillDetach" "$WD/all"
            check "no second reset" sh -c '! grep -q "Run-Time mode" "$1"' sh "$WD/all" ;;
        manifesterror)
            check "exit 0 after dfuERROR" reaches 0 "Download done." \
                "DFU state(10) = dfuERROR, status(7) = Programmed memory failed verification" "Done!" \
                "Resetting USB to switch back to Run-Time mode" ;;
    esac
done

# Pulled out as block 3 arrives: the blocks before it, and libusb's NO_DEVICE.
new_case fault-unplug
ZEM_EMU_FAULT=unplug:3 flash
show
check "exit 74" [ $RC -eq 74 ]
check "says the device went" grep -q "Error during download (LIBUSB_ERROR_NO_DEVICE)" "$WD/err"
check "blocks before it received" [ "$(file_size "$EMU/received")" -eq 3072 ]
check "off the bus, no reset" [ ! -e "$EMU/present" ] && [ ! -e "$EMU/reset" ] && [ ! -e "$EMU/state" ]

# Pulled out after block 3, before or while it answers its GETSTATUS: libusb's NO_DEVICE or IO
# error at the status read, as the VM's kernel gives.
for cut in "cutoff NO_DEVICE" "cutoffio IO"; do
    set -- $cut
    new_case "fault-$1"
    ZEM_EMU_FAULT=$1:3 flash
    show
    check "exit 74" [ $RC -eq 74 ]
    check "says the status read failed" grep -q "Error during download get_status (LIBUSB_ERROR_$2)" "$WD/err"
    check "blocks before it received" [ "$(file_size "$EMU/received")" -eq 3072 ]
    check "off the bus, no reset" [ ! -e "$EMU/present" ] && [ ! -e "$EMU/reset" ] && [ ! -e "$EMU/state" ]
done

# 6. Other DFU devices on the bus (ZEM_EMU_EXTRA): another product's bootloader, 0483:df11, and
# a second ZEM Drum, each with its own store.
# The program's command lines: -d with the ID as run-time and DFU-mode ID, only the ZEM Drum's
# bootloader.
dfu_command_line probe PROGRAM_PROBE
dfu_command_line flash PROGRAM_FLASH "$ROOT/image.dfu"

attach() # attach NAME...: plugs in the extra devices, each in its store $EMU/NAME
{
    local name
    for name in "$@"; do
        mkdir -p "$EMU/$name"
        touch "$EMU/$name/present"
    done
}

opened() { grep -q '^OPEN ' "$1/log" 2>/dev/null; }
untouched() { [ ! -e "$1/log" ] && [ ! -e "$1/received" ] && [ -e "$1/present" ]; }
no_transfers() { ! grep -qE '^(DNLOAD|UPLOAD) ' "$1/log" 2>/dev/null && [ ! -s "$1/received" ]; }

new_case foreign-named
attach foreign
ZEM_EMU_EXTRA=foreign run_tool "${PROGRAM_PROBE[@]}"
show
check "probe: exit 0" is_zero $RC
check "probe: the ZEM Drum's ID line" has_id "$WD/out"
pattern $FLASH_SIZE >"$CASE/expected"
check "probe: the ZEM Drum's flash read" cmp "$CASE/expected" "$WD/-v"
check "probe: the ZEM Drum opened" opened "$EMU"
check "probe: the foreign device never opened" untouched "$EMU/foreign"
new_workdir
ZEM_EMU_EXTRA=foreign run_tool "${PROGRAM_FLASH[@]}"
show
check "flash: exit 0" is_zero $RC
check "flash: the ZEM Drum got the payload" cmp "$ROOT/payload.bin" "$EMU/received"
check "flash: the ZEM Drum was reset" [ -f "$EMU/reset" ]
check "flash: the foreign device never opened" untouched "$EMU/foreign"

# dfu-util 0.11 reads a single pair as run-time IDs only: DFU-mode devices of any ID still count.
new_case foreign-runtime-id-only
attach foreign
ZEM_EMU_EXTRA=foreign run_tool -d 7f31:0049 -c 1 -i 0 -a 0 -U -v
show
check "-d 7f31:0049: refuses two" grep -q "More than one DFU capable USB device found" "$WD/err"
check "-d 7f31:0049: exit 74" [ $RC -eq 74 ]
check "-d 7f31:0049: the foreign device opened" opened "$EMU/foreign"
check "-d 7f31:0049: nothing read or written" no_transfers "$EMU/foreign"
rm "$EMU/present"
new_workdir
ZEM_EMU_EXTRA=foreign run_tool -d 7f31:0049 -c 1 -i 0 -a 0 -U -v
show
check "-d 7f31:0049, no ZEM Drum: the foreign ID line" grep -q "ID 0483:df11" "$WD/out"
check "-d 7f31:0049, no ZEM Drum: the foreign flash read out" grep -q '^UPLOAD .*device=foreign' "$EMU/foreign/log"

new_case foreign-no-id
attach foreign
ZEM_EMU_EXTRA=foreign probe
show
check "no -d, two devices: refuses" grep -q "More than one DFU capable USB device found" "$WD/err"
check "no -d, two devices: exit 74" [ $RC -eq 74 ]
check "no -d, two devices: nothing read" no_transfers "$EMU/foreign"

new_case two-zem-drums
attach zem
ZEM_EMU_EXTRA=foreign,zem run_tool "${PROGRAM_FLASH[@]}"
show
check "refuses two ZEM Drums" grep -q "More than one DFU capable USB device found" "$WD/err"
check "exit 74" [ $RC -eq 74 ]
check "nothing written into the first" no_transfers "$EMU"
check "nothing written into the second" no_transfers "$EMU/zem"
check "neither reset" [ ! -e "$EMU/reset" ] && [ ! -e "$EMU/zem/reset" ]
check "the second named in its log" grep -q '^OPEN 7f31:0049 devnum=9 device=zem-drum-2' "$EMU/zem/log"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
