"""dfu-util's command lines of dfu-util-command-lines.txt beside this file: the arguments after
the tool's path, as the program gives them."""

import os

_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dfu-util-command-lines.txt")


def command_line(name, image=None):
    """The arguments of the command line `name` (probe, flash), `image` in the image's place."""
    with open(_FILE) as f:
        for line in f:
            words = line.split()
            if words and words[0] == name:
                return [image if w == "IMAGE" else w for w in words[1:]]
    raise KeyError(f"no command line {name!r} in {_FILE}")


def probe():
    return command_line("probe")


def flash(image):
    return command_line("flash", image)
