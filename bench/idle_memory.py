#!/usr/bin/python3
"""The idle program's peak memory, two builds of it side by side: bench/idle_memory.py BEFORE AFTER
[ROUNDS]. Each is the built ZEMDrumFirmwareUpdater; each round starts both in turn (the order
rotating), beside the stand-in dfu-util (tests/support/fake-dfu-util, FAKE_DFU_PROBE unset: every
probe a quick miss) in a folder of its own, with no MIDI port, leaves it alone for
BENCH_IDLE_SECONDS after its window showed, and reads VmHWM and which of libsystemd and what it
brings are mapped. Needs what bench/run.sh needs (root, xvfb, python3-xlib, util-linux) and a built
stand-in (build/tests/bin/dfu-util, or STAND_IN=PATH). Prints one Markdown table; judges nothing.
"""

import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

LIBRARIES = ("libsystemd", "libgcrypt", "libgpg-error", "libzstd", "liblzma", "liblz4")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    programs = {"before": os.path.abspath(sys.argv[1]), "after": os.path.abspath(sys.argv[2])}
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    here = os.path.dirname(os.path.abspath(__file__))
    stand_in = os.environ.get("STAND_IN", os.path.join(here, "..", "build", "tests", "bin", "dfu-util"))

    work = tempfile.mkdtemp(prefix="zem-idle-memory-")
    folders = {}
    for name, program in programs.items():
        folders[name] = os.path.join(work, name)
        os.mkdir(folders[name])
        shutil.copy2(program, os.path.join(folders[name], "ZEMDrumFirmwareUpdater"))
        shutil.copy2(stand_in, os.path.join(folders[name], "dfu-util"))

    server, display_name, dpy = bench.start_xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_DFU_")}
    env["DISPLAY"] = display_name
    hwm = {name: [] for name in programs}
    mapped = {name: set() for name in programs}

    # run_idle reads the maps too, through this hook, just before it ends the program.
    original_read_stat = bench.read_stat

    try:
        for round_number in range(rounds):
            order = list(programs)[round_number % 2:] + list(programs)[:round_number % 2]
            overhead = bench.launch_overhead(work)
            for name in order:
                def read_stat_and_maps(pid, name=name):
                    with open(f"/proc/{pid}/maps") as f:
                        maps = f.read()
                    mapped[name].update(lib for lib in LIBRARIES if f"/{lib}" in maps)
                    return original_read_stat(pid)

                bench.read_stat = read_stat_and_maps
                r = bench.run_idle(dpy, env, folders[name], [os.path.join(folders[name], "ZEMDrumFirmwareUpdater")],
                                   overhead)
                hwm[name].append(r["hwm_kib"] / 1024.0)
                bench.log(f"round {round_number + 1}: {name}: VmHWM {hwm[name][-1]:.2f} MiB")
    finally:
        bench.read_stat = original_read_stat
        server.terminate()
        shutil.rmtree(work, ignore_errors=True)

    print(f"{rounds} rounds, interleaved, {bench.IDLE_SECONDS:.0f} s idle each; median (lowest..highest)\n")
    print("| build | peak RSS (VmHWM) | mapped while idle |")
    print("| --- | --- | --- |")
    for name in programs:
        values = hwm[name]
        print(f"| {name} | {statistics.median(values):.2f} MiB ({min(values):.2f}..{max(values):.2f}) | "
              f"{', '.join(sorted(mapped[name])) or 'none of ' + ', '.join(LIBRARIES)} |")
    before, after = statistics.median(hwm["before"]), statistics.median(hwm["after"])
    print(f"| after / before | {after / before:.3f} x ({after - before:+.2f} MiB) | |")


if __name__ == "__main__":
    main()
