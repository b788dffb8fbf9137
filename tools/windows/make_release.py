#!/usr/bin/env python3
"""Makes the Windows release from a finished build: the folder, its zip (the same bytes from the same
inputs: sorted entries, SOURCE_DATE_EPOCH as every time, fixed permissions), the licences of all
that is linked in, an SPDX 2.3 bill of materials, the build record (the commit, its time and the
toolchain's versions: tools/windows/build_record.py), the source archive (the program at its
commit with the fonts, the Debian source packages and the build record) and a .sha256 beside
each archive.

  make_release.py --repo R --version V --app APP.exe --deps MINGW_DEPS --fonts FONTS --out DIR
                  [--sign] [--no-source-archive]

--no-source-archive leaves out the source archive (the same for every build of a commit, and the
slow part, 87 MB of Debian's archives to pack; the tests' signed copies need none). --sign signs both .exe files with tools/windows/sign.sh (its environment variables) before the
zip and the bill of materials are made. Everything needs SOURCE_DATE_EPOCH in the environment.
"""
import atexit
import os
import shutil
import tempfile

# The signing password before anything else: into a file only this user can read, and out of
# the environment, so that no process started from here on sees it.
if __name__ == "__main__" and "ZEM_SIGN_PASSWORD" in os.environ:
    _password = os.environ.pop("ZEM_SIGN_PASSWORD")
    if not os.environ.get("ZEM_SIGN_PASSWORD_FILE"):
        _umask = os.umask(0o077)
        _secret = tempfile.mkdtemp(prefix="zem-sign-pass.")
        atexit.register(shutil.rmtree, _secret, True)
        with open(os.path.join(_secret, "pass"), "x") as _f:
            _f.write(_password)
        os.umask(_umask)
        os.environ["ZEM_SIGN_PASSWORD_FILE"] = os.path.join(_secret, "pass")
    del _password

import argparse                                          # noqa: E402
import hashlib                                           # noqa: E402
import io                                                # noqa: E402
import json                                              # noqa: E402
import re                                                # noqa: E402
import subprocess                                        # noqa: E402
import sys                                               # noqa: E402
import tarfile                                           # noqa: E402
import time                                              # noqa: E402
import uuid                                              # noqa: E402
import zipfile                                           # noqa: E402
from pathlib import Path                                 # noqa: E402

import struct                                            # noqa: E402

import pefile                                            # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import build_record                                      # noqa: E402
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
    ("libpng", "libpng", ("dsc", "libpng1.6"), "libpng-2.0",
     [("deps", "libpng-LICENSE.txt")], [APP]),
    ("libjpeg-turbo", "libjpeg-turbo", ("dsc", "libjpeg-turbo"), "IJG AND BSD-3-Clause",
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
    # David Gay's terms, which SPDX has no identifier for.
    ("mingw-w64-runtime", "mingw-w64 runtime", ("deb", "mingw-w64-x86-64-dev"), "ZPL-2.1 AND LicenseRef-gdtoa",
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
    "LicenseRef-STL": {"name": "The STL notice (Hewlett-Packard 1994, Silicon Graphics 1996)",
                       "header": "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++/bits/stl_algo.h",
                       "comment": "The templates of libstdc++ that come from the HP and SGI STL, compiled into the "
                                  "program; the notice as in bits/stl_algo.h"},
}
# Our change to dfu-util, shipped with its source.
DFU_PATCH = "dfu-util-libusb-notice.patch"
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


# --- archives: fixed order, times and permissions -----------------------------------------------

def write_zip(folder, target, epoch):
    stamp = time.gmtime(max(epoch, 315532800))[:6]      # a zip holds no time before 1980
    top = folder.name
    paths = sorted(folder.rglob("*"), key=lambda p: p.relative_to(folder).as_posix())
    with zipfile.ZipFile(target, "w") as z:
        for item in [folder] + paths:
            name = top if item == folder else f"{top}/{item.relative_to(folder).as_posix()}"
            info = zipfile.ZipInfo(name + ("/" if item.is_dir() else ""), stamp)
            info.create_system = 3
            if item.is_dir():
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, item.read_bytes(), compresslevel=9)


