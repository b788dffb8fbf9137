"""The program's window as a user sees it, for the window tests (tests/app) and the Wine tests
(tests/windows): X windows by title, screenshots, pixel measures, OCR, and where the panel's
layout puts things at a display scale.

Needs python3-xlib and python3-pil, and tesseract for read_text.
"""

import json
import math
import os
import subprocess
import time

from PIL import Image
from Xlib import X, display

TITLE = "ZEM Drum Firmware Updater"
ORANGE = (0xE5, 0x94, 0x00)


# --- the panel's layout ------------------------------------------------------------------

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "panel-layout.json")) as _f:
    _LAYOUT = json.load(_f)


class PanelLayout:
    """Where the panel's layout puts things in the 700 x 400 window (panel-layout.json, which the
    panel tests hold the real panel to), times the display scale."""

    WIDTH, HEIGHT = _LAYOUT["panel"][2:]
    TITLE_LINE_Y = _LAYOUT["titleLineY"]                # the orange line under the title
    STATUS_AREA = tuple(_LAYOUT["statusArea"])          # the orange rounded frame around the status text
    PROGRESS_BAR = tuple(_LAYOUT["progressBar"])        # along the frame's lower inside edge, during an update
    UPDATE_BUTTON = tuple(_LAYOUT["updateButton"])
    CAPTION = (475, 178, 70, 14)           # inside the UPDATE button, on the caption's letters

    def __init__(self, scale=1.0):
        self.scale = scale

    def _s(self, v):
        return int(v * self.scale + 0.5)

    def _rect(self, r):
        return tuple(self._s(v) for v in r)

    @property
    def size(self):
        return self._s(self.WIDTH), self._s(self.HEIGHT)

    @property
    def title_line_y(self):
        return self._s(self.TITLE_LINE_Y)

    @property
    def status_area(self):
        return self._rect(self.STATUS_AREA)

    @property
    def progress_bar(self):
        return self._rect(self.PROGRESS_BAR)

    @property
    def caption(self):
        return self._rect(self.CAPTION)

    @property
    def update_button_centre(self):
        x, y, w, h = self.UPDATE_BUTTON
        return self._s(x + w / 2), self._s(y + h / 2)


# --- X windows ---------------------------------------------------------------------------

def connect(name=None):
    return display.Display(name)


def window_name(d, w):
    # JUCE sets the title as UTF-8, which python-xlib's get_wm_name does not read.
    for atom in ("_NET_WM_NAME", "WM_NAME"):
        prop = w.get_full_property(d.intern_atom(atom), X.AnyPropertyType)
        if prop is not None and prop.value:
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
    return None


def find_windows(d, title=TITLE):
    """The viewable windows with exactly this title, outermost first."""
    found = []

    def walk(w):
        try:
            name = window_name(d, w)
            attrs = w.get_attributes()
        except Exception:
            return
        if name == title and attrs.map_state == X.IsViewable:
            found.append(w)
        try:
            children = w.query_tree().children
        except Exception:
            return
        for child in children:
            walk(child)

    walk(d.screen().root)
    return found


def window_rect(d, w):
    """(x, y, width, height) of the window on the screen."""
    geometry = w.get_geometry()
    origin = w.translate_coords(d.screen().root, 0, 0)
    return -origin.x, -origin.y, geometry.width, geometry.height


def wait_for(condition, seconds, step=0.1):
    """condition()'s first true result within the time, else its last result."""
    end = time.time() + seconds
    while time.time() < end:
        result = condition()
        if result:
            return result
        time.sleep(step)
    return condition()


WINDOW_WITHIN = 20      # seconds for the program's window to appear after its start


def connect_as_window_manager(extra_atoms=()):
    """A connection to the X server in DISPLAY with the atoms made that JUCE looks for when it
    sets up the close request, as a window manager would: a bare X server has none."""
    d = connect()
    for atom in ("WM_PROTOCOLS", "WM_DELETE_WINDOW") + tuple(extra_atoms):
        d.intern_atom(atom)
    d.sync()
    return d


def launch(args, cwd, output, env=None):
    """Starts the program (args[0]) with no input and both outputs into the open file output."""
    return subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=output,
                            stderr=subprocess.STDOUT)


# --- screenshots and pixels ---------------------------------------------------------------

