#!/usr/bin/env python3
"""The Windows release as a maker publishes it, on pytest: every licence and notice in the zip and
README.txt (its order for a musician, the IJG sentence), the bill of materials (the official SPDX
2.3 schema, its licences against the SPDX list, the NTIA minimum elements, its versions against
what was used and against the version strings found in each .exe), the build record, the source
archive (complete, and its program configures), the same bytes from a second run in another
time zone, and a copy signed with a throwaway certificate by this machine's osslsigncode and by
Debian 12's own 2.5: verified, a changed byte refused, the signature carried onto a rebuilt .exe,
the signed program's window under Wine.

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

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tools" / "windows"))
import build_record                                      # noqa: E402
import dsc                                               # noqa: E402
import make_release as mr                                # noqa: E402

SCHEMA = REPO.parent / "shared" / "spdx" / "spdx-schema-2.3.json"


def sha(data):
    return hashlib.sha256(data).hexdigest()


def run(command, **extra):
    return subprocess.run(command, capture_output=True, text=True, **extra)


def show(*lines):
    """Lines for a failing assertion's message."""
    return "\n".join(str(line) for line in lines)


def epoch():
    return int(os.environ["SOURCE_DATE_EPOCH"])


def make_release(build, out, env=None, sign=False, source_archive=True):
    cache = (build / "CMakeCache.txt").read_text()
    fonts = next(line.split("=", 1)[1] for line in cache.splitlines() if line.startswith("ZEM_FONTS_DIR:PATH="))
    version = (REPO / "VERSION").read_text().strip()
    command = [sys.executable, str(REPO / "tools/windows/make_release.py"), "--repo", str(REPO),
               "--version", version, "--deps", str(build / "mingw-deps"), "--fonts", fonts, "--out", str(out),
               "--app", str(build / "src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe")]
    return run(command + (["--sign"] if sign else []) + ([] if source_archive else ["--no-source-archive"]), env=env)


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
    """The source archive, unpacked under a path with blanks."""
    unpacked = work / "a folder with blanks" / "source"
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
         "Roboto-LICENSE.txt": "Apache License"}



def wanted_licences():
    return {f[-1] for *_, files, _ in mr.COMPONENTS for f in files} | {"GPL-3.txt"}


def test_licences_holds_every_component(folder):
    got = {p.name for p in (folder / "licences").iterdir()}
    missing = sorted(wanted_licences() - got)
    assert not missing, f"licences/ misses {missing} ({len(got)} files)"


def test_every_licence_file_has_its_mark():
    assert set(MARKS) >= wanted_licences(), f"no phrase for {sorted(wanted_licences() - set(MARKS))}"


@pytest.mark.parametrize("licence", sorted(MARKS))
def test_each_is_the_licence_it_is_named_for(folder, licence):
    path = folder / "licences" / licence
    assert path.is_file(), f"licences/{licence} missing"
    assert MARKS[licence] in path.read_text(errors="replace"), f"licences/{licence} is not the text named"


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
    needed = ["GNU General Public License", f"{name}-source.tar.xz", f"certutil -hashfile {name}.zip SHA256",
              "Digital Signatures", f"{name}.spdx.json", f"{name}.buildinfo", "beside this zip"]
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
         "After a failure", "Windows protected your PC", "Licence", "Source", "Checking the download",
         "What is in this folder"]


def test_readme_order(readme):
    lines = readme.splitlines()
    headings = [lines[i] for i in range(len(lines) - 1) if lines[i] and set(lines[i + 1]) == {"-"}]
    assert headings == ORDER, show(f"has {headings}", f"expected {ORDER}")


def test_readme_steps_first(readme):
    steps = readme[readme.index("Updating"):readme.index("Once: the USB driver")]
    for needed in ("Extract All", "ZEM_Drum.dfu.dfu", "File name extensions", "the USB driver"):
        assert needed in steps, f"the steps miss {needed!r}"


def test_readme_smartscreen(readme):
    part = readme[readme.index("Windows protected your PC\n"):readme.index("Licence\n")]
    for needed in ('"More info"', '"Run anyway"', "A signed build names its maker"):
        assert needed in part, f"the SmartScreen part misses {needed!r}"


def test_readme_zip_status_line(readme):
    assert ("The program runs from inside the zip file: extract the whole folder first "
            "(right-click the zip, Extract All).") in readme


