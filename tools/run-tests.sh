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
bash "$root/tools/install-packages.sh" "$root/tests/vm/packages.txt"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"

# The window tests run on an X server of our own (tools/private_xvfb.py).
/usr/bin/python3 "$root/tools/private_xvfb.py" --log "$build/xvfb.log" -- \
    ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -LE vm

if [ -x "$root/tools/windows/build-and-test.sh" ] || [ -f "$root/tools/windows/build-and-test.sh" ]; then
    bash "$root/tools/windows/build-and-test.sh" "$build-windows"
fi

# The VM tests last: the Wine scenario runs the Windows build's .exe. One at a time (RUN_SERIAL).
(cd "$build" && ctest --output-on-failure -L '^vm$')

echo "run-tests: everything passed"