class Shot:
    """The RGB pixels of a screen area, as the X server has them, in a Pillow image."""

    def __init__(self, image):
        self.image = image

    @property
    def width(self):
        return self.image.width

    @property
    def height(self):
        return self.image.height

    @property
    def rgb(self):
        """The pixels' bytes, R, G, B row by row."""
        return self.image.tobytes()

    @classmethod
    def grab(cls, d, rect):
        x, y, w, h = rect
        image = d.screen().root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        # 24-bit visuals come as B, G, R, pad per pixel, the rows perhaps padded further.
        return cls(Image.frombytes("RGB", (w, h), image.data, "raw", "BGRX", len(image.data) // h))

    def crop(self, rect):
        x, y, w, h = rect
        if x < 0 or y < 0 or x + w > self.width or y + h > self.height or w <= 0 or h <= 0:
            raise ValueError(f"area {w}x{h}+{x}+{y} lies outside the {self.width}x{self.height} shot")
        return Shot(self.image.crop((x, y, x + w, y + h)))

    def pixels(self, rect=None):
        return list((self.crop(rect) if rect else self).image.getdata())

    def share(self, rect, predicate):
        pixels = self.pixels(rect)
        return sum(1 for p in pixels if predicate(p)) / len(pixels)

    def darkest(self, rect):
        """The lowest channel maximum in the area (0 = black)."""
        return min(max(p) for p in self.pixels(rect))

    def scaled(self, factor):
        """Each pixel repeated factor x factor times."""
        return Shot(self.image.resize((self.width * factor, self.height * factor), Image.NEAREST))

    def save(self, path):
        self.image.save(path, "PNG")
        return path


def close_to(colour, tolerance):
    return lambda p: all(abs(a - b) <= tolerance for a, b in zip(p, colour))


def orange_ish(p):
    r, g, b = p
    return r - b >= 80 and r >= g >= b


# --- what a screenshot of the panel shows --------------------------------------------------
#
# Each measure returns its verdict and the figures it was made from.

def title_line_exact(shot, layout):
    """At 100 %: one pixel high, across, exactly orange; the rows above and below not."""
    w, y = shot.width, layout.title_line_y
    on = shot.share((0, y, w, 1), close_to(ORANGE, 6))
    above = shot.share((0, y - 1, w, 1), close_to(ORANGE, 60))
    below = shot.share((0, y + 1, w, 1), close_to(ORANGE, 60))
    return (on >= 0.99 and above <= 0.01 and below <= 0.01,
            f"orange share: row {y} {on:.3f}, row {y - 1} {above:.3f}, row {y + 1} {below:.3f}")


def orange_cover(p):
    # The panel is E5E5E5 and the orange E59400: blue tells how much of a pixel the line covers.
    return max(0.0, (0xE5 - p[2]) / 0xE5)


def title_line_scaled(shot, layout):
    """At any scale: in every column the same line, within the rows that 70 to 71 times the
    scale touch, between half a pixel and the scale high (summed coverage: at 125 % JUCE draws
    it as one row at 75 %), and nothing of it in the rows around."""
    top, bottom = PanelLayout.TITLE_LINE_Y * layout.scale, (PanelLayout.TITLE_LINE_Y + 1) * layout.scale
    first, last = int(top), math.ceil(bottom) - 1
    cover = {y: [orange_cover(p) for p in shot.pixels((0, y, shot.width, 1))]
             for y in range(first - 3, last + 4)}
    height = [sum(cover[y][x] for y in range(first, last + 1)) for x in range(shot.width)]
    outside = max(max(cover[y]) for y in cover if y < first or y > last)
    return (max(height) - min(height) <= 0.05 and 0.5 <= min(height) and max(height) <= layout.scale + 0.05
            and outside <= 0.05,
            f"title line rows {first}..{last}: {min(height):.2f}..{max(height):.2f} px high "
            f"(1 px x {layout.scale:g}), outside at most {outside:.2f}")


def frame_ok(shot, layout):
    """The 1 px outline on the status area's four sides, the corners left out; nothing orange
    inside. The stroke is centred on the area's edges, so antialiasing spreads it over two rows
    or columns: at 100 % both are orange-ish all along; scaled, each line across the strip the
    stroke touches has an orange-ish pixel."""
    x, y, w, h = PanelLayout.STATUS_AREA
    s = layout.scale

    def strip(x0, y0, x1, y1):                  # logical coordinates, widened by half the stroke
        left, top = int((x0 - 0.5) * s), int((y0 - 0.5) * s)
        return left, top, math.ceil((x1 + 0.5) * s) - left, math.ceil((y1 + 0.5) * s) - top

    def edge(rect, across):
        if s == 1:
            return shot.share(rect, orange_ish)
        rw, rh = rect[2], rect[3]
        pixels = shot.pixels(rect)
        if across == "columns":
            lines = [[pixels[r * rw + c] for r in range(rh)] for c in range(rw)]
        else:
            lines = [pixels[r * rw:(r + 1) * rw] for r in range(rh)]
        return sum(1 for line in lines if any(orange_ish(p) for p in line)) / len(lines)

    top = edge(strip(x + 10, y, x + w - 10, y), "columns")
    bottom = edge(strip(x + 10, y + h, x + w - 10, y + h), "columns")
    left = edge(strip(x, y + 10, x, y + h - 10), "rows")
    right = edge(strip(x + w, y + 10, x + w, y + h - 10), "rows")
    inside = shot.share(layout._rect((x + 5, y + 5, w - 10, h - 10)), orange_ish)
    return (min(top, bottom, left, right) >= 0.99 and inside <= 0.001,
            f"orange share: top {top:.3f}, bottom {bottom:.3f}, left {left:.3f}, right {right:.3f}, "
            f"inside {inside:.4f}")


# --- OCR ----------------------------------------------------------------------------------

def read_text(shot, path, factor=2):
    """The text in the shot by OCR (tesseract on the shot enlarged), trailing blanks and empty
    lines dropped. The enlarged shot is saved at path, for a look afterwards."""
    shot.scaled(factor).save(path)
    out = subprocess.run(["tesseract", path, "-", "--psm", "6"], capture_output=True, text=True)
    return [line.rstrip() for line in out.stdout.splitlines() if line.strip()]


def words_on(shot, path, factor=2):
    """The words that OCR finds in the shot, each (text, x, y, width, height) in the shot's
    pixels (tesseract on the shot enlarged, saved at path)."""
    shot.scaled(factor).save(path)
    out = subprocess.run(["tesseract", path, "-", "--psm", "11", "tsv"], capture_output=True, text=True)
    words = []
    for row in out.stdout.splitlines()[1:]:
        fields = row.split("\t")
        if len(fields) == 12 and fields[11].strip():
            x, y, w, h = (int(v) // factor for v in fields[6:10])
            words.append((fields[11].strip(), x, y, w, h))
    return words


# --- the UPDATE button ----------------------------------------------------------------------
#
# Off, the button and its caption are drawn at half strength: the caption's letters are grey
# (darkest pixel 90 and up); on, they are near-black (60 and below). A window not yet painted is
# black all over: on also needs the light button around the letters.

UPDATE_ON_DARKEST = 60
UPDATE_OFF_DARKEST = 90
UPDATE_PAINTED_LIGHTEST = 150


def update_caption(d, rect, layout):
    """The darkest and the lightest pixel (channel maximum) on the UPDATE caption's area, in the
    window at rect on the screen."""
    x, y, w, h = layout.caption
    pixels = Shot.grab(d, (rect[0] + x, rect[1] + y, w, h)).pixels()
    return min(max(p) for p in pixels), max(max(p) for p in pixels)


def update_caption_darkest(d, rect, layout):
    return update_caption(d, rect, layout)[0]


def update_reads_on(darkest, lightest):
    return darkest <= UPDATE_ON_DARKEST and lightest >= UPDATE_PAINTED_LIGHTEST


def wait_for_update_on(d, rect, layout, seconds, step=0.05):
    """Until UPDATE reads as on in the window: (on, seconds taken, "darkest/lightest" figures)."""
    start = time.monotonic()
    while True:
        darkest, lightest = update_caption(d, rect, layout)
        figures = f"darkest {darkest}, lightest {lightest}"
        if update_reads_on(darkest, lightest):
            return True, time.monotonic() - start, figures
        if time.monotonic() - start > seconds:
            return False, time.monotonic() - start, figures
        time.sleep(step)
