#!/usr/bin/env python3
"""The Windows release's bill of materials (SPDX 2.3): what each .exe links or embeds, each part
with one identity (the Debian binary package it comes from, or the source package it was built
from here), its licence as an SPDX expression, its source package and where that is; the zip as a
package that contains the program's package and dfu-util's, each with its own file, licence and
verification code. make_release.py writes it; the release tests check it.
"""
import hashlib
import json
import re
import struct
import subprocess
import sys
import time
import uuid
from pathlib import Path
from urllib.parse import quote

import pefile

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import dsc as dsc_reader                                 # noqa: E402

APP, DFU = "ZEMDrumFirmwareUpdater.exe", "dfu-util.exe"

DOC = Path("/usr/share/doc")

# What each .exe links or embeds. version: ("deb", binary package) or ("dsc", source package) or
# ("font", file). Licence files are copied into licences/ from the installed package's copyright
# file (DOC/...), the source package (the mingw-deps prefix's licences/) or the fonts folder.
# The source of each is in the source archive: a "dsc" one's is built, a "deb" one's is that of
# the installed package (pinned in debian-sources.txt).
COMPONENTS = [
    ("juce", "JUCE", ("deb", "juce-modules-source-data"), "GPL-3.0-only AND ISC",
     [("doc", "juce-modules-source-data", "JUCE-copyright.txt")], [APP]),
    # libpng's LICENSE holds the libpng 2.0 terms (1.6.36 on) and the older libpng terms.
    ("libpng", "libpng", ("dsc", "libpng1.6"), "libpng-2.0 AND Libpng",
     [("deps", "libpng-LICENSE.txt")], [APP]),
    # Its LICENSE.md: the IJG terms, the Modified (3-clause) BSD terms, and the zlib terms of the
    # SIMD extensions' files, of which jsimd_none.c is linked.
    ("libjpeg-turbo", "libjpeg-turbo", ("dsc", "libjpeg-turbo"), "IJG AND BSD-3-Clause AND Zlib",
     [("deps", "libjpeg-turbo-LICENSE.md.txt"), ("deps", "libjpeg-turbo-README.ijg.txt")], [APP]),
    ("zlib", "zlib", ("dsc", "zlib"), "Zlib",
     [("deps", "zlib-copyright.txt")], [APP]),
    # The GCC runtime as linked: libstdc++ (with its HP/SGI STL templates) from g++'s package,
    # libgcc and the crtbegin/crtend objects from gcc's; both built from gcc-12's source.
    ("libstdcxx", "GNU C++ library (libstdc++)", ("deb", "g++-mingw-w64-x86-64-posix"),
     "GPL-3.0-or-later WITH GCC-exception-3.1 AND LicenseRef-STL",
     [("doc", "g++-mingw-w64-x86-64-posix", "gcc-runtime-copyright.txt"), ("stl", "", "libstdc++-STL-notice.txt")],
     [APP]),
    ("libgcc", "GCC low-level runtime library (libgcc)", ("deb", "gcc-mingw-w64-x86-64-posix"),
     "GPL-3.0-or-later WITH GCC-exception-3.1",
     [("doc", "gcc-mingw-w64-x86-64-posix", "gcc-runtime-copyright.txt")], [APP, DFU]),
    # gdtoa and mingw_pformat (the number formatting of printf and strtod) are under Lucent's and
    # David Gay's terms, and mingw-w64's printf family under Keith Marshall's: SPDX has no
    # identifier for either.
    ("mingw-w64-runtime", "mingw-w64 runtime", ("deb", "mingw-w64-x86-64-dev"),
     "ZPL-2.1 AND LicenseRef-gdtoa AND LicenseRef-mingw-printf",
     [("doc", "mingw-w64-x86-64-dev", "mingw-w64-copyright.txt")], [APP, DFU]),
    # dfu-util.exe parses its options with the runtime's getopt (mingw-w64-crt/misc/getopt.c),
    # under other terms than the rest: Debian's copyright file says "BSD-2-clause-NetBSD and
    # ISC", and SPDX names that BSD text BSD-2-Clause (its -NetBSD identifier is deprecated).
    ("mingw-w64-getopt", "getopt of the mingw-w64 runtime", ("deb", "mingw-w64-x86-64-dev"), "BSD-2-Clause AND ISC",
     [("doc", "mingw-w64-x86-64-dev", "mingw-w64-copyright.txt")], [DFU]),
    ("winpthreads", "winpthreads (mingw-w64)", ("deb", "mingw-w64-x86-64-dev"), "MIT AND BSD-3-Clause",
     [("doc", "mingw-w64-x86-64-dev", "mingw-w64-copyright.txt")], [APP, DFU]),
    ("libusb", "libusb", ("dsc", "libusb-1.0"), "LGPL-2.1-or-later",
     [("deps", "libusb-COPYING.txt")], [DFU]),
    ("dfu-util", "dfu-util", ("dsc", "dfu-util"), "GPL-2.0-or-later",
     [("deps", "dfu-util-COPYING.txt")], [DFU]),
    ("font-electrolize", "Electrolize font", ("font", "Electrolize-Regular.ttf"), "OFL-1.1",
     [("fonts", "Electrolize-OFL.txt")], [APP]),
    ("font-roboto-medium", "Roboto Medium font", ("font", "Roboto-Medium.ttf"), "Apache-2.0",
     [("fonts", "Roboto-LICENSE.txt")], [APP]),
    ("font-roboto-bold", "Roboto Bold font", ("font", "Roboto-Bold.ttf"), "Apache-2.0",
     [("fonts", "Roboto-LICENSE.txt")], [APP]),
]
# Licence texts that SPDX has no identifier for, with where they are read from: a copyright
# file's License paragraphs, or the notice at the head of a header.
EXTRACTED = {
    "LicenseRef-gdtoa": {"name": "gdtoa and mingw_pformat (Lucent Technologies, David M. Gay)",
                         "copyright": ("mingw-w64-x86-64-dev", ("Lucent", "David-Gay")),
                         "comment": "mingw-w64-crt/gdtoa and mingw-w64-crt/stdio/mingw_pformat.c of the mingw-w64 "
                                    "runtime: the number formatting and parsing of printf and strtod"},
    "LicenseRef-mingw-printf": {"name": "mingw-w64's printf family (Keith Marshall)",
                                "copyright": ("mingw-w64-x86-64-dev", ("Keith-Marshall",)),
                                "comment": "mingw-w64-crt/stdio/mingw_pformat.c, mingw_printf.c and the other "
                                           "mingw_*printf.c of the mingw-w64 runtime"},
    "LicenseRef-STL": {"name": "The STL notice (Hewlett-Packard 1994, Silicon Graphics 1996)",
                       "header": "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++/bits/stl_algo.h",
                       "comment": "The templates of libstdc++ that come from the HP and SGI STL, compiled into the "
                                  "program; the notice as in bits/stl_algo.h"},
}
# Our changes to dfu-util, shipped with its source.
DFU_PATCH = "dfu-util-libusb-notice.patch"
DFU_DLL_PATCH = "dfu-util-dll-search.patch"
# Source packages shipped in the zip's source/ (as before), all of them in the source archive.
ZIP_SOURCES = ("dfu-util", "libusb-1.0")
# The program's own files are GPL-3.0-or-later; JUCE is GPL-3.0-only, so the program as built is.
PROGRAM_LICENCE = "GPL-3.0-only"


