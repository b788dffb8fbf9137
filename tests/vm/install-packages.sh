#!/usr/bin/env bash
# Installs what the VM tests need on the machine (Debian 12, as root). The guest runs the
# machine's own programs, so everything the guest uses is installed here too.
# Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
    qemu-system-x86 busybox-static kmod             # the guest, its initramfs, depmod
    alsa-utils                                      # amidi and aconnect in the guest
    dfu-util                                        # the real tool the program runs
    xvfb x11-utils xdotool imagemagick              # the window in the guest, clicks, screenshots
    tesseract-ocr tesseract-ocr-eng                 # reading the status text
    python3
    wine wine64 gcc-mingw-w64-x86-64-posix          # the Windows program and its dfu-util bridge
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "vm install-packages: all ${#packages[@]} packages present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "vm install-packages: need root to install: ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=600
          -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

echo "vm install-packages: installing ${missing[*]}"
# An install from stale or absent lists fails; refresh them once and retry.
if ! apt-get install "${apt_opts[@]}" "${missing[@]}" < /dev/null; then
    apt-get update -q < /dev/null
    apt-get install "${apt_opts[@]}" "${missing[@]}" < /dev/null
fi
