#!/usr/bin/env bash
# Shows that two machines make the same source archive of one commit (and the same zip, bill of
# materials and build record that it carries), on one machine: make_release.py makes the release
# twice from one finished build's program and Debian sources, each time in a fresh clone of the
# commit. The second "machine" differs in all this one can fake without touching the system:
#   - the clone's path: longer, with blanks, a comma and letters beyond ASCII;
#   - the user: nobody instead of root, with umask 077 instead of 022, and a home of its own
#     whose Git configuration has core.autocrlf=true and tar.umask=0077;
#   - the time zone (Pacific/Kiritimati, UTC+14, instead of UTC) and the day it runs on;
#   - the locale: de_DE.ISO-8859-1 (built here with localedef, found through LOCPATH) instead of
#     C.UTF-8, so that Python's default text encoding is Latin-1;
#   - one CPU (taskset) instead of all, for xz -T0;
#   - another host name, and dpkg's records of the installed packages (/var/lib/dpkg/info) with
#     file times of another day, as if the toolchain had been installed then: both in a mount
#     and UTS namespace of its own (unshare), so the system itself is left as it is.
# That the program built on another machine is the same .exe is check-reproducible.sh's part
# (two whole builds); this one takes the build's .exe and dfu-util.exe as they are. Needs root
# (for nobody, unshare and the bind mount).
#
#   tools/windows/check-same-source-archive.sh BUILD_DIR [COMMIT] [WORK_DIR]
#
# BUILD_DIR is a finished tools/windows/build-and-test.sh build (--release-only will do) of the
# commit; COMMIT defaults to HEAD, WORK_DIR to a new temporary folder (kept). Ends with
# "check-same-source-archive: ... the same bytes" or names each file that differs.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [COMMIT] [WORK_DIR]" >&2; exit 2; }
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "$1" && pwd)"
commit="$(git -C "$repo" rev-parse --verify "${2:-HEAD}^{commit}")"
work="${3:-$(mktemp -d -t zem-same-source.XXXXXX)}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
chmod 755 "$work"
version="$(git -C "$repo" show "$commit:VERSION" | tr -d ' \t\r\n')"
name="ZEM-Drum-Firmware-Updater-$version"
epoch="$(git -C "$repo" log -1 --format=%ct "$commit")"
app="$build/src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe"
fonts="$(sed -n 's/^ZEM_FONTS_DIR:PATH=//p' "$build/CMakeCache.txt")"
pins=()
[ ! -f "$build/logs/debian-pins.json" ] || pins=(--pins-report "$build/logs/debian-pins.json")
for f in "$app" "$build/mingw-deps/bin/dfu-util.exe" "$fonts"; do
    [ -e "$f" ] || { echo "check-same-source-archive: $f missing: not a finished build" >&2; exit 1; }
done

# One bare copy of the repository that both clone from, readable by nobody (machine two).
rm -rf "$work/origin.git"
git clone --quiet --bare --no-local "$repo" "$work/origin.git"
chmod -R a+rX "$work/origin.git"

# A clone of the commit in $FOLDER/main, its release in $FOLDER/out, in the environment it is
# given (nothing of this shell's). The second machine checks first that it is what it claims.
cat > "$work/make-release.sh" << 'EOF'
set -euo pipefail
encoding="$(/usr/bin/python3 -c 'import locale; print(locale.getpreferredencoding())')"
echo "make-release: $(id -un), umask $(umask), TZ=$TZ, LANG=$LANG ($encoding), $(nproc) CPUs, host $(hostname)," \
     "dpkg.list dated $(TZ=UTC stat -c %y /var/lib/dpkg/info/dpkg.list)"
if [ -n "${EXPECT_ENCODING:-}" ]; then
    [ "$encoding" = "$EXPECT_ENCODING" ] && [ "$(nproc)" = 1 ] && [ "$(hostname)" = other-machine ] \
        && [ "$(id -un)" = nobody ] && [ "$(umask)" = 0077 ] \
        || { echo "make-release: not the machine it should be" >&2; exit 1; }
