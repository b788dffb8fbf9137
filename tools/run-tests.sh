#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the Linux program and its tests
# (offscreen, end to end with the real dfu-util, and in a real window under Xvfb), then the
# Windows program, cross-built and tested under Wine, and last the VM tests (tests/vm/).
#
# usage: tools/run-tests.sh [build-folder]      (default: build, beside this repository's sources)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

bash "$root/tools/install-packages.sh"
bash "$root/tests/vm/install-packages.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"

# Our own X server for the window tests: no reset when the last client leaves, so the atoms
# the tests make stay.
display_number=$(( 90 + RANDOM % 400 ))
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
    display_number=$(( display_number + 1 ))
done
Xvfb ":$display_number" -screen 0 1280x1024x24 -noreset -nolisten tcp > "$build/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$display_number" ] && break
    sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display_number" ] || { echo "run-tests: Xvfb did not start" >&2; cat "$build/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"

(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 600 -LE vm)

if [ -x "$root/tools/windows/build-and-test.sh" ] || [ -f "$root/tools/windows/build-and-test.sh" ]; then
    bash "$root/tools/windows/build-and-test.sh" "$build-windows"
fi

# The VM tests last: the Wine scenario runs the Windows build's .exe. One at a time (RUN_SERIAL).
(cd "$build" && ctest --output-on-failure -L vm)

echo "run-tests: everything passed"
