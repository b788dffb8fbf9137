#!/usr/bin/env python3
"""The Windows release as a maker publishes it, on pytest: every licence and notice in the zip and
README.txt (its order for a musician, the IJG sentence), the bill of materials (the official SPDX
2.3 schema, its licences against the SPDX list, the NTIA minimum elements, its versions against
what was used and against the version strings found in each .exe), the build record, the source
archive (complete, its program configures and builds in an odd folder, a double quote in the
path refused by name), the same bytes from a second run in another time zone, and a copy signed
with a throwaway certificate by this machine's osslsigncode and by Debian 12's own 2.5: verified,
a changed byte refused, the signature carried onto a rebuilt .exe, the signed program's window
under Wine.

usage: test_release.py BUILD_DIR RELEASE_ZIP [PYTEST OPTIONS]

BUILD_DIR is a finished tools/windows/build-and-test.sh build. The SPDX schema is read from
../shared/spdx/spdx-schema-2.3.json beside the repository (its test is skipped, loudly, without
it). Ends with pytest's closing line.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import zipfile
from pathlib import Path

from urllib.parse import unquote

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tools" / "windows"))
import build_record                                      # noqa: E402
import dsc                                               # noqa: E402
import make_release as mr                                # noqa: E402

SCHEMA = REPO.parent / "shared" / "spdx" / "spdx-schema-2.3.json"
# A folder name that a path must reach every tool whole through: CMake's LINKER: and gcc's -Wl,
# split at commas, shells and response files at blanks and quotes.
ODD_FOLDER = "Zoë's builds, 2026"
# One that CMake 3.25 cannot build in (it writes the path unescaped into its own files): the
# build refuses it at once, by name.
QUOTED_FOLDER = 'Zoë\'s "quoted" builds, 2026'


def sha(data):
    return hashlib.sha256(data).hexdigest()


def run(command, **extra):
    return subprocess.run(command, capture_output=True, text=True, **extra)


def show(*lines):
    """Lines for a failing assertion's message."""
    return "\n".join(str(line) for line in lines)


def epoch():
    return int(os.environ["SOURCE_DATE_EPOCH"])


def make_release(build, out, env=None, sign=False, source_archive=True, extra=()):
    cache = (build / "CMakeCache.txt").read_text()
    fonts = next(line.split("=", 1)[1] for line in cache.splitlines() if line.startswith("ZEM_FONTS_DIR:PATH="))
    version = (REPO / "VERSION").read_text().strip()
    command = [sys.executable, str(REPO / "tools/windows/make_release.py"), "--repo", str(REPO),
               "--version", version, "--deps", str(build / "mingw-deps"), "--fonts", fonts, "--out", str(out),
               "--app", str(build / "src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe")]
    return run(command + (["--sign"] if sign else []) + ([] if source_archive else ["--no-source-archive"]) + list(extra),
               env=env)


# --- the release under test ---------------------------------------------------------------------

@pytest.fixture(scope="session")
def build():
    return Path(os.environ["ZEM_RELEASE_BUILD"])


@pytest.fixture(scope="session")
def zip_path():
    return Path(os.environ["ZEM_RELEASE_ZIP"])


@pytest.fixture(scope="session")
def name(zip_path):
    return zip_path.name[:-len(".zip")]


@pytest.fixture(scope="session")
def archive(zip_path, name):
    return zip_path.parent / f"{name}-source.tar.xz"


@pytest.fixture(scope="session")
def sbom_path(zip_path, name):
    return zip_path.parent / f"{name}.spdx.json"


@pytest.fixture(scope="session")
def work(build):
    folder = build / "release-tests"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    return folder


@pytest.fixture(scope="session")
def folder(zip_path, name, work):
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(work / "unpacked")
    return work / "unpacked" / name


@pytest.fixture(scope="session")
def doc(sbom_path):
    return json.loads(sbom_path.read_text())


@pytest.fixture(scope="session")
def source_top(archive, work):
    """The source archive, unpacked under a path with blanks, a comma, a quote and letters
    beyond ASCII."""
    unpacked = work / ODD_FOLDER / "source"
    with tarfile.open(archive) as tar:
        tar.extractall(unpacked)
    return unpacked / archive.name[:-len(".tar.xz")]


@pytest.fixture(scope="session")
def debian(source_top):
    return source_top / "debian"


@pytest.fixture(scope="session")
def readme(folder):
    return (folder / "README.txt").read_text()


# --- licences and notices -----------------------------------------------------------------------

# A phrase each licence text must hold: the right text, not only a file of that name.
MARKS = {"GPL-3.txt": "GNU GENERAL PUBLIC LICENSE\n                       Version 3",
         "JUCE-copyright.txt": "License: ISC", "libpng-LICENSE.txt": "PNG Reference Library License version 2",
         "libjpeg-turbo-LICENSE.md.txt": "Modified (3-clause) BSD License",
         "libjpeg-turbo-README.ijg.txt": "Independent JPEG Group", "zlib-copyright.txt": "Jean-loup Gailly",
         "gcc-runtime-copyright.txt": "GCC RUNTIME LIBRARY EXCEPTION",
         "mingw-w64-copyright.txt": "winpthreads", "libusb-COPYING.txt": "LESSER GENERAL PUBLIC LICENSE",
         "dfu-util-COPYING.txt": "GNU GENERAL PUBLIC LICENSE", "Electrolize-OFL.txt": "SIL OPEN FONT LICENSE",
         "Roboto-LICENSE.txt": "Apache License",
         "libstdc++-STL-notice.txt": ("Copyright (c) 1994\nHewlett-Packard Company",
                                      "Copyright (c) 1996\nSilicon Graphics Computer Systems, Inc.",
                                      "in supporting documentation")}


def licence_faults(folder):
    """Each licence file there, with each phrase of its text."""
    faults = []
    for licence, marks in sorted(MARKS.items()):
        path = folder / "licences" / licence
        if not path.is_file():
            faults.append(f"licences/{licence} missing")
            continue
        text = path.read_text(errors="replace")
        faults += [f"licences/{licence} lacks {m!r}" for m in ((marks,) if isinstance(marks, str) else marks)
                   if m not in text]
    return faults


def wanted_licences():
    return {f[-1] for *_, files, _ in mr.COMPONENTS for f in files} | {"GPL-3.txt"}


def test_licences_holds_every_component(folder):
    got = {p.name for p in (folder / "licences").iterdir()}
    missing = sorted(wanted_licences() - got)
    assert not missing, f"licences/ misses {missing} ({len(got)} files)"


def test_every_licence_file_has_its_mark():
    assert set(MARKS) >= wanted_licences(), f"no phrase for {sorted(wanted_licences() - set(MARKS))}"


def test_each_is_the_licence_it_is_named_for(folder):
    faults = licence_faults(folder)
    assert not faults, show(*faults)


def test_a_missing_or_cut_stl_notice_is_found(folder, work):
    planted = work / "planted-licences" / "release"
    shutil.copytree(folder / "licences", planted / "licences")
    notice = planted / "licences" / "libstdc++-STL-notice.txt"
    notice.write_text(notice.read_text().split("Copyright (c) 1996")[0])
    cut = licence_faults(planted)
    notice.unlink()
    gone = licence_faults(planted)
    assert any("Silicon Graphics" in f for f in cut) and "licences/libstdc++-STL-notice.txt missing" in gone, \
        show(cut, gone)


def test_licences_readme_says_which_licence_asks_for_which_source(folder):
    text = " ".join((folder / "licences" / "README.txt").read_text().split())
    for needed in ("GPL-3 with the GCC Runtime Library Exception", "System Libraries",
                   "complete source of all modules it contains", "GCC's source (gcc-12) is in the source archive",
                   "Lesser General Public License, version 2.1", "link dfu-util.exe again"):
        assert needed in text, f"licences/README.txt misses {needed!r}"


def test_each_licence_text_once(folder):
    """Only in licences/: none at the top of the folder, no text twice."""
    top = sorted(p.name for p in folder.iterdir() if p.is_file() and p.suffix == ".txt" and p.name != "README.txt")
    assert not top, f"licence texts beside README.txt: {top}"
    texts = {}
    for p in (folder / "licences").iterdir():
        texts.setdefault(sha(p.read_bytes()), []).append(p.name)
    assert all(len(n) == 1 for n in texts.values()), f"the same text twice: {[n for n in texts.values() if len(n) > 1]}"


def test_top_licence_is_the_gpl3(folder):
    assert (REPO / "LICENSE").read_text() == (folder / "licences" / "GPL-3.txt").read_text()


def test_readme_names_licence_source_checks_and_bill_of_materials(readme, name):
    needed = ["GNU General Public License", f"{name}-source.tar.xz", f"Get-FileHash {name}.zip",
              "Digital Signatures", f"{name}.spdx.json", f"{name}.buildinfo", "offered from the same place as this zip"]
    assert not [n for n in needed if n not in readme], f"README.txt misses {[n for n in needed if n not in readme]}"


IJG = "This software is based in part on the work of the Independent JPEG Group."


def test_readme_carries_the_ijg_sentence(readme):
    found = IJG in " ".join(readme.split())
    assert found, f"README.txt lacks libjpeg-turbo's sentence {IJG!r}"


def test_readme_says_gpl3_only_through_juce(readme):
    text = " ".join(readme.split())
    assert "JUCE, which is under the GNU General Public License, version 3 only" in text
    assert "used under the same licence" not in text


# The order a musician reads in: the steps, the status texts, SmartScreen, then the licence, the
# source, the checks.
ORDER = ["Updating", "Once: the USB driver", "What the window says", 'Lines under "Waiting for connection..."',
         "After a failure", "If something goes wrong", "Windows protected your PC", "Licence", "Source", "Checking the download",
         "What is in this folder"]


def test_readme_says_where_the_log_is(readme):
    """"If something goes wrong" names the log's folder and file, as the program writes them."""
    source = (REPO / "src" / "system" / "SupportLog.h").read_text()
    file_name = re.search(r'fileName = "([^"]+)"', source).group(1)
    section = readme.split("If something goes wrong\n", 1)[-1].split("\n\n\n", 1)[0]
    where = "%LOCALAPPDATA%\\ZEM Drum Firmware Updater\\Logs\\" + file_name
    assert where in section, show(f"no {where!r} in:", section)


def test_readme_order(readme):
    lines = readme.splitlines()
    headings = [lines[i] for i in range(len(lines) - 1) if lines[i] and set(lines[i + 1]) == {"-"}]
    assert headings == ORDER, show(f"has {headings}", f"expected {ORDER}")


def test_readme_steps_first(readme):
    steps = readme[readme.index("Updating"):readme.index("Once: the USB driver\n")]
    for needed in ("Extract All", "ZEM_Drum.dfu.dfu", "File name extensions", "the USB driver"):
        assert needed in steps, f"the steps miss {needed!r}"


def test_readme_steps_for_a_musician(readme):
    """Where the firmware comes from; the drum connected, the program started and the drum in
    bootloader mode before the driver step; the warning beside the USB ID; PowerShell, no
    Command Prompt."""
    text = " ".join(readme.split())
    steps = text[text.index("Updating"):text.index("Once: the USB driver ---")]
    order = ["Extract All", "Download the new firmware", "from the ZEM Drum's download page", "Connect the ZEM Drum",
             "start ZEMDrumFirmwareUpdater.exe", "Select the ZEM Drum", "bootloader mode", "install the USB driver now",
             "Click UPDATE"]
    at = [steps.find(step) for step in order]
    assert -1 not in at and at == sorted(at), show(*[f"{a:6} {step}" for a, step in zip(at, order)])
    driver = text[text.index("Once: the USB driver ---"):text.index("What the window says ---")]
    usb_id = driver.index("USB ID 7F31 0049")
    warning = driver.find("Never replace the driver of any other entry")
    assert 0 < warning - usb_id < 200, "no warning beside the USB ID to pick"
    assert driver.index("bootloader mode") < driver.index("Start Zadig")
    assert "Command Prompt" not in text and "certutil" not in text