def test_readme_source_address(build, work, zip_path):
    """Given ZEM_RELEASE_SOURCE_URL, README.txt gives the address (without it, "beside this zip")."""
    out = make_release(build, work / "with-url", env=dict(os.environ, ZEM_RELEASE_SOURCE_URL="https://example.org/zem/"),
                       source_archive=False)
    assert out.returncode == 0, out.stdout + out.stderr
    with zipfile.ZipFile(work / "with-url" / zip_path.name) as z:
        text = z.read(f"{zip_path.name[:-4]}/README.txt").decode()
    assert "  https://example.org/zem/" in text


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
    expressions = sorted({p["licenseDeclared"] for p in doc["packages"]})
    verdicts = spdx_verdicts(expressions)
    assert all(verdicts[e] == "ok" for e in expressions), \
        show(*[f"{e}: {verdicts[e]}" for e in expressions if verdicts[e] != "ok"])


def test_the_licence_check_refuses_unknown_and_broken():
    verdicts = spdx_verdicts(["Made-Up-License-1.0", "MIT AND"])
    assert verdicts["Made-Up-License-1.0"] != "ok" and verdicts["MIT AND"] != "ok", verdicts


def test_ntia_minimum_elements(doc, folder, build):
    maker = mr.maker(folder / mr.APP)
    assert f"Organization: {maker}" in doc["creationInfo"]["creators"], doc["creationInfo"]
    missing = []
    for p in doc["packages"]:
        for field in ("name", "versionInfo", "supplier"):
            if p.get(field) in (None, "", "NOASSERTION"):
                missing.append(f"{p['SPDXID']}: no {field}")
        if not any(c["algorithm"] == "SHA256" for c in p.get("checksums", [])):
            missing.append(f"{p['SPDXID']}: no SHA-256")
        purls = [r for r in p.get("externalRefs", []) if r["referenceType"] == "purl"]
        debian_made = p.get("supplier") == "Organization: Debian"
        if debian_made and not (purls and purls[0]["referenceLocator"].startswith("pkg:deb/debian/")):
            missing.append(f"{p['SPDXID']}: no purl")
    for f in doc["files"]:
        if not f.get("checksums"):
            missing.append(f"{f['fileName']}: no checksum")
    assert not missing, show(*missing)
    described = [r["relatedSpdxElement"] for r in doc["relationships"] if r["relationshipType"] == "DESCRIBES"]
    assert described == ["SPDXRef-Package-program"]


def test_the_fonts_name_their_makers(doc):
    suppliers = {p["name"]: p["supplier"] for p in doc["packages"] if p["name"].endswith(" font")}
    assert suppliers == {"Electrolize font": "Organization: Cyreal (www.cyreal.org)",
                         "Roboto Medium font": "Organization: Google", "Roboto Bold font": "Organization: Google"}, suppliers


def test_components_with_the_versions_used_and_their_sources_shipped(doc, debian):
    packages = {p["SPDXID"]: p for p in doc["packages"]}
    wrong = []
    for cid, _, (kind, what), licence, _, _ in mr.COMPONENTS:
        p = packages.get(f"SPDXRef-Package-{cid}")
        if p is None:
            wrong.append(f"{cid}: no package")
            continue
        if kind == "deb":
            now = run(["dpkg-query", "-W", "-f", "${Version}", what]).stdout
            if p["versionInfo"] != now:
                wrong.append(f"{cid}: {p['versionInfo']}, installed {what} {now}")
        if kind in ("deb", "dsc"):
            source = debian / p.get("packageFileName", "-")
            if not source.exists():
                wrong.append(f"{cid}: {p.get('packageFileName')} not in the source archive")
            elif (sha(source.read_bytes()) != p["checksums"][0]["checksumValue"]
                  or (kind == "dsc" and dsc.read_dsc(source)["version"] != p["versionInfo"])):
                wrong.append(f"{cid}: {source.name} is not the version or file named")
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


def test_the_sha256_of_both_exe_files_as_shipped(doc, folder):
    digests = {f["fileName"][2:]: f["checksums"][0]["checksumValue"] for f in doc["files"]}
    actual = {exe: sha((folder / exe).read_bytes()) for exe in (mr.APP, mr.DFU)}
    assert digests == actual, show(f"has {digests}", f"files {actual}")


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


# --- the source archive ---------------------------------------------------------------------------

def test_source_archive_sha256_file(archive):
    written = archive.with_name(archive.name + ".sha256").read_text().split()
    assert written == [sha(archive.read_bytes()), archive.name]


