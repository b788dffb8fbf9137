"""Reads the resources back out of a built .exe (with wrestool) and compares
them with what platform/windows/resources.rc.in is meant to produce.
Prints one line per mismatch; exit status 1 when there is any.
Run through check-resources.sh."""

import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

STRINGS = {
    "CompanyName": "ZQ",
    "FileDescription": "ZEM Drum Firmware Updater",
    "FileVersion": None,  # the version
    "LegalCopyright": "Copyright (c) ZQ",
    "ProductName": "ZEM Drum Firmware Updater",
    "ProductVersion": None,
}
ICON_GROUPS = ["IDI_ICON1", "IDI_ICON2"]
BMP_SIZES = [16, 32, 48]
PNG_SIZE = 256

problems = []


def problem(text):
    problems.append(text)
    print("MISMATCH: " + text)


def wrestool(exe, *args):
    return subprocess.run(["wrestool", *args, exe], check=True, stdout=subprocess.PIPE).stdout


def list_resources(exe):
    """[(type, name)] as wrestool lists them; names of named resources without quotes."""
    found = []
    for line in wrestool(exe, "-l").decode().splitlines():
        m = re.match(r"--type=(\d+) --name=('?)([^' ]+)\2", line)
        if m:
            found.append((int(m.group(1)), m.group(3)))
    return found


def raw(exe, rtype, name):
    return wrestool(exe, "-x", "--raw", "--type=%d" % rtype, "--name=%s" % name)


# --- VERSIONINFO -------------------------------------------------------------

