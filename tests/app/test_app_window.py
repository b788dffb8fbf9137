#!/usr/bin/env python3
"""The real program in a real window (needs an X server in DISPLAY, e.g. Xvfb -noreset).

Checks: the window's client area is 700 x 400 and centred, the title line and the status frame
lie where the layout puts them (tests/support/xscreen.py), it cannot be resized or maximised,
a second start exits 0 within a few seconds while exactly one window stays, arguments change
nothing, closing the window ends the process with exit code 0, and with no display the program
says so on stderr and exits non-zero. Saves a screenshot as a test artefact.

usage: test_app_window.py PROGRAM ARTEFACT_FOLDER
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from Xlib import X, Xatom, protocol

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from xscreen import (TITLE, WINDOW_WITHIN, PanelLayout, Shot, connect_as_window_manager, find_windows,  # noqa: E402
                     frame_ok, launch, start_program, title_line_exact)

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def main():
    program, artefacts = sys.argv[1], sys.argv[2]
    os.makedirs(artefacts, exist_ok=True)

    # With no display: one clear line and a non-zero exit, no crash. (With DISPLAY unset JUCE
    # tries ":0", which may exist; a display number nobody serves is the sure way to have none.)
    free = next(n for n in range(4242, 5000) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
    env = dict(os.environ, DISPLAY=":%d" % free)
    headless = subprocess.run([program], env=env, capture_output=True, text=True, timeout=30)
    check(headless.returncode not in (0, -11, -6) and "no display" in headless.stderr,
          "no display: exit %d, stderr %r" % (headless.returncode, headless.stderr.strip()))

    d = connect_as_window_manager(("_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE",
                                   "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"))
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")

    screen = d.screen()
    work = tempfile.mkdtemp(prefix="zem-app-test-")
    log = open(os.path.join(artefacts, "app-output.txt"), "wb")

    first, windows, taken = start_program(d, [program, "--fullscreen", "--size", "100x100", "extra argument"], work, log)
    check(len(windows) == 1, "one window titled %r appears (%.1f s, bound %d s)" % (TITLE, taken, WINDOW_WITHIN))
    if not windows:
        first.kill()
        return

    window = windows[0]
    geometry = window.get_geometry()
    origin = window.translate_coords(screen.root, 0, 0)
    x, y = -origin.x, -origin.y
    check((geometry.width, geometry.height) == (700, 400),
          "client area %dx%d (arguments ignored)" % (geometry.width, geometry.height))
    centre_x = (screen.width_in_pixels - 700) // 2
    centre_y = (screen.height_in_pixels - 400) // 2
    check(abs(x - centre_x) <= 1 and abs(y - centre_y) <= 1,
          "centred at %d,%d on %dx%d" % (x, y, screen.width_in_pixels, screen.height_in_pixels))

    # What the window offers the window manager: move, minimise and close; no resize, no maximise.
    actions = window.get_full_property(d.intern_atom("_NET_WM_ALLOWED_ACTIONS"), Xatom.ATOM)
    names = sorted(d.get_atom_name(a) for a in (actions.value if actions else []))
    check(names == ["_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE"], "allowed actions %s" % names)

    motif = window.get_full_property(d.intern_atom("_MOTIF_WM_HINTS"), X.AnyPropertyType)
    if motif is not None and len(motif.value) >= 2 and motif.value[0] & 1:
        functions = motif.value[1]
        check(functions == 4 | 8 | 32, "move, minimise and close only (motif functions 0x%x)" % functions)
    else:
        check(False, "window declares its title-bar functions")

    protocols = window.get_wm_protocols() or []
    check(wm_delete in protocols, "window takes close requests (WM_DELETE_WINDOW)")

    time.sleep(1.5)
    shot = os.path.join(artefacts, "window.png")
    panel = Shot.grab(d, (x, y, 700, 400))
    panel.save(shot)
    check(os.path.exists(shot), "screenshot saved: " + shot)
    ok, figures = title_line_exact(panel, PanelLayout())
    check(ok, "the title line is orange, one pixel high, across at y = 70 (%s)" % figures)
    ok, figures = frame_ok(panel, PanelLayout())
    check(ok, "the status frame is orange on all four sides (%s)" % figures)

    # A second start ends at once with 0, and the first window stays as it was.
    t = time.time()
    second = launch([program, "another", "--argument"], work, log)
    try:
        code = second.wait(timeout=10)
    except subprocess.TimeoutExpired:
        second.kill()
        code = None
    check(code == 0, "second start exits 0 (exit %s after %.1f s)" % (code, time.time() - t))
    time.sleep(0.5)
    now = find_windows(d)
    check(len(now) == 1 and now[0].id == window.id, "exactly the first window stays")
    check(first.poll() is None, "the first copy still runs")
    g2 = window.get_geometry()
    o2 = window.translate_coords(screen.root, 0, 0)
    check((g2.width, g2.height, -o2.x, -o2.y) == (700, 400, x, y), "the first window is unchanged")

    # Closing the window, as a title bar's close button asks, ends the program with 0.
    event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                         data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    d.flush()
    try:
        code = first.wait(timeout=10)
    except subprocess.TimeoutExpired:
        first.kill()
        code = None
    check(code == 0, "closing the window ends the program with exit code 0 (exit %s)" % code)
    check(os.listdir(work) == [], "the program wrote nothing into its working folder")


if __name__ == "__main__":
    main()
    print("window checks: %d failed" % len(failures) if failures else "window checks: all passed")
    sys.exit(1 if failures else 0)
