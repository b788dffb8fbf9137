#!/usr/bin/env bash
# Runs the Windows build under Wine on a private Xvfb and checks what a user would see:
# the window, a second start, a whole update against the stand-in dfu-util, and (through
# the harness, since Wine has no MIDI ports) the "Wrong paths" warning.
#
#   tests/windows/run-wine-tests.sh BUILD_DIR
#
# BUILD_DIR is a finished cross-build (tools/windows/build-and-test.sh makes one). Screenshots
# go to BUILD_DIR/wine-tests/artefacts; the Wine prefix is BUILD_DIR/wine-prefix. Every
# process started here is stopped again on exit, also after a failure.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
pixels=(python3 "$here/pixels.py")

app_exe="$build/src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe"
tool_exe="$build/tests/windows/bin/dfu-util.exe"
harness_exe="$build/tests/windows/bin/ZEMWineHarness.exe"
title="ZEM Drum Firmware Updater"

for f in "$app_exe" "$tool_exe" "$harness_exe"; do
    [ -f "$f" ] || { echo "run-wine-tests: $f not found; build first" >&2; exit 2; }
done

for tool in wine wineserver winepath Xvfb xdpyinfo xwininfo xdotool import convert tesseract python3; do
    command -v "$tool" > /dev/null || { echo "run-wine-tests: $tool missing; run tools/windows/install-packages.sh" >&2; exit 2; }
done

work="$build/wine-tests"
artefacts="$work/artefacts"
rm -rf "$work"
mkdir -p "$artefacts"

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
# No Mono or Gecko: wineboot would otherwise try to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset FAKE_DFU_LOG FAKE_DFU_PROBE FAKE_DFU_FLASH

# --- processes ------------------------------------------------------------------

xvfb_pid=
wineserver_pid=
program_pids=()

stop_pid()
{
    local pid="$1" i
    kill "$pid" 2> /dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
}

cleanup()
{
    local pid
    for pid in "${program_pids[@]}"; do
        stop_pid "$pid"
    done
    # Ends every Wine process of this prefix (explorer.exe, services.exe, ...), then the server.
    if [ -n "$wineserver_pid" ]; then
        wineserver -k 2> /dev/null || true
        stop_pid "$wineserver_pid"
    fi
    [ -z "$xvfb_pid" ] || stop_pid "$xvfb_pid"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

source "$here/../../tools/windows/private-xvfb.sh"
start_private_xvfb "$work/xvfb.log" || { echo "run-wine-tests: Xvfb did not start" >&2; exit 1; }

# One server for all runs, so each start is quick and one command ends them all.
mkdir -p "$WINEPREFIX"
wineserver -f -p > "$work/wineserver.log" 2>&1 &
wineserver_pid=$!

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "run-wine-tests: making the Wine prefix $WINEPREFIX"
    timeout 120 wineboot -i > "$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
fi
echo "run-wine-tests: Wine $(wine --version) on DISPLAY $DISPLAY"

# Each program gets a folder like the user's: the .exe, the tool and a firmware file beside it.
make_folder()
{
    local dir="$work/$1"
    mkdir -p "$dir"
    cp "$2" "$tool_exe" "$dir/"
    printf 'not a real firmware image\n' > "$dir/ZEM_Drum.dfu"
}
make_folder app "$app_exe"
make_folder harness "$harness_exe"

start_program()    # EXE LOGNAME [VAR=VALUE ...]: starts it in the background
{
    local exe="$1" log="$2"
    shift 2
    env "$@" wine "$exe" > "$work/$log.log" 2>&1 &
    program_pids+=($!)
    last_pid=$!
}

stop_program()
{
    stop_pid "$last_pid"
}

# --- checks -------------------------------------------------------------------------

passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; }
check() { if "${@:2}"; then pass "$1"; else fail "$1"; fi; }

# Waits for a visible window with exactly this title; sets wid, win_x, win_y, win_w, win_h.
find_window()
{
    local name="$1" deadline=$((SECONDS + $2))
    wid=
    while [ -z "$wid" ] && [ $SECONDS -lt $deadline ]; do
        sleep 0.25
        wid="$(xdotool search --onlyvisible --name "^$name\$" 2> /dev/null | head -n 1 || true)"
    done
    [ -n "$wid" ] || return 1
    local info
    info="$(xwininfo -id "$wid")"
    win_x="$(awk '/Absolute upper-left X:/ { print $4 }' <<< "$info")"
    win_y="$(awk '/Absolute upper-left Y:/ { print $4 }' <<< "$info")"
    win_w="$(awk '/Width:/ { print $2 }' <<< "$info")"
    win_h="$(awk '/Height:/ { print $2 }' <<< "$info")"
}

count_windows()
{
    xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | wc -l
}

# Saves the window (from a screenshot of the whole screen) as artefacts/NAME.png.
shot()
{
    import -window root "$artefacts/$1-screen.png"
    convert "$artefacts/$1-screen.png" -crop "${win_w}x${win_h}+${win_x}+${win_y}" +repage "$artefacts/$1.png"
    shot_file="$artefacts/$1.png"
}

