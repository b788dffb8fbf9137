#!/usr/bin/env python3
"""The build record of a Windows release, in the manner of Debian's .buildinfo: the commit, its
SOURCE_DATE_EPOCH, the pinned Debian source packages, every installed package of the toolchain
with its version (dpkg-query) and the SHA-256 of what was built: the zip, the bill of materials
and every file in the zip. Nothing in it says when or where the toolchain was installed, so every
machine writes the same record for the same commit and toolchain. The same record and the same
inputs give the same zip; another version of any of these packages may give another one
(snapshot.debian.org/binary/PACKAGE/ keeps every version Debian has published).

  build_record.py compare RECORD     says which installed package differs from the record
                                     (exit 0 when none does, 3 when one does)

make_release.py writes the record beside the zip and into the source archive.
"""
import hashlib
import subprocess
import sys
from pathlib import Path

from debian import deb822

HERE = Path(__file__).resolve().parent

# What turns the sources into the release's bytes: compilers, linker, the runtime linked in,
# CMake, the Python that writes the zip (with the zlib it deflates with) and the source
# archive (with liblzma), git for the program's files, and the packages linked in.
TOOLCHAIN = [
    "binutils-mingw-w64-x86-64", "cmake", "dpkg-dev", "g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-base",
    "gcc-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix-runtime", "git", "juce-modules-source",
    "juce-modules-source-data", "liblzma5", "make", "mingw-w64-common", "mingw-w64-x86-64-dev", "pkg-config",
    "python3", "python3-debian", "python3-minimal", "python3.11", "python3.11-minimal", "xz-utils", "zlib1g",
]


def installed():
    """{package: version} of the toolchain as installed here; a package not installed is absent."""
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${db:Status-Abbrev} ${Version}\n", *TOOLCHAIN],
                         capture_output=True, text=True)
    found = {}
    for line in out.stdout.splitlines():
        package, status, version = line.split(" ", 2) if line.count(" ") >= 2 else (line, "", "")
        if status.startswith("ii"):
            found[package.split(":")[0]] = version.strip()
    return found


def pins():
    lines = (HERE / "debian-sources.txt").read_text().splitlines()
    return [line.split()[:2] for line in lines if line.split() and not line.startswith("#")]


def write(path, name, version, commit, epoch, files, base):
    """files: what was built, each named in the record by its path below base."""
    record = deb822.Deb822()
    record["Format"] = "1.0"
    record["Source"] = name
    record["Version"] = version
    record["Commit"] = commit
    record["Source-Date-Epoch"] = str(epoch)
    record["Build-Architecture"] = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                                  text=True).stdout.strip()
    record["Debian-Sources"] = "".join(f"\n {n} (= {v})," for n, v in pins()).rstrip(",")
    here = installed()
    record["Installed-Build-Depends"] = "".join(f"\n {p} (= {v})," for p, v in sorted(here.items())).rstrip(",")
    record["Checksums-Sha256"] = "".join(
        f"\n {hashlib.sha256(Path(f).read_bytes()).hexdigest()} {Path(f).stat().st_size} {Path(f).relative_to(base).as_posix()}"
        for f in files)
    Path(path).write_text(record.dump())


def read(path):
    """The record's fields, its two package lists as {name: version}."""
    with open(path, encoding="utf-8") as f:
        record = deb822.Deb822(f)

    def packages(field):
        found = {}
        for entry in record.get(field, "").replace("\n", " ").split(","):
            entry = entry.strip()
            if entry:
                package, _, version = entry.partition(" (= ")
                found[package] = version.rstrip(")")
        return found
    sums = {}
    for line in record.get("Checksums-Sha256", "").splitlines():
        if line.strip():
            digest, size, name = line.split(None, 2)
            sums[name] = (digest, int(size))
    return {"commit": record.get("Commit", ""), "epoch": record.get("Source-Date-Epoch", ""),
            "version": record.get("Version", ""), "toolchain": packages("Installed-Build-Depends"),
            "sources": packages("Debian-Sources"), "checksums": sums}


def differences(path):
    """[line] for each toolchain package whose installed version is not the record's."""
    recorded, here = read(path)["toolchain"], installed()
    lines = []
    for package in sorted(set(recorded) | set(here)):
        if recorded.get(package) != here.get(package):
            line = (f"{package}: {here.get(package, 'not installed')} here, "
                    f"{recorded.get(package, 'not recorded')} in the record")
            if package in recorded:
                line += f" (https://snapshot.debian.org/binary/{package}/)"
            lines.append(line)
    return lines


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "compare":
        sys.exit("usage: build_record.py compare RECORD")
    lines = differences(sys.argv[2])
    if not lines:
        print(f"build record: the toolchain is the one of {Path(sys.argv[2]).name}")
        return 0
    print(f"build record: WARNING: the toolchain differs from {Path(sys.argv[2]).name}; the zip may then differ:")
    for line in lines:
        print(f"build record:   {line}")
    return 3


if __name__ == "__main__":
    sys.exit(main())
