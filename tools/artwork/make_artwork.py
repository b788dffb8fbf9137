#!/usr/bin/python3
"""Draws the ZEM DRUM logo tile and the Windows icon from one piece of artwork.

Writes, relative to the repository root:
    resources/ZEM_DRUM_Rounded.png     1024 x 1022 RGBA tile, padded to a fixed length
    platform/windows/icon.ico          16, 32, 48 (32-bit DIB) and 256 (PNG)
    platform/windows/icon-256.png      the 256 image on its own

The output is the same bytes on every run (no timestamps, fixed zlib settings). Needs Pillow
(python3-pil), numpy (python3-numpy) and icotool (icoutils).
"""

import argparse
import io
import os
import subprocess
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from PIL.PngImagePlugin import PngInfo

REPO = os.path.abspath (os.path.join (os.path.dirname (__file__), "..", ".."))
FONT_CANDIDATES = [
    os.path.join (REPO, "..", "shared", "fonts", "Electrolize-Regular.ttf"),
]

# The program embeds the tile and checks its length, so it must stay exactly this long.
TILE_SIZE = (1024, 1022)
TILE_BYTES = 596352

TOP_GREY = 0xF2
BOTTOM_GREY = 0xD8
EDGE_GREY = (0xBD, 0xBD, 0xBD)
INK = (0x10, 0x10, 0x10)
ORANGE = (0xE5, 0x94, 0x00)

LOGO_RADIUS = 0.16   # corner radius as a share of the tile's side
SUPERSAMPLE = 4


# ---------------------------------------------------------------------------------------------
# PNG and ICO writing: Pillow for the PNGs, icotool (icoutils) for the icon

def pixels (image):
    """The image as RGBA with fully transparent pixels zeroed, so no stray colour is stored."""
    rgba = np.array (image.convert ("RGBA"), dtype=np.uint8)
    rgba[rgba[:, :, 3] == 0] = 0
    return Image.fromarray (rgba, "RGBA")


def encode_png (image, total_length=None):
    """RGBA PNG with an sRGB chunk; optionally padded to a length with a private 'zpAd' chunk
    after the image data."""
    def png (padding=None):
        info = PngInfo()
        info.add (b"sRGB", b"\x00")
        if padding is not None:
            info.add (b"zpAd", bytes (padding), after_idat=True)
        out = io.BytesIO()
        pixels (image).save (out, "PNG", pnginfo=info, compress_level=9)
        return out.getvalue()

    if total_length is None:
        return png()

    # The chunk's length, type and CRC take 12 bytes besides its data.
    padding = total_length - len (png()) - 12
    if padding < 0:
        raise SystemExit ("image data is %d bytes too long for a %d byte file" % (-padding, total_length))
    data = png (padding)
    assert len (data) == total_length
    return data


def encode_ico (small_images, png_256):
    """The icon through icotool: the small images as 32-bit DIBs (with their AND masks), then
    the 256 PNG as it is."""
    with tempfile.TemporaryDirectory() as folder:
        names = []
        for image in small_images:
            names.append (os.path.join (folder, "icon-%d.png" % image.width))
            with open (names[-1], "wb") as f:
                f.write (encode_png (image))
        big = os.path.join (folder, "icon-256.png")
        with open (big, "wb") as f:
            f.write (png_256)
        ico = os.path.join (folder, "icon.ico")
        subprocess.run (["icotool", "--create", "--bit-depth=32", "--output=" + ico] + names + ["--raw=" + big],
                        check=True)
        with open (ico, "rb") as f:
            return f.read()


# ---------------------------------------------------------------------------------------------
# Drawing

def rounded_mask (w, h, radius):
    big = Image.new ("L", (w * SUPERSAMPLE, h * SUPERSAMPLE), 0)
    ImageDraw.Draw (big).rounded_rectangle ((0, 0, big.width - 1, big.height - 1),
                                            round (radius * SUPERSAMPLE), fill=255)
    return big.resize ((w, h), Image.BOX)


def shrink (img, size, radius):
    """Scales a square tile down sharply, with the corner alpha recomputed so it cannot ring."""
    small = img.resize ((size, size), Image.LANCZOS)
    small.putalpha (rounded_mask (size, size, radius))
    return small


def tile_background (w, h, radius, edge):
    """Grey vertical gradient inside a rounded rectangle, with a thin darker rim."""
    t = np.linspace (0.0, 1.0, h)[:, None]
    grey = np.round (TOP_GREY + (BOTTOM_GREY - TOP_GREY) * t).astype (np.uint8)
    grey = np.repeat (grey, w, axis=1)

    outer = rounded_mask (w, h, radius)
    rgb = Image.merge ("RGB", [Image.fromarray (grey)] * 3)

    if edge > 0:
        inner = Image.new ("L", (w, h), 0)
        inner.paste (rounded_mask (w - 2 * edge, h - 2 * edge, max (radius - edge, 1)), (edge, edge))
        rim = Image.new ("RGB", (w, h), EDGE_GREY)
        rgb = Image.composite (rgb, rim, inner)

    rgb.putalpha (outer)
    return rgb


def load_font (path, size):
    return ImageFont.truetype (path, size, layout_engine=ImageFont.Layout.BASIC)


def fit_font (path, text, target_width):
    size = 8
    while load_font (path, size + 1).getlength (text) <= target_width:
        size += 1
    return load_font (path, size)


def draw_spaced (draw, x, baseline, text, font, fill, tracking):
    """Draws text with extra space between letters."""
    for ch in text:
        draw.text ((x, baseline), ch, font=font, fill=fill, anchor="ls")
        x += font.getlength (ch) + tracking