def fail(message):
    sys.exit(f"make_release: {message}")


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def run(*command, cwd=None):
    out = subprocess.run(command, cwd=cwd, capture_output=True)
    if out.returncode != 0:
        fail(f"{' '.join(map(str, command))} failed: {out.stderr.decode(errors='replace').strip()}")
    return out.stdout


def dpkg(package, fields):
    return run("dpkg-query", "-W", "-f", fields, package).decode()


def find_dsc(sources, name):
    found = [d for d in sources.glob(f"{name}_*.dsc") if dsc_reader.read_dsc(d)["source"] == name]
    if len(found) != 1:
        fail(f"{sources}: {len(found)} .dsc files of {name}, expected one")
    return found[0]


def font_names(path):
    """{name ID: text} of a TrueType font's name table (the Windows or Unicode records first).
    Read from the file as the OpenType format lays it out: the table directory, then the name
    table's records (UTF-16BE for Unicode and Windows, Mac Roman for the Macintosh ones)."""
    data = Path(path).read_bytes()
    try:
        (tables,) = struct.unpack_from(">H", data, 4)
        for i in range(tables):
            tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
            if tag == b"name":
                break
        else:
            fail(f"{path}: no name table")
        _, count, strings = struct.unpack_from(">HHH", data, offset)
        found = {}
        for i in range(count):
            platform, _, _, name_id, length, at = struct.unpack_from(">6H", data, offset + 6 + 12 * i)
            raw = data[offset + strings + at:offset + strings + at + length]
            if platform in (0, 3) or name_id not in found:
                found[name_id] = raw.decode("utf-16-be" if platform in (0, 3) else "mac_roman")
    except (struct.error, UnicodeDecodeError) as e:
        fail(f"{path}: its name table cannot be read ({e})")
    return found


