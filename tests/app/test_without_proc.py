"""Without /proc the program cannot learn its own folder, and it does not guess: started by a
bare name through PATH in a mount namespace whose /proc is an empty tmpfs (as in a container or
a sandbox), with a decoy `dfu-util` in its working folder, it shows that the tool beside it
cannot be started and runs nothing, neither the decoy nor the tool beside its real file.

Needs root (unshare --mount, as the CI runs).
"""

import os
import shutil
import stat
import time

import pytest

import dfu_image
from programrun import TOOL_CANNOT_START, WAITING, read_file, waited

# Bounds, each at least three times the slowest time measured (in brackets).
STATUS_WITHIN = 10      # the tool's line read back after the window shows (0.3 s)
WATCHED = 4             # seconds of probe ticks in which nothing may run (a tick a second)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root for a mount namespace (unshare --mount)")
def test_without_proc_it_runs_no_tool(started, tmp_path, program, fake_dfu_util):
    beside, working = tmp_path / "program", tmp_path / "working"
    beside.mkdir()
    working.mkdir()
    name = os.path.basename(program)
    shutil.copy2(program, beside / name)
    shutil.copy2(fake_dfu_util, beside / "dfu-util")
    dfu_image.write_good_image(str(beside / "ZEM_Drum.dfu"))

    marker, log = tmp_path / "decoy-ran", tmp_path / "tool.log"
    decoy = working / "dfu-util"
    decoy.write_text(f"#!/bin/sh\necho \"$0 $*\" >>'{marker}'\n")
    decoy.chmod(decoy.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    env = dict(os.environ, FAKE_DFU_LOG=str(log), PATH=f"{beside}:{os.environ.get('PATH', '/usr/bin:/bin')}")
    # The namespace's /proc is an empty tmpfs; the program is started by its bare name.
    command = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
               'mount -t tmpfs none /proc && exec "$0"', name]
    app = started(command, str(working), env, "without-proc")

    lines, _ = app.wait_for_lines("the tool's line shows", STATUS_WITHIN, lambda l: l[:2] == [WAITING, TOOL_CANNOT_START])
    assert lines == [WAITING, TOOL_CANNOT_START], f"status {lines}"

    watched = time.monotonic()
    while time.monotonic() - watched < WATCHED:
        assert not marker.exists(), f"the decoy ran: {read_file(marker)!r}"
        assert not read_file(log), f"a tool ran: {read_file(log)!r}"
        time.sleep(0.1)
    print(f"     nothing ran in {WATCHED} s of probe ticks; the status stays {app.status_lines('later')}")
    assert app.process.poll() is None, f"the program {app.exit_text()}"
