#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the Linux program and its tests
# (offscreen, end to end with the real dfu-util, and in a real window under Xvfb), the same tests
# on sanitized builds of our code (AddressSanitizer with UndefinedBehaviorSanitizer, and
# ThreadSanitizer on the tool runs), the fuzz targets, then the Windows program, cross-built and
# tested under Wine, and last the VM tests (tests/vm/). Prints the time of each step at the end.
#
# usage: tools/run-tests.sh [build-folder]      (default: build, beside this repository's sources)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

times=()

# step NAME COMMAND...: runs the command and notes how long it took.
step()
{
    local name="$1" start=$SECONDS
    shift
    "$@"
    times+=("$(printf '%6d s  %s' $((SECONDS - start)) "$name")")
    echo "run-tests: $name: $((SECONDS - start)) s"
}

install_all()
{
    bash "$root/tools/install-packages.sh"
    bash "$root/tools/install-packages.sh" "$root/tests/vm/packages.txt"
    bash "$root/tools/install-packages.sh" "$root/tools/packages/fuzz.txt"
}

step "packages" install_all

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEM_SANITIZED_TESTS=ON
step "build: the program and its tests" \
    cmake --build "$build" -j"$jobs" --target ZEMDrumFirmwareUpdater zem_unit_tests ZEMDrumEndToEndTests
step "build: the sanitized twins and the rest" cmake --build "$build" -j"$jobs"

# Each test runs alone (tests/support/alone.py): the window tests each on an X server of their own,
# so they run side by side like the others.
step "tests: offscreen, e2e, window" \
    ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -LE 'vm|asan|tsan'

# Our code with AddressSanitizer and UndefinedBehaviorSanitizer, JUCE's modules as they are.
step "tests: asan (offscreen, e2e, window)" \
    ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -L asan

# ThreadSanitizer on the tests where the reading threads and the message thread share a run.
step "tests: tsan" ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -L tsan

# The fuzz targets, about a minute each (tests/fuzz/).
fuzz_build()
{
    cmake -S "$root/tests/fuzz" -B "$build-fuzz" -DCMAKE_CXX_COMPILER="$(command -v clang++-14)"
    cmake --build "$build-fuzz" -j"$jobs"
}
step "build: fuzz targets" fuzz_build
step "fuzz" ctest --test-dir "$build-fuzz" --output-on-failure -j"$jobs"

if [ -f "$root/tools/windows/build-and-test.sh" ]; then
    step "Windows build and Wine tests" env JOBS="$jobs" bash "$root/tools/windows/build-and-test.sh" "$build-windows"
fi

# The VM tests last: the Wine scenario runs the Windows build's .exe. One at a time (RUN_SERIAL).
step "VM tests" ctest --test-dir "$build" --output-on-failure -L '^vm$'

echo "run-tests: every step's time:"
printf '%s\n' "${times[@]}"
echo "run-tests: everything passed"
