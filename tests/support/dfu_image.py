"""A firmware image as the release's are made: a payload with dfu-suffix's 16-byte suffix for the
ZEM Drum (7f31:0049). The program checks the image before it restarts the device."""

import os
import struct
import zlib


def good_image(payload_size=4000):
    payload = os.urandom(payload_size)
    # bcdDevice, idProduct, idVendor, bcdDFU, "UFD", bLength; then dwCRC, stored uninverted.
    suffix = struct.pack("<HHHH", 0xFFFF, 0x0049, 0x7F31, 0x0100) + b"UFD" + bytes([16])
    crc = zlib.crc32(payload + suffix) ^ 0xFFFFFFFF
    return payload + suffix + struct.pack("<I", crc)


def write_good_image(path, payload_size=4000):
    with open(path, "wb") as f:
        f.write(good_image(payload_size))
