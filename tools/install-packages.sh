#!/usr/bin/env bash
# Installs what the Linux build, the program and its tests need (Debian 12, as root or with sudo).
# Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    juce-modules-source libasound2-dev             # JUCE 7.0.5 and the libraries it builds against
    libgtest-dev                                   # tests
    dfu-util libusb-1.0-0-dev                      # the real tool, and the emulated device for it
    xvfb x11-utils xdotool imagemagick             # a display for the window tests, screenshots
    fonts-dejavu-core                              # a system sans-serif for button and selector text
    python3 python3-xlib
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-packages: all ${#packages[@]} packages present"
    exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

echo "install-packages: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
