#!/usr/bin/env bash
# Runs a Windows .exe under Wine on a private Xvfb and saves a screenshot of
# the whole screen once the program's window is up.
#
#   tools/windows/wine-screenshot.sh APP.exe OUT.png [SECONDS_AFTER_WINDOW] [-- ARGS...]
#
# WINEPREFIX defaults to /tmp/win-wineprefix (made with wineboot -i on first
# use). Wine and Xvfb started here are stopped again on exit.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 APP.exe OUT.png [SECONDS_AFTER_WINDOW] [-- ARGS...]" >&2
    exit 2
fi

exe="$(realpath "$1")"
out="$2"
settle="${3:-2}"
shift 2
[ $# -gt 0 ] && [ "$1" != "--" ] && shift
[ $# -gt 0 ] && [ "$1" = "--" ] && shift

export WINEPREFIX="${WINEPREFIX:-/tmp/win-wineprefix}"
export WINEDEBUG=-all
# No Mono or Gecko: wineboot would otherwise try to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="

work="$(mktemp -d /tmp/win-shot.XXXXXX)"
xvfb_pid=
app_pid=

cleanup()
{
    if [ -n "$app_pid" ]; then kill "$app_pid" 2> /dev/null || true; fi
    wineserver -k 2> /dev/null || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2> /dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/private-xvfb.sh"
start_private_xvfb "$work/xvfb.log" || { echo "wine-screenshot: Xvfb did not start" >&2; exit 1; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i > "$work/wineboot.log" 2>&1
fi

wine "$exe" "$@" > "$work/app.log" 2>&1 &
app_pid=$!

# Wine names the X window class after the .exe, in lower case. Its helper
# windows are tiny; wait for one at least 50x50.
class="$(basename "$exe" | tr '[:upper:]' '[:lower:]')"
window_up()
{
    xwininfo -root -tree 2> /dev/null | grep -F "(\"$class\"" \
        | grep -oE ' [0-9]+x[0-9]+\+' | tr 'x+' '  ' \
        | awk '$1 >= 50 && $2 >= 50 { found = 1 } END { exit !found }'
}
for _ in $(seq 60); do
    window_up && break
    if ! kill -0 "$app_pid" 2> /dev/null; then
        cat "$work/app.log" >&2
        echo "wine-screenshot: $exe exited before showing a window" >&2
        exit 1
    fi
    sleep 0.5
done

sleep "$settle"
import -window root "$out"
echo "wine-screenshot: $out ($DISPLAY)"
