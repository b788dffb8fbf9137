#!/usr/bin/env python3
"""What a screen reader gets from the Windows build under Wine: the window's UI Automation tree
read from outside the program (tests/windows/uia/UiaTree.cpp, zem-uia-tree.exe), as pytest cases.

The program runs with the stand-in dfu-util as in test_wine.py (whose Wine, Window and helpers
are used here); each reading is taken once the program's status log (ZEM_STATUS_LOG) has the text
it is about, never from a screenshot. Read: the window's element, UPDATE (a button, not a
toggle), the status text whole, the progress bar's value during a write, the close question's
buttons, and (through the harness, whose one MIDI port is "ZEM Drum") the selector's name. A
check whose element or field Wine cannot provide is skipped, its reason naming the call that
failed; a check whose element was read and is wrong fails.

usage: test_wine_uia.py BUILD_DIR [PYTEST ARGUMENTS...]
   or: ZEM_WINE_BUILD=BUILD_DIR pytest-3 tests/windows/test_wine_uia.py

Its work folder is BUILD_DIR/wine-uia-tests (the readings, the programs' logs); it uses the Wine
prefix BUILD_DIR/wine-prefix, so it runs after test_wine.py, not beside it. Run as a script it
ends with pytest's counts as "N passed, N failed".
"""

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

import test_wine                                     # noqa: E402
from test_wine import Wine, Window, note, windows_path, flash_runs, status_log_texts, wine_runs_of  # noqa: E402
import private_xvfb                                  # noqa: E402
from private_xvfb import stop                        # noqa: E402
import xscreen                                       # noqa: E402
import dfu_image                                     # noqa: E402
from xscreen import PanelLayout                      # noqa: E402

BUILD_VARIABLE = "ZEM_WINE_BUILD"
READY = "\n".join(test_wine.READY_TEXT)
WRITING = "\n".join(test_wine.READY_TEXT + ["Firmware update in progress..."])
QUESTION_TITLE = test_wine.QUESTION_TITLE
QUESTION_BUTTONS = test_wine.QUESTION_BUTTONS
PERCENT = 10

# The bound of each call the reader makes: three times the slowest answered call measured here
# (1645 ms, the first call into the harness's window, during a Windows stage run at a load of 12
# to 15 on 8 cores; 105 to 404 ms in the other readings), rounded up. A call still unanswered then
# is named by the reader as one that did not return.
READ_SECONDS = 5


class Reading:
    """What zem-uia-tree.exe printed: the window, its elements (depth first), the calls that
    failed, and whether it read to its end."""

    FIELDS = ["depth", "type", "name", "value", "range", "patterns", "enabled", "focused"]

    def __init__(self, output, code, took):
        self.output, self.code, self.took = output, code, took
        self.window = None
        self.elements = []
        self.failed = []
        self.ended = False
        self.slowest = None
        self.answered = "?"
        for line in output.splitlines():
            kind, *fields = line.split("\t")
            fields = [unescape(f) for f in fields]
            if kind == "window":
                self.window = fields
            elif kind == "element" and len(fields) == len(self.FIELDS):
                element = dict(zip(self.FIELDS, fields))
                element["depth"] = int(element["depth"])
                element["patterns"] = [] if element["patterns"] == "-" else element["patterns"].split(",")
                self.elements.append(element)
            elif kind == "failed" and fields:
                self.failed.append(" ".join(fields))
            elif kind == "end":
                self.ended = True
            elif kind == "slowest" and len(fields) == 2:
                self.slowest = (fields[0], fields[1])
            elif kind == "answered" and fields:
                self.answered = fields[0]

    def find(self, **wanted):
        return [e for e in self.elements if all(e[k] == v for k, v in wanted.items())]

    def walk_failures(self):
        """The failed calls that kept part of the tree from being read: a walk that failed, or a
        call that never answered, which stopped the reading."""
        return [f for f in self.failed if f.startswith(("UiaNavigate", "UiaHUiaNodeFromVariant", "UiaNodeFromHandle",
                                                        "crash", "LoadLibrary", "GetProcAddress(UiaNode"))
                or "(no answer within" in f]

    def failures_of(self, *calls):
        return [f for f in self.failed if f.startswith(calls)]

    def lines(self):
        return [line for line in self.output.splitlines() if line]


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class Results:
    """One scenario's checks under their keys: passed, failed, or what Wine cannot read (a skip).
    The keys are given first; one the run did not reach fails, naming the check that stopped it."""

    def __init__(self, keys):
        self.keys = list(keys)
        self.results = {}

    def set(self, key, verdict, what, details=()):
        if key not in self.keys:
            raise KeyError(f"check {key!r} is not one of {self.keys}")
        self.results[key] = (verdict, what, [str(d) for d in details])
        return verdict == "ok"

    def check(self, key, condition, what, details=()):
        return self.set(key, "ok" if condition else "fail", what, details)

    def cannot_read(self, key, what, calls):
        return self.set(key, "skip", f"Wine cannot read {what}: " + "; ".join(calls))

    def verdict(self, key):
        if key not in self.results:
            stopped = [k for k in self.keys if k in self.results and self.results[k][0] == "fail"]
            pytest.fail(f"not reached: the run stopped after {stopped[-1] if stopped else 'an earlier step'} failed")
        verdict, what, details = self.results[key]
        if verdict == "skip":
            print("WINE CANNOT READ " + what, flush=True)
            pytest.skip(what)
        print(("ok   " if verdict == "ok" else "FAIL ") + what, flush=True)
        assert verdict == "ok", "\n".join([what] + details)


