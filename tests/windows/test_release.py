#!/usr/bin/env python3
"""The Windows release as a maker publishes it: every licence and notice in the zip, the bill of
materials (SPDX 2.3, its licences against the SPDX list, its versions against what was used), the
source archive (complete, and its program configures), the same bytes from a second run in
another time zone, and a copy signed with a throwaway certificate: verified, a changed byte
refused, the signature carried onto a rebuilt .exe, the signed program's window under Wine.

usage: test_release.py BUILD_DIR RELEASE_ZIP

BUILD_DIR is a finished tools/windows/build-and-test.sh build. Ends with "N passed, N failed".
"""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tools" / "windows"))
import make_release as mr                                # noqa: E402

passed = 0
failed = 0


def check(condition, what, details=()):
    global passed, failed
    if condition:
        passed += 1
        print("ok   " + what, flush=True)
    else:
        failed += 1
        print("FAIL " + what, flush=True)
        for line in details:
            print("     " + str(line), flush=True)
    return condition


def sha(data):
    return hashlib.sha256(data).hexdigest()


def run(command, **extra):
    return subprocess.run(command, capture_output=True, text=True, **extra)


def release_paths(zip_path):
    name = zip_path.name[:-len(".zip")]
    return name, zip_path.parent / f"{name}-source.tar.xz", zip_path.parent / f"{name}.spdx.json"


def make_release(build, out, env=None, sign=False):
    cache = (build / "CMakeCache.txt").read_text()
    fonts = next(line.split("=", 1)[1] for line in cache.splitlines() if line.startswith("ZEM_FONTS_DIR:PATH="))
    version = (REPO / "VERSION").read_text().strip()
    command = [sys.executable, str(REPO / "tools/windows/make_release.py"), "--repo", str(REPO),
               "--version", version, "--deps", str(build / "mingw-deps"), "--fonts", fonts, "--out", str(out),
               "--app", str(build / "src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe")]
    return run(command + (["--sign"] if sign else []), env=env)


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


def licences(folder, name):
    print("--- licences and notices", flush=True)
    got = {p.name: p.read_text(errors="replace") for p in (folder / "licences").iterdir()}
    wanted = {f[-1] for *_, files, _ in mr.COMPONENTS for f in files} | {"GPL-3.txt"}
    check(wanted <= set(got), f"licences/ holds the texts of every component ({len(got)} files)",
          [f"missing: {sorted(wanted - set(got))}"])
    bad = [f for f, mark in MARKS.items() if mark not in got.get(f, "")]
    check(not bad and set(MARKS) >= wanted, "each is the licence it is named for", [f"wrong: {bad}"])
    check((REPO / "LICENSE").read_text() == got.get("GPL-3.txt"), "LICENSE at the top of the tree is the GPL-3")
    readme = (folder / "README.txt").read_text()
    needed = ["GNU General Public License", f"{name}-source.tar.xz",
              f"certutil -hashfile {name}.zip SHA256", "Digital Signatures", f"{name}.spdx.json"]
    check(all(n in readme for n in needed), "README.txt names the licence, the source archive, the checksum "
          "and signature checks and the bill of materials", [f"missing: {[n for n in needed if n not in readme]}"])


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
    if out.returncode != 0:
        sys.exit(f"test_release: node failed: {out.stderr}")
    return json.loads(out.stdout)