fi
git clone --quiet --no-checkout "$ORIGIN" "$FOLDER/main"
git -C "$FOLDER/main" checkout --quiet --detach "$COMMIT"
/usr/bin/python3 "$FOLDER/main/tools/windows/make_release.py" --repo "$FOLDER/main" --version "$VERSION" \
    --app "$APP" --deps "$DEPS" --fonts "$FONTS" --out "$FOLDER/out" "$@"
EOF
chmod 644 "$work/make-release.sh"

one="$work/one"
two="$work/two: a longer folder, with blanks, Zoë's, Łódź"
rm -rf "$one" "$two"
mkdir -p "$one/home" "$two/home"

# The second machine's locale, its Git configuration and dpkg's records with other times.
mkdir -p "$work/locale"
localedef -i de_DE -f ISO-8859-1 "$work/locale/de_DE.ISO-8859-1" > /dev/null 2>&1 \
    || [ -f "$work/locale/de_DE.ISO-8859-1/LC_CTYPE" ] \
    || { echo "check-same-source-archive: localedef could not make de_DE.ISO-8859-1" >&2; exit 1; }
printf '[core]\n\tautocrlf = true\n[tar]\n\tumask = 0077\n[safe]\n\tdirectory = *\n' > "$two/home/.gitconfig"
rm -rf "$work/dpkg-info"
cp -a /var/lib/dpkg/info "$work/dpkg-info"
find "$work/dpkg-info" -exec touch -h -d '2031-07-04 05:06:07 UTC' {} +
chown -R nobody:nogroup "$two"

common=(PATH=/usr/sbin:/usr/bin:/sbin:/bin SOURCE_DATE_EPOCH="$epoch" ORIGIN="$work/origin.git" COMMIT="$commit"
        VERSION="$version" APP="$app" DEPS="$build/mingw-deps" FONTS="$fonts")

started=$SECONDS
echo "check-same-source-archive: machine one in $one"
(umask 022 && env -i "${common[@]}" HOME="$one/home" LANG=C.UTF-8 TZ=UTC FOLDER="$one" \
    bash "$work/make-release.sh" "${pins[@]}") > "$work/one.log" 2>&1 \
    || { tail -n 20 "$work/one.log"; echo "check-same-source-archive: machine one failed; log $work/one.log" >&2; exit 1; }
head -n 1 "$work/one.log"
echo "check-same-source-archive: machine one done in $((SECONDS - started)) s"

started=$SECONDS
echo "check-same-source-archive: machine two in $two"
unshare --mount --uts --propagation private -- /bin/bash -c '
    set -e
    hostname other-machine
    umask 077
    mount --bind "$0" /var/lib/dpkg/info
    exec "$@"' "$work/dpkg-info" \
    taskset -c 0 setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i "${common[@]}" HOME="$two/home" LOCPATH="$work/locale" LANG=de_DE.ISO-8859-1 TZ=Pacific/Kiritimati \
        FOLDER="$two" EXPECT_ENCODING=ISO-8859-1 \
    /bin/bash "$work/make-release.sh" "${pins[@]}" > "$work/two.log" 2>&1 \
    || { tail -n 20 "$work/two.log"; echo "check-same-source-archive: machine two failed; log $work/two.log" >&2; exit 1; }
head -n 1 "$work/two.log"
echo "check-same-source-archive: machine two done in $((SECONDS - started)) s"

status=0
for f in "$name-source.tar.xz" "$name.zip" "$name.spdx.json" "$name.buildinfo"; do
    if cmp -s "$one/out/$f" "$two/out/$f"; then
        echo "check-same-source-archive: the same: $(sha256sum "$one/out/$f" | cut -d' ' -f1)  $f"
    else
        echo "check-same-source-archive: DIFFERENT: $f"
        status=1
    fi
done
if [ "$status" -ne 0 ] && command -v diffoscope > /dev/null; then
    diffoscope "$one/out/$name-source.tar.xz" "$two/out/$name-source.tar.xz" > "$work/diffoscope.txt" 2>&1 || true
    head -n 60 "$work/diffoscope.txt"
    echo "check-same-source-archive: whole comparison in $work/diffoscope.txt"
elif [ "$status" -ne 0 ]; then
    echo "check-same-source-archive: install diffoscope (Debian) to see what differs"
fi
[ "$status" -eq 0 ] && echo "check-same-source-archive: commit $commit: both machines' source archives are the same bytes"
exit "$status"