def read_tree(ctx, title, name):
    """The reader's run against the window of that title, its output kept as NAME.tsv."""
    started = time.time()
    try:
        out = ctx.wine.run(["wine", str(ctx.reader), "--seconds", str(READ_SECONDS), title],
                           timeout=READ_SECONDS * 8 + 30, cwd=ctx.work)
        output, code = out.stdout, out.returncode
    except subprocess.TimeoutExpired:
        output, code = "", None
    took = time.time() - started
    (ctx.work / f"{name}.tsv").write_text(output)
    reading = Reading("\n".join(line for line in output.splitlines() if not line.startswith("wine:")), code, took)
    slowest = f"slowest answered call {reading.slowest[0]}: {reading.slowest[1]}" if reading.slowest else "no call timed"
    note(f"zem-uia-tree '{title}': exit {code}, {len(reading.elements)} element(s); read to its end or its "
         f"unanswered call in {reading.answered} (bound {READ_SECONDS} s a call), {slowest}; {took:.1f} s in all "
         f"({ctx.work / (name + '.tsv')})")
    for line in reading.lines():
        note("  " + line.replace("\t", " | "))
    return reading


def reader_ran(r, key, reading, title):
    """The check that the reader found the window and said how far it got: a reader that ended
    without its closing line (a crash it did not name) fails."""
    return r.check(key, reading.window is not None and reading.ended,
                   f"the reader finds '{title}' and reads its tree to its end or names the call that stopped it "
                   f"(exit {reading.code}, {reading.took:.1f} s)", reading.lines())


def element_check(r, key, reading, what, wanted, test, fields):
    """The check of one element: found by `wanted` (type and name); `test` its verdict on it.
    Not found in a tree read whole, it fails; not found where the tree could not be walked, or
    found with one of `fields` unreadable ("?"), Wine cannot read it: a skip naming the calls."""
    found = reading.find(**wanted)
    if not found:
        stopped = reading.walk_failures()
        if stopped:
            return r.cannot_read(key, what, stopped)
        return r.check(key, False, f"{what}: no element {wanted} in the tree read whole",
                       [f"read: {e}" for e in reading.elements])
    element = found[0]
    unreadable = [f for f in fields if "?" in (element[f] if isinstance(element[f], str) else ",".join(element[f]))]
    if unreadable:
        calls = reading.failures_of(*field_calls(unreadable))
        return r.cannot_read(key, f"{what} ({', '.join(unreadable)} of {element})", calls or ["no call named"])
    ok, detail = test(element)
    return r.check(key, ok, f"{what}: {detail}", [f"element: {element}"])


def field_calls(fields):
    calls = {"type": ["UiaGetPropertyValue(ControlType)"], "name": ["UiaGetPropertyValue(Name)"],
             "value": ["UiaGetPropertyValue(ValueValue)", "UiaGetPropertyValue(IsValuePattern"],
             "range": ["UiaGetPropertyValue(RangeValueValue)", "UiaGetPropertyValue(IsRangeValuePattern"],
             "patterns": ["UiaGetPropertyValue(Is", "UiaGetPatternProvider"],
             "enabled": ["UiaGetPropertyValue(IsEnabled)"], "focused": ["UiaGetPropertyValue(HasKeyboardFocus)"]}
    return tuple(c for f in fields for c in calls[f])


