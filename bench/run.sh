#!/bin/sh
# Builds what the benchmarks need and prints the table: bench/run.sh [build-folder]
# Needs the Debian packages xvfb, python3-xlib, dfu-util and util-linux (unshare), root (for a
# private /var/tmp per measured program), and the fonts the app embeds (see resources/).
set -e

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-/tmp/bench-build}

for tool in Xvfb dfu-util unshare; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (apt-get install xvfb dfu-util util-linux)" >&2; exit 1; }
done
/usr/bin/python3 -c "import Xlib" 2>/dev/null || { echo "bench: python3-xlib is missing (apt-get install python3-xlib)" >&2; exit 1; }

mkdir -p "$build"
log="$build/bench-build.log"
echo "bench: building in $build (log: $log)" >&2

if ! { cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEM_BUILD_BENCH=ON -DZEM_BUILD_TESTS=ON \
       && cmake --build "$build" -j2 --target ZEMDrumFirmwareUpdater ZEMBenchBaseline zem_bench_ticks zem_fake_dfu_util; } >"$log" 2>&1
then
    tail -30 "$log" >&2
    exit 1
fi

exec /usr/bin/python3 "$here/bench.py" "$build"
