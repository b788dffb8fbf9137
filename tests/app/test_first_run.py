"""A newcomer's first run: the program as the README's first command leaves it, in its build
folder with the build's link to the system's dfu-util beside it, started there. The probes run
for real (no drum here), so the status says it waits, with no line about the tool; the image is
not there, so its line shows under it. A close request ends it with 0.
"""

import os

import pytest

from programrun import IMAGE_MISSING, TOOL_CANNOT_START, WAITING

# Bounds, each at least three times the slowest time measured (printed beside each check; the
# slowest seen on a loaded 8-core machine in brackets).
STATUS_WITHIN = 15      # the status read back as it stays, after the window shows (3.4 s, 3 s of it
                        # the probes' time below)
EXIT_WITHIN = 10        # the program gone after a close request (0.05 s)
PROBES_TIME = 3         # seconds: three of the program's probes, one a second


def test_first_run_probes_for_real(started, program, tmp_path):
    beside = os.path.join(os.path.dirname(os.path.abspath(program)), "dfu-util")
    if not os.access(beside, os.X_OK):
        pytest.skip(f"no dfu-util beside the built program ({beside}): the build links one only "
                    "when dfu-util is installed")
    print(f"     beside the program: {beside} -> {os.path.realpath(beside)}")
    assert not os.path.exists(os.path.join(os.path.dirname(program), "ZEM_Drum.dfu")), \
        "a ZEM_Drum.dfu lies beside the built program: this is no first run"

    # Started by its path from elsewhere, as the README's command does from the checkout.
    app = started([os.path.abspath(program)], str(tmp_path), dict(os.environ), "first-run")
    expected = [WAITING, IMAGE_MISSING]
    # A tool that cannot start says so at the first probe: the status is read until it has
    # had three probes' time (one a second) and reads as expected.
    lines, _ = app.wait_for_lines("the status reads waiting, the image's line under it, after three probes' time",
                                  STATUS_WITHIN, lambda lines: lines == expected and app.running_for() >= PROBES_TIME)
    print(f"     status: {lines}")
    app.save_screenshot("window")
    assert TOOL_CANNOT_START not in lines
    assert lines == expected

    app.ask_to_close()
    assert app.wait_for_exit("a close request ends it", EXIT_WITHIN) == 0
