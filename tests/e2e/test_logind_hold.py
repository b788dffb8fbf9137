"""The write's logind inhibitor, against python3-dbusmock's logind on a private system bus: the
end-to-end test WriteHoldsSleepAndShutdownOffWhereLogindAnswers, run with the mock there.

ZEM_E2E_PROGRAM names the end-to-end test program (ctest sets it)."""

import os
import subprocess
import time

import dbusmock

TEST = "EndToEnd.WriteHoldsSleepAndShutdownOffWhereLogindAnswers"


class TestLogindHold(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.logind, _ = cls.spawn_server_template("logind", {}, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.logind.terminate()
        cls.logind.wait()
        super().tearDownClass()

    def test_the_write_holds_an_inhibitor_and_releases_it(self):
        env = dict(os.environ, ZEM_TEST_LOGIND="mock", DISPLAY="offscreen")
        start = time.monotonic()
        run = subprocess.run([os.environ["ZEM_E2E_PROGRAM"], "--gtest_filter=" + TEST],
                             env=env, capture_output=True, text=True, timeout=90)
        print(run.stdout[-3000:], run.stderr[-2000:])
        print(f"the test took {time.monotonic() - start:.1f} s (bound 90 s)")
        assert run.returncode == 0
        assert "[  PASSED  ] 1 test." in run.stdout
        assert "inhibitor held" in run.stdout and "inhibitor released" in run.stdout