def tar_add(tar, name, data, epoch, mode=0o644):
    info = tarfile.TarInfo(name)
    info.size, info.mtime, info.mode = len(data), epoch, mode
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    tar.addfile(info, io.BytesIO(data))


def write_source_archive(target, top, repo, commit, fonts, sources, dscs, readme, record, epoch, compress=True):
    """program/ (git archive of the commit), shared/fonts/ (where the build looks for them:
    ../shared/fonts), debian/ (each .dsc with its archives), README.txt and the build record.
    Packed by xz on every core (its multi-threaded output is the same for any number of them), at
    its fastest preset: nearly all of it is Debian's archives, compressed already, which xz -6
    took a minute to make no smaller (the program's own files gain a few kB at -6); compress=False
    writes the bare tar (what `xz -dc` of the archive gives)."""
    program = tarfile.open(fileobj=io.BytesIO(run("git", "-C", repo, "archive", "--format=tar", commit)))
    entries = []
    for member in program.getmembers():
        if member.isfile():
            mode = 0o755 if member.mode & 0o100 else 0o644
            entries.append((f"program/{member.name}", program.extractfile(member).read(), mode))
        elif member.issym():
            fail(f"{member.name}: symbolic links are not carried into the source archive")
    for f in sorted(p for p in fonts.iterdir() if p.is_file()):
        entries.append((f"shared/fonts/{f.name}", f.read_bytes(), 0o644))
    for dsc in dscs:
        for name in [dsc.name] + sorted(f[0] for f in dsc_reader.dsc_files(dsc)):
            entries.append((f"debian/{name}", (sources / name).read_bytes(), 0o644))
    entries.append(("README.txt", readme.encode(), 0o644))
    entries.append((record.name, record.read_bytes(), 0o644))
    with open(target, "wb") as sink:
        xz = subprocess.Popen(["xz", "-0", "-T0", "-c"], stdin=subprocess.PIPE, stdout=sink) if compress else None
        with tarfile.open(fileobj=xz.stdin if xz else sink, mode="w|", format=tarfile.GNU_FORMAT) as tar:
            for name, data, mode in sorted(entries):
                tar_add(tar, f"{top}/{name}", data, epoch, mode)
        if xz:
            xz.stdin.close()
            if xz.wait() != 0:
                fail(f"xz failed writing {target}")


def write_sha256(path):
    path.with_name(path.name + ".sha256").write_text(f"{sha256(path)}  {path.name}\n")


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