def wait_for_log(path, condition, seconds):
    """Until the program's status log has a text that meets the condition: (found, seconds)."""
    started = time.time()
    found = xscreen.wait_for(lambda: any(condition(lines) for _, lines in status_log_texts(path)), seconds, 0.2)
    return bool(found), time.time() - started


# --- the program: ready, writing, asking; one run of it for each reading ----------------------

def start_program(ctx, r, name):
    """The program with the stand-in (bootloader mode at once, a write held at its await until
    the let-go file exists) and its status log, until the log shows bootloader mode: the checks
    "window-appears" and "ready-shown". Returns (program, window, tool log, status log, let-go
    file), or None."""
    wine, work = ctx.wine, ctx.work
    tool_log, status_log, let_go = work / f"tool-{name}.log", work / f"status-{name}.log", work / f"{name}-let-go"
    started = time.time()
    p = wine.start(ctx.folder / "ZEMDrumFirmwareUpdater.exe", f"app-{name}",
                   FAKE_DFU_PROBE="id-out;sleep:3000", FAKE_DFU_LOG=windows_path(tool_log),
                   FAKE_DFU_FLASH=f"out:Download\\t[==   ]  {PERCENT}%;await:{windows_path(let_go)};written",
                   ZEM_STATUS_LOG=windows_path(status_log))
    found = wine.find_window(xscreen.TITLE, 60)
    if not r.check("window-appears", found is not None,
                   f"a window titled '{xscreen.TITLE}' appears ({time.time() - started:.1f} s, bound 60 s)",
                   (work / f"app-{name}.log").read_text(errors="replace").splitlines()):
        stop(p)
        return None
    ready, took = wait_for_log(status_log, lambda lines: "\n".join(lines) == READY, 30)
    if not r.check("ready-shown", ready, f"the status log shows bootloader mode ({took:.1f} s, bound 30 s)"):
        stop(p)
        return None
    return p, found, tool_log, status_log, let_go


def start_write(ctx, r, found, tool_log, status_log):
    """A click on UPDATE: the check "write-starts" (the flashing run and its text in the status
    log)."""
    Window(ctx.wine, found, PanelLayout(), ctx.artefacts, ctx.work).click_update()
    clicked = time.time()
    writing = xscreen.wait_for(lambda: flash_runs(tool_log), 30, 0.1)
    shown = writing and wait_for_log(status_log, lambda lines: "\n".join(lines) == WRITING, 30)[0]
    return r.check("write-starts", writing and shown,
                   f"a click on UPDATE starts the write, its text in the status log "
                   f"({time.time() - clicked:.1f} s; bound 30 s for the run, 30 s more for its text)")


def end_run(ctx, p, let_go):
    """The program stopped and its held write let go, waited for to its end (bound 60 s), so that
    the next run finds no write still running."""
    stop(p)
    let_go.touch()
    gone = xscreen.wait_for(lambda: not wine_runs_of(ctx.wine.prefix, "dfu-util"), 60, 0.1)
    note(f"the run's tool {'ended' if gone else 'still running after 60 s'}")


READY_RUN = ["window-appears", "ready-shown", "read", "window-element", "update-button", "status-text",
             "works-after-reading"]


def ready_run(ctx):
    r = Results(READY_RUN)
    print("--- the program's tree in bootloader mode, UPDATE on", flush=True)
    run = start_program(ctx, r, "ready")
    if run is None:
        return r
    p, found, tool_log, status_log, let_go = run
    try:
        reading = read_tree(ctx, xscreen.TITLE, "ready")
        if not reader_ran(r, "read", reading, xscreen.TITLE):
            return r
        root = reading.elements[0] if reading.elements else None
        if root is None and reading.walk_failures():
            r.cannot_read("window-element", "the window's own element", reading.walk_failures())
        else:
            r.check("window-element", root is not None and root["depth"] == 0 and root["type"] == "Window"
                    and root["name"] == xscreen.TITLE and root["enabled"] == "yes",
                    f"the window's own element: a Window named '{xscreen.TITLE}', enabled ({root})")
        element_check(r, "update-button", reading, "UPDATE", {"type": "Button", "name": "UPDATE"},
                      lambda e: ("Invoke" in e["patterns"] and not any(p.startswith("Toggle") for p in e["patterns"])
                                 and e["enabled"] == "yes",
                                 f"a button with Invoke and no Toggle, enabled (patterns {e['patterns']})"),
                      ["patterns", "enabled"])
        element_check(r, "status-text", reading, "the status text", {"type": "Text", "name": READY},
                      lambda e: (True, "its name is the whole status text"), [])
        # A screen reader must leave the program working: UPDATE still starts the write.
        checks = Results(["write-starts"])
        start_write(ctx, checks, found, tool_log, status_log)
        works, what, _ = checks.results["write-starts"]
        hung = [f for f in reading.failed if "(no answer" in f]
        if works != "ok" and hung:
            r.cannot_read("works-after-reading", "the window after its reading: it no longer answers (" + what + ")",
                          [f"the reading's call {c} left the program waiting" for c in hung])
        else:
            r.check("works-after-reading", works == "ok", f"the window works after its reading: {what}")
        return r
    finally:
        end_run(ctx, p, let_go)


