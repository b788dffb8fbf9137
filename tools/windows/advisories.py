#!/usr/bin/env python3
"""The CVEs Debian 12 fixed after a pinned source package, against what the release links: for
each pin behind (debian_pins.py's report), each CVE fixed since, whether the linker maps show the
changed code in an .exe (debian-cves.txt names that code), and what the maker can do. A release
to publish stops while a linked one is not acknowledged by name (ZEM_RELEASE_ACCEPT=CVE-...,
several separated by commas or blanks). Nothing of this goes into the zip: what Debian offers
changes from day to day, the zip must not.
"""
import fnmatch
import json
import os
import re
from pathlib import Path

HERE = Path(__file__).resolve().parent


def read_table(path=HERE / "debian-cves.txt"):
    """{CVE: [(library, member pattern, [symbol])]}."""
    table = {}
    for line in Path(path).read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if len(fields) < 3:
            continue
        places = []
        for place in fields[2:]:
            m = re.fullmatch(r"([^()]+)\(([^()]+)\)(?::(.*))?", place)
            if not m:
                raise ValueError(f"{path}: {place!r} is not library(member)[:symbol,...]")
            places.append((m[1], m[2], [s for s in (m[3] or "").split(",") if s]))
        table[fields[0]] = places
    return table


def read_map(path):
    """({(library file name, member)} the linker included, {symbol: [files referring to it]} or
    None when the map has no cross reference table). Paths may hold blanks."""
    text = Path(path).read_text(errors="replace")
    included = set()
    members = text.split("Archive member included to satisfy reference by file (symbol)", 1)[-1]
    members = re.split(r"^(?:Discarded input sections|Allocating common symbols|Memory Configuration)", members,
                       maxsplit=1, flags=re.M)[0]
    for m in re.finditer(r"^(\S.*?\.a)\(([^()]+)\)", members, re.M):
        included.add((os.path.basename(m[1]), m[2]))
    if "Cross Reference Table" not in text:
        return included, None
    refs, symbol = {}, None
    for line in text.split("Cross Reference Table", 1)[1].splitlines()[3:]:
        first = re.match(r"^(\S+)\s+(\S.*)$", line)
        if first:
            symbol = first[1]
            refs[symbol] = []                            # the first file defines it
        elif line.strip() and symbol:
            refs[symbol].append(line.strip())
    return included, refs


def linked(places, maps):
    """[(exe, what)] where the changed code is in an .exe: the member included and, given
    symbols, one of them referred to (all of them, when the map cannot say)."""
    found = []
    for exe, map_path in maps.items():
        included, refs = read_map(map_path)
        for library, pattern, symbols in places:
            members = sorted(f"{lib}({m})" for lib, m in included
                             if fnmatch.fnmatch(lib, library) and fnmatch.fnmatch(m, pattern))
            if not members:
                continue
            if symbols and refs is not None:
                used = [s for s in symbols if refs.get(s)]
                if used:
                    found.append((exe, f"{', '.join(members)}, {', '.join(used)} called"))
            else:
                found.append((exe, ', '.join(members)))
    return found


def accepted():
    return set(re.findall(r"CVE-\d{4}-\d{4,}", os.environ.get("ZEM_RELEASE_ACCEPT", "")))


def assess(report, maps, table=None):
    """[{pin, cve, text, linked: [(exe, what)], known: bool}] for each CVE fixed since a pin."""
    table = read_table() if table is None else table
    found = []
    for pin in report:
        for cve in pin.get("cves") or []:
            known = cve["id"] in table
            found.append({"pin": pin, "cve": cve["id"], "text": cve["text"], "known": known,
                          "linked": linked(table[cve["id"]], maps) if known else [("?", "not known which code")]})
    return found


def blocking(found, unknown_pins):
    """The CVEs that stop a release to publish: linked (or not known) and not acknowledged; and
    a pin whose fixes could not be read."""
    ok = accepted()
    stops = [f["cve"] for f in found if f["linked"] and f["cve"] not in ok]
    return stops + [f"{p['name']} {p['newest']} (its fixes not read)" for p in unknown_pins]


def notes(report, maps):
    """(lines for README-maker.txt, what stops a release to publish)."""
    found = assess(report, maps)
    lines = []
    for pin in report:
        lines.append(f"{pin['name']} {pin['pinned']} is behind Debian 12's {pin['newest']} ({pin['suite']})"
                     + (f"; {pin['why']}" if pin.get("why") else ""))
        if pin.get("cves") is None:
            lines.append("    the changelog of the newer version could not be read: which CVEs it fixes is not known")
        for f in (f for f in found if f["pin"] is pin):
            if not f["known"]:
                where = ("NOT KNOWN whether the release links the changed code: read the fix and name the code in "
                         "tools/windows/debian-cves.txt")
            elif f["linked"]:
                where = "LINKED: " + "; ".join(f"{exe}: {what}" for exe, what in f["linked"])
            else:
                where = "not linked: the changed code is in neither .exe (by the linker maps)"
            lines.append(f"    {f['cve']}: {f['text']}")
            lines.append(f"      {where}" + (" (acknowledged: ZEM_RELEASE_ACCEPT)" if f["cve"] in accepted() else ""))
        lines.append(f"    remedy: move the pin to {pin['newest']} in tools/windows/debian-sources.txt (on a machine "
                     f"that can fetch its source, or with ZEM_DEBIAN_SOURCES holding it) and build again")
    stops = blocking(found, [p for p in report if p.get("cves") is None])
    if stops:
        lines.append("A release to publish stops while a fixed CVE is linked: move the pin, or, where the program "
                     "never reaches the changed code with data from outside, acknowledge each by name: "
                     f"ZEM_RELEASE_ACCEPT={','.join(s for s in stops if s.startswith('CVE-'))}")
    return lines, stops


def read_report(path):
    """debian_pins.py's report, or None when the pins were not compared."""
    return json.loads(Path(path).read_text()) if path and Path(path).is_file() else None
