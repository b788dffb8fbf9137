#!/usr/bin/python3
"""Draws the ZEM DRUM logo tile and the Windows icon from one piece of artwork.

Writes, relative to the repository root:
    resources/ZEM_DRUM_Rounded.png     1024 x 1022 RGBA tile, padded to a fixed length
    platform/windows/icon.ico          16, 32, 48 (32-bit DIB) and 256 (PNG)
    platform/windows/icon-256.png      the 256 image on its own

The output is the same bytes on every run (no timestamps, fixed zlib settings).
"""

import argparse
import os
import struct
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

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
# PNG and ICO writing
#
# Written here rather than by Pillow, whose writers cannot give the committed files' bytes (Pillow
# 9.4, Debian 12): its PNG deflates with memLevel 9 (these with zlib's default 8) and breaks ties
# between row filters the other way; its ICO holds either PNG or BMP images, never both, and its
# 32-bit BMP images carry no AND mask, a plane count of 0 and a resolution of 3780 px/m.

def pixels (image):
    """RGBA array with fully transparent pixels zeroed, so no stray colour is stored."""
    rgba = np.array (image.convert ("RGBA"), dtype=np.uint8)
    rgba[rgba[:, :, 3] == 0] = 0
    return rgba


def png_chunk (kind, data):
    body = kind + data
    return struct.pack (">I", len (data)) + body + struct.pack (">I", zlib.crc32 (body) & 0xFFFFFFFF)


def filter_rows (rgba):
    """Picks, per row, the PNG filter (None/Sub/Up/Paeth) with the smallest absolute sum."""
    raw = rgba.astype (np.int16)
    h, w, bpp = raw.shape
    raw = raw.reshape (h, w * bpp)

    left = np.zeros_like (raw)
    left[:, bpp:] = raw[:, :-bpp]
    up = np.zeros_like (raw)
    up[1:] = raw[:-1]
    upleft = np.zeros_like (raw)
    upleft[1:, bpp:] = raw[:-1, :-bpp]

    p = left + up - upleft
    pa, pb, pc = np.abs (p - left), np.abs (p - up), np.abs (p - upleft)
    paeth = np.where ((pa <= pb) & (pa <= pc), left, np.where (pb <= pc, up, upleft))

    candidates = [(raw - pred) & 0xFF for pred in (np.zeros_like (raw), left, up, paeth)]
    filter_ids = [0, 1, 2, 4]
    # Score bytes as signed values, the usual heuristic.
    scores = np.stack ([np.abs (np.where (c > 127, c - 256, c)).sum (axis=1) for c in candidates])
    best = scores.argmin (axis=0)

    out = bytearray()
    for y in range (h):
        out.append (filter_ids[best[y]])
        out += candidates[best[y]][y].astype (np.uint8).tobytes()
    return bytes (out)


def encode_png (image, total_length=None):
    """RGBA PNG with an sRGB chunk; optionally padded with a private 'zpAd' chunk to a length."""
    rgba = pixels (image)
    h, w = rgba.shape[:2]

    head = b"\x89PNG\r\n\x1a\n"
    head += png_chunk (b"IHDR", struct.pack (">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    head += png_chunk (b"sRGB", b"\x00")
    head += png_chunk (b"IDAT", zlib.compress (filter_rows (rgba), 6))
    tail = png_chunk (b"IEND", b"")

    if total_length is None:
        return head + tail

    padding = total_length - len (head) - len (tail) - 12
    if padding < 0:
        raise SystemExit ("image data is %d bytes too long for a %d byte file" % (-padding, total_length))
    return head + png_chunk (b"zpAd", bytes (padding)) + tail


def encode_dib (image):
    """32-bit BI_RGB DIB for an ICO entry: bottom-up BGRA, then the 1-bit AND mask."""
    rgba = pixels (image)
    h, w = rgba.shape[:2]

    bgra = rgba[::-1][:, :, [2, 1, 0, 3]].tobytes()

    mask_stride = ((w + 31) // 32) * 4
    transparent = (rgba[::-1, :, 3] < 128)
    mask_bits = np.packbits (transparent, axis=1)
    mask = np.zeros ((h, mask_stride), dtype=np.uint8)
    mask[:, :mask_bits.shape[1]] = mask_bits

    header = struct.pack ("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0,
                          len (bgra) + mask.size, 0, 0, 0, 0)
    return header + bgra + mask.tobytes()


def encode_ico (entries):
    """entries: list of (size, bytes). Sizes of 256 are written as 0 in the directory."""
    out = struct.pack ("<HHH", 0, 1, len (entries))
    offset = 6 + 16 * len (entries)
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack ("<BBBBHHII", dim, dim, 0, 0, 1, 32, len (data), offset)
        offset += len (data)
    for _, data in entries:
        out += data
    return out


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

    entries = [(s, encode_dib (draw_mark (font, s))) for s in (16, 32, 48)]
    entries.append ((256, png_256))
    write (args.out, "platform/windows/icon.ico", encode_ico (entries))


if __name__ == "__main__":
    main()