WRITING_RUN = ["window-appears", "ready-shown", "write-starts", "read", "progress-value", "status-during-write"]


def writing_run(ctx):
    r = Results(WRITING_RUN)
    print("--- the program's tree during a write", flush=True)
    run = start_program(ctx, r, "writing")
    if run is None:
        return r
    p, found, tool_log, status_log, let_go = run
    try:
        if not start_write(ctx, r, found, tool_log, status_log):
            return r
        # The bar takes the tool's percentage on the panel's next step (40 ms); the stand-in has
        # printed it and is held at its await.
        time.sleep(1)
        reading = read_tree(ctx, xscreen.TITLE, "writing")
        if not reader_ran(r, "read", reading, xscreen.TITLE):
            return r
        element_check(r, "progress-value", reading, "the progress bar's value", {"type": "ProgressBar"},
                      lambda e: (e["range"] == str(PERCENT) and "RangeValue" in e["patterns"],
                                 f"RangeValue {e['range']} (the tool's {PERCENT} %)"), ["range", "patterns"])
        element_check(r, "status-during-write", reading, "the status text during the write",
                      {"type": "Text", "name": WRITING}, lambda e: (True, "its name is the whole status text"), [])
        return r
    finally:
        end_run(ctx, p, let_go)


QUESTION_RUN = ["window-appears", "ready-shown", "write-starts", "asks", "read", "question-buttons"]


def question_run(ctx):
    r = Results(QUESTION_RUN)
    print("--- the close question's tree during a write", flush=True)
    run = start_program(ctx, r, "question")
    if run is None:
        return r
    p, found, tool_log, status_log, let_go = run
    try:
        if not start_write(ctx, r, found, tool_log, status_log):
            return r
        ctx.wine.close(found)
        asked = time.time()
        box = ctx.wine.find_window(QUESTION_TITLE, 30)
        if not r.check("asks", box is not None,
                       f"closing the window asks '{QUESTION_TITLE}' ({time.time() - asked:.1f} s, bound 30 s)"):
            return r
        reading = read_tree(ctx, QUESTION_TITLE, "question")
        if not reader_ran(r, "read", reading, QUESTION_TITLE):
            return r
        missing = [b for b in QUESTION_BUTTONS if not reading.find(type="Button", name=b)]
        if missing and reading.walk_failures():
            r.cannot_read("question-buttons", f"the question's buttons {missing}", reading.walk_failures())
        else:
            r.check("question-buttons", not missing,
                    f"the question's buttons, by name: {QUESTION_BUTTONS} ({'missing ' + str(missing) if missing else 'both'})",
                    [f"read: {e}" for e in reading.elements])
        return r
    finally:
        end_run(ctx, p, let_go)


# --- the harness: the selector with its one port ---------------------------------------------

HARNESS = ["window-appears", "request-shown", "read", "selector"]


def harness(ctx):
    r = Results(HARNESS)
    wine, work = ctx.wine, ctx.work
    print("--- the harness's tree: the selector with the port 'ZEM Drum'", flush=True)
    status_log = work / "status-harness.log"
    started = time.time()
    p = wine.start(ctx.harness_folder / "ZEMWineHarness.exe", "harness", FAKE_DFU_LOG=windows_path(work / "tool-harness.log"),
                   ZEM_STATUS_LOG=windows_path(status_log))
    try:
        found = wine.find_window(xscreen.TITLE, 60)
        if not r.check("window-appears", found is not None,
                       f"the harness window appears ({time.time() - started:.1f} s, bound 60 s)"):
            return r
        shown, took = wait_for_log(status_log, lambda lines: "Entering Bootloader Mode..." in lines, 30)
        if not r.check("request-shown", shown, f"the status log shows the request sent ({took:.1f} s, bound 30 s)"):
            return r
        reading = read_tree(ctx, xscreen.TITLE, "harness")
        if not reader_ran(r, "read", reading, xscreen.TITLE):
            return r
        element_check(r, "selector", reading, "the selector", {"type": "ComboBox", "name": "SELECT DEVICE:"},
                      lambda e: (e["enabled"] == "yes", f"named by its caption, enabled, value {e['value']!r}"),
                      ["enabled"])
        return r
    finally:
        stop(p)


