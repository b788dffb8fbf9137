#!/usr/bin/env python3
"""Compares the pinned Debian source packages (debian-sources.txt) with what Debian 12 offers
now: bookworm, bookworm-updates and bookworm-security, read through a private apt configuration
(deb-src copies of this machine's Debian entries; /etc/apt stays as it is).

  debian_pins.py check [--pins FILE] [--apt-dir DIR] [--out FILE]

Prints a line for each pin behind, e.g.
  zlib 1:1.2.13.dfsg-1 is behind Debian 12's 1:1.2.13.dfsg-1+deb12u1 (bookworm-security); fixed since: CVE-...
and writes them to --out as JSON, one object per pin behind: its line, name, pinned, newest,
suite, why the newer source cannot be had here (or null) and the CVEs fixed since the pin,
read from the changelog of a binary package of the newer version (its .deb, fetched with
apt-get download and read with dpkg-deb: these come even where the source does not). An empty
list when every pin is the newest. Exit 0 when it could compare (behind or not), 2 when
Debian's archive could not be read. make_release.py tells from the linker maps whether the
release links the code each fix changes (advisories.py).
"""
import argparse
import gzip
import io
import json
import re
import subprocess
import sys
import tarfile
import urllib.request
from pathlib import Path

from debian.changelog import Changelog
from debian.debian_support import Version

HERE = Path(__file__).resolve().parent


def read_pins(path):
    """[(name, version)] of a debian-sources.txt."""
    pins = []
    for line in Path(path).read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if len(fields) >= 2:
            pins.append((fields[0], fields[1]))
    return pins


def behind(pins, offered):
    """[(name, pinned, newest, suite)] for each pin older than the newest version offered;
    offered is {name: [(version, suite)]}."""
    found = []
    for name, pinned in pins:
        versions = offered.get(name, [])
        if not versions:
            continue
        newest, suite = max(versions, key=lambda v: Version(v[0]))
        if Version(newest) > Version(pinned):
            found.append((name, pinned, newest, suite))
    return found


def sources_lists(apt):
    """deb-src entries of this machine's Debian archives, into apt/sources.list.d."""
    parts = apt / "sources.list.d"
    parts.mkdir(parents=True, exist_ok=True)
    (apt / "sources.list").write_text("")
    etc = Path("/etc/apt")
    lines = []
    for f in sorted(etc.glob("sources.list.d/*.sources")):
        stanzas = []
        for stanza in f.read_text().split("\n\n"):
            if (re.search(r"^Types:.*\bdeb\b", stanza, re.M) and re.search(r"^URIs:.*/debian", stanza, re.M)
                    and not re.search(r"^Enabled:\s*no", stanza, re.M)):
                stanzas.append(re.sub(r"^Types:.*$", "Types: deb deb-src", stanza.strip(), flags=re.M))
        (parts / f.name).write_text("\n\n".join(stanzas) + "\n")
    for f in [etc / "sources.list"] + sorted(etc.glob("sources.list.d/*.list")):
        if f.is_file():
            for line in f.read_text().splitlines():
                if re.match(r"^\s*deb\s", line) and "/debian" in line:
                    lines += [line.strip(), re.sub(r"^\s*deb\s", "deb-src ", line)]
    (apt / "sources.list").write_text("\n".join(lines) + "\n")


def apt_options(apt):
    return ["-o", f"Dir::Etc::SourceList={apt / 'sources.list'}", "-o", f"Dir::Etc::SourceParts={apt / 'sources.list.d'}",
            "-o", f"Dir::State::Lists={apt / 'lists'}", "-o", f"Dir::Cache={apt / 'cache'}",
            "-o", "APT::Sandbox::User=root", "-o", "APT::Architectures=amd64", "-q"]


