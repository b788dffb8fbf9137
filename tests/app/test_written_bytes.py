"""The drum receives exactly the bytes the program checked: the real program, the real dfu-util
beside it with the emulated drum (tests/e2e/dfu-util.in). Between the program's check at the
click and the tool's start (the wrapper runs ZEM_EMU_BEFORE_WRITE first), ZEM_Drum.dfu is cut in
place, replaced by a damaged file, grown, or turned into a link to a damaged file: the drum ends
holding the image as it was at the click, and the window says the update is complete. The tool
is given the copy by its plain name only.
"""

import os
import shlex

import pytest

from emulated_drum import Drum, flashing_pid, written
from programrun import COMPLETE, read_file, waited

# Bounds, each at least three times the slowest time measured (in brackets).
UPDATE_ON_WITHIN = 15        # UPDATE on after the window shows, the drum seen (2.6 s)
WRITTEN_WITHIN = 60          # the outcome shown after the click: the write and the 10 s before it (11.2 s)


def damaged(path):
    """A damaged copy of the image beside it: its last 100 bytes cut off (no suffix)."""
    with open(path, "rb") as f:
        data = f.read()
    other = path + ".damaged"
    with open(other, "wb") as f:
        f.write(data[:-100])
    return other


CHANGES = {
    "cut in place": lambda image, bad: f"truncate -s 1000 {image}",
    "replaced by a damaged file": lambda image, bad: f"cp {bad} {image}.new && mv {image}.new {image}",
    "grown": lambda image, bad: f"head -c 5000 /dev/urandom >> {image}",
    "turned into a link to a damaged file": lambda image, bad: f"ln -sf {bad} {image}",
}


@pytest.mark.parametrize("change", CHANGES, ids=lambda c: c.replace(" ", "-"))
def test_what_happens_to_the_file_after_the_check_changes_nothing_written(started, tmp_path, program, e2e_bin, change):
    image = str(tmp_path / "program" / "ZEM_Drum.dfu")
    drum = Drum(tmp_path, program, e2e_bin, 0)
    bad = damaged(image)
    done = tmp_path / "changed"
    drum.env["ZEM_EMU_BEFORE_WRITE"] = CHANGES[change](shlex.quote(image), shlex.quote(bad)) + f" && touch {done}"
    try:
        app = started([drum.program], drum.cwd, drum.env, change.replace(" ", "-"))
        app.click_update(UPDATE_ON_WITHIN)
        lines, taken = app.wait_for_lines("the outcome shows", WRITTEN_WITHIN, lambda lines: lines[-2:] == COMPLETE)
        assert done.exists(), "the file was never changed before the tool read"
        with open(image, "rb") as f:
            assert f.read()[:-16] != drum.payload, "the change left the file as it was"
        assert lines[-2:] == COMPLETE, f"status {lines}"
        ok, what = written(drum)
        assert ok, f"the drum {what}"

        # The tool was given the copy by its plain name, nothing of the program's folder.
        runs = read_file(drum.store / "runs")
        [write] = [line for line in runs.splitlines() if " -D " in line]
        assert write.split(" -D ")[1].split()[0] == "ZEM_Drum.dfu", write
        assert str(tmp_path) not in write.split(" ", 2)[2], write
    finally:
        pid = flashing_pid(drum.store)
        if pid:
            drum.tools.append(pid)
        drum.end()