# --- the shared set-up ------------------------------------------------------------------------

class Context:
    def __init__(self, build):
        self.build = build
        self.exes = {"app": build / "src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe",
                     "tool": build / "tests/windows/bin/dfu-util.exe",
                     "harness": build / "tests/windows/bin/ZEMWineHarness.exe",
                     "reader": build / "tests/windows/bin/zem-uia-tree.exe"}
        self.reader = self.exes["reader"]
        self.work = build / "wine-uia-tests"
        self.artefacts = self.work / "artefacts"
        self.folder = self.work / "app"
        self.harness_folder = self.work / "harness"
        self.wine = None
        self.runs = {}

    def run(self, name, scenario):
        if name not in self.runs:
            try:
                self.runs[name] = scenario(self)
            except Exception as e:
                self.runs[name] = e
        result = self.runs[name]
        if isinstance(result, Exception):
            raise result
        return result


def missing_things(build):
    ctx = Context(build)
    missing = [f"{f} not found; build first" for f in ctx.exes.values() if not f.exists()]
    missing += [f"{tool} missing; run tools/install-packages.sh tools/packages/windows.txt"
                for tool in ("wine", "wineserver", "Xvfb") if not shutil.which(tool)]
    return missing


def stopped_from_outside(*_):
    raise KeyboardInterrupt


@pytest.fixture(scope="session")
def ctx():
    if not os.environ.get(BUILD_VARIABLE):
        pytest.exit(f"test_wine_uia: set {BUILD_VARIABLE} to the build folder (or run: test_wine_uia.py BUILD_DIR)", 2)
    build = Path(os.environ[BUILD_VARIABLE]).resolve()
    missing = missing_things(build)
    if missing:
        pytest.exit("test_wine_uia: " + "; ".join(missing), 2)
    context = Context(build)
    shutil.rmtree(context.work, ignore_errors=True)
    context.artefacts.mkdir(parents=True)
    for folder, exe in ((context.folder, "app"), (context.harness_folder, "harness")):
        folder.mkdir(parents=True)
        shutil.copy2(context.exes[exe], folder)
        shutil.copy2(context.exes["tool"], folder)
        dfu_image.write_good_image(folder / "ZEM_Drum.dfu")
    signal.signal(signal.SIGTERM, stopped_from_outside)
    started = time.time()
    server, display_name = private_xvfb.start(str(context.work / "xvfb.log"))
    context.wine = Wine(build, context.work, display_name)
    try:
        context.wine.start_server()
        context.wine.set_dpi(96)
        version = context.wine.run(["wine", "--version"]).stdout.strip()
        print(f"test_wine_uia: {version} on DISPLAY {display_name}, ready in {time.time() - started:.1f} s", flush=True)
        yield context
    finally:
        context.wine.stop_server()
        private_xvfb.stop(server)
        print(f"\ntest_wine_uia: readings in {context.work}", flush=True)


@pytest.mark.parametrize("key", READY_RUN)
def test_ready(ctx, key):
    ctx.run("ready", ready_run).verdict(key)


@pytest.mark.parametrize("key", WRITING_RUN)
def test_writing(ctx, key):
    ctx.run("writing", writing_run).verdict(key)


@pytest.mark.parametrize("key", QUESTION_RUN)
def test_question(ctx, key):
    ctx.run("question", question_run).verdict(key)


@pytest.mark.parametrize("key", HARNESS)
def test_harness_tree(ctx, key):
    ctx.run("harness", harness).verdict(key)


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit("usage: test_wine_uia.py BUILD_DIR [PYTEST ARGUMENTS...]")
    build = Path(sys.argv[1]).resolve()
    missing = missing_things(build)
    if missing:
        sys.exit("test_wine_uia: " + "; ".join(missing))
    os.environ[BUILD_VARIABLE] = str(build)
    counts = test_wine.Counts()
    # -rs: each skip's reason (what Wine cannot read) in the summary too.
    code = pytest.main([str(Path(__file__).resolve()), "-v", "-s", "-p", "no:cacheprovider", "-rfEs",
                        "--tb=short"] + sys.argv[2:], plugins=[counts])
    print(f"{counts.passed} passed, {counts.failed} failed")
    return int(code)


if __name__ == "__main__":
    sys.exit(main())