# The panel's geometry, from MainComponentLayout.cpp at 700 x 400.
title_line_y=70
frame_x=50; frame_y=225; frame_w=600; frame_h=155
caption_area=(475 178 70 14)            # inside the UPDATE button, on the caption's letters
button_x=510; button_y=185             # the UPDATE button's centre

# Reads the status frame's text: OCR of the inside of the frame at twice the size, empty lines dropped.
read_status()
{
    convert "$1" -crop "$((frame_w - 4))x$((frame_h - 4))+$((frame_x + 2))+$((frame_y + 2))" +repage \
        -scale 200% "$work/status-crop.png"
    tesseract "$work/status-crop.png" - --psm 6 2> /dev/null | sed -e 's/[[:space:]]*$//' -e '/^$/d'
}

# Takes screenshots until the status frame reads EXPECTED (or SECONDS pass); leaves the last as NAME.
wait_for_status()
{
    local name="$1" expected="$2" seconds="$3" deadline=$((SECONDS + $3))
    while :; do
        shot "$name"
        status_read="$(read_status "$shot_file")"
        [ "$status_read" = "$expected" ] && return 0
        [ $SECONDS -lt $deadline ] || break
        sleep 0.5
    done
    echo "     status frame reads:"; sed 's/^/       | /' <<< "$status_read"
    echo "     expected:";           sed 's/^/       | /' <<< "$expected"
    return 1
}

# The caption is near-black when the button is on and half-transparent (about 120) when off.
caption_darkest() { "${pixels[@]}" darkest "$shot_file" "${caption_area[@]}"; }
caption_enabled() { [ "$(caption_darkest)" -le 60 ]; }
caption_disabled() { [ "$(caption_darkest)" -ge 90 ]; }

wait_for_enabled_caption()
{
    local name="$1" deadline=$((SECONDS + $2))
    while :; do
        shot "$name"
        caption_enabled && return 0
        [ $SECONDS -lt $deadline ] || break
        sleep 0.25
    done
    echo "     darkest caption pixel $(caption_darkest), expected at most 60"
    return 1
}

