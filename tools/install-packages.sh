#!/usr/bin/env bash
# Installs the Debian packages of one or more lists (as root, or through sudo); only missing
# packages are installed, so it is safe to run again.
#
#   tools/install-packages.sh [LIST...]     (default: tools/packages/linux.txt)
#
# A list holds package names separated by blanks; '#' starts a comment.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -gt 0 ] || set -- "$here/packages/linux.txt"

packages=()
for list in "$@"; do
    [ -f "$list" ] || { echo "install-packages: no list $list" >&2; exit 2; }
    read -r -a names <<< "$(sed 's/#.*//' "$list" | tr '\n' ' ')"
    packages+=("${names[@]}")
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-packages: all ${#packages[@]} packages present"
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo > /dev/null || { echo "install-packages: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
apt_install=("${sudo[@]}" apt-get install -y -q --no-install-recommends
             -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

echo "install-packages: installing ${missing[*]}"
# An install from stale or absent package lists fails; refresh them once and try again.
if ! "${apt_install[@]}" "${missing[@]}" < /dev/null; then
    "${sudo[@]}" apt-get update -q < /dev/null
    "${apt_install[@]}" "${missing[@]}" < /dev/null
fi
