#!/usr/bin/env bash
# Builds for x86_64-w64-mingw32 from Debian's source packages and installs into
# PREFIX: static libpng and libjpeg(-turbo) for the program (include/, lib/),
# and dfu-util.exe linked against a static libusb for the release (bin/), with
# the two licence texts (licences/) and the exact source packages it was built
# from (source/: each .dsc with the archives it lists).
#
#   tools/windows/build-mingw-deps.sh build-windows/mingw-deps
#
# Debian has no mingw packages of these. The sources come through a private apt
# configuration (a deb-src copy of this machine's Debian entries), so /etc/apt
# is left alone. Does nothing when PREFIX already holds a complete install from
# this script.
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
recipe="recipe 2: libpng1.6 libjpeg-turbo libusb-1.0 dfu-util, static, x86_64-w64-mingw32"
jobs="${JOBS:-2}"

expected_files=(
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
    licences/dfu-util-COPYING.txt
    licences/libusb-COPYING.txt
)

install_complete()
{
    [ -f "$stamp" ] && head -n 1 "$stamp" | grep -qxF "$recipe" || return 1
    local f
    for f in "${expected_files[@]}"; do
        [ -f "$prefix/$f" ] || return 1
    done
}

if install_complete; then
    echo "build-mingw-deps: $prefix is complete ($(tail -n +2 "$stamp" | tr '\n' ' '))"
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

# --- sources -----------------------------------------------------------------

apt_dir="$work/apt"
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

apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
    -q
)

apt-get "${apt_opts[@]}" update < /dev/null > "$work/apt-update.log" 2>&1 \
    || { cat "$work/apt-update.log" >&2; exit 1; }

# Fetches and unpacks a source package. The newest version is tried first; a
# mirror that lacks its files (seen with security updates) falls back to the
# next one listed.
fetch_source()
{
    local name="$1" version
    local versions
    versions="$(apt-cache "${apt_opts[@]}" showsrc "$name" \
                | awk -v n="$name" '/^Package:/ { p = $2 } /^Version:/ && p == n { print $2 }' \
                | sort -u | sort -r -V)"
    if [ -z "$versions" ]; then
        echo "build-mingw-deps: no source package $name" >&2
        return 1
    fi
    for version in $versions; do
        if (cd "$work" && apt-get "${apt_opts[@]}" source "$name=$version" < /dev/null \
                > "$work/source-$name.log" 2>&1); then
            echo "$name $version"
            return 0
        fi
        echo "build-mingw-deps: $name $version could not be fetched, trying an older one" >&2
    done
    cat "$work/source-$name.log" >&2
    return 1
}

png_version="$(fetch_source libpng1.6)"
jpeg_version="$(fetch_source libjpeg-turbo)"
usb_version="$(fetch_source libusb-1.0)"
dfu_version="$(fetch_source dfu-util)"
png_src="$(find "$work" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)"
jpeg_src="$(find "$work" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)"
usb_src="$(find "$work" -maxdepth 1 -type d -name 'libusb-1.0-*' | head -n 1)"
dfu_src="$(find "$work" -maxdepth 1 -type d -name 'dfu-util-*' | head -n 1)"
echo "build-mingw-deps: sources $png_version, $jpeg_version, $usb_version, $dfu_version ($((SECONDS - start)) s)"

# --- builds --------------------------------------------------------------------

# Install dirs are given absolute: libjpeg-turbo's cache turns a relative one
# into a path under the current directory.
cmake_common=(
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix"
    -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
    -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include"
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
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

build_and_install libpng "$png_src" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_USE_STATIC_LIBS=ON

# SIMD needs nasm and buys nothing for the few images a desktop app decodes.
build_and_install libjpeg "$jpeg_src" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF

# JUCE's JPEG loader defines JPEG_INTERNALS and so reads jpegint.h, which
# libjpeg-turbo doesn't install.
cp "$jpeg_src/jpegint.h" "$prefix/include/"

# JUCE includes jpeglib.h inside its own namespace. jconfig.h skips its boolean
# typedef once rpcndr.h (pulled in by windows.h) was read, which leaves that
# namespace without one. rpcndr.h's boolean is unsigned char as well, so the
# typedef can stand unconditionally.
jconfig="$prefix/include/jconfig.h"
sed -i -E '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n(typedef unsigned char boolean;)\n#endif/\1/}' "$jconfig"
if ! grep -qx 'typedef unsigned char boolean;' "$jconfig" || grep -q '__RPCNDR_H__' "$jconfig"; then
    echo "build-mingw-deps: could not make the boolean typedef in $jconfig unconditional" >&2
    exit 1
fi

# libusb and dfu-util are autotools projects; their release archives carry configure.
mingw_env=(
    CC=x86_64-w64-mingw32-gcc-posix
    AR=x86_64-w64-mingw32-ar
    RANLIB=x86_64-w64-mingw32-ranlib
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
    PKG_CONFIG_PATH=
)

configure_and_install()
{
    local name="$1" src="$2"
    shift 2
    if ! (cd "$src" && env "${mingw_env[@]}" ./configure --host=x86_64-w64-mingw32 --prefix="$prefix" "$@" \
          && make -j "$jobs" && make install) > "$work/build-$name.log" 2>&1; then
        tail -n 40 "$work/build-$name.log" >&2
        echo "build-mingw-deps: $name failed" >&2
        return 1
    fi
    echo "build-mingw-deps: $name installed ($((SECONDS - start)) s)"
}

configure_and_install libusb "$usb_src" --enable-static --disable-shared --disable-udev
# Static throughout, so dfu-util.exe needs only Windows' own DLLs.
configure_and_install dfu-util "$dfu_src" LDFLAGS="-static -s"

# What the licences ask to ship beside the program: their texts and the exact sources.
mkdir -p "$prefix/licences" "$prefix/source"
cp "$dfu_src/COPYING" "$prefix/licences/dfu-util-COPYING.txt"
cp "$usb_src/COPYING" "$prefix/licences/libusb-COPYING.txt"
rm -f "$prefix/source/"*
for dsc in "$work"/dfu-util_*.dsc "$work"/libusb-1.0_*.dsc; do
    cp "$dsc" "$prefix/source/"
    awk '/^Checksums-Sha256:/ { inside = 1; next } /^ / && inside { print $3; next } { inside = 0 }' "$dsc" \
        | while read -r archive; do cp "$work/$archive" "$prefix/source/"; done
done

for f in "${expected_files[@]}"; do
    if [ ! -f "$prefix/$f" ]; then
        echo "build-mingw-deps: $prefix/$f missing after install" >&2
        exit 1
    fi
done

printf '%s\n' "$recipe" "$png_version" "$jpeg_version" "$usb_version" "$dfu_version" > "$stamp"
echo "build-mingw-deps: done in $((SECONDS - start)) s -> $prefix"