def bill_of_materials(folder, sbom_path, sources):
    print("--- the bill of materials", flush=True)
    inside = folder / sbom_path.name
    check(inside.exists() and inside.read_bytes() == sbom_path.read_bytes(),
          "the bill of materials is in the zip and beside it, the same")
    doc = json.loads(sbom_path.read_text())
    check(doc.get("spdxVersion") == "SPDX-2.3" and doc.get("dataLicense") == "CC0-1.0"
          and doc.get("SPDXID") == "SPDXRef-DOCUMENT" and doc.get("documentNamespace", "").startswith("urn:uuid:"),
          "an SPDX 2.3 document")
    packages = {p["SPDXID"]: p for p in doc["packages"]}
    files = {f["SPDXID"]: f for f in doc["files"]}
    # Planted: a made-up licence and a broken expression must be refused by the same check.
    expressions = sorted({p["licenseDeclared"] for p in packages.values()})
    verdicts = spdx_verdicts(expressions + ["Made-Up-License-1.0", "MIT AND"])
    check(all(verdicts[e] == "ok" for e in expressions),
          f"every declared licence is a valid SPDX expression of listed licences ({', '.join(expressions)})",
          [f"{e}: {verdicts[e]}" for e in expressions if verdicts[e] != "ok"])
    check(verdicts["Made-Up-License-1.0"] != "ok" and verdicts["MIT AND"] != "ok",
          "the check refuses an unknown licence and a broken expression", [verdicts])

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
        if "packageFileName" in p:
            dsc = sources / p["packageFileName"]
            if not dsc.exists():
                wrong.append(f"{cid}: {dsc.name} not in the source archive")
            elif (sha(dsc.read_bytes()) != p["checksums"][0]["checksumValue"]
                  or (kind == "dsc" and mr.dsc_fields(dsc)[1] != p["versionInfo"])):
                wrong.append(f"{cid}: {dsc.name} is not the version or file named")
        elif kind == "dsc":
            wrong.append(f"{cid}: no source package named")
        if p["licenseDeclared"] != licence:
            wrong.append(f"{cid}: licence {p['licenseDeclared']}")
    check(not wrong, f"{len(mr.COMPONENTS)} components with the versions used, and the source packages "
          "shipped (name, version, SHA-256)", wrong)

    contains = {}
    for r in doc["relationships"]:
        if r["relationshipType"] == "CONTAINS" and r["spdxElementId"] in files:
            contains.setdefault(files[r["spdxElementId"]]["fileName"], set()).add(r["relatedSpdxElement"].removeprefix("SPDXRef-Package-"))
    expected = {"./" + exe: {c[0] for c in mr.COMPONENTS if exe in c[5]} for exe in (mr.APP, mr.DFU)}
    check(contains == expected, "which .exe contains which component",
          [f"has {contains}", f"expected {expected}"])
    digests = {f["fileName"][2:]: f["checksums"][0]["checksumValue"] for f in files.values()}
    actual = {exe: sha((folder / exe).read_bytes()) for exe in (mr.APP, mr.DFU)}
    check(digests == actual, "the SHA-256 of both .exe files as shipped", [f"has {digests}", f"files {actual}"])


# --- the source archive ---------------------------------------------------------------------------

