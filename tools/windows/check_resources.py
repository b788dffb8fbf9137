"""Reads the resources back out of a built .exe (with python3-pefile) and compares
them with what platform/windows/resources.rc.in is meant to produce.
Prints one line per mismatch; exit status 1 when there is any.
Run through check-resources.sh."""

import struct
import sys
import xml.etree.ElementTree as ET

import pefile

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


def load(exe):
    pe = pefile.PE(exe, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    return pe


def list_resources(pe):
    """{(type, name): data} of every resource (its first language); a named one by its name."""
    found = {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for rtype in directory.entries if directory else []:
        for entry in rtype.directory.entries:
            name = str(entry.name) if entry.name is not None else str(entry.id)
            language = entry.directory.entries[0].data.struct
            found[(rtype.id, name)] = pe.get_data(language.OffsetToData, language.Size)
    return found


# --- VERSIONINFO -------------------------------------------------------------

def check_version(pe, version):
    info = pe.VS_VERSIONINFO[0]
    key = info.Key.decode("ascii", "replace") if isinstance(info.Key, bytes) else str(info.Key)
    if key != "VS_VERSION_INFO":
        problem("version resource key is %r" % key)
    if info.ValueLength != 52 or not getattr(pe, "VS_FIXEDFILEINFO", None):
        problem("VS_FIXEDFILEINFO is %d bytes, not 52" % info.ValueLength)
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    if fixed.Signature != 0xFEEF04BD:
        problem("VS_FIXEDFILEINFO signature 0x%08X" % fixed.Signature)

    major, minor, patch = (int(n) for n in version.split("."))
    got = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    if got != (major, minor, patch, 0):
        problem("FILEVERSION %s, expected %d,%d,%d,0" % (",".join(map(str, got)), major, minor, patch))
    got = (fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
           fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF)
    if got != (0, 0, 0, 0):
        problem("PRODUCTVERSION %s, expected 0,0,0,0" % ",".join(map(str, got)))
    for name, value in [("FILEFLAGSMASK", fixed.FileFlagsMask), ("FILEFLAGS", fixed.FileFlags),
                        ("FILEOS", fixed.FileOS), ("FILETYPE", fixed.FileType), ("FILESUBTYPE", fixed.FileSubtype)]:
        if value != 0:
            problem("%s 0x%X, expected 0" % (name, value))

    children = pe.FileInfo[0] if getattr(pe, "FileInfo", None) else []
    blocks = {c.Key.decode(): c for c in children}
    if sorted(blocks) != ["StringFileInfo", "VarFileInfo"] or len(children) != 2:
        problem("version blocks %s, expected StringFileInfo and VarFileInfo" % [c.Key.decode() for c in children])

    if "StringFileInfo" in blocks:
        tables = blocks["StringFileInfo"].StringTable
        if [t.LangID.decode() for t in tables] != ["040904B0"]:
            problem("string tables %s, expected exactly 040904B0" % [t.LangID.decode() for t in tables])
        for table in tables[:1]:
            strings = {k.decode(): v.decode().rstrip("\0") for k, v in table.entries.items()}
            for name, expected in STRINGS.items():
                expected = version if expected is None else expected
                if name not in strings:
                    problem("string %s missing" % name)
                elif strings[name] != expected:
                    problem("string %s is %r, expected %r" % (name, strings[name], expected))
            for name in sorted(set(strings) - set(STRINGS)):
                problem("unexpected string %s = %r" % (name, strings[name]))

    if "VarFileInfo" in blocks:
        translation = ""
        for var in blocks["VarFileInfo"].Var:
            translation = var.entry.get(b"Translation", translation)
        words = [int(w, 16) for w in translation.split()]
        if words != [0x409, 1200]:
            problem("Translation %s, expected 0x409, 1200" % ", ".join("0x%X" % w for w in words))


# --- icons -------------------------------------------------------------------

def check_icon_image(resources, group, icon_id, size, width_byte, bits):
    image = resources.get((3, str(icon_id)), b"")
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


def check_icons(resources):
    groups = [name for rtype, name in resources if rtype == 14]
    if groups != ICON_GROUPS:
        problem("icon groups %s, expected %s" % (groups, ICON_GROUPS))
    for group in ICON_GROUPS:
        if group not in groups:
            continue
        data = resources[(14, group)]
        _, kind, count = struct.unpack_from("<HHH", data, 0)
        if kind != 1:
            problem("%s is not an icon directory" % group)
            continue
        sizes = []
        for i in range(count):
            w, h, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            size = w or 256
            sizes.append(size)
            check_icon_image(resources, group, icon_id, size, w, bits)
        if sorted(sizes) != BMP_SIZES + [PNG_SIZE]:
            problem("%s holds sizes %s, expected %s" % (group, sorted(sizes), BMP_SIZES + [PNG_SIZE]))


# --- manifest ----------------------------------------------------------------

def check_manifest(resources):
    manifests = [name for rtype, name in resources if rtype == 24]
    if manifests != ["1"]:
        problem("manifest resources %s, expected exactly one with id 1" % manifests)
    if "1" not in manifests:
        return
    try:
        root = ET.fromstring(resources[(24, "1")])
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
    pe = load(exe)
    resources = list_resources(pe)
    versions = [name for rtype, name in resources if rtype == 16]
    if versions != ["1"]:
        problem("version resources %s, expected exactly one with id 1" % versions)
    if "1" in versions:
        check_version(pe, version)
    check_icons(resources)
    check_manifest(resources)
    if problems:
        print("check-resources: %d mismatch(es) in %s" % (len(problems), exe))
        return 1
    print("check-resources: %s OK (version %s, %d resources)" % (exe, version, len(resources)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
