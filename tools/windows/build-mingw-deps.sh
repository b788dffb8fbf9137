#!/usr/bin/env bash
# Builds for x86_64-w64-mingw32 from Debian's source packages and installs into
# PREFIX: static zlib, libpng and libjpeg(-turbo) for the program (include/, lib/),
# and dfu-util.exe linked against a static libusb for the release (bin/), with
# their licence texts (licences/) and the exact source packages of the release
# (source/: each .dsc with the archives it lists, also those of JUCE, the mingw-w64
# runtime and GCC, which are linked in from installed packages).
#
#   tools/windows/build-mingw-deps.sh build-windows/mingw-deps
#
# Debian has no mingw packages of these. The versions are pinned in
# debian-sources.txt beside this script. ZEM_DEBIAN_SOURCES=DIR takes them from
# a folder of .dsc files and their archives (a release's source archive);
# otherwise they come through a private apt configuration (a deb-src copy of
# this machine's Debian entries), so /etc/apt is left alone. SOURCE_DATE_EPOCH
# (default: the time of the checkout's commit) goes into every time stamp.
# Everything is built in a temporary folder without blanks (libtool can't
# install to a path with blanks) and copied into PREFIX at the end. Does nothing
# when PREFIX already holds a complete install of this recipe.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 PREFIX" >&2
    exit 2
fi

start=$SECONDS
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
toolchain="$here/../../cmake/mingw-w64-posix.cmake"
mkdir -p "$1"
prefix="$(cd "$1" && pwd)"
stamp="$prefix/.mingw-deps-stamp"
pins_file="$here/debian-sources.txt"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$here" log -1 --format=%ct)" \
        || { echo "build-mingw-deps: not a git checkout; set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
pins="$(sed 's/#.*//' "$pins_file" | awk 'NF >= 2 { print $1, $2 }')"
# name package: the sources that are shipped, not built, and the installed package of each.
shipped="$(sed 's/#.*//' "$pins_file" | awk 'NF == 3 { print $1, $3 }')"
notice_patch="$here/dfu-util-libusb-notice.patch"
dll_search_patch="$here/dfu-util-dll-search.patch"
recipe="recipe 6: static, x86_64-w64-mingw32, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, $(echo $pins), $(cat "$notice_patch" "$dll_search_patch" | sha256sum | cut -c1-16)"
jobs="${JOBS:-2}"

expected_files=(
    include/zlib.h
    include/zconf.h
    lib/libz.a
    licences/zlib-copyright.txt
    include/png.h
    include/pngconf.h
    include/pnglibconf.h
    include/jpeglib.h
    include/jconfig.h
    include/jmorecfg.h
    include/jerror.h
    include/jpegint.h
    lib/libpng16.a
    lib/libjpeg.a
    lib/libusb-1.0.a
    bin/dfu-util.exe
    bin/dfu-util.exe.map
    licences/dfu-util-COPYING.txt
    licences/libusb-COPYING.txt
    licences/libpng-LICENSE.txt
    licences/libjpeg-turbo-LICENSE.md.txt
    licences/libjpeg-turbo-README.ijg.txt
    source-missing.txt
)

install_complete()
{
    [ -f "$stamp" ] && head -n 1 "$stamp" | grep -qxF -- "$recipe" || return 1
    local f
    for f in "${expected_files[@]}"; do
        [ -f "$prefix/$f" ] || return 1
    done
}

if install_complete; then
    echo "build-mingw-deps: $prefix is complete ($recipe)"
    exit 0
fi

for tool in x86_64-w64-mingw32-gcc-posix cmake make pkg-config apt-get dpkg-source; do
    if ! command -v "$tool" > /dev/null; then
        echo "build-mingw-deps: $tool missing; run tools/install-packages.sh tools/packages/windows.txt" >&2
        exit 1
    fi
done

rm -f "$stamp"
work="$(mktemp -d -t win-deps-work.XXXXXX)"
trap 'rm -rf "$work"' EXIT
case "$work" in
    *[[:space:]]*) echo "build-mingw-deps: the temporary folder '$work' holds blanks; set TMPDIR to one without" >&2; exit 1 ;;