def test_source_archive_plain_files_with_the_commits_time(archive):
    with tarfile.open(archive) as tar:
        members = tar.getmembers()
    assert all(m.isfile() and m.mtime == epoch() and m.uid == 0 for m in members), f"{len(members)} members"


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


def test_exactly_the_versions_pinned(debian):
    pinned = [line.split()[:2] for line in (REPO / "tools/windows/debian-sources.txt").read_text().splitlines()
              if line.split() and not line.startswith("#")]
    got = sorted([dsc.read_dsc(d)["source"], dsc.read_dsc(d)["version"]] for d in debian.glob("*.dsc"))
    assert got == sorted(pinned), show(f"has {got}", f"pinned {sorted(pinned)}")


def test_its_program_configures_with_the_fonts_it_carries(source_top, build, work):
    started = time.time()
    out = run(["cmake", "-S", str(source_top / "program"), "-B", str(work / "source-configure"),
               f"-DCMAKE_TOOLCHAIN_FILE={source_top / 'program/cmake/mingw-w64-posix.cmake'}",
               f"-DMINGW_DEPS_PREFIX={build / 'mingw-deps'}", "-DZEM_BUILD_TESTS=OFF"])
    print(f"configured in {time.time() - started:.0f} s")
    fonts = ""
    if (work / "source-configure/CMakeCache.txt").exists():
        fonts = [line for line in (work / "source-configure/CMakeCache.txt").read_text().splitlines()
                 if line.startswith("ZEM_FONTS_DIR")]
    assert out.returncode == 0 and str(source_top / "program/../shared/fonts") in str(fonts), \
        show(*(out.stdout + out.stderr).splitlines()[-20:])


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
    started = time.time()
    again = work / "again"
    out = make_release(build, again, env=dict(os.environ, TZ="Pacific/Kiritimati"))
    print(f"made again in {time.time() - started:.0f} s")
    assert out.returncode == 0, out.stdout + out.stderr
    for f in (zip_path, archive, zip_path.parent / f"{name}.spdx.json", zip_path.parent / f"{name}.buildinfo"):
        assert (again / f.name).read_bytes() == f.read_bytes(), f"{f.name} differs"


# --- signing --------------------------------------------------------------------------------------

PASSWORD = "throwaway-Passw0rd-zem"


@pytest.fixture(scope="session")
def keys(work):
    keys = work / "keys"
    keys.mkdir()
    (keys / "pass").write_text(PASSWORD)
    out = run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-nodes", "-days", "2",
               "-subj", "/CN=ZEM release test signer", "-addext", "extendedKeyUsage=codeSigning",
               "-keyout", str(keys / "k.pem"), "-out", str(keys / "c.pem")])
    out2 = run(["openssl", "pkcs12", "-export", "-inkey", str(keys / "k.pem"), "-in", str(keys / "c.pem"),
                "-passout", f"file:{keys / 'pass'}", "-out", str(keys / "c.p12")])
    assert not (out.returncode or out2.returncode), f"openssl failed: {out.stderr}{out2.stderr}"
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
    out = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ZEM test TSA",
               "-addext", "extendedKeyUsage=critical,timeStamping", "-keyout", str(tsa / "tsa.key"),
               "-out", str(tsa / "tsa.pem")])
    assert out.returncode == 0, out.stderr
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


def test_the_signed_zip_and_its_bill_of_materials(signed):
    assert signed["zip"].exists()
    written = signed["zip"].with_name(signed["zip"].name + ".sha256").read_text().split()
    assert written == [sha(signed["zip"].read_bytes()), signed["zip"].name]
    doc = json.loads((signed["folder"] / f"{signed['zip'].name[:-4]}.spdx.json").read_text())
    digests = {f["fileName"][2:]: f["checksums"][0]["checksumValue"] for f in doc["files"]}
    assert digests == {exe: sha((signed["folder"] / exe).read_bytes()) for exe in (mr.APP, mr.DFU)}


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
             ["openssl", "req", "-x509", "-newkey", "rsa:3072", "-nodes", "-days", "2", "-subj", "/CN=ZEM token signer",
              "-addext", "extendedKeyUsage=codeSigning", "-keyout", str(hsm / "k.pem"), "-out", str(hsm / "c.pem")],
             ["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", str(hsm / "k.pem"), "-out", str(hsm / "k8.pem")],
             ["softhsm2-util", "--import", str(hsm / "k8.pem"), "--token", "zem", "--label", "release",
              "--id", "01", "--pin", "246810"]]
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
