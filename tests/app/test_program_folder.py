"""The program's folder is its real file's: started by a bare name through PATH, or through a
symbolic link, from another working folder, it runs the tool beside its real file, and never a
`dfu-util` that lies in the working folder or beside the link.

Folder A holds the program, the stand-in dfu-util (tests/support/fake-dfu-util) and a good image;
folder B a link to A's program; folder D a relative link to B's link; the working folder C a
decoy `dfu-util` that leaves a marker file, and no image.
"""

import os
import shutil
import stat

import pytest

import dfu_image
from programrun import IMAGE_MISSING, TOOL_CANNOT_START, WAITING, read_file, waited

# Bounds, each at least three times the slowest time measured (printed beside each check; the
# slowest seen on a loaded 8-core machine in brackets).
PROBE_WITHIN = 10       # two probe runs logged after the window shows (1.01 s)
STATUS_WITHIN = 10      # the status read back as it stays (0.26 s)
EXIT_WITHIN = 10        # the program gone after a close request (0.05 s)


@pytest.fixture
def folders(tmp_path, program, fake_dfu_util):
    a, b, c, d = (tmp_path / name for name in ("A", "B", "C", "D"))
    for folder in (a, b, c, d):
        folder.mkdir()
    name = os.path.basename(program)
    shutil.copy2(program, a / name)
    shutil.copy2(fake_dfu_util, a / "dfu-util")
    dfu_image.write_good_image(str(a / "ZEM_Drum.dfu"))
    os.symlink(a / name, b / name)
    os.symlink(os.path.join("..", "B", name), d / name)

    marker = tmp_path / "decoy-ran"
    decoy = c / "dfu-util"
    decoy.write_text(f"#!/bin/sh\necho \"$0 $*\" >>'{marker}'\n")
    decoy.chmod(decoy.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    class Folders:
        pass

    f = Folders()
    f.a, f.b, f.c, f.d, f.name, f.marker = a, b, c, d, name, marker
    f.log = tmp_path / "tool.log"
    return f


def probe_runs(log):
    """The stand-in's runs as probes (pid=... cwd=... then the arguments, the tool's path first)."""
    runs = []
    for line in read_file(log).splitlines():
        fields = line.split("\t")
        if "-U" in fields:
            runs.append(fields[4])              # argv[0]: the path the program ran
    return runs


# How each case starts it: (PATH's first folder or None, the command, in the working folder C).
CASES = {
    "bare-name-through-PATH": ("A", lambda f: [f.name]),
    "link-by-its-path": (None, lambda f: [str(f.b / f.name)]),
    "relative-link-to-a-link-by-its-path": (None, lambda f: [str(f.d / f.name)]),
    "bare-name-through-PATH-to-a-link": ("B", lambda f: [f.name]),
}


@pytest.mark.parametrize("case", CASES)
def test_finds_the_tool_beside_its_real_file(started, folders, case):
    first, command = CASES[case]
    f = folders
    path = os.environ.get("PATH", "/usr/bin:/bin")
    env = dict(os.environ, FAKE_DFU_LOG=str(f.log),
               PATH=f"{getattr(f, first.lower())}:{path}" if first else path)
    app = started(command(f), str(f.c), env, "folder-" + case)

    runs, _ = waited("two probe runs are logged", PROBE_WITHIN, lambda: len(probe_runs(f.log)) >= 2 or f.marker.exists())
    lines, _ = app.wait_for_lines("the status reads the probes on", STATUS_WITHIN,
                                  lambda lines: lines == [WAITING])
    print(f"     probes: {probe_runs(f.log)}; decoy: {read_file(f.marker)!r}; status: {lines}")

    assert not f.marker.exists(), f"the decoy in the working folder ran: {read_file(f.marker)!r}"
    assert probe_runs(f.log), "the tool beside the program's real file never ran"
    assert all(os.path.realpath(run) == str(f.a / "dfu-util") for run in probe_runs(f.log))
    assert TOOL_CANNOT_START not in lines and IMAGE_MISSING not in lines
    assert lines == [WAITING]

    app.ask_to_close()
    assert app.wait_for_exit("a close request ends it", EXIT_WITHIN) == 0


def test_a_folder_name_that_is_not_utf8_is_named_as_the_cause(started, tmp_path, program, fake_dfu_util, status_text):
    # Linux paths are bytes: a folder named in Latin-1. The program cannot name the files beside
    # it, and says why, in the tool's line (the image is not called missing).
    [not_utf8] = status_text("programPathNotUtf8Text")
    folder = os.path.join(os.fsencode(tmp_path), b"Andr\xe9")
    os.mkdir(folder)
    name = os.path.basename(program)
    shutil.copy2(program, os.path.join(folder, os.fsencode(name)))
    shutil.copy2(fake_dfu_util, os.path.join(folder, b"dfu-util"))
    dfu_image.write_good_image(os.fsdecode(os.path.join(folder, b"ZEM_Drum.dfu")))
    log = tmp_path / "status.log"
    env = dict(os.environ, ZEM_STATUS_LOG=str(log), FAKE_DFU_LOG=str(tmp_path / "tool.log"))
    app = started([os.fsdecode(os.path.join(folder, os.fsencode(name)))], str(tmp_path), env, "folder-not-utf8")

    def last_text():
        texts = read_file(log).splitlines()
        return texts[-1].split("\t")[1:] if texts else []

    lines, _ = waited("the status names the folder's name", STATUS_WITHIN, lambda: last_text() == [WAITING, not_utf8])
    print(f"     status: {last_text()}")
    assert last_text() == [WAITING, not_utf8]
    assert not (tmp_path / "tool.log").exists(), "a tool ran"
    app.ask_to_close()
    assert app.wait_for_exit("a close request ends it", EXIT_WITHIN) == 0