def source_archive(archive, build, work):
    print("--- the source archive", flush=True)
    written = archive.with_name(archive.name + ".sha256").read_text().split()
    check(written == [sha(archive.read_bytes()), archive.name], f"{archive.name}.sha256 holds its SHA-256")
    unpacked = work / "a folder with blanks" / "source"
    with tarfile.open(archive) as tar:
        members = tar.getmembers()
        check(all(m.isfile() and m.mtime == int(os.environ["SOURCE_DATE_EPOCH"]) and m.uid == 0 for m in members),
              f"{len(members)} plain files, each with the commit's time and no owner")
        tar.extractall(unpacked)
    top = unpacked / archive.name[:-len(".tar.xz")]

    git = tarfile.open(fileobj=subprocess.Popen(["git", "-C", str(REPO), "archive", "HEAD"],
                                                stdout=subprocess.PIPE).stdout, mode="r|")
    expected = {m.name: git.extractfile(m).read() for m in git if m.isfile()}
    shipped = {p.relative_to(top / "program").as_posix(): p.read_bytes()
               for p in (top / "program").rglob("*") if p.is_file()}
    check(shipped == expected, f"program/ is the commit, file for file ({len(expected)} files)",
          [f"differ: {sorted(k for k in set(shipped) | set(expected) if shipped.get(k) != expected.get(k))[:10]}"])

    debian = top / "debian"
    dscs = sorted(debian.glob("*.dsc"))
    names = sorted(mr.dsc_fields(d)[0] for d in dscs)
    check(names == ["dfu-util", "juce", "libjpeg-turbo", "libpng1.6", "libusb-1.0"],
          f"the Debian source packages of JUCE, libpng, libjpeg-turbo, libusb and dfu-util ({names})")
    bad = [f"{d.name}: {n}" for d in dscs for n, digest in mr.dsc_fields(d)[2].items()
           if not (debian / n).exists() or sha((debian / n).read_bytes()) != digest]
    check(dscs and not bad, "each with the archives its .dsc lists", bad)
    pinned = [line.split() for line in (REPO / "tools/windows/debian-sources.txt").read_text().splitlines()
              if line.split() and not line.startswith("#")]
    got = sorted([mr.dsc_fields(d)[0], mr.dsc_fields(d)[1]] for d in dscs)
    check(got == sorted(pinned), "exactly the versions pinned in tools/windows/debian-sources.txt",
          [f"has {got}", f"pinned {sorted(pinned)}"])

    # Configured as a maker would from the archive alone: the fonts are found where it put them.
    started = time.time()
    out = run(["cmake", "-S", str(top / "program"), "-B", str(work / "source-configure"),
               f"-DCMAKE_TOOLCHAIN_FILE={top / 'program/cmake/mingw-w64-posix.cmake'}",
               f"-DMINGW_DEPS_PREFIX={build / 'mingw-deps'}", "-DZEM_BUILD_TESTS=OFF"])
    fonts = ""
    if (work / "source-configure/CMakeCache.txt").exists():
        fonts = [line for line in (work / "source-configure/CMakeCache.txt").read_text().splitlines()
                 if line.startswith("ZEM_FONTS_DIR")]
    check(out.returncode == 0 and str(top / "program/../shared/fonts") in str(fonts),
          f"its program configures for Windows with the fonts it carries ({time.time() - started:.0f} s)",
          (out.stdout + out.stderr).splitlines()[-20:])


# --- the same bytes -------------------------------------------------------------------------------

def same_bytes(zip_path, build, work):
    print("--- the same release again, in another time zone", flush=True)
    name, archive, _ = release_paths(zip_path)
    with zipfile.ZipFile(zip_path) as z:
        infos = z.infolist()
    when = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
    when = when[:5] + (when[5] - when[5] % 2,)          # a zip keeps even seconds
    check([i.filename for i in infos] == sorted(i.filename for i in infos)
          and all(i.date_time == when for i in infos)
          and {i.external_attr >> 16 for i in infos} == {0o40755, 0o100644},
          f"the zip's {len(infos)} entries sorted, with the commit's time (UTC) and fixed permissions",
          [f"{i.filename} {i.date_time} {oct(i.external_attr >> 16)}" for i in infos[:5]] + [f"expected {when}"])
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    stamps = {}
    for exe in (mr.APP, mr.DFU):
        data = (zip_path.parent / name / exe).read_bytes()
        pe = int.from_bytes(data[0x3c:0x40], "little")
        stamps[exe] = int.from_bytes(data[pe + 8:pe + 12], "little") if data[pe:pe + 4] == b"PE\0\0" else None
    check(set(stamps.values()) == {epoch}, f"both .exe files carry the commit's time in their PE header ({epoch})",
          [f"has {stamps}"])
    folders = [str(build).encode(), str(REPO).encode(), b"win-deps-work"]
    leaks = [f"{exe}: {f.decode()}" for exe in (mr.APP, mr.DFU) for f in folders
             if f in (zip_path.parent / name / exe).read_bytes()]
    check(not leaks, "neither .exe holds the path of the source, build or deps' build folder", leaks)
    started = time.time()
    again = work / "again"
    out = make_release(build, again, env=dict(os.environ, TZ="Pacific/Kiritimati"))
    same = [f.name for f in (zip_path, archive, zip_path.parent / f"{name}.spdx.json")
            if out.returncode == 0 and (again / f.name).read_bytes() == f.read_bytes()]
    check(len(same) == 3, f"made again at UTC+14: the same zip, source archive and bill of materials "
          f"({time.time() - started:.0f} s)", [f"the same: {same}"] + out.stdout.splitlines() + out.stderr.splitlines())


