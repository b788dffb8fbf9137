#!/usr/bin/python3
"""Runs the benchmarks and prints the table. Called by run.sh: bench.py BUILD_FOLDER.

Every figure is a ratio (or a difference) of two things measured in the same round; the rounds
are interleaved and the median of each figure is printed.
"""

import glob
import os
import shutil
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import private_xvfb  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import dfu_command_lines  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
IDLE_SECONDS = float(os.environ.get("BENCH_IDLE_SECONDS", "20"))
PROBE_SECONDS = int(os.environ.get("BENCH_PROBE_SECONDS", "6"))
FLOOD_BYTES = 5 * 1000 * 1000
TICK_MS = 40.0
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# the machine side

def find_one(pattern):
    found = sorted(glob.glob(pattern))
    if not found or not os.access(found[0], os.X_OK):
        sys.exit(f"bench: nothing at {pattern}; build first (bench/run.sh does)")
    return found[0]


def start_xvfb():
    """Our own X server on a free display: (process, name, connection)."""
    server, name = private_xvfb.start()
    return server, name, xdisplay.Display(name)


def read_stat(pid):
    """(utime+stime, cutime+cstime) in ms, and VmHWM in KiB."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    own = (int(fields[11]) + int(fields[12])) * 1000.0 / CLOCK_TICK
    children = (int(fields[13]) + int(fields[14])) * 1000.0 / CLOCK_TICK
    hwm = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    return own, children, hwm


def wait_for_map(dpy, pid, timeout):
    """Seconds until a top-level window of this process is mapped, or None."""
    pid_atom = dpy.intern_atom("_NET_WM_PID")
    end = time.perf_counter() + timeout
    while time.perf_counter() < end:
        while dpy.pending_events():
            event = dpy.next_event()
            if event.type != X.MapNotify:
                continue
            try:
                prop = event.window.get_full_property(pid_atom, X.AnyPropertyType)
            except Exception:
                continue
            if prop is not None and len(prop.value) > 0 and prop.value[0] == pid:
                return time.perf_counter()
        select.select([dpy], [], [], 0.005)
    return None


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(3)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# ---------------------------------------------------------------------------------------------
# 2. idle

# JUCE keeps a program's single-instance lock in /var/tmp, shared by everyone on the machine: each
# program measured here gets a private /var/tmp, so that it neither stops nor is stopped by an
# instance someone else runs. The wrapper execs in place: the pid is the program's.
def private_var_tmp(folder, command):
    lock_folder = os.path.join(folder, "var-tmp")
    os.makedirs(lock_folder, exist_ok=True)
    return ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /var/tmp && exec "$@"', lock_folder, *command]


def launch_overhead(folder):
    """What the wrapper alone takes to start a program, in ms (taken off the start times)."""
    runs = []
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run(private_var_tmp(folder, ["/bin/true"]))
        runs.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(runs)


def run_idle(dpy, env, folder, command, overhead_ms):
    """Starts the program, waits for its window, leaves it alone for IDLE_SECONDS."""
    dpy.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    dpy.sync()
    while dpy.pending_events():
        dpy.next_event()

    errors = tempfile.TemporaryFile()
    start = time.perf_counter()
    process = subprocess.Popen(private_var_tmp(folder, command), cwd=folder, env=env,
                               stdout=subprocess.DEVNULL, stderr=errors)
    mapped = wait_for_map(dpy, process.pid, 30)
    if mapped is None or process.poll() is not None:
        stop(process)
        errors.seek(0)
        sys.exit(f"bench: {command} showed no window (exit code {process.returncode}): {errors.read()[-500:]!r}")

    own_at_map, _, _ = read_stat(process.pid)
    time.sleep(IDLE_SECONDS)
    own, children, hwm = read_stat(process.pid)
    stop(process)
    errors.seek(0, os.SEEK_END)

    return {"start_ms": (mapped - start) * 1000.0 - overhead_ms, "cpu_ms": own - own_at_map, "cpu_total_ms": own,
            "child_cpu_ms": children, "hwm_kib": hwm, "stderr_bytes": errors.tell()}


# ---------------------------------------------------------------------------------------------
# 3. and 4. the panel's ticks, and the tools alone

def run_ticks(env, folder, *args):
    if "FAKE_DFU_LOG" in env:
        open(env["FAKE_DFU_LOG"], "w").close()
    result = subprocess.run([os.path.join(folder, "zem_bench_ticks"), *args], cwd=folder, env=env,
                            capture_output=True, text=True, timeout=120)
    for line in result.stdout.splitlines():
        if line.startswith("RESULT "):
            return {k: v if k in ("scenario",) else float(v)
                    for k, v in (item.split("=", 1) for item in line.split()[1:])}
    sys.exit(f"bench: zem_bench_ticks {' '.join(args)} gave no result:\n{result.stdout}\n{result.stderr[-2000:]}")


def time_tool(command, env, stdout, times=5):
    """Median wall time of a run of the tool on its own, in ms."""
    runs = []
    for _ in range(times):
        start = time.perf_counter()
        subprocess.run(command, env=env, stdout=stdout, stderr=subprocess.DEVNULL, cwd=tempfile.gettempdir())
        runs.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(runs)


def time_tool_into_pipe(command, env, times=5):
    """Median wall time of a run of the tool on its own into a pipe drained in 64 KiB reads, in ms."""
    runs = []
    for _ in range(times):
        start = time.perf_counter()
        p = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             cwd=tempfile.gettempdir(), bufsize=0)
        while p.stdout.read(65536):
            pass
        p.wait()
        runs.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(runs)


# ---------------------------------------------------------------------------------------------

def main():
    build = os.path.abspath(sys.argv[1])
    app = find_one(f"{build}/src/ZEMDrumFirmwareUpdater_artefacts/*/ZEMDrumFirmwareUpdater")
    baseline = find_one(f"{build}/bench/ZEMBenchBaseline_artefacts/*/ZEMBenchBaseline")
    ticks = find_one(f"{build}/bench/zem_bench_ticks")
    fake = find_one(f"{build}/tests/bin/dfu-util")      # the stand-in (tests/support/fake-dfu-util)
    real = shutil.which("dfu-util") or "/usr/bin/dfu-util"

    work = tempfile.mkdtemp(prefix="zem-bench-")
    folders = {}
    for name, files in {"app": [(app, "ZEMDrumFirmwareUpdater"), (fake, "dfu-util")],
                        "app-real": [(app, "ZEMDrumFirmwareUpdater")],
                        "baseline": [(baseline, "ZEMBenchBaseline")],
                        "ticks-real": [(ticks, "zem_bench_ticks")],
                        "ticks-fake": [(ticks, "zem_bench_ticks"), (fake, "dfu-util")]}.items():
        folders[name] = os.path.join(work, name)
        os.mkdir(folders[name])
        for source, target in files:
            shutil.copy2(source, os.path.join(folders[name], target))
    os.symlink(real, os.path.join(folders["ticks-real"], "dfu-util"))
    os.symlink(real, os.path.join(folders["app-real"], "dfu-util"))

    server, display_name, dpy = start_xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_DFU_")}
    env["DISPLAY"] = display_name
    tool_log = os.path.join(work, "tool.log")

    def with_tool(**scripts):
        e = dict(env, FAKE_DFU_LOG=tool_log)
        e.update(scripts)
        return e

    probe_args = dfu_command_lines.probe()
    rows = {}

    def add(key, value):
        rows.setdefault(key, []).append(value)

    def add_probe_figures(scenario, r, tool_alone):
        # The probe runs beside the message thread: the ticks should not notice the tool at all.
        add(f"{scenario}_gap", r["max_gap"])
        add(f"{scenario}_tool", tool_alone)
        add(f"{scenario}_in_panel", r["max_second_callback"])
        add(f"{scenario}_probes", r["probes"])

    try:
        for round_number in range(ROUNDS):
            log(f"round {round_number + 1} of {ROUNDS}")

            # 2. idle: the programs in turn, the order rotating from round to round
            programs = [("app", "ZEMDrumFirmwareUpdater", []), ("base", "ZEMBenchBaseline", []),
                        ("text", "ZEMBenchBaseline", ["--text"])]
            shift = round_number % len(programs)
            idle = {}
            overhead = launch_overhead(work)
            add("launch_overhead", overhead)
            for name, program, extra in programs[shift:] + programs[:shift]:
                open(tool_log, "w").close()
                folder = folders["app" if name == "app" else "baseline"]
                idle[name] = run_idle(dpy, with_tool(), folder, [os.path.join(folder, program), *extra], overhead)
                with open(tool_log) as f:
                    idle[name]["probes"] = sum(1 for _ in f)
            # waiting in the first state with the real dfu-util and no device: a probe a second
            open(tool_log, "w").close()
            waiting = run_idle(dpy, env, folders["app-real"],
                               [os.path.join(folders["app-real"], "ZEMDrumFirmwareUpdater")], overhead)
            add("wait_tool_cpu_per_min", waiting["child_cpu_ms"] * 60.0 / IDLE_SECONDS)
            add("wait_own_cpu_per_min", waiting["cpu_ms"] * 60.0 / IDLE_SECONDS)

            for name in ("base", "text"):
                b, a = idle[name], idle["app"]
                add(f"cpu_ratio_{name}", a["cpu_ms"] / max(b["cpu_ms"], 1000.0 / CLOCK_TICK))
                add(f"hwm_ratio_{name}", a["hwm_kib"] / b["hwm_kib"])
                add(f"start_ratio_{name}", a["start_ms"] / b["start_ms"])
            for name, figures in idle.items():
                for key, value in figures.items():
                    add(f"{key}_{name}", value)

            r = run_ticks(env, folders["ticks-real"], "enumerate", "50")
            add("enumerate_cpu_us", r["cpu_us_per_call"])
            r = run_ticks(with_tool(), folders["ticks-fake"], "phases")
            for step, before in (("midi", "start"), ("fonts", "midi"), ("panel", "fonts")):
                add(f"phase_ms_{step}", r[f"{step}_ms"])
                add(f"phase_mib_{step}", (r[f"rss_{step}"] - r[f"rss_{before}"]) / 1024.0)

            # 3. ticks, each beside what the tool takes on its own in the same round
            real_alone = time_tool([real, *probe_args], env, subprocess.PIPE)
            r = run_ticks(env, folders["ticks-real"], "probe", str(PROBE_SECONDS))
            add_probe_figures("a", r, real_alone)
            add("a_cpu", r["cpu_ms"])
            add("a_tool_cpu", r["tool_cpu_ms"])

            slow_probe = with_tool(FAKE_DFU_PROBE="sleep:300;exit:74")
            fake_alone = time_tool([os.path.join(folders["ticks-fake"], "dfu-util"), *probe_args],
                                   slow_probe, subprocess.PIPE)
            r = run_ticks(slow_probe, folders["ticks-fake"], "probe", str(PROBE_SECONDS))
            add_probe_figures("b", r, fake_alone)

            r = run_ticks(with_tool(FAKE_DFU_PROBE="hang"), folders["ticks-fake"], "probe", str(PROBE_SECONDS))
            add_probe_figures("c", r, float("inf"))

            r = run_ticks(with_tool(FAKE_DFU_PROBE="id-out", FAKE_DFU_FLASH="sleep:3000"),
                          folders["ticks-fake"], "flash")
            add("s_gap", r["max_gap"])
            add("s_run", r["run_noticed"])

            # 3d and 4: the fast writer under the panel, and on its own into /dev/null
            flood = f"flood:{FLOOD_BYTES}"
            flash_args = [os.path.join(folders["ticks-fake"], "dfu-util")] + dfu_command_lines.flash("ZEM_Drum.dfu")
            alone = time_tool(flash_args, with_tool(FAKE_DFU_FLASH=flood), subprocess.DEVNULL)
            piped = time_tool_into_pipe(flash_args, with_tool(FAKE_DFU_FLASH=flood))
            r = run_ticks(with_tool(FAKE_DFU_PROBE="id-out", FAKE_DFU_FLASH=flood), folders["ticks-fake"], "flash")
            add("d_gap", r["max_gap"])
            add("d_noticed", r["run_noticed"])
            add("d_tool", r["run_tool"])
            add("d_alone", alone)
            add("d_ratio", r["run_noticed"] / alone)
            add("d_tool_ratio", r["run_tool"] / alone)
            add("d_piped", piped)
            add("d_tool_piped_ratio", r["run_tool"] / piped)
    finally:
        dpy.close()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    print_table(rows)


def print_table(rows):
    m = {k: statistics.median(v) for k, v in rows.items()}

    def span(key, fmt):
        return f"{fmt.format(min(rows[key]))}..{fmt.format(max(rows[key]))}"

    def line(name, key, fmt, unit, goal, ok, detail):
        verdict = "" if ok is None else ("met" if ok else "**missed**")
        figure = f"{fmt.format(m[key])}{unit} ({span(key, fmt)})"
        print(f"| {name} | {figure} | {goal} | {verdict} | {detail} |")

    r2, r0 = "{:.2f}", "{:.0f}"
    print(f"{ROUNDS} rounds, interleaved; median (lowest..highest round); each figure's median is taken "
          f"on its own. Idle: {IDLE_SECONDS:g} s per program after its window showed; CPU from "
          f"/proc/PID/stat ({1000 // CLOCK_TICK} ms steps).")
    print()
    print("| figure | median (range) | goal | | measured |")
    print("| --- | --- | --- | --- | --- |")
    line("idle CPU, updater / baseline", "cpu_ratio_base", r2, " x", "<= 1.5 x", m["cpu_ratio_base"] <= 1.5,
         f"{m['cpu_ms_app']:.0f} ms vs {m['cpu_ms_base']:.0f} ms")
    line("peak RSS (VmHWM), updater / baseline", "hwm_ratio_base", r2, " x", "<= 1.2 x",
         m["hwm_ratio_base"] <= 1.2, f"{m['hwm_kib_app'] / 1024:.1f} MiB vs {m['hwm_kib_base'] / 1024:.1f} MiB")
    line("start to window mapped, updater / baseline", "start_ratio_base", r2, " x", "<= 1.2 x",
         m["start_ratio_base"] <= 1.2, f"{m['start_ms_app']:.0f} ms vs {m['start_ms_base']:.0f} ms")
    line("idle CPU, updater / baseline with text", "cpu_ratio_text", r2, " x", "(explains)", None,
         f"{m['cpu_ms_app']:.0f} ms vs {m['cpu_ms_text']:.0f} ms")
    line("peak RSS, updater / baseline with text", "hwm_ratio_text", r2, " x", "(explains)", None,
         f"{m['hwm_kib_app'] / 1024:.1f} MiB vs {m['hwm_kib_text'] / 1024:.1f} MiB")
    line("start, updater / baseline with text", "start_ratio_text", r2, " x", "(explains)", None,
         f"{m['start_ms_app']:.0f} ms vs {m['start_ms_text']:.0f} ms")
    line("stand-in tool's CPU under the idle updater (cutime+cstime)", "child_cpu_ms_app", r0, " ms", "", None,
         f"{m['probes_app']:.0f} probe run(s) in {IDLE_SECONDS:g} s; own CPU, whole run: "
         f"{m['cpu_total_ms_app']:.0f} ms (baseline {m['cpu_total_ms_base']:.0f} ms)")
    line("waiting with the real dfu-util, no device: the tool's CPU per minute", "wait_tool_cpu_per_min", r0,
         " ms", "", None, f"the panel's own: {m['wait_own_cpu_per_min']:.0f} ms per minute (a probe a second)")
    line("stderr written while idle, updater", "stderr_bytes_app", r0, " bytes", "", None,
         f"baseline {m['stderr_bytes_base']:.0f} bytes")
    line("one listing of the MIDI outputs (JUCE, ALSA), 40 ms apart", "enumerate_cpu_us", r0, " us CPU", "", None,
         f"on every tick: {m['enumerate_cpu_us'] * 25 * IDLE_SECONDS / 1000:.0f} ms per {IDLE_SECONDS:g} s; "
         f"twice a second (as now): {m['enumerate_cpu_us'] * 2 * IDLE_SECONDS / 1000:.0f} ms")
    for step, what in (("midi", "first MIDI listing (ALSA reads its configuration)"),
                       ("fonts", "JUCE's font set-up (scans the system's font folders)"),
                       ("panel", "the panel's construction (embedded fonts, first probe started)")):
        line(f"start step: {what}", f"phase_ms_{step}", "{:.1f}", " ms", "(explains)", None,
             f"+{m[f'phase_mib_{step}']:.1f} MiB resident")
    for key, what in (("a", "real dfu-util, no device"), ("b", "a tool that takes 300 ms"),
                      ("c", "a tool that never answers")):
        tool = "" if key == "c" else f"tool alone {m[f'{key}_tool']:.0f} ms; "
        line(f"({key}) probing, {what}: longest tick gap", f"{key}_gap", r0, " ms", "<= 60 ms", m[f"{key}_gap"] <= 60,
             f"{tool}one-second callback at most {m[f'{key}_in_panel']:.1f} ms; {m[f'{key}_probes']:.0f} answers "
             f"in {PROBE_SECONDS} s")
    line(f"(a) CPU of the real dfu-util's runs (cutime+cstime), {PROBE_SECONDS} s of probing", "a_tool_cpu",
         r0, " ms", "", None, f"the panel's own: {m['a_cpu']:.0f} ms (start included)")
    line("(d) flashing, tool silent 3 s: longest tick gap", "s_gap", r0, " ms", "<= 100 ms", m["s_gap"] <= 100,
         f"end noticed {m['s_run']:.0f} ms after the click")
    line("(e) flashing, tool writes 5 MB: longest tick gap", "d_gap", r0, " ms", "<= 60 ms", m["d_gap"] <= 60, "")
    line("throughput: 5 MB run, click to end noticed / alone into /dev/null", "d_ratio", r2, " x", "<= 1.05 x",
         m["d_ratio"] <= 1.05, f"{m['d_noticed']:.1f} ms vs {m['d_alone']:.1f} ms")
    line("throughput: 5 MB run, click to tool's exit / alone into /dev/null", "d_tool_ratio", r2, " x", "(explains)",
         None, f"{m['d_tool']:.1f} ms vs {m['d_alone']:.1f} ms")
    line("throughput: 5 MB run, click to tool's exit / alone into a pipe drained by a reader", "d_tool_piped_ratio",
         r2, " x", "(explains)", None, f"{m['d_tool']:.1f} ms vs {m['d_piped']:.1f} ms")


if __name__ == "__main__":
    main()
