"""Pixel measures on a screenshot, for run-wine-tests.sh. Reads any image ImageMagick reads.

    pixels.py match IMAGE X Y W H RRGGBB TOLERANCE   share of the area within TOLERANCE of the colour
    pixels.py orange IMAGE X Y W H                   share of the area that is orange-ish (red well above blue)
    pixels.py darkest IMAGE X Y W H                  the lowest channel maximum in the area (0 = black)

Prints the figure; the caller compares it.
"""

import subprocess
import sys


def read_area(path, x, y, w, h):
    # ImageMagick writes the crop as 8-bit RGB bytes, row by row.
    data = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                           "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    if len(data) != w * h * 3:
        sys.exit(f"pixels: {path}: area {w}x{h}+{x}+{y} lies outside the image")
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def main(argv):
    command, path = argv[1], argv[2]
    x, y, w, h = (int(v) for v in argv[3:7])
    pixels = read_area(path, x, y, w, h)

    if command == "match":
        colour = bytes.fromhex(argv[7])
        tolerance = int(argv[8])
        hits = sum(1 for p in pixels if all(abs(a - b) <= tolerance for a, b in zip(p, colour)))
        print(f"{hits / len(pixels):.3f}")
    elif command == "orange":
        hits = sum(1 for r, g, b in pixels if r - b >= 80 and r >= g >= b)
        print(f"{hits / len(pixels):.3f}")
    elif command == "darkest":
        print(min(max(p) for p in pixels))
    else:
        sys.exit(f"pixels: unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