def test_readme_libusb_under_the_lgpl(readme, source_top):
    text = " ".join(readme.split())
    assert ("dfu-util.exe uses libusb, under the GNU Lesser General Public License, version 2.1 or later "
            "(licences\\libusb-COPYING.txt): libusb's source is in source\\") in text
    assert '"Relinking dfu-util.exe" in the source archive\'s README.txt' in text
    assert "Relinking dfu-util.exe" in (source_top / "README.txt").read_text()


def test_readme_smartscreen(readme):
    part = readme[readme.index("Windows protected your PC\n"):readme.index("Licence\n")]
    for needed in ('"More info"', '"Run anyway"', "A signed build names its maker"):
        assert needed in part, f"the SmartScreen part misses {needed!r}"


def test_readme_zip_status_line(readme):
    assert ("The program runs from inside the zip file: extract the whole folder first "
            "(right-click the zip, Extract All).") in readme


def test_readme_source_and_firmware_addresses(build, work, zip_path):
    """Given ZEM_RELEASE_SOURCE_URL and ZEM_RELEASE_FIRMWARE_URL, README.txt gives them."""
    out = make_release(build, work / "with-url", env=dict(os.environ, ZEM_RELEASE_SOURCE_URL="https://example.org/zem/",
                                                          ZEM_RELEASE_FIRMWARE_URL="https://example.org/zem/firmware/"),
                       source_archive=False)
    assert out.returncode == 0, out.stdout + out.stderr
    with zipfile.ZipFile(work / "with-url" / zip_path.name) as z:
        text = z.read(f"{zip_path.name[:-4]}/README.txt").decode()
    assert "published at\r\n\r\n  https://example.org/zem/\r\n" in text
    assert "Download the new firmware, the file ZEM_Drum.dfu, from\r\n\r\n     https://example.org/zem/firmware/\r\n\r\n" in text


# --- the bill of materials ----------------------------------------------------------------------

NODE_CHECK = r"""
const parse = require('spdx-expression-parse');
const ids = new Set(require('spdx-license-ids').concat(require('spdx-license-ids/deprecated')));
const exceptions = new Set(require('spdx-exceptions'));
const leaves = (n) => n.license ? [n] : leaves(n.left).concat(leaves(n.right));
const out = {};
for (const e of JSON.parse(require('fs').readFileSync(0, 'utf8'))) {
  try {
    const bad = leaves(parse(e)).filter((l) => !ids.has(l.license) || (l.exception && !exceptions.has(l.exception)));
    out[e] = bad.length ? 'not on the SPDX list: ' + bad.map((l) => l.license).join(', ') : 'ok';
  } catch (err) { out[e] = String(err.message); }
}
console.log(JSON.stringify(out));
"""



def spdx_verdicts(expressions):
    out = run(["node", "-e", NODE_CHECK], input=json.dumps(expressions),
              env=dict(os.environ, NODE_PATH="/usr/share/nodejs"))
    assert out.returncode == 0, f"node failed: {out.stderr}"
    return json.loads(out.stdout)


def test_sbom_in_the_zip_and_beside_it_the_same(folder, sbom_path):
    inside = folder / sbom_path.name
    assert inside.exists() and inside.read_bytes() == sbom_path.read_bytes()


def test_sbom_is_an_spdx_23_document(doc):
    assert doc.get("spdxVersion") == "SPDX-2.3" and doc.get("dataLicense") == "CC0-1.0"
    assert doc.get("SPDXID") == "SPDXRef-DOCUMENT" and doc.get("documentNamespace", "").startswith("urn:uuid:")


def schema_errors(document):
    import jsonschema
    if not SCHEMA.is_file():
        print(f"\nSKIPPED: the SPDX 2.3 schema is not at {SCHEMA}: the bill of materials is NOT validated", flush=True)
        pytest.skip(f"the official SPDX 2.3 schema is missing: {SCHEMA}")
    validator = jsonschema.Draft7Validator(json.loads(SCHEMA.read_text()))
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(document)]


def test_sbom_passes_the_official_spdx_23_schema(doc):
    errors = schema_errors(doc)
    assert not errors, show(*errors[:20])


BROKEN = [("a package without its SPDXID", lambda d: d["packages"][0].pop("SPDXID")),
          ("filesAnalyzed as a string", lambda d: d["packages"][1].update(filesAnalyzed="no")),
          ("an unknown checksum algorithm", lambda d: d["files"][0]["checksums"][0].update(algorithm="CRC32")),
          ("a field the schema does not know", lambda d: d["creationInfo"].update(creator="me"))]


@pytest.mark.parametrize("what,breaks", BROKEN, ids=[b[0] for b in BROKEN])
def test_the_schema_check_refuses(doc, what, breaks):
    broken = json.loads(json.dumps(doc))
    breaks(broken)
    assert schema_errors(broken), f"{what} passed the schema"


def test_every_declared_licence_is_valid_spdx(doc):
    """On the SPDX list, or a LicenseRef of the document's own (spdx_rule_faults checks its text)."""
    expressions = sorted({re.sub(r"LicenseRef-[A-Za-z0-9.-]+", "MIT", p["licenseDeclared"]) for p in doc["packages"]
                          if p["licenseDeclared"] not in ("NOASSERTION", "NONE")})
    verdicts = spdx_verdicts(expressions)
    assert all(verdicts[e] == "ok" for e in expressions), \
        show(*[f"{e}: {verdicts[e]}" for e in expressions if verdicts[e] != "ok"])


def test_the_licence_check_refuses_unknown_and_broken():
    verdicts = spdx_verdicts(["Made-Up-License-1.0", "MIT AND"])
    assert verdicts["Made-Up-License-1.0"] != "ok" and verdicts["MIT AND"] != "ok", verdicts


def digest(element, algorithm):
    return next((c["checksumValue"] for c in element.get("checksums", []) if c["algorithm"] == algorithm), None)