def read_block(data, pos):
    """One VS_VERSIONINFO node: (key, value bytes, value type, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_start = pos + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    value_pos = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[value_pos:value_pos + value_bytes]
    children = []
    child = (value_pos + value_bytes + 3) & ~3
    while child < end:
        node = read_block(data, child)
        children.append(node)
        child = (node[4] + 3) & ~3
    return key, value, value_type, children, end


def check_version(exe, version):
    data = raw(exe, 16, "1")
    key, fixed, _, children, _ = read_block(data, 0)
    if key != "VS_VERSION_INFO":
        problem("version resource key is %r" % key)
    if len(fixed) != 52:
        problem("VS_FIXEDFILEINFO is %d bytes, not 52" % len(fixed))
        return
    (signature, _, file_ms, file_ls, product_ms, product_ls, flags_mask, flags,
     file_os, file_type, file_subtype, _, _) = struct.unpack("<13I", fixed)
    if signature != 0xFEEF04BD:
        problem("VS_FIXEDFILEINFO signature 0x%08X" % signature)

    major, minor, patch = (int(n) for n in version.split("."))
    got = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF)
    if got != (major, minor, patch, 0):
        problem("FILEVERSION %s, expected %d,%d,%d,0" % (",".join(map(str, got)), major, minor, patch))
    got = (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF)
    if got != (0, 0, 0, 0):
        problem("PRODUCTVERSION %s, expected 0,0,0,0" % ",".join(map(str, got)))
    for name, value in [("FILEFLAGSMASK", flags_mask), ("FILEFLAGS", flags), ("FILEOS", file_os),
                        ("FILETYPE", file_type), ("FILESUBTYPE", file_subtype)]:
        if value != 0:
            problem("%s 0x%X, expected 0" % (name, value))

    blocks = {c[0]: c for c in children}
    if sorted(blocks) != ["StringFileInfo", "VarFileInfo"] or len(children) != 2:
        problem("version blocks %s, expected StringFileInfo and VarFileInfo" % [c[0] for c in children])

    if "StringFileInfo" in blocks:
        tables = blocks["StringFileInfo"][3]
        if [t[0] for t in tables] != ["040904B0"]:
            problem("string tables %s, expected exactly 040904B0" % [t[0] for t in tables])
        for table in tables[:1]:
            strings = {s[0]: s[1].decode("utf-16-le").rstrip("\0") for s in table[3]}
            for name, expected in STRINGS.items():
                expected = version if expected is None else expected
                if name not in strings:
                    problem("string %s missing" % name)
                elif strings[name] != expected:
                    problem("string %s is %r, expected %r" % (name, strings[name], expected))
            for name in sorted(set(strings) - set(STRINGS)):
                problem("unexpected string %s = %r" % (name, strings[name]))

    if "VarFileInfo" in blocks:
        vars_ = {v[0]: v[1] for v in blocks["VarFileInfo"][3]}
        translation = vars_.get("Translation", b"")
        words = list(struct.unpack("<%dH" % (len(translation) // 2), translation))
        if words != [0x409, 1200]:
            problem("Translation %s, expected 0x409, 1200" % ", ".join("0x%X" % w for w in words))


# --- icons -------------------------------------------------------------------

def check_icon_image(exe, group, icon_id, size, width_byte, bits):
    image = raw(exe, 3, str(icon_id))
    where = "%s %dx%d (icon %d)" % (group, size, size, icon_id)
    if size == PNG_SIZE:
        if not image.startswith(b"\x89PNG\r\n\x1a\n"):
            problem("%s is not PNG" % where)
            return
        w, h, depth, colour = struct.unpack_from(">IIBB", image, 16)
        if (w, h) != (size, size) or depth != 8 or colour != 6:
            problem("%s PNG is %dx%d, depth %d, colour type %d; expected %dx%d RGBA 8-bit"
                    % (where, w, h, depth, colour, size, size))
    else:
        if image.startswith(b"\x89PNG"):
            problem("%s is PNG, expected BMP" % where)
            return
        header, w, h, _, bmp_bits = struct.unpack_from("<IiiHH", image, 0)
        if header != 40 or (w, h) != (size, 2 * size) or bmp_bits != 32:
            problem("%s BMP header %d, %dx%d, %d bpp; expected 40, %dx%d, 32 bpp"
                    % (where, header, w, h, bmp_bits, size, 2 * size))
    if width_byte != size % 256 or bits != 32:
        problem("%s directory entry says width %d, %d bpp" % (where, width_byte, bits))


def check_icons(exe, resources):
    groups = [name for rtype, name in resources if rtype == 14]
    if groups != ICON_GROUPS:
        problem("icon groups %s, expected %s" % (groups, ICON_GROUPS))
    for group in ICON_GROUPS:
        if group not in groups:
            continue
        data = raw(exe, 14, group)
        _, kind, count = struct.unpack_from("<HHH", data, 0)
        if kind != 1:
            problem("%s is not an icon directory" % group)
            continue
        sizes = []
        for i in range(count):
            w, h, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            size = w or 256
            sizes.append(size)
            check_icon_image(exe, group, icon_id, size, w, bits)
        if sorted(sizes) != BMP_SIZES + [PNG_SIZE]:
            problem("%s holds sizes %s, expected %s" % (group, sorted(sizes), BMP_SIZES + [PNG_SIZE]))


# --- manifest ----------------------------------------------------------------

def check_manifest(exe, resources):
    manifests = [name for rtype, name in resources if rtype == 24]
    if manifests != ["1"]:
        problem("manifest resources %s, expected exactly one with id 1" % manifests)
    if "1" not in manifests:
        return
    try:
        root = ET.fromstring(raw(exe, 24, "1"))
    except ET.ParseError as e:
        problem("manifest is not XML: %s" % e)
        return
    levels = [e for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    if len(levels) != 1:
        problem("manifest has %d requestedExecutionLevel elements" % len(levels))
    for e in levels:
        if e.get("level") != "asInvoker":
            problem("requestedExecutionLevel level=%r, expected 'asInvoker'" % e.get("level"))
        if e.get("uiAccess") != "false":
            problem("requestedExecutionLevel uiAccess=%r, expected 'false'" % e.get("uiAccess"))
    names = [e.get("name") for e in root.iter() if e.tag.endswith("}assemblyIdentity")]
    if "Microsoft.Windows.Common-Controls" not in names:
        problem("manifest lacks the common-controls v6 dependency")


def main():
    exe, version = sys.argv[1], sys.argv[2]
    resources = list_resources(exe)
    versions = [name for rtype, name in resources if rtype == 16]
    if versions != ["1"]:
        problem("version resources %s, expected exactly one with id 1" % versions)
    if "1" in versions:
        check_version(exe, version)
    check_icons(exe, resources)
    check_manifest(exe, resources)
    if problems:
        print("check-resources: %d mismatch(es) in %s" % (len(problems), exe))
        return 1
    print("check-resources: %s OK (version %s, %d resources)" % (exe, version, len(resources)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