esac
# Installed here first, copied into PREFIX (which may hold blanks) at the end.
stage="$work/prefix"
# No temporary path in any object file.
prefix_map="-ffile-prefix-map=$work=."

# --- sources -----------------------------------------------------------------

pinned_version()
{
    local v
    v="$(awk -v n="$1" '$1 == n { print $2 }' <<< "$pins")"
    [ -n "$v" ] || { echo "build-mingw-deps: $1 has no version in $pins_file" >&2; return 1; }
    echo "$v"
}

# The .dsc's name: the version without its epoch.
dsc_name()
{
    echo "${1}_${2#*:}.dsc"
}

# The archives a .dsc lists, one a line.
archives()
{
    /usr/bin/python3 "$here/dsc.py" "$1"
}

# A pinned source package from ZEM_DEBIAN_SOURCES; dpkg-source checks the .dsc's checksums.
copy_source()
{
    local name="$1" version="$2" dsc
    dsc="$(dsc_name "$name" "$version")"
    if [ ! -f "$ZEM_DEBIAN_SOURCES/$dsc" ]; then
        echo "build-mingw-deps: $ZEM_DEBIAN_SOURCES has no $dsc ($name $version)" >&2
        return 1
    fi
    cp "$ZEM_DEBIAN_SOURCES/$dsc" "$work/"
    archives "$ZEM_DEBIAN_SOURCES/$dsc" | while read -r archive; do
        cp "$ZEM_DEBIAN_SOURCES/$archive" "$work/" \
            || { echo "build-mingw-deps: $archive (listed in $dsc) missing" >&2; return 1; }
    done
}

apt_dir="$work/apt"
apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
    -q
)