def glyph_ink (text, font, stroke=0):
    """Left and right edge of the ink that text leaves, relative to its pen start."""
    pad = font.size
    mask = Image.new ("L", (round (font.getlength (text)) + 2 * pad, 2 * pad), 0)
    ImageDraw.Draw (mask).text ((pad, pad * 1.5), text, font=font, fill=255, anchor="ls", stroke_width=stroke)
    box = mask.getbbox()
    return box[0] - pad, box[2] - pad


def spaced_ink (text, font, tracking):
    """Ink edges of text drawn a letter at a time, tracking pixels between letters."""
    advance = sum (font.getlength (ch) for ch in text[:-1]) + tracking * (len (text) - 1)
    return glyph_ink (text[0], font)[0], advance + glyph_ink (text[-1], font)[1]


def cap_height (font):
    return -font.getbbox ("ZEMDRU", anchor="ls")[1]


def draw_logo (font_path, w, h):
    """The full artwork: word mark and subtitle on the grey tile."""
    img = tile_background (w, h, radius=round (min (w, h) * LOGO_RADIUS), edge=max (1, round (w / 340)))
    draw = ImageDraw.Draw (img)

    big = fit_font (font_path, "ZEM DRUM", w * 0.80)
    stroke = round (big.size * 0.012)
    zem_w = big.getlength ("ZEM ")
    left, right = glyph_ink ("ZEM DRUM", big, stroke)
    mark_w = right - left

    # Subtitle in spaced capitals, its ink running exactly as wide as the word mark.
    subtitle = "FIRMWARE UPDATER"
    small = load_font (font_path, max (6, round (big.size * 0.30)))
    s_left, s_right = spaced_ink (subtitle, small, 0.0)
    tracking = (mark_w - (s_right - s_left)) / (len (subtitle) - 1)

    big_cap = cap_height (big)
    small_cap = cap_height (small)
    gap = big_cap * 0.46
    rule = max (1, round (h / 300))
    block = big_cap + gap + small_cap

    ink_x = (w - mark_w) / 2
    baseline = (h - block) / 2 + big_cap
    x = ink_x - left
    draw.text ((x, baseline), "ZEM", font=big, fill=INK, anchor="ls", stroke_width=stroke, stroke_fill=INK)
    draw.text ((x + zem_w, baseline), "DRUM", font=big, fill=ORANGE, anchor="ls",
               stroke_width=stroke, stroke_fill=ORANGE)

    # A thin rule between the lines, its first part orange.
    y0 = round (baseline + gap * 0.5 - rule / 2)
    draw.rectangle ((round (ink_x), y0, round (ink_x + mark_w) - 1, y0 + rule - 1), fill=(0xC4, 0xC4, 0xC4))
    draw.rectangle ((round (ink_x), y0, round (ink_x + mark_w * 0.2) - 1, y0 + rule - 1), fill=ORANGE)

    draw_spaced (draw, ink_x - s_left, baseline + gap + small_cap, subtitle, small, INK, tracking)
    return img


def draw_mark (font_path, size):
    """The small-size mark: a heavier "ZD" on the same tile, drawn large and scaled down."""
    scale = 8
    big = size * scale
    radius = size * 0.2
    img = tile_background (big, big, radius=round (radius * scale), edge=scale if size >= 32 else 0)
    draw = ImageDraw.Draw (img)

    # At 16 pixels every pixel counts: letters run wider and the rim goes.
    font = fit_font (font_path, "ZD", big * (0.86 if size < 32 else 0.76))
    stroke = round (font.size * 0.03)
    z_w = font.getlength ("Z")
    left, right = glyph_ink ("ZD", font, stroke)
    top = -font.getbbox ("ZD", anchor="ls")[1] + stroke
    x = (big - (right - left)) / 2 - left
    baseline = (big + top) / 2 - stroke
    draw.text ((x, baseline), "Z", font=font, fill=INK, anchor="ls", stroke_width=stroke, stroke_fill=INK)
    draw.text ((x + z_w, baseline), "D", font=font, fill=ORANGE, anchor="ls",
               stroke_width=stroke, stroke_fill=ORANGE)
    return shrink (img, size, radius)


# ---------------------------------------------------------------------------------------------

def find_font (explicit):
    for path in ([explicit] if explicit else FONT_CANDIDATES):
        if path and os.path.isfile (path):
            return path
    raise SystemExit ("Electrolize-Regular.ttf not found; pass --font PATH")


def write (root, name, data):
    path = os.path.join (root, name)
    os.makedirs (os.path.dirname (path), exist_ok=True)
    with open (path, "wb") as f:
        f.write (data)
    print ("%s  %d bytes" % (name, len (data)))


def main():
    parser = argparse.ArgumentParser (description=__doc__.splitlines()[0])
    parser.add_argument ("--font", help="path to Electrolize-Regular.ttf")
    parser.add_argument ("--out", default=REPO, help="repository root to write into")
    args = parser.parse_args()

    font = find_font (args.font)

    tile = draw_logo (font, *TILE_SIZE)
    write (args.out, "resources/ZEM_DRUM_Rounded.png", encode_png (tile, TILE_BYTES))

    # The 256 image is the full artwork, drawn large and scaled down.
    icon_256 = shrink (draw_logo (font, 1024, 1024), 256, 256 * LOGO_RADIUS)
    png_256 = encode_png (icon_256)
    write (args.out, "platform/windows/icon-256.png", png_256)

    marks = [draw_mark (font, s) for s in (16, 32, 48)]
    write (args.out, "platform/windows/icon.ico", encode_ico (marks, png_256))


if __name__ == "__main__":
    main()