at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
at_most()  { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

title_line_ok()
{
    local on above below
    on="$("${pixels[@]}" match "$shot_file" 0 "$title_line_y" "$win_w" 1 E59400 6)"
    above="$("${pixels[@]}" match "$shot_file" 0 $((title_line_y - 1)) "$win_w" 1 E59400 60)"
    below="$("${pixels[@]}" match "$shot_file" 0 $((title_line_y + 1)) "$win_w" 1 E59400 60)"
    echo "     orange share: row $title_line_y $on, row $((title_line_y - 1)) $above, row $((title_line_y + 1)) $below"
    at_least "$on" 0.99 && at_most "$above" 0.01 && at_most "$below" 0.01
}

# The 1 px outline lies on pixel edges, so antialiasing spreads it over two rows or columns;
# the corners are left out.
frame_ok()
{
    local top bottom left right inside
    top="$("${pixels[@]}" orange "$shot_file" $((frame_x + 10)) $((frame_y - 1)) $((frame_w - 20)) 2)"
    bottom="$("${pixels[@]}" orange "$shot_file" $((frame_x + 10)) $((frame_y + frame_h - 1)) $((frame_w - 20)) 2)"
    left="$("${pixels[@]}" orange "$shot_file" $((frame_x - 1)) $((frame_y + 10)) 2 $((frame_h - 20)))"
    right="$("${pixels[@]}" orange "$shot_file" $((frame_x + frame_w - 1)) $((frame_y + 10)) 2 $((frame_h - 20)))"
    inside="$("${pixels[@]}" orange "$shot_file" $((frame_x + 5)) $((frame_y + 5)) $((frame_w - 10)) $((frame_h - 10)))"
    echo "     orange share: top $top, bottom $bottom, left $left, right $right, inside $inside"
    for v in "$top" "$bottom" "$left" "$right"; do
        at_least "$v" 0.99 || return 1
    done
    at_most "$inside" 0.001
}

flash_runs()
{
    if [ -f "$1" ]; then grep -c $'\t-D\t' "$1" || true; else echo 0; fi
}

# --- 1. the window ------------------------------------------------------------------

echo "--- the window (no bootloader seen)"
start_program "$work/app/ZEMDrumFirmwareUpdater.exe" app-first
first_pid=$last_pid

if find_window "$title" 60; then
    pass "a window titled '$title' appears"
    check "its client area is 700 x 400 (is ${win_w} x ${win_h})" test "$win_w" -eq 700 -a "$win_h" -eq 400
    wait_for_status window "Waiting for connection..." 10 || true
    echo "     screenshot: $shot_file"
    check "the title line is orange, one pixel high, across at y = $title_line_y" title_line_ok
    check "the status frame is orange on all four sides" frame_ok
    check "UPDATE is off: its caption is greyed ($(caption_darkest))" caption_disabled
    check "the status frame reads 'Waiting for connection...'" \
        test "$status_read" = "Waiting for connection..."
else
    fail "a window titled '$title' appears (none within 60 s)"
    sed 's/^/     | /' "$work/app-first.log"
fi

# --- 2. a second start ------------------------------------------------------------

echo "--- a second start while the first runs"
if [ -n "$wid" ]; then
    started=$SECONDS
    set +e
    timeout 30 wine "$work/app/ZEMDrumFirmwareUpdater.exe" > "$work/app-second.log" 2>&1
    status=$?
    set -e
    took=$((SECONDS - started))
    check "the second start ends with 0 within 10 s (exit $status after $took s)" \
        test "$status" -eq 0 -a "$took" -le 10
    sleep 1
    check "exactly one window stays ($(count_windows "$title"))" test "$(count_windows "$title")" -eq 1
else
    fail "a second start (no first window)"
fi
last_pid=$first_pid
stop_program

# --- 3. an update with the device in bootloader mode ----------------------------

echo "--- an update with the device already in bootloader mode"
win_dir="$(winepath -w "$work/app")"
tool_log="$work/tool-update.log"
start_program "$work/app/ZEMDrumFirmwareUpdater.exe" app-update \
    FAKE_DFU_PROBE=id-out FAKE_DFU_LOG="$(winepath -w "$tool_log")"

ready_text=$'Waiting for connection...\nDevice is now in Bootloader Mode.\nClick the UPDATE Button to update the Firmware.'
done_text="$ready_text"$'\nFirmware update in progress...\nFirmware update complete.\nPlease close the app and restart your ZEM Drum.'

if find_window "$title" 60; then
    check "UPDATE turns on: its caption is near-black" wait_for_enabled_caption ready 30
    check "the status frame asks for a click on UPDATE" wait_for_status ready "$ready_text" 20
    echo "     screenshot: $shot_file"

    check "no flashing run before the click" test "$(flash_runs "$tool_log")" -eq 0
    xdotool mousemove --sync $((win_x + button_x)) $((win_y + button_y)) click 1
    clicked=$SECONDS

    for _ in $(seq 120); do
        [ "$(flash_runs "$tool_log")" -ge 1 ] && break
        sleep 0.25
    done

    expected_args=("$win_dir\\dfu-util" -d 7f31:0049,7f31:0049 -c 1 -i 0 -a 0 -D "$win_dir\\ZEM_Drum.dfu" -R -v)
    if [ "$(flash_runs "$tool_log")" -ge 1 ]; then
        pass "a click on UPDATE starts one flashing run"
        # pid, stdout, stderr and cwd come first in each line; the arguments follow.
        mapfile -t actual_args < <(grep $'\t-D\t' "$tool_log" | head -n 1 | cut -f 5- | tr '\t' '\n')
        if [ "${actual_args[*]}" = "${expected_args[*]}" ] && [ ${#actual_args[@]} -eq 13 ]; then
            pass "the run gets the thirteen arguments: ${actual_args[*]}"
        else
            fail "the run gets the thirteen arguments"
            echo "     got (${#actual_args[@]}):      ${actual_args[*]}"
            echo "     expected (13): ${expected_args[*]}"
        fi
    else
        fail "a click on UPDATE starts one flashing run (none logged within 30 s)"
    fi

    if wait_for_status updated "$done_text" 45; then
        took=$((SECONDS - clicked))
        check "the success text follows about 10 s after the run (after $took s)" \
            test "$took" -ge 9 -a "$took" -le 45
    else
        fail "the success text follows the run"
    fi
    echo "     screenshot: $shot_file"
    check "the update made exactly one flashing run" test "$(flash_runs "$tool_log")" -eq 1
else
    fail "a window titled '$title' appears (none within 60 s)"
    sed 's/^/     | /' "$work/app-update.log"
fi
stop_program

# --- 4. UPDATE with the device's MIDI port open but no bootloader (harness) -----

echo "--- the harness: a MIDI port named 'ZEM Drum', no bootloader"
harness_log="$work/tool-harness.log"
start_program "$work/harness/ZEMWineHarness.exe" harness FAKE_DFU_LOG="$(winepath -w "$harness_log")"

if find_window "$title" 60; then
    check "UPDATE is on for the device's port" wait_for_enabled_caption harness 30
    xdotool mousemove --sync $((win_x + button_x)) $((win_y + button_y)) click 1

    if find_window "Warning" 30; then
        pass "a click on UPDATE opens a window titled 'Warning'"
        sleep 0.5
        shot warning
        echo "     screenshot: $shot_file"
        convert "$shot_file" -scale 300% "$work/warning-big.png"
        box_text="$(tesseract "$work/warning-big.png" - --psm 6 2> /dev/null | grep -v '^[[:space:]]*$' || true)"
        check "the box says 'Wrong paths' (reads: $(tr '\n' ' ' <<< "$box_text"))" \
            grep -qx 'Wrong paths' <<< "$box_text"
    else
        fail "a click on UPDATE opens a window titled 'Warning' (none within 30 s)"
    fi

    sleep 1
    check "no flashing run was started" test "$(flash_runs "$harness_log")" -eq 0
    check "the tool was run as a probe only" grep -q $'\t-U\t' "$harness_log"
else
    fail "the harness window appears (none within 60 s)"
    sed 's/^/     | /' "$work/harness.log"
fi
stop_program

echo "run-wine-tests: artefacts in $artefacts"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
