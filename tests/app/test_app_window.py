"""The real program in a real window (needs an X server in DISPLAY, e.g. Xvfb -noreset).

Checks: the window's client area is 700 x 400 and centred, the title line and the status frame
lie where the layout puts them (tests/support/xscreen.py), it cannot be resized or maximised,
a second start exits 0 within a few seconds while exactly one window stays, arguments change
nothing, closing the window ends the process with exit code 0, and with no display the program
says so on stderr and exits non-zero. Saves a screenshot as a test artefact.

The program is started once for all the checks on its window, which run in this file's order.

usage: pytest test_app_window.py --program PROGRAM --artefacts FOLDER
"""

import os
import shutil
import subprocess
import tempfile
import time
from types import SimpleNamespace

import pytest
from Xlib import X, Xatom

import programrun
from xscreen import TITLE, WINDOW_WITHIN, PanelLayout, Shot, find_windows, frame_ok, launch, title_line_exact

WIDTH, HEIGHT = 700, 400


def wait_exit(process, seconds):
    """The exit code, or None (the process killed) if it has not ended within the time."""
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def test_no_display_says_so(program):
    # One clear line and a non-zero exit, no crash. (With DISPLAY unset JUCE tries ":0", which
    # may exist; a display number nobody serves is the sure way to have none.)
    free = next(n for n in range(4242, 5000) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
    env = dict(os.environ, DISPLAY=":%d" % free)
    programrun.wait_for_no_other_instance()     # else this start would hand over to it and end
    headless = subprocess.run([program], env=env, capture_output=True, text=True, timeout=30)
    assert headless.returncode not in (0, -11, -6) and "no display" in headless.stderr, \
        "no display: exit %d, stderr %r%s" % (headless.returncode, headless.stderr.strip(),
                                              " (another copy running?)" if headless.returncode == 0 else "")


@pytest.fixture(scope="module")
def wm_display(display):
    """The X connection, with the atoms made that the window's hints are read by."""
    for atom in ("_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE",
                 "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"):
        display.intern_atom(atom)
    display.sync()
    return display


@pytest.fixture(scope="module")
def app(wm_display, program, artefacts):
    """The program started with arguments it must ignore, in an empty working folder."""
    work = tempfile.mkdtemp(prefix="zem-app-test-")
    run = programrun.Program(wm_display, [program, "--fullscreen", "--size", "100x100", "extra argument"],
                             work, None, artefacts, "app")
    run.work, run.no_window = work, None
    try:
        run.wait_for_window()
    except AssertionError as e:
        run.no_window = str(e)
    yield run
    run.end()
    shutil.rmtree(work, ignore_errors=True)


@pytest.fixture(scope="module")
def window(wm_display, app):
    """The window, and where its client area lies on the screen."""
    if app.window is None:
        pytest.skip("no window appeared")
    geometry = app.window.get_geometry()
    x, y = app.rect[:2]
    return SimpleNamespace(w=app.window, x=x, y=y, width=geometry.width, height=geometry.height)


def test_one_window_appears(app):
    assert app.no_window is None, "one window titled %r appears (bound %d s): %s" % (TITLE, WINDOW_WITHIN, app.no_window)


def test_client_area_ignores_the_arguments(window):
    assert (window.width, window.height) == (WIDTH, HEIGHT), \
        "client area %dx%d (arguments ignored)" % (window.width, window.height)


def test_centred(wm_display, window):
    screen = wm_display.screen()
    centre_x = (screen.width_in_pixels - WIDTH) // 2
    centre_y = (screen.height_in_pixels - HEIGHT) // 2
    assert abs(window.x - centre_x) <= 1 and abs(window.y - centre_y) <= 1, \
        "centred at %d,%d on %dx%d" % (window.x, window.y, screen.width_in_pixels, screen.height_in_pixels)


# What the window offers the window manager: move, minimise and close; no resize, no maximise.

def test_allowed_actions_minimise_and_close(wm_display, window):
    actions = window.w.get_full_property(wm_display.intern_atom("_NET_WM_ALLOWED_ACTIONS"), Xatom.ATOM)
    names = sorted(wm_display.get_atom_name(a) for a in (actions.value if actions else []))
    assert names == ["_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE"], "allowed actions %s" % names


def test_motif_functions_move_minimise_close(wm_display, window):
    motif = window.w.get_full_property(wm_display.intern_atom("_MOTIF_WM_HINTS"), X.AnyPropertyType)
    assert motif is not None and len(motif.value) >= 2 and motif.value[0] & 1, \
        "window declares its title-bar functions"
    functions = motif.value[1]
    assert functions == 4 | 8 | 32, "move, minimise and close only (motif functions 0x%x)" % functions


def test_takes_close_requests(wm_display, window):
    protocols = window.w.get_wm_protocols() or []
    assert wm_display.intern_atom("WM_DELETE_WINDOW") in protocols, "window takes close requests (WM_DELETE_WINDOW)"


PAINTED_WITHIN = 10     # the panel painted after the window shows, its frame drawn (0.0 s)


@pytest.fixture(scope="module")
def panel(wm_display, window, artefacts):
    """A screenshot of the client area once the panel has painted (its status frame drawn),
    saved as an artefact."""
    shots = []

    def painted():
        shots[:] = [Shot.grab(wm_display, (window.x, window.y, WIDTH, HEIGHT))]
        return frame_ok(shots[0], PanelLayout())[0]

    programrun.waited("the panel has painted", PAINTED_WITHIN, painted)
    path = os.path.join(artefacts, "window.png")
    shots[0].save(path)
    return SimpleNamespace(shot=shots[0], path=path)


def test_screenshot_saved(panel):
    assert os.path.exists(panel.path), "screenshot saved: " + panel.path
    print("screenshot: " + panel.path)


def test_title_line(panel):
    ok, figures = title_line_exact(panel.shot, PanelLayout())
    print(figures)
    assert ok, "the title line is orange, one pixel high, across at y = 70 (%s)" % figures


def test_status_frame(panel):
    ok, figures = frame_ok(panel.shot, PanelLayout())
    print(figures)
    assert ok, "the status frame is orange on all four sides (%s)" % figures


# A second start ends at once with 0, and the first window stays as it was.

@pytest.fixture(scope="module")
def second_start(wm_display, app, window, program):
    started = time.monotonic()
    second = launch([program, "another", "--argument"], app.work, app.output)
    code = wait_exit(second, 10)
    taken = time.monotonic() - started
    time.sleep(0.5)
    return SimpleNamespace(code=code, taken=taken, windows=find_windows(wm_display))


def test_second_start_exits_0(second_start):
    print("second start ended after %.1f s (bound 10 s)" % second_start.taken)
    assert second_start.code == 0, "second start exits 0 (exit %s after %.1f s)" % (
        second_start.code, second_start.taken)


def test_second_start_leaves_exactly_the_first_window(second_start, window):
    now = second_start.windows
    assert len(now) == 1 and now[0].id == window.w.id, "exactly the first window stays (%d found)" % len(now)


def test_second_start_leaves_the_first_copy_running(second_start, app):
    assert app.process.poll() is None, "the first copy still runs"


def test_second_start_leaves_the_first_window_unchanged(second_start, wm_display, window):
    g2 = window.w.get_geometry()
    o2 = window.w.translate_coords(wm_display.screen().root, 0, 0)
    assert (g2.width, g2.height, -o2.x, -o2.y) == (WIDTH, HEIGHT, window.x, window.y), \
        "the first window is unchanged"


# Closing the window, as a title bar's close button asks, ends the program with 0.

@pytest.fixture(scope="module")
def closed(app, window):
    app.ask_to_close()
    started = time.monotonic()
    code = wait_exit(app.process, 10)
    return SimpleNamespace(code=code, taken=time.monotonic() - started)


def test_closing_ends_with_exit_code_0(closed):
    print("ended %.1f s after the close request (bound 10 s)" % closed.taken)
    assert closed.code == 0, "closing the window ends the program with exit code 0 (exit %s)" % closed.code


def test_wrote_nothing_into_its_working_folder(closed, app):
    assert os.listdir(app.work) == [], "the program wrote nothing into its working folder"