def bill_of_materials(name, version, commit, epoch, release, components):
    exes = {exe: release / exe for exe in (APP, DFU)}
    program_id = spdx_id("Package-program")
    company = maker(release / APP)
    packages = [{
        "SPDXID": program_id, "name": "ZEM Drum Firmware Updater", "versionInfo": version,
        "supplier": f"Organization: {company}", "originator": f"Organization: {company}",
        "downloadLocation": "NOASSERTION", "filesAnalyzed": True,
        "packageVerificationCode": {"packageVerificationCodeValue": verification_code(exes.values())},
        "licenseInfoFromFiles": ["NOASSERTION"],
        "packageFileName": APP, "checksums": checksums(exes[APP]),
        "licenseDeclared": PROGRAM_LICENCE, "licenseConcluded": "NOASSERTION",
        "licenseComments": "The program's own files are GPL-3.0-or-later; JUCE, built in, is GPL-3.0-only.",
        "copyrightText": f"Copyright (c) {company}", "primaryPackagePurpose": "APPLICATION",
        "sourceInfo": f"git commit {commit}, the source in {name}-source.tar.xz",
    }]
    files, relationships = [], [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                                 "relatedSpdxElement": program_id}]
    for exe, path in exes.items():
        files.append({"SPDXID": spdx_id("File-" + exe), "fileName": f"./{exe}", "checksums": checksums(path),
                      "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION"})
        relationships.append({"spdxElementId": program_id, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": spdx_id("File-" + exe)})
    refs = set()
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
            package["checksums"] = checksums(c["file_path"])
        if c.get("purl"):
            package["externalRefs"] = [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                        "referenceLocator": c["purl"]}]
        packages.append(package)
        for exe in c["exes"]:
            relationships.append({"spdxElementId": spdx_id("File-" + exe), "relationshipType": "CONTAINS",
                                  "relatedSpdxElement": package["SPDXID"]})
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


def distro():
    """The Debian release's code name (bookworm), for the purls."""
    found = re.search(r"^VERSION_CODENAME=(\w+)", Path("/etc/os-release").read_text(), re.M)
    return found[1] if found else fail("/etc/os-release names no VERSION_CODENAME")


def purl(package, version, arch):
    return (f"pkg:deb/debian/{package}@{version.replace(':', '%3A').replace('+', '%2B')}"
            f"?arch={arch}&distro={distro()}")


def built_using(package):
    """{source package: version} of a binary package's Built-Using field."""
    field = dpkg(package, "${Built-Using}")
    return dict(re.findall(r"([^\s,(]+) \(= ([^)]+)\)", field))


def components_used(deps, fonts):
    sources = deps / "source"
    used = []
    for cid, name, (kind, what), licence, _, exes in COMPONENTS:
        c = {"id": cid, "name": name, "licence": licence, "exes": exes, "supplier": "Organization: Debian"}
        if kind == "deb":
            version, arch, src, src_version = dpkg(
                what, "${Version}\t${Architecture}\t${source:Package}\t${source:Version}").split("\t")
            # Its source ships, and must be the installed package's; for the GCC runtime that is
            # the GCC source its Built-Using field names (gcc-mingw-w64 holds only the packaging).
            info = f"Debian binary package {what} {version}, from the source package {src} {src_version}"
            shipped = []
            if list(sources.glob(f"{src}_*.dsc")):
                shipped.append((src, src_version))
            for other, other_version in sorted(built_using(what).items()):
                shipped.append((other, other_version))
                info += f", built with the source package {other} {other_version}"
            if not shipped:
                fail(f"no source of {what} ({src} {src_version}) in {sources}")
            for source, source_version in shipped:
                if dsc_reader.read_dsc(find_dsc(sources, source))["version"] != source_version:
                    fail(f"the source of {source} shipped is not the {source_version} of the installed {what}")
            dsc = find_dsc(sources, shipped[0][0])
            c.update(version=version, purl=purl(what, version, arch), file=dsc.name, file_path=dsc,
                     source_info=info)
        elif kind == "dsc":
            dsc = find_dsc(sources, what)
            version = dsc_reader.read_dsc(dsc)["version"]
            c.update(version=version, file=dsc.name, file_path=dsc, purl=purl(what, version, "source"),
                     source_info=f"built for x86_64-w64-mingw32 from the Debian source package {what} {version}")
        else:
            names = font_names(fonts / what)
            c.update(version=font_version(fonts / what), supplier=font_supplier(fonts / what),
                     file=what, file_path=fonts / what, copyright=names.get(0, "NOASSERTION"),
                     source_info=f"the font file {what}, embedded in the program")
        if cid == "dfu-util":
            c["source_info"] += f", with our change {DFU_PATCH} (its version text names libusb and its licence)"
        if cid == "mingw-w64-getopt":
            c["comment"] = ("mingw-w64-crt/misc/getopt.c: Debian's copyright file gives BSD-2-clause-NetBSD "
                            "and ISC; the NetBSD text is SPDX's BSD-2-Clause.")
        used.append(c)
    return used


def copy_licences(release, deps, fonts):
    target = release / "licences"
    target.mkdir()
    shutil.copyfile("/usr/share/common-licenses/GPL-3", target / "GPL-3.txt")
    (target / "README.txt").write_bytes((HERE / "licences-README.txt").read_text().replace("\n", "\r\n").encode())
    for *_, files, _ in COMPONENTS:
        for f in files:
            if f[0] == "stl":
                (target / f[-1]).write_text(
                    "The templates of the GNU C++ library (libstdc++) that come from the Standard Template\n"
                    "Library of Hewlett-Packard and Silicon Graphics, compiled into ZEMDrumFirmwareUpdater.exe,\n"
                    "carry this notice (libstdc++ itself: gcc-runtime-copyright.txt):\n\n"
                    + extracted_text("LicenseRef-STL"))
                continue
            origin = {"doc": DOC / f[1] / "copyright", "deps": deps / "licences" / f[1], "fonts": fonts / f[1]}[f[0]]
            if not origin.is_file():
                fail(f"{origin} missing: the licence of a component")
            shutil.copyfile(origin, target / f[-1])


def source_place(signing_to_publish):
    """Where README.txt says the source archive is: ZEM_RELEASE_SOURCE_URL, or, with
    ZEM_RELEASE_SOURCE_BESIDE=1, the place this zip is offered from. A release signed with a
    time stamp is one to publish, and must say which (dfu-util.exe's GPL-2 section 3 asks for the
    source from the same place, or a written offer)."""
    url = os.environ.get("ZEM_RELEASE_SOURCE_URL", "").strip()
    beside = os.environ.get("ZEM_RELEASE_SOURCE_BESIDE", "") == "1"
    if signing_to_publish and not (url or beside):
        fail("a release signed to publish needs ZEM_RELEASE_SOURCE_URL (where its source archive is published) "
             "or ZEM_RELEASE_SOURCE_BESIDE=1 (offered from the same place as the zip)")
    if url:
        return f"published at\n\n  {url}\n\nand offered from the same place as this zip"
    return "offered from the same place as this zip"


def firmware_place():
    url = os.environ.get("ZEM_RELEASE_FIRMWARE_URL", "").strip()
    return f"from\n\n     {url}\n" if url else "from the ZEM Drum's\n   download page on its maker's website."


def pins_behind(report):
    """The lines of tools/windows/debian_pins.py's report (one per pin behind Debian 12 now)."""
    if not report:
        return None
    return [line for line in Path(report).read_text().splitlines() if line.strip()]


def write_maker_notes(out, name, behind):
    """Beside the zip, for the maker only (not published, not in the zip: what Debian offers
    changes from day to day, the zip must not)."""
    lines = [f"{name}: notes for the maker (not to publish)", ""]
    if behind is None:
        lines.append("The pinned Debian source packages were not compared with Debian 12 "
                     "(tools/windows/debian_pins.py; build-and-test.sh does).")
    elif behind:
        lines.append("WARNING: pinned Debian source packages behind what Debian 12 offers now "
                     "(tools/windows/debian-sources.txt):")
        lines += [f"  {line}" for line in behind]
    else:
        lines.append("Every pinned Debian source package is the newest Debian 12 offers.")
    lines += ["", "To publish: the zip, its .sha256, the source archive and its .sha256, the .spdx.json and the "
              ".buildinfo, all from the same place."]
    (out / "README-maker.txt").write_text("\n".join(lines) + "\n")


def main():
    args = argparse.ArgumentParser()
    for option in ("repo", "version", "app", "deps", "fonts", "out"):
        args.add_argument("--" + option, required=True)
    args.add_argument("--dfu-util", help="default: DEPS/bin/dfu-util.exe")
    args.add_argument("--sign", action="store_true")
    args.add_argument("--no-source-archive", action="store_true")
    args.add_argument("--source-archive-from", help="a folder with this commit's source archive (made this run)")
    args.add_argument("--source-tar", help="only write the source archive's tar, uncompressed, to this file")
    args.add_argument("--pins-report", help="tools/windows/debian_pins.py's report")
    a = args.parse_args()
    if not os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        fail("SOURCE_DATE_EPOCH is not set")
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    repo, deps, fonts, out = (Path(p).resolve() for p in (a.repo, a.deps, a.fonts, a.out))
    name = f"ZEM-Drum-Firmware-Updater-{a.version}"
    top = subprocess.run(["git", "-C", repo, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    is_git = top.returncode == 0 and Path(top.stdout.strip()).resolve() == repo
    commit = run("git", "-C", repo, "rev-parse", "HEAD").decode().strip() if is_git \
        else os.environ.get("ZEM_RELEASE_COMMIT") or fail("not a git checkout: set ZEM_RELEASE_COMMIT")
    if is_git and run("git", "-C", repo, "status", "--porcelain", "--untracked-files=no").strip():
        print(f"make_release: WARNING: the checkout has changes; the source archive holds commit {commit} without them")
    where = source_place(a.sign and bool(os.environ.get("ZEM_SIGN_TIMESTAMP_URL")))
    behind = pins_behind(a.pins_report)
    for line in behind or []:
        print(f"make_release: WARNING: {line}")

    dscs = [find_dsc(deps / "source", s)
            for s in sorted({dsc_reader.read_dsc(d)["source"] for d in (deps / "source").glob("*.dsc")})]
    source_readme = (HERE / "source-README.txt").read_text().format(
        name=name, commit=commit, epoch=epoch, packages="\n".join(f"                  {d.name}" for d in dscs))
    if a.source_tar:
        record = out / f"{name}.buildinfo"
        write_source_archive(Path(a.source_tar), f"{name}-source", repo, commit, fonts, deps / "source", dscs,
                             source_readme, record, epoch, compress=False)
        return

    shutil.rmtree(out, ignore_errors=True)
    release = out / name
    release.mkdir(parents=True)
    shutil.copyfile(a.app, release / APP)
    shutil.copyfile(a.dfu_util or deps / "bin" / DFU, release / DFU)
    if a.sign:
        run("bash", HERE / "sign.sh", release / APP, release / DFU)
        print(f"make_release: signed {APP} and {DFU}")
    copy_licences(release, deps, fonts)
    (release / "source").mkdir()
    for package in ZIP_SOURCES:
        dsc = find_dsc(deps / "source", package)
        for f in [dsc.name] + sorted(f[0] for f in dsc_reader.dsc_files(dsc)):
            shutil.copyfile(deps / "source" / f, release / "source" / f)
    shutil.copyfile(HERE / DFU_PATCH, release / "source" / DFU_PATCH)
    # Windows line ends, for Notepad.
    readme = (repo / "platform/windows/release-README.txt").read_text().replace("@VERSION@", a.version) \
        .replace("@SOURCE_PLACE@", where).replace("@FIRMWARE_PLACE@", firmware_place())
    (release / "README.txt").write_bytes(readme.replace("\n", "\r\n").encode())

    sbom = json.dumps(bill_of_materials(name, a.version, commit, epoch, release, components_used(deps, fonts)),
                      indent=2) + "\n"
    (release / f"{name}.spdx.json").write_text(sbom)
    (out / f"{name}.spdx.json").write_text(sbom)

    for path in [release] + list(release.rglob("*")):
        os.utime(path, (epoch, epoch))
    write_zip(release, out / f"{name}.zip", epoch)
    write_sha256(out / f"{name}.zip")

    record = out / f"{name}.buildinfo"
    build_record.write(record, name, a.version, commit, epoch,
                       [out / f"{name}.zip", out / f"{name}.spdx.json"]
                       + sorted((p for p in release.rglob("*") if p.is_file()), key=lambda p: p.as_posix()), out)
    archive = out / f"{name}-source.tar.xz"
    if a.source_archive_from:
        # The same commit's archive, written once this run (its build record is the unsigned
        # release's: what a rebuild from it gives).
        for f in (archive, archive.with_name(archive.name + ".sha256")):
            shutil.copyfile(Path(a.source_archive_from) / f.name, f)
    elif is_git and not a.no_source_archive:
        write_source_archive(archive, f"{name}-source", repo, commit, fonts, deps / "source", dscs, source_readme,
                             record, epoch)
        write_sha256(archive)
    elif not a.no_source_archive:
        print("make_release: not a git checkout: no source archive made")
    write_maker_notes(out, name, behind)
    for f in sorted(p for p in out.iterdir() if p.is_file()):
        print(f"make_release: {f.name}  {f.stat().st_size} bytes  sha256 {sha256(f)}")


if __name__ == "__main__":
    main()