apt_setup()
{
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
    # Copy every enabled Debian entry of this machine as deb-src (deb822 files and
    # one-line sources.list style alike).
    shopt -s nullglob
    for f in /etc/apt/sources.list.d/*.sources; do
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*\/debian/ && !/(^|\n)Enabled:[ \t]*no/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" \
            > "$apt_dir/sources.list.d/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        grep -E '^[[:space:]]*deb[[:space:]]' "$f" | grep '/debian' \
            | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$apt_dir/sources.list" || true
    done
    shopt -u nullglob
    touch "$apt_dir/sources.list"
    if ! grep -qs 'deb-src' "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*; then
        echo "build-mingw-deps: no Debian entry found in /etc/apt to copy as deb-src" >&2
        exit 1
    fi
    apt-get "${apt_opts[@]}" update < /dev/null > "$work/apt-update.log" 2>&1 \
        || { cat "$work/apt-update.log" >&2; exit 1; }
}

# A pinned source package from Debian's archive; apt checks it against the signed lists.
fetch_source()
{
    local name="$1" version="$2"
    if ! (cd "$work" && apt-get "${apt_opts[@]}" --download-only source "$name=$version" < /dev/null \
            > "$work/source-$name.log" 2>&1); then
        cat "$work/source-$name.log" >&2
        echo "build-mingw-deps: $name $version (pinned in $pins_file) could not be fetched; the archive has:" \
             "$(apt-cache "${apt_opts[@]}" showsrc "$name" | awk -v n="$name" '/^Package:/ { p = $2 } /^Version:/ && p == n { printf " %s", $2 }')." \
             "Take it from a release's source archive with ZEM_DEBIAN_SOURCES=DIR" >&2
        return 1
    fi
}

if [ -n "${ZEM_DEBIAN_SOURCES:-}" ]; then
    ZEM_DEBIAN_SOURCES="$(cd "$ZEM_DEBIAN_SOURCES" && pwd)"
    echo "build-mingw-deps: source packages from $ZEM_DEBIAN_SOURCES"
else
    apt_setup
fi

# What is shipped but not built here must be the source of what is linked in: the installed
# package's source (or the one its Built-Using field names).
while read -r name package; do
    if [[ "$package" == *:Built-Using ]]; then
        installed="$(dpkg-query -W -f='${Built-Using}' "${package%:Built-Using}" \
            | tr ',' '\n' | sed -n -E "s/^ *$name \(= ([^)]+)\) *$/\1/p")"
    else
        installed="$(dpkg-query -W -f='${source:Package} ${source:Version}' "$package" \
            | awk -v n="$name" '$1 == n { print $2 }')"
    fi
    if [ "$installed" != "$(pinned_version "$name")" ]; then
        echo "build-mingw-deps: the installed $package is built from $name ${installed:-(none)}," \
             "$pins_file pins $(pinned_version "$name")" >&2
        exit 1
    fi
done <<< "$shipped"

# Where Debian publishes a source package (its pool, and the snapshot archive that keeps it).
published()
{
    local name="$1" version="$2" pool="${1:0:1}"
    [[ "$name" != lib?* ]] || pool="${name:0:4}"
    echo "https://deb.debian.org/debian/pool/main/$pool/$name/$(dsc_name "$name" "$version")" \
         "https://snapshot.debian.org/package/$name/$version/"
}

# A source that is shipped but not built and cannot be had here (not served, or not in
# ZEM_DEBIAN_SOURCES) leaves a gap the release names: source-missing.txt, a line "name version
# where-it-is-published"; make_release.py says so and a release to publish stops.
: > "$work/source-missing.txt"
for name in $(awk '{ print $1 }' <<< "$pins"); do
    version="$(pinned_version "$name")"
    is_shipped=0
    awk -v n="$name" '$1 == n { found = 1 } END { exit !found }' <<< "$shipped" && is_shipped=1
    if [ -n "${ZEM_DEBIAN_SOURCES:-}" ]; then
        if [ "$is_shipped" -eq 1 ] && [ ! -f "$ZEM_DEBIAN_SOURCES/$(dsc_name "$name" "$version")" ]; then
            echo "build-mingw-deps: WARNING: $ZEM_DEBIAN_SOURCES has no $(dsc_name "$name" "$version"):" \
                 "the release goes without the source of $name $version"
            echo "$name $version $(published "$name" "$version")" >> "$work/source-missing.txt"
            continue
        fi
        copy_source "$name" "$version"
    elif [ "$is_shipped" -eq 1 ]; then
        if ! (cd "$work" && apt-get "${apt_opts[@]}" --download-only source "$name=$version" < /dev/null \
                > "$work/source-$name.log" 2>&1); then
            echo "build-mingw-deps: WARNING: the source of $name $version cannot be fetched here" \
                 "($(grep -oE '\b[45][0-9]{2} +[A-Z][a-z]+( [A-Z][a-z]+)?' "$work/source-$name.log" | head -n 1 || true)); the release" \
                 "goes without it; it is published at $(published "$name" "$version" | sed 's/ / and /')." \
                 "Supply it with ZEM_DEBIAN_SOURCES=DIR (every pinned source package, this one's .dsc with its archives)"
            echo "$name $version $(published "$name" "$version")" >> "$work/source-missing.txt"
            rm -f "$work/$(dsc_name "$name" "$version")"
            continue
        fi
        echo "build-mingw-deps: fetched $name $version"
    else
        fetch_source "$name" "$version"
        echo "build-mingw-deps: fetched $name $version"
    fi
    [ "$is_shipped" -eq 0 ] || continue  # shipped, not built
    (cd "$work" && dpkg-source -x "$(dsc_name "$name" "$version")" > "$work/unpack-$name.log" 2>&1) \
        || { cat "$work/unpack-$name.log" >&2; echo "build-mingw-deps: $name $version does not unpack" >&2; exit 1; }
done
zlib_src="$(find "$work" -maxdepth 1 -type d -name 'zlib-*' | head -n 1)"
png_src="$(find "$work" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)"
jpeg_src="$(find "$work" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)"
usb_src="$(find "$work" -maxdepth 1 -type d -name 'libusb-1.0-*' | head -n 1)"
dfu_src="$(find "$work" -maxdepth 1 -type d -name 'dfu-util-*' | head -n 1)"
echo "build-mingw-deps: sources ready ($((SECONDS - start)) s)"

# --- builds --------------------------------------------------------------------

# Install dirs are given absolute: libjpeg-turbo's cache turns a relative one
# into a path under the current directory.
cmake_common=(
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$stage"
    -DCMAKE_INSTALL_LIBDIR="$stage/lib"
    -DCMAKE_INSTALL_INCLUDEDIR="$stage/include"
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
    -DCMAKE_C_FLAGS="$prefix_map"
)

build_and_install()
{
    local name="$1" src="$2"
    shift 2
    local build="$work/build-$name"
    if ! { cmake -S "$src" -B "$build" "${cmake_common[@]}" "$@" \
           && cmake --build "$build" -j "$jobs" \
           && cmake --install "$build"; } > "$work/build-$name.log" 2>&1; then
        tail -n 40 "$work/build-$name.log" >&2
        echo "build-mingw-deps: $name failed" >&2
        return 1
    fi
    echo "build-mingw-deps: $name installed ($((SECONDS - start)) s)"
}

# libusb and dfu-util are autotools projects; their release archives carry configure.
mingw_env=(
    CC=x86_64-w64-mingw32-gcc-posix
    AR=x86_64-w64-mingw32-ar
    RANLIB=x86_64-w64-mingw32-ranlib
    PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig"
    CFLAGS="-O2 $prefix_map"
    PKG_CONFIG_PATH=
)

# configure_and_install NAME SOURCE [CONFIGURE-ARGS...] [-- MAKE-ARGS...]
configure_and_install()
{
    local name="$1" src="$2" configure_args=() make_args=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure_args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    make_args=("$@")
    if ! (cd "$src" && env "${mingw_env[@]}" ./configure --host=x86_64-w64-mingw32 --prefix="$stage" \
              "${configure_args[@]}" \
          && make -j "$jobs" "${make_args[@]}" && make install) > "$work/build-$name.log" 2>&1; then
        tail -n 40 "$work/build-$name.log" >&2
        echo "build-mingw-deps: $name failed" >&2
        return 1
    fi
    echo "build-mingw-deps: $name installed ($((SECONDS - start)) s)"
}

# libusb needs nothing of the others: built beside them (its configure alone takes about two
# minutes), awaited before dfu-util, which links it. Its files in the stage are its own.
configure_and_install libusb "$usb_src" --enable-static --disable-shared --disable-udev &
usb_build=$!
trap 'wait; rm -rf "$work"' EXIT

# zlib from Debian's source, so that the source shipped is the one linked in (the mingw
# package's libz.a comes from a source of its own). Only its static library and headers.
if ! { cmake -S "$zlib_src" -B "$work/build-zlib" "${cmake_common[@]}" \
       && cmake --build "$work/build-zlib" --target zlibstatic -j "$jobs"; } > "$work/build-zlib.log" 2>&1; then
    tail -n 40 "$work/build-zlib.log" >&2
    echo "build-mingw-deps: zlib failed" >&2
    exit 1
fi
mkdir -p "$stage/lib" "$stage/include"
cp "$work/build-zlib/libzlibstatic.a" "$stage/lib/libz.a"
cp "$zlib_src/zlib.h" "$work/build-zlib/zconf.h" "$stage/include/"
echo "build-mingw-deps: zlib installed ($((SECONDS - start)) s)"

build_and_install libpng "$png_src" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include"

# SIMD needs nasm and buys nothing for the few images a desktop app decodes.
build_and_install libjpeg "$jpeg_src" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF

# JUCE's JPEG loader defines JPEG_INTERNALS and so reads jpegint.h, which
# libjpeg-turbo doesn't install.
cp "$jpeg_src/jpegint.h" "$stage/include/"

# JUCE includes jpeglib.h inside its own namespace. jconfig.h skips its boolean
# typedef once rpcndr.h (pulled in by windows.h) was read, which leaves that
# namespace without one. rpcndr.h's boolean is unsigned char as well, so the
# typedef can stand unconditionally.
jconfig="$stage/include/jconfig.h"
sed -i -E '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n(typedef unsigned char boolean;)\n#endif/\1/}' "$jconfig"
if ! grep -qx 'typedef unsigned char boolean;' "$jconfig" || grep -q '__RPCNDR_H__' "$jconfig"; then
    echo "build-mingw-deps: could not make the boolean typedef in $jconfig unconditional" >&2
    exit 1
fi

wait "$usb_build" || exit 1
# Our one change to dfu-util: its version text (printed at every start and by -V) also names
# libusb, its copyright, its licence and where its source is (LGPL-2.1 section 6).
# And it takes DLLs from System32 only (SetDefaultDllDirectories first thing in main).
for p in "$notice_patch" "$dll_search_patch"; do
    (cd "$dfu_src" && patch -p1 < "$p") > "$work/patch-dfu-util.log" 2>&1 \
        || { cat "$work/patch-dfu-util.log" >&2; echo "build-mingw-deps: $p does not apply" >&2; exit 1; }
done
# Static throughout, so dfu-util.exe needs only Windows' own DLLs. The linker's map (what it
# took from which library; the release tests read it) changes nothing in the .exe. Each program
# of dfu-util's build (dfu-util, dfu-suffix, dfu-prefix) writes its own map, named by make's $@
# at its link, so that dfu-util.exe.map is the one link's whatever the job count.
dfu_ldflags="-static -s"
configure_and_install dfu-util "$dfu_src" LDFLAGS="$dfu_ldflags" -- LDFLAGS="$dfu_ldflags -Wl,-Map=\$@.map"

# What the licences ask to ship beside the program: their texts and the exact sources.
mkdir -p "$stage/licences" "$stage/source"
cp "$dfu_src/src/dfu-util.exe.map" "$stage/bin/"
cp "$dfu_src/COPYING" "$stage/licences/dfu-util-COPYING.txt"
cp "$zlib_src/debian/copyright" "$stage/licences/zlib-copyright.txt"
cp "$usb_src/COPYING" "$stage/licences/libusb-COPYING.txt"
cp "$png_src/LICENSE" "$stage/licences/libpng-LICENSE.txt"
cp "$jpeg_src/LICENSE.md" "$stage/licences/libjpeg-turbo-LICENSE.md.txt"
cp "$jpeg_src/README.ijg" "$stage/licences/libjpeg-turbo-README.ijg.txt"
cp "$work/source-missing.txt" "$stage/"
for name in $(awk '{ print $1 }' <<< "$pins"); do
    dsc="$(dsc_name "$name" "$(pinned_version "$name")")"
    awk -v n="$name" '$1 == n { found = 1 } END { exit !found }' "$work/source-missing.txt" && continue
    cp "$work/$dsc" "$stage/source/"
    archives "$work/$dsc" | while read -r archive; do cp "$work/$archive" "$stage/source/"; done
done

for f in "${expected_files[@]}"; do
    if [ ! -f "$stage/$f" ]; then
        echo "build-mingw-deps: $f missing after install" >&2
        exit 1
    fi
done

# Into PREFIX: only what this recipe made (the .pc and .la files name the staging folder, and
# nothing reads them from PREFIX).
for d in "$stage"/*; do
    rm -rf "${prefix:?}/$(basename "$d")"
done
cp -R "$stage/." "$prefix/"
echo "$recipe" > "$stamp"
echo "build-mingw-deps: done in $((SECONDS - start)) s -> $prefix"