def font_version(path):
    """The version string (name ID 5) of a TrueType font."""
    names = font_names(path)
    if 5 not in names:
        fail(f"{path}: no version in its name table")
    return re.sub(r"^Version\s*", "", names[5]).split(";")[0].strip()


def font_supplier(path):
    """Who made a font, by its name table: the manufacturer (ID 8), else the designer (ID 9)."""
    names = font_names(path)
    who = names.get(8) or names.get(9)
    return f"Organization: {who}" if who else "NOASSERTION"


def maker(exe):
    """The CompanyName of an .exe's version resource."""
    pe = pefile.PE(str(exe), fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                if b"CompanyName" in table.entries:
                    return table.entries[b"CompanyName"].decode()
    fail(f"{exe}: no CompanyName in its version resource")


# --- the bill of materials ----------------------------------------------------------------------

def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def sha1(path):
    return hashlib.sha1(Path(path).read_bytes()).hexdigest()


def checksums(path):
    return [{"algorithm": "SHA1", "checksumValue": sha1(path)}, {"algorithm": "SHA256", "checksumValue": sha256(path)}]


def verification_code(paths):
    """SPDX 2.3 section 7.9: the SHA1 of the sorted SHA1s of the package's files."""
    return hashlib.sha1("".join(sorted(sha1(p) for p in paths)).encode()).hexdigest()


def extracted_text(ref):
    """The text of a LicenseRef: the License paragraphs of a copyright file with their Copyright
    lines, or the notice at the head of a header file."""
    e = EXTRACTED[ref]
    if "header" in e:
        text = Path(e["header"]).read_text()
        m = re.search(r"/\*\s*\n(?:\s*\*\s*\n)*(\s*\* Copyright \(c\) 1994\n.*?)\*/", text, re.S)
        if not m:
            fail(f"{e['header']}: no HP/SGI notice at its head")
        return "\n".join(re.sub(r"^\s*\* ?", "", line) for line in m[1].rstrip().splitlines()).strip() + "\n"
    package, names = e["copyright"]
    parts = []
    for paragraph in (DOC / package / "copyright").read_text().split("\n\n"):
        licence = re.search(r"^License: (\S+)\n((?: .*\n?)*)", paragraph, re.M)
        if not licence or licence[1] not in names:
            continue
        held = re.search(r"^Copyright: (.*\n(?: .*\n?)*)", paragraph, re.M)
        lines = [line.strip() for line in held[1].splitlines()] if held else []
        body = ["" if line.strip() == "." else line[1:] for line in licence[2].rstrip("\n").splitlines()]
        parts.append("\n".join(f"Copyright {line}" for line in lines) + "\n\n" + "\n".join(body) + "\n")
    if len(parts) != len(names):
        fail(f"{DOC / package / 'copyright'}: {len(parts)} of the License paragraphs {names}")
    return "\n".join(parts)


def distro():
    """The Debian release's code name (bookworm), for the purls."""
    found = re.search(r"^VERSION_CODENAME=(\w+)", Path("/etc/os-release").read_text(), re.M)
    return found[1] if found else fail("/etc/os-release names no VERSION_CODENAME")


def purl(name, version, arch):
    """A Debian package's purl in package-url's canonical form: the name percent-encoded,
    the version too but for ':' and '+', the qualifiers sorted by key."""
    qualifiers = {"arch": arch, "distro": distro()}
    return (f"pkg:deb/debian/{quote(name, safe='')}@{quote(version, safe=':+')}?"
            + "&".join(f"{k}={quote(v, safe='')}" for k, v in sorted(qualifiers.items())))


def pool_name(name, version, suffix):
    """A Debian archive file's name: the version without its epoch."""
    return f"{name}_{version.split(':', 1)[-1]}{suffix}"


def built_using(package):
    """{source package: version} of a binary package's Built-Using field."""
    field = dpkg(package, "${Built-Using}")
    return dict(re.findall(r"([^\s,(]+) \(= ([^)]+)\)", field))


def deb_checksums(package, version, arch):
    """The .deb's checksums as Debian's archive lists them (apt's lists of this machine), else of
    the .deb in apt's cache."""
    shown = subprocess.run(["apt-cache", "show", f"{package}={version}"], capture_output=True, text=True).stdout
    sums = []
    for algorithm, field in (("SHA256", "SHA256"), ("MD5", "MD5sum")):
        found = re.search(rf"^{field}: (\w+)$", shown, re.M)
        if found:
            sums.append({"algorithm": algorithm, "checksumValue": found[1]})
    if sums:
        return sums
    cached = Path("/var/cache/apt/archives") / pool_name(package, version, f"_{arch}.deb").replace(":", "%3a")
    if cached.is_file():
        return [{"algorithm": "SHA256", "checksumValue": sha256(cached)}]
    fail(f"the checksum of {pool_name(package, version, f'_{arch}.deb')} is neither in apt's lists nor in its cache "
         "(apt-get update, or apt-get download it into /var/cache/apt/archives)")


def components_used(deps, fonts):
    """Each component with one identity: a Debian binary package's (version, purl, file name and
    checksums of its .deb) or, for one built here, its source package's version; and the source
    packages it comes from (sources: [(name, version)])."""
    used = []
    for cid, name, (kind, what), licence, _, exes in COMPONENTS:
        c = {"id": cid, "name": name, "licence": licence, "exes": exes, "supplier": "Organization: Debian"}
        if kind == "deb":
            version, arch, src, src_version = dpkg(
                what, "${Version}\t${Architecture}\t${source:Package}\t${source:Version}").split("\t")
            # Its source is the installed package's; for the GCC runtime also the GCC source its
            # Built-Using field names (gcc-mingw-w64 holds the packaging and patches).
            sources = [(src, src_version)] + sorted(built_using(what).items())
            info = f"Debian binary package {what} {version}, from the source package {src} {src_version}" + "".join(
                f", built with the source package {s} {v}" for s, v in sources[1:])
            c.update(version=version, purl=purl(what, version, arch), file=pool_name(what, version, f"_{arch}.deb"),
                     checksums=deb_checksums(what, version, arch), source_info=info, sources=sources)
        elif kind == "dsc":
            version = dsc_reader.read_dsc(find_dsc(deps / "source", what))["version"]
            c.update(version=version, sources=[(what, version)],
                     source_info=f"built here for x86_64-w64-mingw32 from the Debian source package {what} {version}")
        else:
            names = font_names(fonts / what)
            c.update(version=font_version(fonts / what), supplier=font_supplier(fonts / what),
                     file=what, checksums=checksums(fonts / what), copyright=names.get(0, "NOASSERTION"), sources=[],
                     source_info=f"the font file {what}, embedded in the program")
        if cid == "dfu-util":
            c["source_info"] += (f", with our changes {DFU_PATCH} (its version text names libusb and its licence) "
                                 f"and {DFU_DLL_PATCH} (DLLs from System32 only)")
        if cid == "mingw-w64-getopt":
            c["comment"] = ("mingw-w64-crt/misc/getopt.c: Debian's copyright file gives BSD-2-clause-NetBSD "
                            "and ISC; the NetBSD text is SPDX's BSD-2-Clause.")
        used.append(c)
    return used


def source_package(name, version, sources, missing):
    """The SPDX package of a Debian source package: its .dsc's name and checksums, or, when it
    could not be fetched, a comment that says so."""
    package = {"SPDXID": spdx_id(f"Source-{name}"), "name": name, "versionInfo": version,
               "supplier": "Organization: Debian", "filesAnalyzed": False, "primaryPackagePurpose": "SOURCE",
               "downloadLocation": f"https://snapshot.debian.org/package/{quote(name)}/{quote(version, safe=':+')}/",
               "licenseDeclared": "NOASSERTION", "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION",
               "packageFileName": pool_name(name, version, ".dsc"),
               "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                 "referenceLocator": purl(name, version, "source")}]}
    dsc = sources / pool_name(name, version, ".dsc")
    if (name, version) in missing or not dsc.is_file():
        package["comment"] = "Not in the source archive: it could not be fetched when the release was made."
    else:
        package["checksums"] = checksums(dsc)
        package["sourceInfo"] = "in the source archive's debian/ folder, with the archives its .dsc lists"
    return package


def bill_of_materials(name, version, commit, epoch, release, components, sources, missing=()):
    """The zip (a package) contains the program's package and dfu-util's, each with its .exe
    (its files, licence and verification code); each .exe contains its components, each of
    them generated from its source packages."""
    exes = {exe: release / exe for exe in (APP, DFU)}
    company = maker(release / APP)
    missing = {(n, v) for n, v, *_ in missing}
    dfu = next(c for c in components if c["id"] == "dfu-util")
    usb = next(c for c in components if c["id"] == "libusb")
    common = {"supplier": f"Organization: {company}", "downloadLocation": "NOASSERTION",
              "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION"}
    packages = [
        dict(common, SPDXID=spdx_id("Package-release"), name="ZEM Drum Firmware Updater for Windows",
             versionInfo=version, originator=f"Organization: {company}", filesAnalyzed=False,
             packageFileName=f"{name}.zip", licenseDeclared="NOASSERTION", primaryPackagePurpose="ARCHIVE",
             licenseComments="Each program in the zip is under its own licence (its package).",
             sourceInfo=f"git commit {commit}, the source in {name}-source.tar.xz"),
        dict(common, SPDXID=spdx_id("Package-program"), name="ZEM Drum Firmware Updater", versionInfo=version,
             originator=f"Organization: {company}", filesAnalyzed=True,
             packageVerificationCode={"packageVerificationCodeValue": verification_code([exes[APP]])},
             licenseInfoFromFiles=["NOASSERTION"], packageFileName=APP, checksums=checksums(exes[APP]),
             licenseDeclared=PROGRAM_LICENCE, primaryPackagePurpose="APPLICATION",
             licenseComments="The program's own files are GPL-3.0-or-later; JUCE, built in, is GPL-3.0-only.",
             copyrightText=f"Copyright (c) {company}",
             sourceInfo=f"git commit {commit}, the source in {name}-source.tar.xz"),
        dict(common, SPDXID=spdx_id("Package-dfu-util-exe"), name="dfu-util for Windows", versionInfo=dfu["version"],
             filesAnalyzed=True,
             packageVerificationCode={"packageVerificationCodeValue": verification_code([exes[DFU]])},
             licenseInfoFromFiles=["NOASSERTION"], packageFileName=DFU, checksums=checksums(exes[DFU]),
             licenseDeclared="GPL-2.0-or-later AND LGPL-2.1-or-later", primaryPackagePurpose="APPLICATION",
             licenseComments="dfu-util is GPL-2.0-or-later; libusb, linked in statically, LGPL-2.1-or-later.",
             sourceInfo=f"built here from the Debian source packages dfu-util {dfu['version']} and libusb-1.0 "
                        f"{usb['version']}, with our changes {DFU_PATCH} and {DFU_DLL_PATCH}"),
    ]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": spdx_id("Package-release")}]

    def relate(a, kind, b):
        relationships.append({"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b})
    files = []
    for exe, owner in ((APP, "Package-program"), (DFU, "Package-dfu-util-exe")):
        relate(spdx_id("Package-release"), "CONTAINS", spdx_id(owner))
        files.append({"SPDXID": spdx_id("File-" + exe), "fileName": f"./{exe}", "checksums": checksums(exes[exe]),
                      "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION"})
        relate(spdx_id(owner), "CONTAINS", spdx_id("File-" + exe))
    for source in ("dfu-util", "libusb-1.0"):
        relate(spdx_id("Package-dfu-util-exe"), "GENERATED_FROM", spdx_id(f"Source-{source}"))
    refs, source_packages = set(), {}
    for c in components:
        package = {"SPDXID": spdx_id("Package-" + c["id"]), "name": c["name"], "versionInfo": c["version"],
                   "supplier": c["supplier"], "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                   "licenseDeclared": c["licence"], "licenseConcluded": "NOASSERTION",
                   "copyrightText": c.get("copyright", "NOASSERTION"), "sourceInfo": c["source_info"]}
        refs |= set(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", c["licence"]))
        if c.get("comment"):
            package["licenseComments"] = c["comment"]
        if c.get("file"):
            package["packageFileName"] = c["file"]
            package["checksums"] = c["checksums"]
        if c.get("purl"):
            package["externalRefs"] = [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                        "referenceLocator": c["purl"]}]
        packages.append(package)
        for exe in c["exes"]:
            relate(spdx_id("File-" + exe), "CONTAINS", package["SPDXID"])
        for source, source_version in c["sources"]:
            source_packages.setdefault((source, source_version), source_package(source, source_version, sources, missing))
            relate(package["SPDXID"], "GENERATED_FROM", spdx_id(f"Source-{source}"))
    packages += [source_packages[k] for k in sorted(source_packages)]
    # The same inputs give the same document, and another build (a signed one) another namespace.
    key = json.dumps([name, commit, {exe: sha256(path) for exe, path in exes.items()}], sort_keys=True)
    return {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, key)}",
        "creationInfo": {"created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
                         "creators": [f"Organization: {company}",
                                      f"Tool: ZEM Drum Firmware Updater tools/windows/make_release.py-{version}"]},
        "hasExtractedLicensingInfos": [{"licenseId": ref, "name": EXTRACTED[ref]["name"],
                                        "extractedText": extracted_text(ref), "comment": EXTRACTED[ref]["comment"]}
                                       for ref in sorted(refs)],
        "packages": packages, "files": files, "relationships": relationships,
    }
