"""The write's logind inhibitor, against python3-dbusmock's logind on a private system bus: the
end-to-end tests that need one, run with the mock there (ZEM_TEST_LOGIND=mock).

- WriteHoldsSleepAndShutdownOffWhereLogindAnswers: held during the write, gone after it.
- KilledMidWriteTheToolKeepsTheHold: the test program kills itself (SIGKILL) mid-write; the
  inhibitor stays listed while the tool writes on, and goes once the tool has ended; the drum
  ends written and reset. Again with a logind that answers only after 3 s (slow_logind.py): the
  write waits for the answer, so the tool holds the inhibitor all the same.

ZEM_E2E_PROGRAM names the end-to-end test program (ctest sets it)."""

import os
import re
import shutil
import signal
import subprocess
import time

import dbus
import dbusmock

HOLD_TEST = "EndToEnd.WriteHoldsSleepAndShutdownOffWhereLogindAnswers"
KILLED_TEST = "EndToEnd.KilledMidWriteTheToolKeepsTheHold"
WHAT = "sleep:shutdown:handle-lid-switch"
WHO = "ZEM Drum Firmware Updater"

# Bounds, each at least three times the slowest time measured here (in brackets).
KILLED_WITHIN = 60      # the test program reaches the write and kills itself (0.7 s)
TOOL_ENDS_WITHIN = 60   # the tool ends by itself after the kill: 3 s of slow erase, then the write (3.2 s)
RELEASED_WITHIN = 10    # the inhibitor gone after the tool's end (0.01 s)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def waited(what, bound, condition, step=0.05):
    started = time.monotonic()
    while True:
        result = condition()
        taken = time.monotonic() - started
        if result or taken > bound:
            print(f"{'ok  ' if result else 'LATE'} {what}: {taken:.2f} s (bound {bound} s)", flush=True)
            return result
        time.sleep(step)


class TestLogindHold(dbusmock.DBusTestCase):
    TEMPLATE = "logind"

    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.logind, _ = cls.spawn_server_template(cls.TEMPLATE, {}, stdout=subprocess.DEVNULL)
        cls.manager = dbus.Interface(cls.get_dbus(system_bus=True).get_object("org.freedesktop.login1",
                                                                             "/org/freedesktop/login1"),
                                     "org.freedesktop.login1.Manager")

    @classmethod
    def tearDownClass(cls):
        cls.logind.terminate()
        cls.logind.wait()
        super().tearDownClass()

    def held(self):
        return any(str(i[0]) == WHAT and str(i[1]) == WHO and str(i[3]) == "block"
                   for i in self.manager.ListInhibitors())

    def test_the_write_holds_an_inhibitor_and_releases_it(self):
        env = dict(os.environ, ZEM_TEST_LOGIND="mock", DISPLAY="offscreen")
        start = time.monotonic()
        run = subprocess.run([os.environ["ZEM_E2E_PROGRAM"], "--gtest_filter=" + HOLD_TEST],
                             env=env, capture_output=True, text=True, timeout=90)
        print(run.stdout[-3000:], run.stderr[-2000:])
        print(f"the test took {time.monotonic() - start:.1f} s (bound 90 s)")
        assert run.returncode == 0
        assert "[  PASSED  ] 1 test." in run.stdout
        assert "inhibitor held" in run.stdout and "inhibitor released" in run.stdout

    def test_killed_mid_write_the_tool_keeps_the_hold_to_its_end(self):
        env = dict(os.environ, ZEM_TEST_LOGIND="mock", DISPLAY="offscreen")
        assert not self.held()
        started = time.monotonic()
        program = subprocess.Popen([os.environ["ZEM_E2E_PROGRAM"], "--gtest_filter=" + KILLED_TEST],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            output, _ = program.communicate(timeout=KILLED_WITHIN)
        finally:
            if program.poll() is None:
                program.kill()
        print(output[-3000:])
        print(f"the test program ended {time.monotonic() - started:.2f} s after its start "
              f"(bound {KILLED_WITHIN} s), exit {program.returncode}")
        assert program.returncode == -signal.SIGKILL, "it did not reach the write"
        store = re.search(r"^drum store: (.+)$", output, re.M).group(1)
        pid = int(re.search(r"^tool pid: (\d+)$", output, re.M).group(1))
        try:
            killed = time.monotonic()
            assert alive(pid), "the tool ended with the program"
            assert self.held(), "the inhibitor went with the program"
            print(f"     the program is gone, the tool writes on, the inhibitor is listed", flush=True)

            # Listed for as long as the tool writes.
            while alive(pid) and time.monotonic() - killed < TOOL_ENDS_WITHIN:
                if alive(pid):
                    assert self.held(), f"the inhibitor went {time.monotonic() - killed:.2f} s after the kill, " \
                                        "while the tool still ran"
                time.sleep(0.1)
            assert not alive(pid), f"the tool still runs {TOOL_ENDS_WITHIN} s after the kill"
            print(f"     the tool ended {time.monotonic() - killed:.2f} s after the kill "
                  f"(bound {TOOL_ENDS_WITHIN} s)", flush=True)
            assert waited("the inhibitor is released after the tool's end", RELEASED_WITHIN,
                          lambda: not self.held())

            with open(os.path.join(store, "received"), "rb") as f:
                received = f.read()
            image_path = os.path.join(os.path.dirname(os.environ["ZEM_E2E_PROGRAM"]), "ZEM_Drum.dfu")
            with open(image_path, "rb") as f:
                payload = f.read()[:-16]
            assert received == payload, f"the drum holds {len(received)} bytes, not the image's {len(payload)}"
            assert os.path.exists(os.path.join(store, "reset")), "the drum was not reset"
        finally:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
            shutil.rmtree(store, ignore_errors=True)


class TestSlowLogindHold(TestLogindHold):
    """The same against a logind that answers Inhibit after 3 s."""
    TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_logind.py")
