"""A firmware image as the release's are made: a payload with the 16-byte suffix that Debian's
dfu-suffix (package dfu-util) adds for the ZEM Drum (7f31:0049). The program checks the image
before it restarts the device.

dfu-suffix is taken from DFU_SUFFIX, else /usr/bin/dfu-suffix."""

import os
import subprocess
import tempfile


def dfu_suffix():
    return os.environ.get("DFU_SUFFIX", "/usr/bin/dfu-suffix")


def good_image(payload_size=4000):
    with tempfile.TemporaryDirectory(prefix="zem-image-") as folder:
        path = os.path.join(folder, "ZEM_Drum.dfu")
        write_good_image(path, payload_size)
        with open(path, "rb") as f:
            return f.read()


def write_good_image(path, payload_size=4000):
    """Writes the image beside path and then moves it there, so that a program watching path
    never sees the payload without its suffix."""
    fd, part = tempfile.mkstemp(prefix=".zem-image-", dir=os.path.dirname(os.path.abspath(path)))
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(os.urandom(payload_size))
        subprocess.run([dfu_suffix(), "-v", "7f31", "-p", "0049", "-a", part],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.replace(part, path)
    except BaseException:
        os.unlink(part)
        raise
