#!/usr/bin/env python3
"""What the Windows runner of dfu-util costs under Wine: how soon a probe's ID line is seen, and
the program's CPU while it probes for a minute.

usage: wine_runner.py BUILD_DIR [EXE_FOLDER or ""] [SECONDS]

BUILD_DIR is a finished Windows build whose Wine tests have run (its Wine prefix, the stand-in
dfu-util, the real dfu-util.exe in mingw-deps). EXE_FOLDER holds the ZEMDrumFirmwareUpdater.exe
and ZEMWineToolRuns.exe to measure (default: those of BUILD_DIR), so that copies built from
another commit can be measured with the same stand-in and prefix. SECONDS is the probing time
(60). Prints the figures; nothing passes or fails.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "windows"))

import test_wine                                     # noqa: E402
from test_wine import Wine, wine_runs_of, windows_path  # noqa: E402
import private_xvfb                                  # noqa: E402
import xscreen                                       # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    """utime + stime of a process, in ms."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 // TICKS


def cmdline(pid):
    """A process's command line, Windows separators as '/'; empty once it has gone."""
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\\", b"/")
    except OSError:
        return b""


# What the real dfu-util 0.11 prints before the ID line when it finds the device (after its
# version line, which the stand-in prints itself).
BANNER = ("Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\\n"
          "Copyright 2010-2021 Tormod Volden and Stefan Schmidt\\n"
          "This program is Free Software and has ABSOLUTELY NO WARRANTY\\n"
          "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\\n\\n"
          "Opening DFU capable USB device...\\n")


def probe_latency(wine, build, exes, work, name, script, count=20):
    folder = work / name
    folder.mkdir()
    shutil.copy2(exes / "ZEMWineToolRuns.exe", folder)
    shutil.copy2(build / "tests/windows/bin/dfu-util.exe", folder)
    out = wine.run(["wine", str(folder / "ZEMWineToolRuns.exe"), "--time-probes", str(count)],
                   timeout=600, cwd=folder, FAKE_DFU_PROBE=script)
    lines = out.stdout.splitlines()
    summary = [line for line in lines if line.startswith("probes:")]
    first = [line for line in lines if line.startswith("probe 1:")]
    misses = [line for line in lines if line.startswith("probe ") and "ID line seen" not in line]
    if not summary:
        return f"no figures (exit {out.returncode}): " + " / ".join(lines[-5:])
    # The first start of a program under a fresh wineserver costs more than the later ones.
    return f"{name}: " + summary[0] + "; the first: " + first[0].split(": ", 1)[1] + "".join("; " + m for m in misses)


def probing_cpu(wine, build, exes, work, name, tool, seconds, **env):
    """The program with no MIDI port (it probes once a second) beside this tool, for the time
    after its window appeared: its own CPU and wineserver's."""
    folder = work / name
    folder.mkdir()
    shutil.copy2(exes / "ZEMDrumFirmwareUpdater.exe", folder)
    shutil.copy2(tool, folder / "dfu-util.exe")
    log = work / f"{name}-tool.log"
    p = wine.start(folder / "ZEMDrumFirmwareUpdater.exe", name, FAKE_DFU_LOG=windows_path(log), **env)
    try:
        if wine.find_window(xscreen.TITLE, 60) is None:
            return f"{name}: no window within 60 s"
        time.sleep(2)
        # The name is cut to 15 characters; the folder tells this run from any other. While Wine
        # starts a tool, the program's process has forked and the fork bears its name for a moment.
        def program_pids():
            return [pid for pid in wine_runs_of(wine.prefix, "ZEMDrumFirmware") if f"/{name}/".encode() in cmdline(pid)]

        def one_program():
            found = program_pids()
            return found if len(found) == 1 else None

        pids = xscreen.wait_for(one_program, 5, 0.1) or program_pids()
        if len(pids) != 1:
            others = {pid: cmdline(pid)[:120] for pid in wine_runs_of(wine.prefix, "ZEMDrumFirmware")}
            return f"{name}: not one process of the program ({pids}; all of the name: {others})"
        program, server = pids[0], wine.server.pid
        before = (cpu_ms(program), cpu_ms(server), time.time())
        probes_before = len(test_wine.probe_runs(log))
        time.sleep(seconds)
        after = (cpu_ms(program), cpu_ms(server), time.time())
        probes = len(test_wine.probe_runs(log)) - probes_before
        minutes = (after[2] - before[2]) / 60
        counted = f", {probes} probes" if log.exists() else ""
        return (f"{name}: program {(after[0] - before[0]) / minutes:.0f} ms CPU per minute, "
                f"wineserver {(after[1] - before[1]) / minutes:.0f} ms per minute "
                f"({after[2] - before[2]:.0f} s{counted})")
    finally:
        window = wine.find_window(xscreen.TITLE, 1)
        if window is not None:
            wine.close(window)
        try:
            p.wait(timeout=15)
        except subprocess.TimeoutExpired:
            private_xvfb.stop(p)


def main():
    if not 2 <= len(sys.argv) <= 4:
        sys.exit(__doc__)
    build = Path(sys.argv[1]).resolve()
    exes = Path(sys.argv[2]).resolve() if len(sys.argv) >= 3 and sys.argv[2] else None
    seconds = int(sys.argv[3]) if len(sys.argv) == 4 else 60
    if not (build / "wine-prefix" / "system.reg").exists():
        sys.exit("wine_runner: no Wine prefix in the build folder; run the Wine tests once first")

    work = Path(tempfile.mkdtemp(prefix="zem-wine-bench-"))
    # A TERM ends the run through the finally below: Wine and the X server stop too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if exes is None:
        exes = work / "exes"
        exes.mkdir()
        shutil.copy2(build / "src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe", exes)
        shutil.copy2(build / "tests/windows/bin/ZEMWineToolRuns.exe", exes)
    server, display = private_xvfb.start(str(work / "xvfb.log"))
    wine = Wine(build, work, display)
    try:
        wine.start_server()
        wine.set_dpi(96)
        print(f"wine_runner: {exes if len(sys.argv) >= 3 and sys.argv[2] else build}, {seconds} s of probing", flush=True)
        print(probe_latency(wine, build, exes, work, "id-at-once", "id-out;hang"), flush=True)
        print(probe_latency(wine, build, exes, work, "banner-then-id", f"out:{BANNER};id-out;hang"), flush=True)
        print(probing_cpu(wine, build, exes, work, "real-dfu-util", build / "mingw-deps/bin/dfu-util.exe", seconds),
              flush=True)
        print(probing_cpu(wine, build, exes, work, "stand-in-hang", build / "tests/windows/bin/dfu-util.exe", seconds,
                          FAKE_DFU_PROBE="hang"), flush=True)
    finally:
        wine.stop_server()
        private_xvfb.stop(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
