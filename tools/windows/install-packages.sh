#!/usr/bin/env bash
# Installs what the Windows cross-build and the Wine runs need (Debian packages only).
# Safe to run again: it does nothing when every package is already there.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix
    gcc-mingw-w64-x86-64-posix
    mingw-w64-x86-64-dev
    binutils-mingw-w64-x86-64
    libz-mingw-w64-dev
    juce-modules-source
    cmake
    make
    pkg-config
    dpkg-dev
    icoutils
    wine
    wine64
    python3
    xvfb
    x11-utils
    xdotool
    imagemagick
    tesseract-ocr
    tesseract-ocr-eng
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-packages: all ${#packages[@]} packages present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-packages: need root to install: ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

echo "install-packages: installing ${missing[*]}"
# An install from stale or absent lists fails; refresh them once and retry.
if ! apt-get install "${apt_opts[@]}" --no-install-recommends "${missing[@]}" < /dev/null; then
    apt-get update -q < /dev/null
    apt-get install "${apt_opts[@]}" --no-install-recommends "${missing[@]}" < /dev/null
fi
