"""The whole update by keyboard alone, under a window manager (openbox on an Xvfb of its own):
the real program, the real dfu-util beside it with the emulated drum (tests/e2e/dfu-util.in).

The window comes up with the keyboard focus on the selector, which shows an orange ring; once
the drum is seen in bootloader mode UPDATE comes on and the focus with its ring moves there,
the button's own light grey fill unchanged; Space starts the write, and the drum ends holding
the image, and reset. No mouse event is sent.
"""

import os
import subprocess

import xscreen
from emulated_drum import Drum, flashing_pid, written
from programrun import alive, read_file, waited
from test_close_question import activate, screen, started  # noqa: F401  (fixtures)

import pytest

# Bounds, each at least three times the slowest time measured (in brackets).
RING_WITHIN = 10             # the ring drawn around the focused control (0.1 s)
UPDATE_ON_WITHIN = 15        # UPDATE on once the drum is plugged in (1.1 s)
RUN_STARTS_WITHIN = 10       # the flashing run's tool started after Space (0.0 s)
WRITE_WITHIN = 45            # the tool ended by itself (1.3 s)

SELECTOR = (210, 170, 180, 30)
UPDATE = (420, 170, 180, 30)
RING_OFFSET = 3              # the ring's middle, this far outside the control
LIGHT_GREY = (229, 229, 229)


@pytest.fixture
def drum(tmp_path, program, e2e_bin):
    drum = Drum(tmp_path, program, e2e_bin, 0)
    (drum.store / "present").unlink()        # plugged in later, when the test says
    yield drum
    drum.end()


def ring_share(shot, control):
    """The share of orange on the four lines RING_OFFSET outside the control, corners left out."""
    x, y, w, h = control
    o = RING_OFFSET
    lines = [(x + 8, y - o, w - 16, 1), (x + 8, y + h + o - 1, w - 16, 1),
             (x - o, y + 8, 1, h - 16), (x + w + o - 1, y + 8, 1, h - 16)]
    pixels = [p for line in lines for p in shot.pixels(line)]
    return sum(1 for p in pixels if xscreen.orange_ish(p)) / len(pixels)


def wait_for_ring(app, on, off, name):
    """Until the ring is around `on` and not around `off`: (seen, the two shares)."""
    shares = {}

    def ringed():
        shot = xscreen.Shot.grab(app.d, app.rect)
        shares.update(on=ring_share(shot, on), off=ring_share(shot, off))
        if shares["on"] >= 0.9 and shares["off"] <= 0.05:
            shot.save(os.path.join(app.artefacts, f"keyboard-{name}.png"))
            return True
        return False

    seen, _ = waited(f"the ring around the {name}", RING_WITHIN, ringed)
    print(f"     orange on the ring's line: {shares['on']:.2f} around the {name}, {shares['off']:.2f} around the other")
    return seen, shares


def key(keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True, timeout=30)


def test_the_whole_update_by_keyboard(started, drum):
    app = started(drum, "keyboard")
    activate(app.window)                     # as Alt+Tab would: the window manager's focus

    seen, shares = wait_for_ring(app, SELECTOR, UPDATE, "selector")
    assert seen, f"no ring around the selector at the start: {shares}"

    (drum.store / "present").touch()
    on, _, figures = xscreen.wait_for_update_on(app.d, app.rect, app.layout, UPDATE_ON_WITHIN)
    assert on, f"UPDATE never came on ({figures})"
    seen, shares = wait_for_ring(app, UPDATE, SELECTOR, "update-button")
    assert seen, f"the ring did not move to UPDATE: {shares}"

    # The fill the look gives a grey button, with or without the focus: the panel's own grey.
    shot = xscreen.Shot.grab(app.d, app.rect)
    x, y, w, h = UPDATE
    fill = shot.pixels((x + 8, y + 6, 20, 4))
    assert all(xscreen.close_to(LIGHT_GREY, 2)(p) for p in fill), f"UPDATE's fill with the focus: {set(fill)}"

    key("space")
    pid, _ = waited("Space starts the flashing run", RUN_STARTS_WITHIN, lambda: flashing_pid(drum.store))
    assert pid, f"no flashing run; runs: {read_file(drum.store / 'runs')!r}"
    drum.tools.append(pid)
    gone, _ = waited("the tool ends by itself", WRITE_WITHIN, lambda: not alive(pid), step=0.1)
    assert gone, "the tool still runs"
    ok, what = written(drum)
    assert ok, f"the drum {what}"
    print(f"     the drum {what}")