def offered(apt, names):
    """{name: [(version, suite)]} of the source packages Debian's archive lists now."""
    (apt / "lists" / "partial").mkdir(parents=True, exist_ok=True)
    (apt / "cache" / "archives" / "partial").mkdir(parents=True, exist_ok=True)
    sources_lists(apt)
    update = subprocess.run(["apt-get", *apt_options(apt), "update"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    if update.returncode != 0 or re.search(r"^(W|E): .*(Failed|not be)", update.stdout + update.stderr, re.M):
        raise OSError((update.stdout + update.stderr).strip().splitlines()[-1:])
    found = {}
    for name in names:
        out = subprocess.run(["apt-cache", *apt_options(apt), "madison", name], capture_output=True, text=True).stdout
        for line in out.splitlines():
            cells = [c.strip() for c in line.split("|")]
            if len(cells) == 3 and cells[0] == name and cells[2].endswith("Sources"):
                found.setdefault(name, []).append((cells[1], cells[2].split()[1].split("/")[0]))
    return found


def fetchable(apt, name, version):
    """None when the source's .dsc can be fetched here, else why not."""
    out = subprocess.run(["apt-get", *apt_options(apt), "source", "--print-uris", f"{name}={version}"],
                         capture_output=True, text=True, stdin=subprocess.DEVNULL)
    uris = re.findall(r"^'([^']+\.dsc)'", out.stdout, re.M)
    if not uris:
        return "apt gives no address for it"
    try:
        with urllib.request.urlopen(urllib.request.Request(uris[0], method="HEAD"), timeout=20):
            return None
    except Exception as e:                               # noqa: BLE001 (any failure: say it)
        return f"its source is not served to this machine ({getattr(e, 'code', None) or e})"


def fixed_since(changelog, pinned):
    """[(CVE, the changelog's line, version)] of the entries newer than pinned, newest first."""
    found = []
    for block in Changelog(changelog, strict=False):
        if Version(str(block.version)) <= Version(pinned):
            break
        items = []
        for line in block.changes():
            if re.match(r"^\s*[*-] ", line) or not items:
                items.append(re.sub(r"^\s*[*-] ", "", line).strip())
            elif line.strip():
                items[-1] += " " + line.strip()
        for item in items:
            for cve in dict.fromkeys(re.findall(r"CVE-\d{4}-\d{4,}", item)):
                if cve not in [f[0] for f in found]:
                    found.append((cve, item.strip(), str(block.version)))
    return found


def changelog_of(apt, name, version):
    """The Debian changelog of the binary packages built from source name at version: from the
    first of their .debs that carries one (a -dev package often links its doc folder to the
    library's), or None."""
    out = subprocess.run(["apt-cache", *apt_options(apt), "showsrc", name], capture_output=True, text=True).stdout
    binaries = []
    for stanza in out.split("\n\n"):
        fields = dict(re.findall(r"^([\w-]+): ?((?:.*)(?:\n .*)*)", stanza, re.M))
        if fields.get("Package") == name and fields.get("Version") == version:
            binaries = [b.strip() for b in fields.get("Binary", "").replace("\n", " ").split(",") if b.strip()]
    debs = apt / "debs"
    debs.mkdir(exist_ok=True)
    for binary in binaries:
        got = subprocess.run(["apt-get", *apt_options(apt), "download", f"{binary}={version}"], cwd=debs,
                             capture_output=True, text=True, stdin=subprocess.DEVNULL)
        files = sorted(debs.glob(f"{binary}_*.deb"))
        if got.returncode != 0 or not files:
            continue
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(files[-1])], capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
            for member in tar.getmembers():
                if re.search(r"/usr/share/doc/[^/]+/changelog\.Debian\.gz$", member.name) and member.isfile():
                    return gzip.decompress(tar.extractfile(member).read()).decode("utf-8", "replace")
    return None


def report(pins, apt):
    entries = []
    for name, pinned, newest, suite in behind(pins, offered(apt, [n for n, _ in pins])):
        why = fetchable(apt, name, newest)
        changelog = changelog_of(apt, name, newest)
        cves = [{"id": cve, "text": text, "version": version} for cve, text, version in fixed_since(changelog, pinned)] \
            if changelog else None
        line = f"{name} {pinned} is behind Debian 12's {newest} ({suite})" + (f"; {why}" if why else "")
        if cves is None:
            line += "; no changelog of the newer version could be read: the CVEs it fixes are not known"
        elif cves:
            line += "; fixed since: " + ", ".join(c["id"] for c in cves)
        entries.append({"line": line, "name": name, "pinned": pinned, "newest": newest, "suite": suite, "why": why,
                        "cves": cves})
    return entries


def main():
    args = argparse.ArgumentParser()
    args.add_argument("command", choices=["check"])
    args.add_argument("--pins", default=str(HERE / "debian-sources.txt"))
    args.add_argument("--apt-dir", required=True, help="a folder for the private apt lists (kept for the next run)")
    args.add_argument("--out")
    a = args.parse_args()
    try:
        entries = report(read_pins(a.pins), Path(a.apt_dir).resolve())
    except OSError as e:
        print(f"debian pins: WARNING: Debian's archive could not be read, the pins were not compared: {e}")
        return 2
    for entry in entries:
        print(f"debian pins: WARNING: {entry['line']}")
    if not entries:
        print("debian pins: every pin is the newest Debian 12 offers")
    if a.out:
        Path(a.out).write_text(json.dumps(entries, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
