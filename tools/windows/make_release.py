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
import io                                                # noqa: E402
import json                                              # noqa: E402
import subprocess                                        # noqa: E402
import sys                                               # noqa: E402
import tarfile                                           # noqa: E402
import time                                              # noqa: E402
import zipfile                                           # noqa: E402
from pathlib import Path                                 # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import advisories                                        # noqa: E402
import build_record                                      # noqa: E402
import dsc as dsc_reader                                 # noqa: E402
from sbom import (APP, COMPONENTS, DFU, DFU_DLL_PATCH, DFU_PATCH, DOC, ZIP_SOURCES, bill_of_materials,  # noqa: E402,F401
                  components_used, extracted_text, fail, find_dsc, maker, run, sha256)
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


def copy_licences(release, deps, fonts, missing):
    target = release / "licences"
    target.mkdir()
    shutil.copyfile("/usr/share/common-licenses/GPL-3", target / "GPL-3.txt")
    readme = (HERE / "licences-README.txt").read_text()
    if missing:
        what, where = missing_text(missing)
        readme += ("\nMissing from the source archive of this release, though the licences above ask for it: it "
                   "could not be\nfetched when the release was made. Debian publishes it:\n\n"
                   + "".join(f"  {w}\n    {p}\n" for w, p in zip(what, where)))
    (target / "README.txt").write_bytes(readme.replace("\n", "\r\n").encode())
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


def missing_sources(deps):
    """[(name, version, [where Debian publishes it])] of the shipped sources the build could not
    have (build-mingw-deps.sh's source-missing.txt)."""
    listed = deps / "source-missing.txt"
    lines = listed.read_text().splitlines() if listed.is_file() else []
    return [(f[0], f[1], f[2:]) for f in (line.split() for line in lines) if len(f) >= 2]


def missing_text(missing):
    """What licences/README.txt and README-maker.txt say of each source left out."""
    return [f"{n} {v}: the Debian source package (its debian/ folder and patches) of the GCC that built the "
            f"libgcc and libstdc++ linked into both .exe files" if n == "gcc-mingw-w64" else
            f"{n} {v}: a Debian source package of a part linked in" for n, v, _ in missing], \
        [" and ".join(where) for *_, where in missing]


def write_maker_notes(out, name, behind, cve_lines, missing):
    """Beside the zip, for the maker only (not published, not in the zip: what Debian offers
    changes from day to day, the zip must not)."""
    lines = [f"{name}: notes for the maker (not to publish)", ""]
    if behind is None:
        lines.append("The pinned Debian source packages were not compared with Debian 12 "
                     "(tools/windows/debian_pins.py; build-and-test.sh does).")
    elif behind:
        lines.append("WARNING: pinned Debian source packages behind what Debian 12 offers now "
                     "(tools/windows/debian-sources.txt), with the CVEs fixed since:")
        lines += [f"  {line}" for line in cve_lines]
    else:
        lines.append("Every pinned Debian source package is the newest Debian 12 offers.")
    if missing:
        what, where = missing_text(missing)
        lines += ["", "WARNING: a source a licence asks for is missing from the source archive (it could not be "
                  "fetched here):"]
        lines += [f"  {w}; Debian publishes it at {p}" for w, p in zip(what, where)]
        lines.append("  A release to publish stops until it is supplied: ZEM_DEBIAN_SOURCES=DIR, a folder with every "
                     "pinned source package (tools/windows/debian-sources.txt), each .dsc with its archives.")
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
    to_publish = a.sign and bool(os.environ.get("ZEM_SIGN_TIMESTAMP_URL"))
    where = source_place(to_publish)
    behind = advisories.read_report(a.pins_report)
    missing = missing_sources(deps)
    for what, place in zip(*missing_text(missing)):
        print(f"make_release: WARNING: missing from the source archive: {what}; published at {place}")
    if to_publish and missing:
        fail("a release signed to publish needs every source its licences ask for; supply "
             f"{', '.join(f'{n} {v}' for n, v, _ in missing)} with ZEM_DEBIAN_SOURCES=DIR")
    maps = {APP: Path(str(a.app) + ".map"), DFU: Path(str(a.dfu_util or deps / "bin" / DFU) + ".map")}
    cve_lines, stops = advisories.notes(behind or [], {exe: m for exe, m in maps.items() if m.is_file()})
    for line in cve_lines:
        print(f"make_release: WARNING: {line}")
    if to_publish and stops:
        fail(f"a release signed to publish with fixed CVEs linked in: {', '.join(stops)} (README-maker.txt says what "
             "to do; ZEM_RELEASE_ACCEPT=CVE-... acknowledges one by name)")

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
    copy_licences(release, deps, fonts, missing)
    (release / "source").mkdir()
    for package in ZIP_SOURCES:
        dsc = find_dsc(deps / "source", package)
        for f in [dsc.name] + sorted(f[0] for f in dsc_reader.dsc_files(dsc)):
            shutil.copyfile(deps / "source" / f, release / "source" / f)
    for patch in (DFU_PATCH, DFU_DLL_PATCH):
        shutil.copyfile(HERE / patch, release / "source" / patch)
    # Windows line ends, for Notepad.
    readme = (repo / "platform/windows/release-README.txt").read_text().replace("@VERSION@", a.version) \
        .replace("@SOURCE_PLACE@", where).replace("@FIRMWARE_PLACE@", firmware_place())
    (release / "README.txt").write_bytes(readme.replace("\n", "\r\n").encode())

    sbom = json.dumps(bill_of_materials(name, a.version, commit, epoch, release, components_used(deps, fonts),
                                        deps / "source", missing),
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
    write_maker_notes(out, name, behind, cve_lines, missing)
    for f in sorted(p for p in out.iterdir() if p.is_file()):
        print(f"make_release: {f.name}  {f.stat().st_size} bytes  sha256 {sha256(f)}")


if __name__ == "__main__":
    main()
