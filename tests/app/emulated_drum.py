"""The emulated drum beside a copy of the real program, for the app tests that write with the real
dfu-util (tests/e2e/dfu-util.in, tests/e2e/emulator/README.md): block 0's erase made slow, so
that a test has time to act mid-write, or held until the test lets it go on."""

import os
import shutil
import signal

from programrun import alive, read_file


class Drum:
    """A copy of the program with the e2e dfu-util and image beside it, and the emulated drum's
    store with the drum plugged in (already in bootloader mode). `env` is the program's
    environment (the given variables added); the tools' pids noted in `tools` are killed by
    end(), so that a failed test leaves nothing behind. slow_erase_ms None: block 0's erase lasts
    until release_erase()."""

    def __init__(self, tmp_path, program, e2e_bin, slow_erase_ms, **env):
        folder = tmp_path / "program"
        folder.mkdir()
        copy = folder / os.path.basename(program)
        shutil.copy2(program, copy)
        shutil.copy2(os.path.join(e2e_bin, "dfu-util"), folder / "dfu-util")
        shutil.copy2(os.path.join(e2e_bin, "ZEM_Drum.dfu"), folder / "ZEM_Drum.dfu")
        image = (folder / "ZEM_Drum.dfu").read_bytes()
        assert image[-8:-5] == b"UFD", "the e2e image has no DFU suffix"
        self.store = tmp_path / "drum"
        self.store.mkdir()
        (self.store / "present").touch()
        self.program, self.cwd = str(copy), str(tmp_path)
        self.payload = image[:-image[-5]]      # the image without its DFU suffix (bLength, before the CRC)
        if slow_erase_ms is None:
            (self.store / "hold-erase").touch()
        fault = "holderase" if slow_erase_ms is None else f"slowerase:{slow_erase_ms}"
        self.env = dict(os.environ, ZEM_EMU_DIR=str(self.store), ZEM_EMU_FAULT=fault, **env)
        self.tools = []

    def release_erase(self):
        """A held erase goes on (and the write after it)."""
        (self.store / "hold-erase").unlink(missing_ok=True)

    def end(self):
        for pid in self.tools:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)


def flashing_pid(store):
    """The pid of the flashing run's tool, from the wrapper's `runs` file, or None."""
    for line in read_file(store / "runs").splitlines():
        pid, _, args = line.partition(" ")
        if " -D " in f" {args} ":
            return int(pid)
    return None


def device_state(store):
    lines = read_file(store / "state").splitlines()
    return lines[1] if len(lines) > 1 else ""


def written(drum):
    """Whether the drum holds the image byte for byte and was reset after it: (verdict, what)."""
    received = read_file(drum.store / "received", "rb")
    resets = read_file(drum.store / "reset").strip()
    same = received == drum.payload
    return same and bool(resets), (f"received {len(received)} bytes, {'the image' if same else 'not the image'} "
                                   f"({len(drum.payload)} bytes); resets: {resets!r}")
