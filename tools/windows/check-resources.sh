#!/usr/bin/env bash
# Checks the resources of a built Windows .exe: the one VERSIONINFO and its
# fields, the icon groups IDI_ICON1/IDI_ICON2 (16/32/48 as 32 bpp BMP, 256 as
# PNG) and the manifest (asInvoker, uiAccess false).
#
#   tools/windows/check-resources.sh APP.exe [VERSION]
#
# VERSION defaults to the content of the VERSION file at the top of the tree.
# Prints one line per mismatch and exits 1 when there is any.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 APP.exe [VERSION]" >&2
    exit 2
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="$1"

if [ $# -eq 2 ]; then
    version="$2"
elif [ -f "$here/../../VERSION" ]; then
    version="$(tr -d ' \t\r\n' < "$here/../../VERSION")"
else
    echo "check-resources: no VERSION file; give the version as the second argument" >&2
    exit 2
fi

if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "check-resources: version '$version' is not x.y.z" >&2
    exit 2
fi

if ! /usr/bin/python3 -c "import pefile" 2> /dev/null; then
    echo "check-resources: python3-pefile missing; run tools/install-packages.sh tools/packages/windows.txt" >&2
    exit 2
fi

if [ ! -f "$exe" ]; then
    echo "check-resources: $exe not found" >&2
    exit 2
fi

exec /usr/bin/python3 "$here/check_resources.py" "$exe" "$version"