def spdx_rule_faults(doc):
    """The SPDX 2.3 rules that the JSON schema does not check (as the reference tools do), and
    ours: a SHA1 for every file (8.4; and a SHA-256); a package with filesAnalyzed false
    contains no file (7.8.1), one with files analyzed has the verification code of its files'
    SHA1s (7.9); every SPDXID named exists; every LicenseRef used is defined with its text;
    every Debian purl names the release (distro=bookworm)."""
    faults = []
    packages, files = doc.get("packages", []), {f["SPDXID"]: f for f in doc.get("files", [])}
    ids = {"SPDXRef-DOCUMENT"} | {p.get("SPDXID") for p in packages} | set(files)
    for f in files.values():
        for algorithm in ("SHA1", "SHA256"):
            if not digest(f, algorithm):
                faults.append(f"{f['SPDXID']}: no {algorithm} checksum")
    contained = {}
    for r in doc.get("relationships", []):
        for end in ("spdxElementId", "relatedSpdxElement"):
            if r.get(end) not in ids:
                faults.append(f"a {r.get('relationshipType')} relationship names {r.get(end)}, which does not exist")
        if r.get("relationshipType") == "CONTAINS" and r.get("relatedSpdxElement") in files:
            contained.setdefault(r["spdxElementId"], set()).add(r["relatedSpdxElement"])
    for p in packages:
        held = contained.get(p.get("SPDXID"), set()) | set(p.get("hasFiles", []))
        if p.get("filesAnalyzed", True) is False:
            if held:
                faults.append(f"{p['SPDXID']}: filesAnalyzed false, yet it contains {sorted(held)}")
        else:
            code = p.get("packageVerificationCode", {}).get("packageVerificationCodeValue")
            sums = "".join(sorted(digest(files[f], "SHA1") or "" for f in held if f in files))
            if not held or code != hashlib.sha1(sums.encode()).hexdigest():
                faults.append(f"{p['SPDXID']}: files analyzed, but its verification code {code} is not that of "
                              f"its files {sorted(held)}")
        for ref in p.get("externalRefs", []):
            locator = ref.get("referenceLocator", "")
            if ref.get("referenceType") == "purl" and locator.startswith("pkg:deb/debian/") \
                    and "distro=bookworm" not in locator.partition("?")[2].split("&"):
                faults.append(f"{p['SPDXID']}: its purl {locator} names no distro=bookworm")
    defined = {e.get("licenseId"): e for e in doc.get("hasExtractedLicensingInfos", [])}
    used = set(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", " ".join(p.get("licenseDeclared", "") for p in packages)))
    faults += [f"{ref} is used but not defined in hasExtractedLicensingInfos" for ref in sorted(used - set(defined))]
    faults += [f"{ref} has no extractedText" for ref, e in sorted(defined.items()) if not e.get("extractedText", "").strip()]
    return faults


def test_the_spdx_rules_the_schema_does_not_check(doc):
    faults = spdx_rule_faults(doc)
    assert not faults, show(*faults)


def program(d):
    return next(p for p in d["packages"] if p["SPDXID"] == "SPDXRef-Package-program")


PLANTED = [
    ("a file without its SHA1", "no SHA1 checksum",
     lambda d: d["files"][0].update(checksums=[c for c in d["files"][0]["checksums"] if c["algorithm"] != "SHA1"])),
    ("filesAnalyzed false with CONTAINS", "filesAnalyzed false, yet it contains",
     lambda d: program(d).update(filesAnalyzed=False)),
    ("the verification code of other files", "verification code",
     lambda d: program(d)["packageVerificationCode"].update(packageVerificationCodeValue="0" * 40)),
    ("a relationship to an element that is not there", "which does not exist",
     lambda d: d["relationships"].append({"spdxElementId": "SPDXRef-File-ZEMDrumFirmwareUpdater.exe",
                                          "relationshipType": "CONTAINS", "relatedSpdxElement": "SPDXRef-Package-gone"})),
    ("a Debian purl without the release", "names no distro=bookworm",
     lambda d: [r.update(referenceLocator=r["referenceLocator"].replace("&distro=bookworm", ""))
                for p in d["packages"] for r in p.get("externalRefs", [])]),
    ("a LicenseRef without its text", "is used but not defined", lambda d: d.pop("hasExtractedLicensingInfos")),
]


@pytest.mark.parametrize("what,says,plant", PLANTED, ids=[p[0] for p in PLANTED])
def test_the_spdx_rules_refuse(doc, what, says, plant):
    broken = json.loads(json.dumps(doc))
    plant(broken)
    faults = spdx_rule_faults(broken)
    assert any(says in f for f in faults), show(f"{what} passed: {faults}")


def test_the_licence_refs_hold_the_texts_of_gdtoa_and_the_stl(doc):
    texts = {e["licenseId"]: e["extractedText"] for e in doc["hasExtractedLicensingInfos"]}
    assert "Lucent Technologies" in texts["LicenseRef-gdtoa"] and "David M. Gay" in texts["LicenseRef-gdtoa"]
    assert "Hewlett-Packard Company" in texts["LicenseRef-STL"] and "Silicon Graphics" in texts["LicenseRef-STL"]
    declared = {p["SPDXID"]: p["licenseDeclared"] for p in doc["packages"]}
    assert "LicenseRef-gdtoa" in declared["SPDXRef-Package-mingw-w64-runtime"]
    assert "LicenseRef-STL" in declared["SPDXRef-Package-libstdcxx"]


def test_the_licence_ref_holds_the_printf_terms(doc):
    texts = {e["licenseId"]: e["extractedText"] for e in doc["hasExtractedLicensingInfos"]}
    assert "Keith Marshall" in texts["LicenseRef-mingw-printf"] and "without restriction of copyright" \
        in texts["LicenseRef-mingw-printf"]


# --- the bill's structure: the zip, its two programs, their parts, each part's one identity ---------

def element(d, spdx_id):
    return next(p for p in d["packages"] if p["SPDXID"] == spdx_id)


def related(d, a, kind):
    return sorted(r["relatedSpdxElement"] for r in d["relationships"] if r["spdxElementId"] == a
                  and r["relationshipType"] == kind)


# The programs in the zip: (its package, its one file, its licence).
PROGRAMS = [("SPDXRef-Package-program", f"SPDXRef-File-{mr.APP}", "GPL-3.0-only"),
            ("SPDXRef-Package-dfu-util-exe", f"SPDXRef-File-{mr.DFU}", "GPL-2.0-or-later AND LGPL-2.1-or-later")]


def package_faults(d):
    """The zip is the package described; it contains the program's package and dfu-util's, each
    containing its own .exe only, under its own licence."""
    faults = []
    if related(d, "SPDXRef-DOCUMENT", "DESCRIBES") != ["SPDXRef-Package-release"]:
        faults.append(f"the document describes {related(d, 'SPDXRef-DOCUMENT', 'DESCRIBES')}, not the zip")
    if related(d, "SPDXRef-Package-release", "CONTAINS") != sorted(p[0] for p in PROGRAMS):
        faults.append(f"the zip contains {related(d, 'SPDXRef-Package-release', 'CONTAINS')}")
    for package, file, licence in PROGRAMS:
        if related(d, package, "CONTAINS") != [file]:
            faults.append(f"{package} contains {related(d, package, 'CONTAINS')}, not {file} alone")
        if element(d, package)["licenseDeclared"] != licence:
            faults.append(f"{package}: licence {element(d, package)['licenseDeclared']}, not {licence}")
    return faults


def test_the_zip_contains_the_program_and_dfu_util_each_with_its_own(doc):
    faults = package_faults(doc) + spdx_rule_faults(doc)
    assert not faults, show(*faults)


PACKAGE_FAULTS = [
    ("dfu-util.exe in the program's package", "not SPDXRef-File-ZEMDrumFirmwareUpdater.exe alone",
     lambda d: d["relationships"].append({"spdxElementId": "SPDXRef-Package-program", "relationshipType": "CONTAINS",
                                          "relatedSpdxElement": f"SPDXRef-File-{mr.DFU}"})),
    ("dfu-util.exe under the program's licence", "licence GPL-3.0-only, not GPL-2.0-or-later",
     lambda d: element(d, "SPDXRef-Package-dfu-util-exe").update(licenseDeclared="GPL-3.0-only")),
    ("the program described, not the zip", "not the zip",
     lambda d: [r.update(relatedSpdxElement="SPDXRef-Package-program") for r in d["relationships"]
                if r["relationshipType"] == "DESCRIBES"]),
]


@pytest.mark.parametrize("what,says,plant", PACKAGE_FAULTS, ids=[p[0] for p in PACKAGE_FAULTS])
def test_the_package_check_refuses(doc, what, says, plant):
    broken = json.loads(json.dumps(doc))
    plant(broken)
    assert any(says in f for f in package_faults(broken)), show(f"{what} passed: {package_faults(broken)}")


# package-url's canonical form (Debian has no purl library for Python): "pkg:", a lower-case
# type, each segment percent-encoded (the version may keep ':' and '+'), qualifier keys lower
# case and sorted, no empty value, and for a deb its namespace debian, arch and distro.
PURL_SAFE = {"name": r"[A-Za-z0-9._~-]", "version": r"[A-Za-z0-9._~:+-]", "qualifier": r"[A-Za-z0-9._~-]"}


def purl_faults(locator):
    m = re.fullmatch(r"pkg:([^/]+)/([^/]+)/([^@?#]+)@([^?#]+)\?([^#]*)", locator)
    if not m:
        return [f"{locator}: not pkg:type/namespace/name@version?qualifiers"]
    kind, namespace, name, version, query = m.groups()
    faults = []
    if kind != kind.lower() or kind != "deb" or namespace != "debian":
        faults.append(f"{locator}: type and namespace not deb/debian")
    for part, text in (("name", name), ("version", version)):
        if not re.fullmatch(rf"(?:{PURL_SAFE[part]}|%[0-9A-F]{{2}})+", text) \
                or any(re.fullmatch(PURL_SAFE[part], chr(int(h, 16))) for h in re.findall(r"%([0-9A-F]{2})", text)):
            faults.append(f"{locator}: its {part} {text!r} is not in canonical encoding")
    pairs = [q.partition("=") for q in query.split("&")]
    keys = [k for k, _, _ in pairs]
    if keys != sorted(keys) or any(k != k.lower() for k in keys) or any(not v for _, _, v in pairs):
        faults.append(f"{locator}: qualifiers not sorted, lower-case keys with values")
    if any(not re.fullmatch(rf"(?:{PURL_SAFE['qualifier']}|%[0-9A-F]{{2}})+", v) for _, _, v in pairs if v):
        faults.append(f"{locator}: a qualifier value not percent-encoded")
    if not {"arch", "distro"} <= set(keys):
        faults.append(f"{locator}: no arch or distro")
    return faults


def all_purls(d):
    return [r["referenceLocator"] for p in d["packages"] for r in p.get("externalRefs", []) if r["referenceType"] == "purl"]


def test_every_purl_in_canonical_form(doc):
    purls = all_purls(doc)
    print(*purls, sep="\n")
    faults = [f for locator in purls for f in purl_faults(locator)]
    assert purls and not faults, show(*faults)


@pytest.mark.parametrize("locator,says", [
    ("pkg:deb/debian/zlib@1%3A1.2.13.dfsg-1?arch=source&distro=bookworm", "version"),
    ("pkg:deb/debian/juce-modules-source-data@7.0.5%2Bds-1?arch=all&distro=bookworm", "version"),
    ("pkg:DEB/debian/zlib@1:1.2.13.dfsg-1?arch=source&distro=bookworm", "type"),
    ("pkg:deb/debian/zlib@1:1.2.13.dfsg-1?distro=bookworm&arch=source", "sorted"),
    ("pkg:deb/debian/g++@12?arch=amd64&distro=bookworm", "name"),
    ("pkg:deb/debian/zlib@1:1.2.13.dfsg-1?arch=source", "no arch or distro"),
], ids=["colon-encoded", "plus-encoded", "type-upper-case", "qualifiers-unsorted", "name-unencoded", "no-distro"])
def test_the_purl_check_refuses(locator, says):
    assert any(says in f for f in purl_faults(locator)), purl_faults(locator)


# The terms each licence text in the zip carries, by a line of it, and the identifier that the
# component's expression must then hold.
TERMS = [
    ("libpng", "libpng-LICENSE.txt", "PNG Reference Library License version 2", "libpng-2.0"),
    ("libpng", "libpng-LICENSE.txt", "COPYRIGHT NOTICE, DISCLAIMER, and LICENSE", "Libpng"),
    ("libjpeg-turbo", "libjpeg-turbo-LICENSE.md.txt", "The IJG (Independent JPEG Group) License", "IJG"),
    ("libjpeg-turbo", "libjpeg-turbo-LICENSE.md.txt", "Modified (3-clause) BSD License", "BSD-3-Clause"),
    ("libjpeg-turbo", "libjpeg-turbo-LICENSE.md.txt", "zlib License", "Zlib"),
    ("mingw-w64-runtime", "mingw-w64-copyright.txt", "License: Lucent", "LicenseRef-gdtoa"),
    ("mingw-w64-runtime", "mingw-w64-copyright.txt", "License: Keith-Marshall", "LicenseRef-mingw-printf"),
]


def licence_term_faults(d, folder):
    faults = []
    for cid, text, line, identifier in TERMS:
        declared = element(d, f"SPDXRef-Package-{cid}")["licenseDeclared"]
        if line in (folder / "licences" / text).read_text(errors="replace") \
                and identifier not in re.split(r"[\s()]+", declared):
            faults.append(f"{cid}: licences/{text} carries {identifier} terms ({line!r}), its expression "
                          f"{declared!r} does not")
    return faults


def test_each_expression_holds_the_terms_of_its_texts(doc, folder):
    missing = [f"{text}: no {line!r}" for _, text, line, _ in TERMS
               if line not in (folder / "licences" / text).read_text(errors="replace")]
    faults = licence_term_faults(doc, folder)
    assert not missing and not faults, show(*missing, *faults)


def test_the_licence_terms_check_refuses_a_term_left_out(doc, folder):
    broken = json.loads(json.dumps(doc))
    element(broken, "SPDXRef-Package-libpng").update(licenseDeclared="libpng-2.0")
    element(broken, "SPDXRef-Package-libjpeg-turbo").update(licenseDeclared="IJG AND BSD-3-Clause")
    faults = licence_term_faults(broken, folder)
    assert len(faults) == 2 and "Libpng" in faults[0] and "Zlib" in faults[1], show(*faults)


def identity_faults(d):
    """One identity per part: a Debian binary package's version, file name and checksum are
    those its purl names (name_version_arch.deb), and it is GENERATED_FROM a source package
    (purl arch=source, the .dsc of that version); a source package's file is its .dsc."""
    faults = []
    for p in d["packages"]:
        for locator in (r["referenceLocator"] for r in p.get("externalRefs", []) if r["referenceType"] == "purl"):
            m = re.fullmatch(r"pkg:deb/debian/([^@]+)@([^?]+)\?(?:.*&)?arch=([^&]+).*", locator)
            if not m:
                continue
            name, version, arch = unquote(m[1]), unquote(m[2]), m[3]
            upstream_file = f"{name}_{version.split(':', 1)[-1]}" + (".dsc" if arch == "source" else f"_{arch}.deb")
            if p.get("versionInfo") != version:
                faults.append(f"{p['SPDXID']}: version {p.get('versionInfo')}, its purl {version}")
            if p.get("packageFileName") != upstream_file:
                faults.append(f"{p['SPDXID']}: file {p.get('packageFileName')}, its purl names {upstream_file}")
            if arch != "source":
                if "sourceInfo" not in p:
                    faults.append(f"{p['SPDXID']}: no sourceInfo")
                if not any(s.get("primaryPackagePurpose") == "SOURCE" for s in generated_from(d, p["SPDXID"])):
                    faults.append(f"{p['SPDXID']}: GENERATED_FROM no source package")
    return faults


def test_one_identity_per_part(doc):
    faults = identity_faults(doc)
    assert not faults, show(*faults)


IDENTITY_FAULTS = [
    ("the .dsc's name on a binary package", "its purl names g++-mingw-w64-x86-64-posix_",
     lambda d: element(d, "SPDXRef-Package-libstdcxx").update(packageFileName="gcc-12_12.2.0-14+deb12u1.dsc")),
    ("a version other than the purl's", "its purl",
     lambda d: element(d, "SPDXRef-Package-juce").update(versionInfo="7.0.5")),
    ("no GENERATED_FROM", "GENERATED_FROM no source package",
     lambda d: d.update(relationships=[r for r in d["relationships"] if not (
         r["spdxElementId"] == "SPDXRef-Package-libgcc" and r["relationshipType"] == "GENERATED_FROM")])),
]


@pytest.mark.parametrize("what,says,plant", IDENTITY_FAULTS, ids=[p[0] for p in IDENTITY_FAULTS])
def test_the_identity_check_refuses(doc, what, says, plant):
    broken = json.loads(json.dumps(doc))
    plant(broken)
    assert any(says in f for f in identity_faults(broken)), show(f"{what} passed: {identity_faults(broken)}")


# --- what the linker used (its maps of the release build) -----------------------------------------

# Which component each input of the link is: (pattern on the archive or object file, pattern on
# the archive member or None, component). The first that matches names it; the program's own
# objects name none; an input no rule names is a fault.
LINKED = [
    (r"/libstdc\+\+\.a$|/libsupc\+\+\.a$", None, "libstdcxx"),
    (r"/libgcc(_eh)?\.a$|/crtbegin\.o$|/crtend\.o$", None, "libgcc"),
    (r"/lib(win)?pthread\.a$", None, "winpthreads"),
    (r"/libmingwex\.a$", r"getopt", "mingw-w64-getopt"),
    (r"/x86_64-w64-mingw32/lib/[^/]+\.[ao]$", None, "mingw-w64-runtime"),
    (r"/libpng(16)?\.a$", None, "libpng"),
    (r"/libjpeg\.a$", None, "libjpeg-turbo"),
    (r"/libz\.a$", None, "zlib"),
    (r"/libusb-1\.0\.a$", None, "libusb"),
    (r"^(main|dfu_load|dfu_util|dfuse|dfuse_mem|dfu|dfu_file|quirks)\.o$", None, "dfu-util"),
    (r"juce", None, "juce"),
    (r"^CMakeFiles/|(^|/)libzem_[a-z_]+\.a$|(^|/)libZEMDrumResources\.a$", None, None),
    # The delay-load import libraries made for the program (zem_load_dlls_from_system32): ours.
    (r"_delayload/lib[a-z0-9]+\.a$", None, None),
]


def linked_inputs(map_path):
    """{(file, member or None)} the linker took: each archive member it included and each
    object file it loaded."""
    text = map_path.read_text(errors="replace")
    used = set()
    members = text.split("Archive member included to satisfy reference by file (symbol)", 1)[-1]
    members = re.split(r"^(?:Discarded input sections|Allocating common symbols|Memory Configuration)", members,
                       maxsplit=1, flags=re.M)[0]
    for line in members.splitlines():
        m = re.match(r"^(\S+)\(([^()]+)\)", line)
        if m:
            used.add((os.path.normpath(m[1]), m[2]))
    for m in re.finditer(r"^LOAD (\S+\.o(?:bj)?)$", text, re.M):
        used.add((os.path.normpath(m[1]) if "/" in m[1] else m[1], None))
    return used


def linked_components(map_path):
    """({component}, [input no rule names])."""
    found, unknown = set(), []
    for path, member in sorted(linked_inputs(map_path), key=str):
        for pattern, member_pattern, component in LINKED:
            if re.search(pattern, path) and (member_pattern is None or re.search(member_pattern, member or "")):
                if component:
                    found.add(component)
                break
        else:
            unknown.append(f"{path}({member})" if member else path)
    return found, unknown


@pytest.fixture(scope="session")
def link_maps(build):
    maps = {mr.APP: build / "src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe.map",
            mr.DFU: build / "mingw-deps/bin/dfu-util.exe.map"}
    missing = [str(m) for m in maps.values() if not m.is_file()]
    assert not missing, f"no linker map: {missing}"
    return maps


def listed_in(doc, exe):
    """The components the bill of materials says an .exe contains (the fonts are data, not linked)."""
    files = {f["SPDXID"]: f["fileName"] for f in doc["files"]}
    return {r["relatedSpdxElement"].removeprefix("SPDXRef-Package-") for r in doc["relationships"]
            if r["relationshipType"] == "CONTAINS" and files.get(r["spdxElementId"]) == f"./{exe}"
            and not r["relatedSpdxElement"].startswith("SPDXRef-Package-font-")}


def link_faults(doc, link_maps):
    faults = []
    for exe, map_path in link_maps.items():
        linked, unknown = linked_components(map_path)
        listed = listed_in(doc, exe)
        faults += [f"{exe}: the linker took {u}, which no rule names" for u in unknown]
        faults += [f"{exe}: {c} is linked in but not in the bill of materials" for c in sorted(linked - listed)]
        faults += [f"{exe}: {c} is in the bill of materials but the linker did not use it" for c in sorted(listed - linked)]
    return faults


def test_the_bill_lists_what_the_linker_used_and_nothing_else(doc, link_maps):
    for exe, map_path in link_maps.items():
        print(f"{exe}: linked {sorted(linked_components(map_path)[0])} ({map_path.name})")
    faults = link_faults(doc, link_maps)
    assert not faults, show(*faults)


def test_the_link_check_finds_a_library_left_out_or_added(doc, link_maps):
    left_out = json.loads(json.dumps(doc))
    left_out["relationships"] = [r for r in left_out["relationships"] if r["relatedSpdxElement"] != "SPDXRef-Package-libpng"]
    added = json.loads(json.dumps(doc))
    added["relationships"].append({"spdxElementId": "SPDXRef-File-dfu-util.exe", "relationshipType": "CONTAINS",
                                   "relatedSpdxElement": "SPDXRef-Package-libstdcxx"})
    assert f"{mr.APP}: libpng is linked in but not in the bill of materials" in link_faults(left_out, link_maps)
    assert f"{mr.DFU}: libstdcxx is in the bill of materials but the linker did not use it" in link_faults(added, link_maps)


def test_the_gdtoa_terms_where_gdtoa_is_linked(link_maps):
    """The mingw-w64 runtime's licence names gdtoa's terms: both .exe files hold its code."""
    for exe, map_path in link_maps.items():
        members = {member for path, member in linked_inputs(map_path) if member and "libmingwex" in path}
        assert any("gdtoa" in m for m in members) and any("pformat" in m for m in members), exe


def test_ntia_minimum_elements(doc, folder, build):
    maker = mr.maker(folder / mr.APP)
    assert f"Organization: {maker}" in doc["creationInfo"]["creators"], doc["creationInfo"]
    missing = []
    for p in doc["packages"]:
        for field in ("name", "versionInfo", "supplier"):
            if p.get(field) in (None, "", "NOASSERTION"):
                missing.append(f"{p['SPDXID']}: no {field}")
        # The zip holds the bill itself, so it cannot name the zip's checksum; a source package
        # left out (named in its comment) has no file to take one of.
        if p.get("packageFileName") and p["SPDXID"] != "SPDXRef-Package-release" and "comment" not in p \
                and not any(c["algorithm"] == "SHA256" for c in p.get("checksums", [])):
            missing.append(f"{p['SPDXID']}: no SHA-256")
        # A part from Debian has a purl, or (built here) comes from a source package that has one.
        origins = [p] + [q for q in doc["packages"] if {"spdxElementId": p["SPDXID"], "relationshipType": "GENERATED_FROM",
                                                        "relatedSpdxElement": q["SPDXID"]} in doc["relationships"]]
        purls = [r for o in origins for r in o.get("externalRefs", []) if r["referenceType"] == "purl"]
        debian_made = p.get("supplier") == "Organization: Debian"
        if debian_made and not (purls and purls[0]["referenceLocator"].startswith("pkg:deb/debian/")):
            missing.append(f"{p['SPDXID']}: no purl")
    for f in doc["files"]:
        if not f.get("checksums"):
            missing.append(f"{f['fileName']}: no checksum")
    assert not missing, show(*missing)
    described = [r["relatedSpdxElement"] for r in doc["relationships"] if r["relationshipType"] == "DESCRIBES"]
    assert described == ["SPDXRef-Package-release"]


def test_the_fonts_name_their_makers(doc):
    suppliers = {p["name"]: p["supplier"] for p in doc["packages"] if p["name"].endswith(" font")}
    assert suppliers == {"Electrolize font": "Organization: Cyreal (www.cyreal.org)",
                         "Roboto Medium font": "Organization: Google", "Roboto Bold font": "Organization: Google"}, suppliers


def generated_from(doc, spdx_id):
    packages = {p["SPDXID"]: p for p in doc["packages"]}
    return [packages[r["relatedSpdxElement"]] for r in doc["relationships"]
            if r["spdxElementId"] == spdx_id and r["relationshipType"] == "GENERATED_FROM"]


def test_components_with_the_versions_used_and_their_sources_shipped(doc, debian, work):
    """A Debian binary package's component is that package (its version as installed, the .deb's
    name and checksum as Debian's archive lists them); one built here is its source package's
    version. Each comes from source packages that are in the source archive, or named as left
    out."""
    packages = {p["SPDXID"]: p for p in doc["packages"]}
    wrong = []
    for cid, _, (kind, what), licence, _, _ in mr.COMPONENTS:
        p = packages.get(f"SPDXRef-Package-{cid}")
        if p is None:
            wrong.append(f"{cid}: no package")
            continue
        if kind == "deb":
            now = run(["dpkg-query", "-W", "-f", "${Version}", what]).stdout
            uri = run(["apt-get", "download", "--print-uris", f"{what}={now}"], cwd=work).stdout.split()
            if p["versionInfo"] != now:
                wrong.append(f"{cid}: {p['versionInfo']}, installed {what} {now}")
            if len(uri) < 4 or [p.get("packageFileName"), f"SHA256:{digest(p, 'SHA256')}"] != [uri[1], uri[3]]:
                wrong.append(f"{cid}: {p.get('packageFileName')} {digest(p, 'SHA256')}, Debian's .deb: {uri[1:4]}")
        sources = generated_from(doc, p["SPDXID"])
        if kind in ("deb", "dsc") and not sources:
            wrong.append(f"{cid}: generated from no source package")
        for source in sources:
            dsc_file = debian / source.get("packageFileName", "-")
            if "comment" in source and "Not in the source archive" in source["comment"]:
                continue
            if not dsc_file.is_file() or sha(dsc_file.read_bytes()) != digest(source, "SHA256") \
                    or dsc.read_dsc(dsc_file)["version"] != source["versionInfo"]:
                wrong.append(f"{cid}: its source {source['name']} {source['versionInfo']} is not the .dsc in debian/")
        if kind == "dsc" and [s["versionInfo"] for s in sources] != [p["versionInfo"]]:
            wrong.append(f"{cid}: {p['versionInfo']}, built from {[s['versionInfo'] for s in sources]}")
        if p["licenseDeclared"] != licence:
            wrong.append(f"{cid}: licence {p['licenseDeclared']}")
    assert not wrong, show(*wrong)


def test_which_exe_contains_which_component(doc):
    files = {f["SPDXID"]: f for f in doc["files"]}
    contains = {}
    for r in doc["relationships"]:
        if r["relationshipType"] == "CONTAINS" and r["spdxElementId"] in files:
            contains.setdefault(files[r["spdxElementId"]]["fileName"], set()).add(
                r["relatedSpdxElement"].removeprefix("SPDXRef-Package-"))
    expected = {"./" + exe: {c[0] for c in mr.COMPONENTS if exe in c[5]} for exe in (mr.APP, mr.DFU)}
    assert contains == expected, show(f"has {contains}", f"expected {expected}")


def test_the_checksums_of_both_exe_files_as_shipped(doc, folder):
    for algorithm, function in (("SHA1", hashlib.sha1), ("SHA256", hashlib.sha256)):
        digests = {f["fileName"][2:]: digest(f, algorithm) for f in doc["files"]}
        actual = {exe: function((folder / exe).read_bytes()).hexdigest() for exe in (mr.APP, mr.DFU)}
        assert digests == actual, show(algorithm, f"has {digests}", f"files {actual}")


# What each .exe really holds, read from its bytes (not from the table that made the release):
# the library, a pattern of its version string, the .exe, the licence file it needs and its
# Debian source package.
def upstream(version):
    """1:2.1.5-2 -> 2.1.5, 1:1.2.13.dfsg-1 -> 1.2.13, 7.0.5+ds-1 -> 7.0.5."""
    return re.match(r"\d+(?:\.\d+)*", version.split(":", 1)[-1])[0]


def libusb_version(data):
    # libusb keeps its version as numbers, struct libusb_version {major, minor, micro, nano, rc,
    # describe}, right after its describe string "http://libusb.info" (8-byte aligned).
    at = data.find(b"http://libusb.info\0")
    if at < 0:
        return None
    m = re.compile(rb"\x01\x00\x00\x00(..)(..)", re.S).search(data, at, at + 48)
    if not m:
        return None
    micro, nano = (int.from_bytes(g, "little") for g in m.groups())
    return f"1.0.{micro}" if 0 < micro < 100 and nano > 10000 else None


def found(pattern):
    return lambda data: (lambda m: m[1].decode() if m else None)(re.search(pattern, data))


LIBRARIES = [
    ("libpng", found(rb"libpng version (\d+\.\d+\.\d+)"), mr.APP, "libpng-LICENSE.txt", "libpng1.6"),
    ("zlib", found(rb"(?:deflate|inflate) (\d+\.\d+\.\d+) Copyright"), mr.APP, "zlib-copyright.txt", "zlib"),
    ("libjpeg-turbo", found(rb"libjpeg-turbo version (\d+\.\d+\.\d+)"), mr.APP, "libjpeg-turbo-LICENSE.md.txt",
     "libjpeg-turbo"),
    ("JUCE", found(rb"JUCE v(\d+\.\d+\.\d+)"), mr.APP, "JUCE-copyright.txt", "juce"),
    ("dfu-util", found(rb"dfu-util (\d+\.\d+)"), mr.DFU, "dfu-util-COPYING.txt", "dfu-util"),
    ("libusb", libusb_version, mr.DFU, "libusb-COPYING.txt", "libusb-1.0"),
]


@pytest.mark.parametrize("library,version_in,exe,licence,source", LIBRARIES, ids=[entry[0] for entry in LIBRARIES])
def test_what_the_exe_holds_is_in_the_bill_licences_and_sources(doc, folder, debian, library, version_in, exe,
                                                                 licence, source):
    version = version_in((folder / exe).read_bytes())
    assert version, f"no version string of {library} in {exe}"
    print(f"{exe}: {library} {version}")
    files = {f["SPDXID"]: f["fileName"] for f in doc["files"]}
    inside = {r["relatedSpdxElement"] for r in doc["relationships"]
              if r["relationshipType"] == "CONTAINS" and files.get(r["spdxElementId"]) == f"./{exe}"}
    named = [p for p in doc["packages"] if p["SPDXID"] in inside and p["name"] == library
             and upstream(p["versionInfo"]) == version]
    assert named, f"the bill of materials has no {library} {version} in {exe}"
    assert (folder / "licences" / licence).is_file(), f"licences/{licence} ({library}) missing"
    shipped = [d for d in debian.glob(f"{source}_*.dsc") if upstream(dsc.read_dsc(d)["version"]) == version]
    assert shipped, f"debian/ has no source package {source} of {library} {version}"


def test_getopt_of_the_runtime_in_dfu_util(doc, folder):
    """dfu-util.exe holds the mingw-w64 runtime's BSD getopt (its messages), declared as such."""
    data = (folder / mr.DFU).read_bytes()
    assert b"unknown option -- %s" in data or b"unknown option -- %c" in data, "no BSD getopt in dfu-util.exe"
    getopt = next(p for p in doc["packages"] if p["SPDXID"] == "SPDXRef-Package-mingw-w64-getopt")
    assert getopt["licenseDeclared"] == "BSD-2-Clause AND ISC"


# --- the build record ---------------------------------------------------------------------------

def test_build_record_beside_the_zip_and_in_the_source_archive(zip_path, name, source_top):
    beside = zip_path.parent / f"{name}.buildinfo"
    inside = source_top / f"{name}.buildinfo"
    assert beside.is_file() and inside.is_file() and beside.read_bytes() == inside.read_bytes()
    record = build_record.read(beside)
    head = run(["git", "-C", str(REPO), "rev-parse", "HEAD"]).stdout.strip()
    assert record["commit"] == head and record["epoch"] == str(epoch()), record
    now = build_record.installed()
    for package in ("gcc-mingw-w64-x86-64-posix", "mingw-w64-x86-64-dev", "binutils-mingw-w64-x86-64", "cmake",
                    "python3"):
        assert record["toolchain"].get(package) == now[package], f"{package}: {record['toolchain'].get(package)}"
    assert record["toolchain"] == now
    pinned = dict(line.split()[:2] for line in (REPO / "tools/windows/debian-sources.txt").read_text().splitlines()
                  if line.split() and not line.startswith("#"))
    assert record["sources"] == pinned


def test_build_record_checksums_and_nothing_of_this_machine(zip_path, name, folder):
    """Checksums-Sha256 of the zip, the bill of materials and every file in the zip; the toolchain
    only by its package versions: no field that says when or where it was installed (dpkg's file
    times differ from machine to machine, and the record is in the source archive)."""
    path = zip_path.parent / f"{name}.buildinfo"
    record = build_record.read(path)
    top = folder.parent
    files = [zip_path, zip_path.parent / f"{name}.spdx.json"] + sorted(p for p in folder.rglob("*") if p.is_file())
    expected = {(p.name if p.parent == zip_path.parent else p.relative_to(top).as_posix()):
                (sha(p.read_bytes()), p.stat().st_size) for p in files}
    assert record["checksums"] == expected, \
        show(*sorted(set(record["checksums"].items()) ^ set(expected.items()), key=str)[:10])
    fields = re.findall(r"^([A-Za-z][A-Za-z0-9-]*):", path.read_text(), re.M)
    assert fields == ["Format", "Source", "Version", "Commit", "Source-Date-Epoch", "Build-Architecture",
                      "Debian-Sources", "Installed-Build-Depends", "Checksums-Sha256"], fields
    assert not re.search(r"\b(19|20)\d\d-?\d\d-?\d\d[T ]", path.read_text()), "a date in the record"


def test_a_rebuild_names_the_package_that_differs(zip_path, name, work):
    record = zip_path.parent / f"{name}.buildinfo"
    same = run([sys.executable, str(REPO / "tools/windows/build_record.py"), "compare", str(record)])
    assert same.returncode == 0 and "the toolchain is the one of" in same.stdout, same.stdout + same.stderr
    changed = work / record.name
    text = record.read_text()
    assert " gcc-mingw-w64-x86-64-posix (= " in text
    changed.write_text(re.sub(r"( gcc-mingw-w64-x86-64-posix \(= )[^)]*", r"\g<1>12.2.0-13+25.1", text))
    out = run([sys.executable, str(REPO / "tools/windows/build_record.py"), "compare", str(changed)])
    print(out.stdout)
    assert out.returncode == 3, out.stdout + out.stderr
    assert "the zip may then differ" in out.stdout
    lines = [line for line in out.stdout.splitlines() if line.startswith("build record:   ")]
    assert len(lines) == 1 and "gcc-mingw-w64-x86-64-posix: " in lines[0] and "12.2.0-13+25.1 in the record" in lines[0], \
        out.stdout
    assert "https://snapshot.debian.org/binary/gcc-mingw-w64-x86-64-posix/" in lines[0], out.stdout


# --- the pins against what Debian 12 offers now ------------------------------------------------------

def pins_check(build, pins, work, label):
    out_file = work / f"pins-{label}.txt"
    out = run([sys.executable, str(REPO / "tools/windows/debian_pins.py"), "check", "--pins", str(pins),
               "--apt-dir", str(build / "apt"), "--out", str(out_file)])
    if out.returncode == 2:
        print(f"\nSKIPPED: {out.stdout.strip()}", flush=True)
        pytest.skip(out.stdout.strip())
    assert out.returncode == 0, out.stdout + out.stderr
    return [entry["line"] for entry in json.loads(out_file.read_text())]


def test_a_pin_set_back_is_named(build, work):
    pins = (REPO / "tools/windows/debian-sources.txt").read_text()
    assert "\ndfu-util 0.11-1\n" in pins
    back = work / "pins-set-back.txt"
    back.write_text(pins.replace("\ndfu-util 0.11-1\n", "\ndfu-util 0.9-1\n"))
    started = time.time()
    now = pins_check(build, REPO / "tools/windows/debian-sources.txt", work, "now")
    lines = pins_check(build, back, work, "set-back")
    print(f"pins compared in {time.time() - started:.0f} s:", *lines, sep="\n  ")
    assert [line for line in lines if line.startswith("dfu-util ")] == ["dfu-util 0.9-1 is behind Debian 12's 0.11-1 (bookworm)"]
    assert sorted(set(lines) - set(now)) == ["dfu-util 0.9-1 is behind Debian 12's 0.11-1 (bookworm)"]


CHANGELOG = """libpng1.6 (1.6.39-2+deb12u6) bookworm-security; urgency=medium

  * Non-maintainer upload by the LTS Team.
  * Fix CVE-2026-46675: use-after-free of zlib input in png_read_end()
    after incomplete zTXt, iTXt or iCCP decompression.

 -- A Maintainer <a@example.org>  Mon, 05 Oct 2026 10:56:53 +0530

libpng1.6 (1.6.39-2+deb12u5) bookworm-security; urgency=high

  * CVE-2026-34757 - Use after free. (Closes: #1133051)

 -- A Maintainer <a@example.org>  Fri, 08 May 2026 14:30:14 +0200
"""


def test_the_cves_fixed_since_the_pin_from_the_changelog():
    import debian_pins
    fixed = debian_pins.fixed_since(CHANGELOG, "1.6.39-2+deb12u5")
    assert fixed == [("CVE-2026-46675", "Fix CVE-2026-46675: use-after-free of zlib input in png_read_end() after "
                      "incomplete zTXt, iTXt or iCCP decompression.", "1.6.39-2+deb12u6")], fixed
    assert [f[0] for f in debian_pins.fixed_since(CHANGELOG, "1.6.39-2+deb12u4")] == ["CVE-2026-46675", "CVE-2026-34757"]


def test_pins_behind_warned_to_the_maker_not_in_the_zip(build, zip_path, readme):
    report = build / "logs" / "debian-pins.json"
    if not report.exists():
        pytest.skip("the build could not compare the pins with Debian's archive")
    notes = (zip_path.parent / "README-maker.txt").read_text()
    for entry in json.loads(report.read_text()):
        assert f"  {entry['name']} {entry['pinned']} is behind Debian 12's {entry['newest']}" in notes, \
            f"README-maker.txt misses {entry['line']!r}"
        for cve in entry["cves"] or []:
            assert f"    {cve['id']}: " in notes, f"README-maker.txt misses {cve['id']}"
    assert "behind Debian 12" not in readme


# What Debian 12's newer packages fix, as their changelogs said on 2026-12-17: a report as
# debian_pins.py writes it, so that these cases do not hang on what Debian offers today.
REPORT = [
    {"line": "zlib ...", "name": "zlib", "pinned": "1:1.2.13.dfsg-1", "newest": "1:1.2.13.dfsg-1+deb12u1",
     "suite": "bookworm-security", "why": "its source is not served to this machine (404)",
     "cves": [{"id": "CVE-2026-27171", "text": "CVE-2026-27171 - DoS via infinite loop.", "version": "x"},
              {"id": "CVE-2026-85091", "text": "CVE-2026-85091 - Heap Buffer Overflow.", "version": "x"}]},
    {"line": "libpng1.6 ...", "name": "libpng1.6", "pinned": "1.6.39-2+deb12u5", "newest": "1.6.39-2+deb12u6",
     "suite": "bookworm-security", "why": None,
     "cves": [{"id": "CVE-2026-46675", "text": "Fix CVE-2026-46675: use-after-free in png_read_end()", "version": "x"}]},
]


def test_each_fixed_cve_said_linked_or_not_by_the_linker_maps(link_maps):
    import advisories
    lines, stops = advisories.notes(REPORT, link_maps)
    print(*lines, sep="\n")
    said = {line.split(":")[0].strip(): following.strip() for line, following in zip(lines, lines[1:])
            if line.strip().startswith("CVE-")}
    # The release links zlib's crc32.c but calls no crc32_combine and links no gz* code; JUCE's
    # PNG reader calls png_read_end.
    assert said["CVE-2026-27171"].startswith("not linked") and said["CVE-2026-85091"].startswith("not linked"), said
    assert said["CVE-2026-46675"].startswith(f"LINKED: {mr.APP}: libpng.a(pngread.c.obj), png_read_end called"), said
    assert stops == ["CVE-2026-46675"]
    assert any("remedy: move the pin to 1.6.39-2+deb12u6" in line for line in lines)
    unknown = [dict(REPORT[1], cves=[{"id": "CVE-2026-99999", "text": "something new", "version": "x"}])]
    lines, stops = advisories.notes(unknown, link_maps)
    assert stops == ["CVE-2026-99999"] and any("NOT KNOWN whether the release links" in line for line in lines), lines


def deps_with(build, work, label, missing):
    """The build's mingw-deps as a folder of links, with source-missing.txt as given."""
    deps = work / f"deps-{label}"
    deps.mkdir()
    for item in (build / "mingw-deps").iterdir():
        if item.name != "source-missing.txt":
            (deps / item.name).symlink_to(item)
    (deps / "source-missing.txt").write_text(missing)
    return deps


def publish_env(**extra):
    return dict(os.environ, ZEM_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/", ZEM_RELEASE_SOURCE_BESIDE="1",
                ZEM_SIGN_PKCS12="/nonexistent.p12", **extra)


def test_a_signed_release_stops_while_a_fixed_cve_is_linked_unless_acknowledged(build, work, zip_path):
    report = work / "pins-report.json"
    report.write_text(json.dumps(REPORT))
    deps = deps_with(build, work, "no-gap", "")
    extra = ["--pins-report", str(report), "--deps", str(deps)]
    out = make_release(build, work / "cve-signed", env=publish_env(), sign=True, source_archive=False, extra=extra)
    assert out.returncode != 0 and "CVE-2026-46675" in out.stderr and "ZEM_RELEASE_ACCEPT" in out.stderr, \
        out.stdout + out.stderr
    out = make_release(build, work / "cve-accepted", env=publish_env(ZEM_RELEASE_ACCEPT="CVE-2026-46675"), sign=True,
                       source_archive=False, extra=extra)
    assert "fixed CVEs linked in" not in out.stderr, out.stdout + out.stderr
    # Unsigned, the release is made, the warning beside it, the zip the same bytes as without it.
    out = make_release(build, work / "cve-unsigned", source_archive=False, extra=["--pins-report", str(report)])
    assert out.returncode == 0, out.stdout + out.stderr
    plain = make_release(build, work / "cve-none", source_archive=False)
    assert plain.returncode == 0, plain.stdout + plain.stderr
    assert sha((work / "cve-unsigned" / zip_path.name).read_bytes()) == sha((work / "cve-none" / zip_path.name).read_bytes())
    assert "CVE-2026-46675" in (work / "cve-unsigned" / "README-maker.txt").read_text()


GAP = "gcc-mingw-w64 25.2 https://deb.debian.org/debian/pool/main/g/gcc-mingw-w64/gcc-mingw-w64_25.2.dsc " \
      "https://snapshot.debian.org/package/gcc-mingw-w64/25.2/\n"


def test_a_source_left_out_is_named_and_stops_a_release_to_publish(build, work, name):
    deps = deps_with(build, work, "gap", GAP)
    out = make_release(build, work / "gap", source_archive=False, extra=["--deps", str(deps)])
    assert out.returncode == 0 and "missing from the source archive: gcc-mingw-w64 25.2" in out.stdout, \
        out.stdout + out.stderr
    licences = (work / "gap" / name / "licences" / "README.txt").read_text()
    notes = (work / "gap" / "README-maker.txt").read_text()
    for text in (licences, notes):
        assert "gcc-mingw-w64 25.2" in text and "https://snapshot.debian.org/package/gcc-mingw-w64/25.2/" in text
    assert "ZEM_DEBIAN_SOURCES" in notes
    gcc = json.loads((work / "gap" / f"{name}.spdx.json").read_text())
    source = element(gcc, "SPDXRef-Source-gcc-mingw-w64")
    assert "Not in the source archive" in source.get("comment", "") and "checksums" not in source
    out = make_release(build, work / "gap-signed", env=publish_env(), sign=True, source_archive=False,
                       extra=["--deps", str(deps)])
    assert out.returncode != 0 and "gcc-mingw-w64 25.2 with ZEM_DEBIAN_SOURCES" in out.stderr, out.stdout + out.stderr


# --- the source archive ---------------------------------------------------------------------------

def test_source_archive_sha256_file(archive):
    written = archive.with_name(archive.name + ".sha256").read_text().split()
    assert written == [sha(archive.read_bytes()), archive.name]


def test_source_archive_plain_files_with_the_commits_time(archive):
    with tarfile.open(archive) as tar:
        members = tar.getmembers()
    assert all(m.isfile() and m.mtime == epoch() and m.uid == 0 for m in members), f"{len(members)} members"


def test_our_dfu_util_change_ships_with_its_source(folder, source_top):
    for name in (mr.DFU_PATCH, mr.DFU_DLL_PATCH):
        patch = (REPO / "tools/windows" / name).read_bytes()
        assert (folder / "source" / name).read_bytes() == patch
        assert (source_top / "program/tools/windows" / name).read_bytes() == patch
    assert b"libusb-COPYING.txt" in (folder / mr.DFU).read_bytes(), "dfu-util.exe holds no libusb notice"


def test_program_is_the_commit_file_for_file(source_top):
    git = tarfile.open(fileobj=subprocess.Popen(["git", "-C", str(REPO), "archive", "HEAD"],
                                                stdout=subprocess.PIPE).stdout, mode="r|")
    expected = {m.name: git.extractfile(m).read() for m in git if m.isfile()}
    shipped = {p.relative_to(source_top / "program").as_posix(): p.read_bytes()
               for p in (source_top / "program").rglob("*") if p.is_file()}
    assert shipped == expected, \
        f"differ: {sorted(k for k in set(shipped) | set(expected) if shipped.get(k) != expected.get(k))[:10]}"


SOURCES = ["dfu-util", "gcc-12", "juce", "libjpeg-turbo", "libpng1.6", "libusb-1.0", "mingw-w64", "zlib"]


def test_the_debian_source_of_every_part_built_in(debian):
    names = sorted(dsc.read_dsc(d)["source"] for d in debian.glob("*.dsc"))
    assert names == SOURCES, f"has {names}"


def test_each_with_the_archives_its_dsc_lists(debian):
    dscs = sorted(debian.glob("*.dsc"))
    bad = [f"{d.name}: {n}" for d in dscs for n, digest, size in dsc.dsc_files(d)
           if not (debian / n).exists() or sha((debian / n).read_bytes()) != digest or (debian / n).stat().st_size != size]
    assert dscs and not bad, bad


def test_exactly_the_versions_pinned(debian, build, folder):
    """Every pinned source package but those the build named as missing (and the zip's
    licences/README.txt names too)."""
    pinned = [line.split()[:2] for line in (REPO / "tools/windows/debian-sources.txt").read_text().splitlines()
              if line.split() and not line.startswith("#")]
    missing = [line.split()[:2] for line in (build / "mingw-deps/source-missing.txt").read_text().splitlines()
               if line.split()]
    got = sorted([dsc.read_dsc(d)["source"], dsc.read_dsc(d)["version"]] for d in debian.glob("*.dsc"))
    assert got == sorted(p for p in pinned if p not in missing), show(f"has {got}", f"pinned {sorted(pinned)}",
                                                                      f"missing {missing}")
    licences = (folder / "licences/README.txt").read_text()
    assert all(f"{n} {v}" in licences for n, v in missing), "licences/README.txt does not name what is missing"


def test_its_program_builds_in_an_odd_folder_to_the_same_exe(source_top, build, work, folder):
    """The program of the unpacked source archive, configured and built (compiled and linked,
    with its linker map) in a folder whose path holds blanks, a comma, a quote and non-ASCII
    letters, with the fonts it carries: the .exe of the release, byte for byte."""
    started = time.time()
    odd_build = work / ODD_FOLDER / "build, 'Release'"
    out = run(["cmake", "-S", str(source_top / "program"), "-B", str(odd_build),
               f"-DCMAKE_TOOLCHAIN_FILE={source_top / 'program/cmake/mingw-w64-posix.cmake'}",
               f"-DMINGW_DEPS_PREFIX={build / 'mingw-deps'}", "-DZEM_BUILD_TESTS=OFF", "-DCMAKE_BUILD_TYPE=Release"])
    assert out.returncode == 0, show(*(out.stdout + out.stderr).splitlines()[-20:])
    cache = (odd_build / "CMakeCache.txt").read_text()
    assert f"ZEM_FONTS_DIR:PATH={source_top / 'program/../shared/fonts'}" in cache \
        or f"ZEM_FONTS_DIR:PATH={source_top / 'shared/fonts'}" in cache, "the fonts are not the archive's own"
    out = run(["cmake", "--build", str(odd_build), "--target", "ZEMDrumFirmwareUpdater", "-j",
               os.environ.get("JOBS", "2")])
    print(f"configured and built in {time.time() - started:.0f} s in {odd_build}")
    assert out.returncode == 0, show(*[line for line in (out.stdout + out.stderr).splitlines()
                                       if "error" in line.lower()][:20], *out.stdout.splitlines()[-10:])
    artefacts = odd_build / "src/ZEMDrumFirmwareUpdater_artefacts/Release"
    assert (artefacts / f"{mr.APP}.map").is_file(), "no linker map beside the .exe"
    assert (artefacts / mr.APP).read_bytes() == (folder / mr.APP).read_bytes(), "the .exe differs from the release's"


@pytest.mark.parametrize("where", ["source", "build", "build-and-test"])
def test_a_double_quote_in_the_path_stops_the_build_at_once_by_name(source_top, work, where):
    """A double quote in the source or the build folder's path: configure stops before project()
    (CMake has written none of its files), and build-and-test.sh before it builds anything, each
    naming the character and the path."""
    quoted = work / QUOTED_FOLDER
    quoted.mkdir(exist_ok=True)
    program = source_top / "program"
    if where == "source":
        source, build_folder = quoted / "source", work / "build of a quoted source"
        source.unlink(missing_ok=True)
        source.symlink_to(program, target_is_directory=True)
    else:
        source, build_folder = program, quoted / f"build of {where}"
    if where == "build-and-test":
        # Without SOURCE_DATE_EPOCH, a script that went on past the check would stop at once too.
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        out = run(["bash", str(program / "tools/windows/build-and-test.sh"), "--release-only", str(build_folder)],
                  env=env)
        left = [p.name for p in build_folder.iterdir()] if build_folder.is_dir() else []
    else:
        out = run(["cmake", "-S", str(source), "-B", str(build_folder), "-DZEM_BUILD_TESTS=OFF",
                   f"-DCMAKE_TOOLCHAIN_FILE={source / 'cmake/mingw-w64-posix.cmake'}"])
        left = [p.name for p in (build_folder / "CMakeFiles").glob("3.*")]
    named = source if where == "source" else build_folder
    text = " ".join((out.stdout + out.stderr).split())
    assert out.returncode != 0, show(f"{where}: not refused", text[-2000:])
    assert 'double quote (")' in text and " ".join(str(named).split()) in text, show(f"{where}: unclear", text[-2000:])
    assert not left, f"{where}: it went on: {left}"


# --- DLLs from System32 only ---------------------------------------------------------------------

# Windows 10 and 11's KnownDLLs (HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs):
# always taken from System32, whatever lies in a program's folder.
KNOWN_DLLS = {"advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
              "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
              "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
              "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll"}


def pe_imports(exe):
    """{DLL: [function]} that the loader resolves at start."""
    import pefile
    pe = pefile.PE(str(exe), fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return {e.dll.decode().lower(): [i.name.decode() if i.name else f"#{i.ordinal}" for i in e.imports]
            for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def dll_search_faults(exe, imports):
    """What lets a DLL of the program's folder be loaded: an import the loader takes from there
    before any code runs (not a KnownDLL, not delay-loaded), or no SetDefaultDllDirectories."""
    faults = [f"{exe}: imports {dll} at start (not a KnownDLL, not delay-loaded)"
              for dll in sorted(imports) if dll not in KNOWN_DLLS and not dll.startswith("api-ms-win-")]
    if "SetDefaultDllDirectories" not in imports.get("kernel32.dll", []):
        faults.append(f"{exe}: does not call SetDefaultDllDirectories")
    return faults


def test_both_exe_files_take_dlls_from_system32_only(folder):
    faults = []
    for exe in (mr.APP, mr.DFU):
        imports = pe_imports(folder / exe)
        print(f"{exe}: imports at start {sorted(imports)}")
        faults += dll_search_faults(exe, imports)
    assert not faults, show(*faults)
    # ld leaves the delay import directory empty: the names are in the delay-load descriptors.
    data = (folder / mr.APP).read_bytes()
    assert all(f"{dll}.dll\0".encode() in data for dll in ("dxgi", "version", "wininet", "winmm", "wsock32"))


def test_the_dll_check_finds_an_import_at_start_and_a_missing_call(folder):
    imports = pe_imports(folder / mr.APP)
    with_version = dict(imports, **{"version.dll": ["GetFileVersionInfoW"]})
    without_call = dict(imports, **{"kernel32.dll": [f for f in imports["kernel32.dll"] if f != "SetDefaultDllDirectories"]})
    assert dll_search_faults(mr.APP, with_version) == [f"{mr.APP}: imports version.dll at start (not a KnownDLL, not delay-loaded)"]
    assert dll_search_faults(mr.APP, without_call) == [f"{mr.APP}: does not call SetDefaultDllDirectories"]


# --- the same bytes -------------------------------------------------------------------------------

def test_zip_entries_sorted_with_the_commits_time_and_fixed_permissions(zip_path):
    with zipfile.ZipFile(zip_path) as z:
        infos = z.infolist()
    when = time.gmtime(epoch())[:6]
    when = when[:5] + (when[5] - when[5] % 2,)          # a zip keeps even seconds
    assert [i.filename for i in infos] == sorted(i.filename for i in infos)
    assert all(i.date_time == when for i in infos), f"expected {when}"
    assert {i.external_attr >> 16 for i in infos} == {0o40755, 0o100644}


def test_both_exe_files_carry_the_commits_time(folder):
    stamps = {}
    for exe in (mr.APP, mr.DFU):
        data = (folder / exe).read_bytes()
        pe = int.from_bytes(data[0x3c:0x40], "little")
        stamps[exe] = int.from_bytes(data[pe + 8:pe + 12], "little") if data[pe:pe + 4] == b"PE\0\0" else None
    assert set(stamps.values()) == {epoch()}, f"has {stamps}"


def test_neither_exe_holds_a_build_path(folder, build):
    folders = [str(build).encode(), str(REPO).encode(), b"win-deps-work"]
    leaks = [f"{exe}: {f.decode()}" for exe in (mr.APP, mr.DFU) for f in folders if f in (folder / exe).read_bytes()]
    assert not leaks, leaks


def test_made_again_at_utc_plus_14_the_same(zip_path, name, archive, build, work):
    """The zip, bill and record made again, and the source archive's tar written again (not
    packed: xz's part is the same for the same tar)."""
    started = time.time()
    again = work / "again"
    env = dict(os.environ, TZ="Pacific/Kiritimati")
    out = make_release(build, again, env=env, source_archive=False)
    assert out.returncode == 0, out.stdout + out.stderr
    for f in (zip_path, zip_path.parent / f"{name}.spdx.json", zip_path.parent / f"{name}.buildinfo"):
        assert (again / f.name).read_bytes() == f.read_bytes(), f"{f.name} differs"
    tar = work / "again-source.tar"
    out = make_release(build, again, env=env, extra=["--source-tar", str(tar)])
    assert out.returncode == 0, out.stdout + out.stderr
    packed = subprocess.run(["xz", "-dc", str(archive)], capture_output=True)
    print(f"made again in {time.time() - started:.0f} s")
    assert packed.returncode == 0 and sha(packed.stdout) == sha(tar.read_bytes()), "the source archive's tar differs"


# --- signing --------------------------------------------------------------------------------------

PASSWORD = "throwaway-Passw0rd-zem"


def certificate(key_path, cert_path, name, usage, critical=False):
    """A throwaway self-signed certificate valid from two days ago to two days ahead: a tool that
    reads a time in the machine's zone (UTC+14, UTC-12) still finds it valid now."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
    key = rsa.generate_private_key(public_exponent=65537, key_size=3072)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=2)).not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([{"codeSigning": ExtendedKeyUsageOID.CODE_SIGNING,
                                                   "timeStamping": ExtendedKeyUsageOID.TIME_STAMPING}[usage]]),
                           critical=critical)
            .sign(key, hashes.SHA256()))
    Path(key_path).write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                 serialization.NoEncryption()))
    Path(cert_path).write_bytes(cert.public_bytes(serialization.Encoding.PEM))


@pytest.fixture(scope="session")
def keys(work):
    keys = work / "keys"
    keys.mkdir()
    (keys / "pass").write_text(PASSWORD)
    certificate(keys / "k.pem", keys / "c.pem", "ZEM release test signer", "codeSigning")
    out = run(["openssl", "pkcs12", "-export", "-inkey", str(keys / "k.pem"), "-in", str(keys / "c.pem"),
               "-passout", f"file:{keys / 'pass'}", "-out", str(keys / "c.p12")])
    assert out.returncode == 0, f"openssl failed: {out.stderr}"
    (keys / "pass").unlink()
    return keys


OSSLSIGNCODE_25 = "2.5-4"


@pytest.fixture(scope="session", params=["installed", "2.5"])
def osslsigncode(request, work):
    """This machine's osslsigncode, or Debian 12's own 2.5 unpacked into a folder of the tests."""
    if request.param == "installed":
        return shutil.which("osslsigncode")
    folder = work / "osslsigncode-2.5"
    folder.mkdir()
    got = run(["apt-get", "download", f"osslsigncode={OSSLSIGNCODE_25}"], cwd=folder)
    debs = list(folder.glob("osslsigncode_*.deb"))
    if got.returncode != 0 or not debs:
        print(f"\nSKIPPED: osslsigncode {OSSLSIGNCODE_25} cannot be fetched: {got.stderr.strip()}", flush=True)
        pytest.skip(f"osslsigncode {OSSLSIGNCODE_25} is not in the archive: {got.stderr.strip()}")
    unpack = run(["dpkg", "-x", str(debs[0]), str(folder / "root")])
    assert unpack.returncode == 0, unpack.stderr
    return str(folder / "root/usr/bin/osslsigncode")


def version_of(tool):
    out = run([tool, "--version"])
    return (out.stdout + out.stderr).splitlines()[0] if (out.stdout + out.stderr) else "?"


@pytest.fixture(scope="session")
def signer(osslsigncode, keys, work):
    """osslsigncode behind a stand-in that records every argument list and environment it gets."""
    tag = "installed" if osslsigncode == shutil.which("osslsigncode") else "2.5"
    shim = work / f"shim-{tag}"
    shim.mkdir()
    (shim / "osslsigncode").write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{shim}/args"\n'
                                       f'env >> "{shim}/env"\nexec "{osslsigncode}" "$@"\n')
    (shim / "osslsigncode").chmod(0o755)
    env = dict(os.environ, PATH=f"{shim}:{os.environ['PATH']}", ZEM_SIGN_PKCS12=str(keys / "c.p12"),
               ZEM_SIGN_PASSWORD=PASSWORD, ZEM_SIGN_CAFILE=str(keys / "c.pem"), ZEM_SIGN_NO_TIMESTAMP="1")
    print(f"signing with {version_of(osslsigncode)} ({osslsigncode})")
    return {"tool": osslsigncode, "tag": tag, "shim": shim, "env": env}


@pytest.fixture(scope="session")
def signed(signer, build, work, zip_path):
    out_dir = work / f"signed-{signer['tag']}"
    started = time.time()
    out = make_release(build, out_dir, env=signer["env"], sign=True, source_archive=False)
    folder = out_dir / "unpacked"
    if (out_dir / zip_path.name).exists():
        with zipfile.ZipFile(out_dir / zip_path.name) as z:
            z.extractall(folder)
    return {"out": out, "dir": out_dir, "zip": out_dir / zip_path.name, "folder": folder / zip_path.name[:-4],
            "seconds": time.time() - started}


def test_a_wrong_password_stops_the_release(signer, build, work, zip_path):
    wrong = make_release(build, work / f"wrong-{signer['tag']}", env=dict(signer["env"], ZEM_SIGN_PASSWORD="not-it"),
                         sign=True, source_archive=False)
    assert wrong.returncode != 0 and not (work / f"wrong-{signer['tag']}" / zip_path.name).exists(), \
        show(*wrong.stdout.splitlines()[-5:])
    assert PASSWORD not in wrong.stdout + wrong.stderr


def test_without_a_time_stamp_server_signing_stops(signer, build, work):
    env = dict(signer["env"])
    del env["ZEM_SIGN_NO_TIMESTAMP"]
    exe = work / f"no-timestamp-{signer['tag']}.exe"
    shutil.copyfile(build / "mingw-deps" / "bin" / mr.DFU, exe)
    out = run(["bash", str(REPO / "tools/windows/sign.sh"), str(exe)], env=env)
    assert out.returncode != 0 and "ZEM_SIGN_TIMESTAMP_URL" in out.stderr, out.stdout + out.stderr
    assert exe.read_bytes() == (build / "mingw-deps" / "bin" / mr.DFU).read_bytes()


TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config1
[ tsa_config1 ]
dir = {dir}
serial = $dir/serial
crypto_device = builtin
signer_cert = $dir/tsa.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


@pytest.fixture(scope="session")
def time_stamp_server(work):
    """An RFC 3161 time stamp server on this machine (openssl ts -reply behind http.server), with
    a certificate of its own; yields its URL and the CA file that holds its certificate."""
    import http.server
    import threading
    tsa = work / "tsa"
    tsa.mkdir()
    certificate(tsa / "tsa.key", tsa / "tsa.pem", "ZEM test TSA", "timeStamping", critical=True)
    (tsa / "serial").write_text("01\n")
    (tsa / "tsa.cnf").write_text(TSA_CONFIG.format(dir=tsa))
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            with lock:
                (tsa / "query.tsq").write_bytes(query)
                reply = run(["openssl", "ts", "-reply", "-config", str(tsa / "tsa.cnf"),
                             "-queryfile", str(tsa / "query.tsq"), "-out", str(tsa / "reply.tsr")])
                data = (tsa / "reply.tsr").read_bytes() if reply.returncode == 0 else b""
            self.send_response(200 if data else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{server.server_address[1]}/", tsa / "tsa.pem"
    server.shutdown()


def test_signed_with_a_time_stamp(signer, keys, build, work, time_stamp_server):
    """With ZEM_SIGN_TIMESTAMP_URL the signature carries an RFC 3161 time stamp that verifies."""
    url, tsa_cert = time_stamp_server
    bundle = work / f"ca-and-tsa-{signer['tag']}.pem"
    bundle.write_text((keys / "c.pem").read_text() + tsa_cert.read_text())
    exe = work / f"time-stamped-{signer['tag']}.exe"
    shutil.copyfile(build / "mingw-deps" / "bin" / mr.DFU, exe)
    env = {k: v for k, v in signer["env"].items() if k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    del env["ZEM_SIGN_NO_TIMESTAMP"]
    env.update(ZEM_SIGN_TIMESTAMP_URL=url, ZEM_SIGN_CAFILE=str(bundle), no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
    started = time.time()
    out = run(["bash", str(REPO / "tools/windows/sign.sh"), str(exe)], env=env)
    assert out.returncode == 0, out.stdout + out.stderr
    result = run([signer["tool"], "verify", "-CAfile", str(bundle), "-TSA-CAfile", str(bundle), "-in", str(exe)],
                 env=env)
    print(f"signed with a time stamp from {url} in {time.time() - started:.1f} s:\n{result.stdout}")
    assert result.returncode == 0 and "Signature verification: ok" in result.stdout, result.stdout + result.stderr
    assert "Timestamp Server Signature verification: ok" in result.stdout and "ZEM test TSA" in result.stdout, \
        "no time stamp in the signature"


def test_the_release_signed(signed):
    print(f"signed release made in {signed['seconds']:.0f} s")
    assert signed["out"].returncode == 0, show(*(signed["out"].stdout + signed["out"].stderr).splitlines()[-20:])


def test_the_password_reaches_osslsigncode_through_a_file_only(signed, signer):
    args = (signer["shim"] / "args").read_text() if (signer["shim"] / "args").exists() else ""
    env = (signer["shim"] / "env").read_text() if (signer["shim"] / "env").exists() else ""
    assert "-readpass" in args
    assert PASSWORD not in args + signed["out"].stdout + signed["out"].stderr, "the password in an argument or output"
    assert env and "ZEM_SIGN_PASSWORD=" not in env, "osslsigncode got the password in its environment"


def wrap_every_command(folder, log):
    """A folder of stand-ins, one for every command on PATH: each appends the environment it was
    started with to log, then runs the real command. Returns how many."""
    folder.mkdir(parents=True, exist_ok=True)
    seen = set()
    for place in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(place):
            continue
        for entry in sorted(os.scandir(place), key=lambda e: e.name):
            if entry.name in seen or not re.fullmatch(r"[A-Za-z0-9._+-]+", entry.name) \
                    or not entry.is_file() or not os.access(entry.path, os.X_OK):
                continue
            seen.add(entry.name)
            stand_in = folder / entry.name
            stand_in.write_text(f'#!/bin/sh\n{{ echo "=== {entry.name}"; /usr/bin/tr "\\000" "\\n" < /proc/$$/environ; '
                                f'echo; }} >> "{log}"\nexec "{entry.path}" "$@"\n')
            stand_in.chmod(0o755)
    return len(seen)


def who_saw(log, secret):
    """(the commands logged, those whose environment held secret)."""
    blocks = [b for b in log.read_text(errors="replace").split("=== ") if b.strip()] if log.exists() else []
    return [b.split("\n", 1)[0] for b in blocks], sorted({b.split("\n", 1)[0] for b in blocks if secret in b})


def test_no_child_sees_the_password(keys, build, work, zip_path):
    """build-and-test.sh --sign-only (make_release.py --sign, sign.sh, osslsigncode) with every
    command on PATH logging its environment: the password is in none. The same logger on a
    sign.sh that unsets the password late names the commands that saw it."""
    log, planted_log = work / "environments.log", work / "environments-planted.log"
    count = wrap_every_command(work / "logged-commands", log)
    env = dict(os.environ, PATH=f"{work / 'logged-commands'}:{os.environ['PATH']}", ZEM_SIGN_PKCS12=str(keys / "c.p12"),
               ZEM_SIGN_PASSWORD=PASSWORD, ZEM_SIGN_CAFILE=str(keys / "c.pem"), ZEM_SIGN_NO_TIMESTAMP="1")
    started = time.time()
    out = run(["/bin/bash", str(REPO / "tools/windows/build-and-test.sh"), "--sign-only", str(build)], env=env)
    seconds = time.time() - started
    commands, saw = who_saw(log, PASSWORD)
    print(f"{count} commands wrapped; the signed release made in {seconds:.0f} s; {len(commands)} commands ran, "
          f"osslsigncode {commands.count('osslsigncode')} times")
    assert out.returncode == 0, show(*(out.stdout + out.stderr).splitlines()[-15:])
    assert commands.count("osslsigncode") >= 4 and "git" in commands and "dpkg-query" in commands, sorted(set(commands))
    assert not saw, f"these commands saw the password: {saw}"
    assert PASSWORD not in out.stdout + out.stderr
    leftover = [p.name for p in Path(os.environ.get("TMPDIR", "/tmp")).glob("zem-sign-pass.*")
                if p.stat().st_uid == os.getuid() and PASSWORD in (p.read_text() if p.is_file() else "")]
    assert not leftover, f"password files left behind: {leftover}"

    late = work / "sign-late.sh"
    text = (REPO / "tools/windows/sign.sh").read_text()
    late.write_text(re.sub(r'\nif \[ -n "\$\{ZEM_SIGN_PASSWORD\+set\}" \]; then\n.*?\nfi\n', "\n", text, count=1,
                           flags=re.S))
    assert late.read_text() != text, "the password block of sign.sh was not found"
    exe = work / "planted.exe"
    shutil.copyfile(build / "mingw-deps" / "bin" / mr.DFU, exe)
    wrap_every_command(work / "logged-commands-planted", planted_log)
    run(["/bin/bash", str(late), str(exe)], env=dict(env, PATH=f"{work / 'logged-commands-planted'}:{os.environ['PATH']}"),
        stdin=subprocess.DEVNULL, timeout=300)
    _, saw = who_saw(planted_log, PASSWORD)
    assert "mktemp" in saw and "osslsigncode" in saw, f"the planted fault went unseen: {saw}"


def test_a_release_signed_to_publish_needs_the_source_place(signer, build, work):
    env = {k: v for k, v in signer["env"].items() if k not in ("ZEM_RELEASE_SOURCE_URL", "ZEM_RELEASE_SOURCE_BESIDE")}
    del env["ZEM_SIGN_NO_TIMESTAMP"]
    env["ZEM_SIGN_TIMESTAMP_URL"] = "http://127.0.0.1:9/"
    out = make_release(build, work / f"to-publish-{signer['tag']}", env=env, sign=True, source_archive=False)
    assert out.returncode != 0 and "ZEM_RELEASE_SOURCE_URL" in out.stderr and "ZEM_RELEASE_SOURCE_BESIDE=1" in out.stderr, \
        out.stdout + out.stderr


def test_the_signed_zip_and_its_bill_of_materials(signed):
    assert signed["zip"].exists()
    written = signed["zip"].with_name(signed["zip"].name + ".sha256").read_text().split()
    assert written == [sha(signed["zip"].read_bytes()), signed["zip"].name]
    doc = json.loads((signed["folder"] / f"{signed['zip'].name[:-4]}.spdx.json").read_text())
    digests = {f["fileName"][2:]: digest(f, "SHA256") for f in doc["files"]}
    assert digests == {exe: sha((signed["folder"] / exe).read_bytes()) for exe in (mr.APP, mr.DFU)}
    assert not spdx_rule_faults(doc), show(*spdx_rule_faults(doc))


@pytest.mark.parametrize("exe", [mr.APP, mr.DFU])
def test_signed_exe_verifies_a_changed_byte_is_refused_and_the_signature_carries(signed, signer, keys, build, work,
                                                                                 zip_path, exe):
    tool, folder = signer["tool"], signed["folder"]
    assert (folder / exe).exists(), "no signed release"
    result = run([tool, "verify", "-CAfile", str(keys / "c.pem"), "-in", str(folder / exe)])
    print(f"{version_of(tool)} verify {exe}:\n" + result.stdout)
    assert result.returncode == 0 and "Signature verification: ok" in result.stdout, result.stderr

    tampered = work / f"tampered-{signer['tag']}-{exe}"
    data = bytearray((folder / exe).read_bytes())
    data[len(data) // 3] ^= 0x01
    tampered.write_bytes(data)
    result = run([tool, "verify", "-CAfile", str(keys / "c.pem"), "-in", str(tampered)])
    assert result.returncode != 0 and "Signature verification: ok" not in result.stdout, f"exit {result.returncode}"

    # What the README tells a maker: a later signature carried onto a rebuilt .exe.
    sig, rebuilt = work / f"{signer['tag']}-{exe}.sig", work / f"rebuilt-{signer['tag']}-{exe}"
    unsigned = build / "release" / zip_path.name[:-4]
    a = run([tool, "extract-signature", "-in", str(folder / exe), "-out", str(sig)])
    b = run([tool, "attach-signature", "-sigin", str(sig), "-CAfile", str(keys / "c.pem"),
             "-in", str(unsigned / exe), "-out", str(rebuilt)])
    assert a.returncode == 0 and b.returncode == 0 and rebuilt.read_bytes() == (folder / exe).read_bytes(), \
        show(*(a.stderr + b.stdout + b.stderr).splitlines()[-5:])


def test_signing_with_a_pkcs11_token(signer, build, work):
    """sign.sh with a key on a PKCS#11 token (SoftHSM), its PIN from a file."""
    hsm = work / f"token-{signer['tag']}"
    (hsm / "tokens").mkdir(parents=True)
    (hsm / "softhsm2.conf").write_text(f"directories.tokendir = {hsm / 'tokens'}\nobjectstore.backend = file\n")
    env = dict(os.environ, SOFTHSM2_CONF=str(hsm / "softhsm2.conf"))
    steps = [["softhsm2-util", "--init-token", "--free", "--label", "zem", "--pin", "246810", "--so-pin", "135791"],
             ["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", str(hsm / "k.pem"), "-out", str(hsm / "k8.pem")],
             ["softhsm2-util", "--import", str(hsm / "k8.pem"), "--token", "zem", "--label", "release",
              "--id", "01", "--pin", "246810"]]
    certificate(hsm / "k.pem", hsm / "c.pem", "ZEM token signer", "codeSigning")
    for command in steps:
        out = run(command, env=env)
        assert out.returncode == 0, f"{command[0]} failed: {out.stdout}{out.stderr}"
    (hsm / "k.pem").unlink()
    (hsm / "k8.pem").unlink()
    (hsm / "pin").write_text("246810")
    exe = hsm / mr.DFU
    shutil.copyfile(build / "mingw-deps" / "bin" / mr.DFU, exe)
    env.update(PATH=f"{signer['shim']}:{os.environ['PATH']}", ZEM_SIGN_NO_TIMESTAMP="1",
               ZEM_SIGN_PKCS11_MODULE="/usr/lib/softhsm/libsofthsm2.so", ZEM_SIGN_PKCS11_CERT=str(hsm / "c.pem"),
               ZEM_SIGN_PKCS11_KEY="pkcs11:token=zem;object=release;type=private",
               ZEM_SIGN_PASSWORD_FILE=str(hsm / "pin"), ZEM_SIGN_CAFILE=str(hsm / "c.pem"))
    out = run(["bash", str(REPO / "tools/windows/sign.sh"), str(exe)], env=env)
    result = run([signer["tool"], "verify", "-CAfile", str(hsm / "c.pem"), "-in", str(exe)])
    assert out.returncode == 0 and result.returncode == 0 and "ZEM token signer" in result.stdout, \
        show(*(out.stdout + out.stderr).splitlines()[-10:])


@pytest.mark.parametrize("osslsigncode", ["installed"], indirect=True)   # once is enough
def test_the_signed_program_under_wine(signed, signer, build, work):
    assert (signed["folder"] / mr.APP).exists(), "no signed release"
    import test_wine as tw
    server, display_name = tw.private_xvfb.start(str(work / "xvfb.log"))
    wine = tw.Wine(build, work, display_name)
    try:
        wine.start_server()
        started = time.time()
        p = wine.start(signed["folder"] / mr.APP, "signed")
        found = wine.find_window(tw.xscreen.TITLE, 60)
        assert found is not None, show(f"no window after {time.time() - started:.1f} s (bound 60 s)",
                                       *(work / "signed.log").read_text(errors="replace").splitlines())
        print(f"the signed program's window appeared after {time.time() - started:.1f} s (bound 60 s)")
        code = tw.close_and_wait(wine, found, p)
        assert code == 0, f"closing it ended the program with exit code {code}"
    finally:
        wine.stop_server()
        tw.private_xvfb.stop(server)


def test_dfu_util_shows_libusbs_notice_under_wine(folder, build, work):
    """dfu-util.exe -V: dfu-util's copyright lines, then libusb's with its licence and where its
    source is (our patch)."""
    import test_wine as tw
    server, display_name = tw.private_xvfb.start(str(work / "xvfb-dfu.log"))
    wine = tw.Wine(build, work, display_name)
    try:
        wine.start_server()
        started = time.time()
        out = wine.run(["wine", str(folder / mr.DFU), "-V"], timeout=60, cwd=folder)
        print(f"dfu-util.exe -V under Wine in {time.time() - started:.1f} s (bound 60 s):\n{out.stdout}")
    finally:
        wine.stop_server()
        tw.private_xvfb.stop(server)
    text = " ".join(out.stdout.split())
    assert out.returncode == 0 and "Copyright 2010-2021 Tormod Volden and Stefan Schmidt" in text, out.stdout
    assert ("Uses libusb, Copyright 2001-2018 Johannes Erdfelt" in text
            and "GNU Lesser General Public License, version 2.1 or later: licences\\libusb-COPYING.txt" in text
            and "its source and how to relink: README.txt beside this program" in text), out.stdout


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: test_release.py BUILD_DIR RELEASE_ZIP [PYTEST OPTIONS]")
    build, zip_path = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    name = zip_path.name[:-len(".zip")]
    for f in (zip_path, zip_path.parent / f"{name}-source.tar.xz", zip_path.parent / f"{name}.spdx.json"):
        if not f.exists():
            sys.exit(f"test_release: {f} not found; make the release first (tools/windows/build-and-test.sh)")
    if not os.environ.get("SOURCE_DATE_EPOCH"):
        os.environ["SOURCE_DATE_EPOCH"] = run(["git", "-C", str(REPO), "log", "-1", "--format=%ct"]).stdout.strip()
    os.environ.update(ZEM_RELEASE_BUILD=str(build), ZEM_RELEASE_ZIP=str(zip_path))
    return pytest.main([__file__, "-v", "-rs", "-p", "no:cacheprovider", f"--rootdir={HERE}", *sys.argv[3:]])


if __name__ == "__main__":
    sys.exit(main())