# --- signing --------------------------------------------------------------------------------------

def verify(path, ca):
    return run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)])


def signing(zip_path, build, work):
    print("--- a signed copy, with a throwaway certificate", flush=True)
    keys = work / "keys"
    keys.mkdir()
    password = "throwaway-Passw0rd-zem"
    (keys / "pass").write_text(password)
    out = run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-nodes", "-days", "2",
               "-subj", "/CN=ZEM release test signer", "-addext", "extendedKeyUsage=codeSigning",
               "-keyout", str(keys / "k.pem"), "-out", str(keys / "c.pem")])
    out2 = run(["openssl", "pkcs12", "-export", "-inkey", str(keys / "k.pem"), "-in", str(keys / "c.pem"),
                "-passout", f"file:{keys / 'pass'}", "-out", str(keys / "c.p12")])
    if out.returncode or out2.returncode:
        sys.exit(f"test_release: openssl failed: {out.stderr}{out2.stderr}")
    (keys / "pass").unlink()

    # osslsigncode behind a stand-in that records every argument list it gets.
    shim = work / "shim"
    shim.mkdir()
    real = shutil.which("osslsigncode")
    (shim / "osslsigncode").write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{shim}/args"\nexec "{real}" "$@"\n')
    (shim / "osslsigncode").chmod(0o755)
    env = dict(os.environ, PATH=f"{shim}:{os.environ['PATH']}", ZEM_SIGN_PKCS12=str(keys / "c.p12"),
               ZEM_SIGN_PASSWORD=password, ZEM_SIGN_CAFILE=str(keys / "c.pem"))

    wrong = make_release(build, work / "wrong", env=dict(env, ZEM_SIGN_PASSWORD="not-it"), sign=True)
    check(wrong.returncode != 0 and not (work / "wrong" / zip_path.name).exists(),
          "a wrong password stops the release, with no zip made", wrong.stdout.splitlines()[-5:])
    started = time.time()
    out = make_release(build, work / "signed", env=env, sign=True)
    args = (shim / "args").read_text() if (shim / "args").exists() else ""
    check(out.returncode == 0, f"the release signed ({time.time() - started:.0f} s)",
          (out.stdout + out.stderr).splitlines()[-20:])
    check("-readpass" in args and password not in args + out.stdout + out.stderr + wrong.stdout + wrong.stderr,
          "the password reaches osslsigncode through a file, in no argument list or output")

    signed_zip = work / "signed" / zip_path.name
    if not signed_zip.exists():
        return None
    folder = work / "signed" / "unpacked"
    with zipfile.ZipFile(signed_zip) as z:
        z.extractall(folder)
    folder = folder / zip_path.name[:-len(".zip")]
    written = signed_zip.with_name(signed_zip.name + ".sha256").read_text().split()
    check(written == [sha(signed_zip.read_bytes()), signed_zip.name], "the signed zip's SHA-256 file")
    doc = json.loads((folder / f"{zip_path.name[:-4]}.spdx.json").read_text())
    digests = {f["fileName"][2:]: f["checksums"][0]["checksumValue"] for f in doc["files"]}
    check(digests == {exe: sha((folder / exe).read_bytes()) for exe in (mr.APP, mr.DFU)},
          "its bill of materials names the signed files")

    unsigned = build / "release" / zip_path.name[:-4]
    for exe in (mr.APP, mr.DFU):
        result = verify(folder / exe, keys / "c.pem")
        print(f"     osslsigncode verify {exe}:")
        for line in result.stdout.splitlines():
            print("       " + line)
        check(result.returncode == 0 and "Signature verification: ok" in result.stdout,
              f"{exe} in the signed zip verifies", result.stderr.splitlines())

        tampered = work / f"tampered-{exe}"
        data = bytearray((folder / exe).read_bytes())
        data[len(data) // 3] ^= 0x01
        tampered.write_bytes(data)
        result = verify(tampered, keys / "c.pem")
        check(result.returncode != 0 and "Signature verification: ok" not in result.stdout,
              f"{exe} with one byte changed is refused (exit {result.returncode})")

        # What the README tells a maker: a later signature carried onto a rebuilt .exe.
        sig, rebuilt = work / f"{exe}.sig", work / f"rebuilt-{exe}"
        a = run([real, "extract-signature", "-in", str(folder / exe), "-out", str(sig)])
        b = run([real, "attach-signature", "-sigin", str(sig), "-CAfile", str(keys / "c.pem"),
                 "-in", str(unsigned / exe), "-out", str(rebuilt)])
        check(a.returncode == 0 and b.returncode == 0 and rebuilt.read_bytes() == (folder / exe).read_bytes(),
              f"{exe}: its signature attached to the unsigned build gives the signed file, byte for byte",
              (a.stderr + b.stdout + b.stderr).splitlines()[-5:])
    return folder


def token_signing(build, work):
    """sign.sh with a key on a PKCS#11 token (SoftHSM), its PIN from a file."""
    print("--- signing with a PKCS#11 token (SoftHSM)", flush=True)
    hsm = work / "token"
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
        if out.returncode != 0:
            sys.exit(f"test_release: {command[0]} failed: {out.stdout}{out.stderr}")
    (hsm / "k.pem").unlink()
    (hsm / "k8.pem").unlink()
    (hsm / "pin").write_text("246810")
    exe = hsm / mr.DFU
    shutil.copyfile(build / "mingw-deps" / "bin" / mr.DFU, exe)
    env.update(ZEM_SIGN_PKCS11_MODULE="/usr/lib/softhsm/libsofthsm2.so", ZEM_SIGN_PKCS11_CERT=str(hsm / "c.pem"),
               ZEM_SIGN_PKCS11_KEY="pkcs11:token=zem;object=release;type=private",
               ZEM_SIGN_PASSWORD_FILE=str(hsm / "pin"), ZEM_SIGN_CAFILE=str(hsm / "c.pem"))
    out = run(["bash", str(REPO / "tools/windows/sign.sh"), str(exe)], env=env)
    result = verify(exe, hsm / "c.pem")
    check(out.returncode == 0 and result.returncode == 0 and "ZEM token signer" in result.stdout,
          f"{mr.DFU} signed with the token's key verifies", (out.stdout + out.stderr).splitlines()[-10:])


def signed_under_wine(build, folder, work):
    print("--- the signed program under Wine", flush=True)
    import test_wine as tw
    server, display_name = tw.private_xvfb.start(str(work / "xvfb.log"))
    wine = tw.Wine(build, work, display_name)
    try:
        wine.start_server()
        started = time.time()
        p = wine.start(folder / mr.APP, "signed")
        found = wine.find_window(tw.xscreen.TITLE, 60)
        check(found is not None, f"the signed program's window appears ({time.time() - started:.1f} s, bound 60 s)",
              (work / "signed.log").read_text(errors="replace").splitlines())
        if found is not None:
            code = tw.close_and_wait(wine, found, p)
            check(code == 0, f"closing it ends the program with exit code 0 (exit {code})")
    finally:
        wine.stop_server()
        tw.private_xvfb.stop(server)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: test_release.py BUILD_DIR RELEASE_ZIP")
    build, zip_path = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    name, archive, sbom = release_paths(zip_path)
    for f in (zip_path, archive, sbom):
        if not f.exists():
            sys.exit(f"test_release: {f} not found; make the release first (tools/windows/build-and-test.sh)")
    if not os.environ.get("SOURCE_DATE_EPOCH"):
        os.environ["SOURCE_DATE_EPOCH"] = run(["git", "-C", str(REPO), "log", "-1", "--format=%ct"]).stdout.strip()
    work = build / "release-tests"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    folder = work / "unpacked"
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(folder)
    folder = folder / name

    licences(folder, name)
    source_archive(archive, build, work)
    bill_of_materials(folder, sbom, work / "a folder with blanks" / "source" / f"{name}-source" / "debian")
    same_bytes(zip_path, build, work)
    signed = signing(zip_path, build, work)
    token_signing(build, work)
    if signed is not None:
        signed_under_wine(build, signed, work)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
