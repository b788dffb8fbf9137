#!/usr/bin/env python3
"""Every app test file and the Wine scenarios, run again and again while builds load the machine:
each wait's slowest time beside its bound, to set the bounds from and to show that the tests
hold on a busy machine. Not part of CI.

    tests/repeat.py [--times N] [--loads N] [--jobs N] [--only REGEX] BUILD [BUILD_WINDOWS]

BUILD is a configured and built Linux build folder (tools/run-tests.sh's); the app tests are
its ctest tests labelled window (each alone, tests/support/alone.py, so -j runs them side by
side). BUILD_WINDOWS (optional) is a finished Windows build (tools/windows/build-and-test.sh):
its Wine scenarios (tests/windows/test_wine.py) then run the same number of times, alone.

--loads N (default 2) builds JUCE's modules N times at once in folders of their own, again and
again, two jobs each and no compiler cache, for as long as the runs last. --times N (default 20)
runs each file N times in a row; --jobs N (default 2) runs that many app test files side by side;
--only REGEX keeps the app tests whose ctest name matches.

At the end: for each wait (its line with the figures taken out), the slowest time seen, its
bound and how many times it was seen; and each failed run, with its log kept in
BUILD/repeat-logs/.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
ALONE = [sys.executable, str(HERE / "support" / "alone.py")]

# "ok   app-x: the window appears: 1.80 s (bound 10 s)", "ok   UPDATE turns on (2.1 s, bound 30 s)",
# "LATE ...": a wait's line, its time and its bound; after ctest's "NNN: " and pytest's case name
# where they stand before it.
WAIT = re.compile(r"(?:^|\s)(ok  |LATE|FAIL) (.*?)(\d+(?:\.\d+)?) s\b(.*?)\bbound (\d+(?:\.\d+)?) s")


def wait_key(match):
    """The wait a line reports, the same in every run: the figures taken out."""
    return re.sub(r"\d+(?:\.\d+)?", "#", match.group(0).strip()[5:])


class Slowest:
    def __init__(self):
        self.waits = {}         # key: [slowest, bound, count]
        self.failed = []

    def read(self, log):
        for line in log.splitlines():
            m = WAIT.search(line)
            if m:
                key = wait_key(m)
                seen = self.waits.setdefault(key, [0.0, float(m.group(5)), 0])
                seen[0] = max(seen[0], float(m.group(3)))
                seen[2] += 1

    def report(self):
        print("\nrepeat: each wait's slowest time (bound; times seen):")
        for key, (slowest, bound, count) in sorted(self.waits.items(), key=lambda kv: -kv[1][0] / kv[1][1]):
            print(f"  {slowest:7.2f} s  (bound {bound:g} s; {count}x)  {key}")
        print(f"repeat: {len(self.failed)} failed run(s)" + "".join(f"\n  {f}" for f in self.failed))


def app_tests(build, only):
    out = subprocess.run(["ctest", "--test-dir", str(build), "-N", "-L", "^window$"],
                         capture_output=True, text=True, check=True).stdout
    names = re.findall(r"Test\s+#\d+: (\S+)", out)
    return [n for n in names if not only or re.search(only, n)]


def start_loads(count, work):
    """count builds of JUCE's modules, each in a loop; the processes."""
    loads = []
    for i in range(count):
        folder = work / f"load-{i}"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
                        "-DZEM_BUILD_TESTS=OFF"], stdout=subprocess.DEVNULL, check=True)
        loop = f"while true; do cmake --build '{folder}' -j2 --target zem_juce_modules --clean-first > /dev/null 2>&1; done"
        loads.append(subprocess.Popen(["bash", "-c", loop], env=dict(os.environ, CCACHE_DISABLE="1"),
                                      start_new_session=True))
    return loads


def stop(processes):
    for p in processes:
        try:
            os.killpg(p.pid, 15)
        except ProcessLookupError:
            pass
        p.wait()


def run_once(command, log_path, timeout):
    started = time.monotonic()
    try:
        p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
        out, code = p.stdout, p.returncode
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        code = "timeout"
    log_path.write_text(out)
    return code, out, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=Path)
    parser.add_argument("build_windows", type=Path, nargs="?")
    parser.add_argument("--times", type=int, default=20)
    parser.add_argument("--loads", type=int, default=2)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--only")
    args = parser.parse_args()

    build = args.build.resolve()
    logs = build / "repeat-logs"
    logs.mkdir(exist_ok=True)
    slowest = Slowest()
    tests = app_tests(build, args.only)
    print(f"repeat: {len(tests)} app test files, {args.times} times each, {args.loads} builds beside them", flush=True)

    work = Path(tempfile.mkdtemp(prefix="zem-repeat-"))
    loads = start_loads(args.loads, work)
    try:
        def app_run(item):
            name, i = item
            code, out, took = run_once(["ctest", "--test-dir", str(build), "-R", f"^{re.escape(name)}$",
                                        "--output-on-failure", "-V", "--timeout", "900"],
                                       logs / f"{name}-{i}.log", 1000)
            return name, i, code, out, took

        runs = [(name, i) for i in range(1, args.times + 1) for name in tests]
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for name, i, code, out, took in pool.map(app_run, runs):
                slowest.read(out)
                verdict = "passed" if code == 0 else f"FAILED ({code})"
                print(f"repeat: {name} run {i}: {verdict} in {took:.0f} s", flush=True)
                if code != 0:
                    slowest.failed.append(f"{name} run {i}: {logs / f'{name}-{i}.log'}")

        if args.build_windows:
            wine = args.build_windows.resolve()
            zips = sorted((wine / "release").glob("*.zip"))
            if not zips:
                sys.exit(f"repeat: no release zip in {wine / 'release'}")
            for i in range(1, args.times + 1):
                code, out, took = run_once(ALONE + ["--", sys.executable, str(ROOT / "tests/windows/test_wine.py"),
                                                    str(wine), str(zips[-1])],
                                           logs / f"wine-{i}.log", 3600)
                slowest.read(out)
                verdict = "passed" if code == 0 else f"FAILED ({code})"
                print(f"repeat: Wine scenarios run {i}: {verdict} in {took:.0f} s", flush=True)
                if code != 0:
                    slowest.failed.append(f"Wine scenarios run {i}: {logs / f'wine-{i}.log'}")
    finally:
        stop(loads)
        shutil.rmtree(work, ignore_errors=True)
        slowest.report()
    return 1 if slowest.failed else 0


if __name__ == "__main__":
    sys.exit(main())
