#!/usr/bin/env bash
# Checks that each Windows .exe imports only DLLs that every Windows has: no libstdc++,
# libgcc, libwinpthread, zlib, libpng or libjpeg DLL that would have to ship beside it.
#
#   tools/windows/check-dlls.sh APP.exe...
#
# Prints the imports of each file; exits 1 when one imports anything else.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 APP.exe..." >&2
    exit 2
fi

command -v x86_64-w64-mingw32-objdump > /dev/null \
    || { echo "check-dlls: x86_64-w64-mingw32-objdump missing; run tools/install-packages.sh tools/packages/windows.txt" >&2; exit 2; }

# Windows' own DLLs that JUCE and the C runtime use.
system_dlls=(advapi32.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll dwrite.dll dxgi.dll gdi32.dll
             imm32.dll iphlpapi.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll rpcrt4.dll setupapi.dll
             shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll wininet.dll winmm.dll ws2_32.dll
             wsock32.dll)

status=0

for exe in "$@"; do
    dlls="$(x86_64-w64-mingw32-objdump -p "$exe" 2> /dev/null | awk '/DLL Name:/ { print tolower($3) }' || true)"

    # Every .exe imports kernel32; none found means the listing was not read.
    if ! grep -qx 'kernel32.dll' <<< "$dlls"; then
        echo "check-dlls: $exe: no import of kernel32.dll found" >&2
        status=1
        continue
    fi

    foreign=()
    for dll in $dlls; do
        [[ " ${system_dlls[*]} " == *" $dll "* ]] || foreign+=("$dll")
    done

    if [ ${#foreign[@]} -eq 0 ]; then
        echo "check-dlls: $(basename "$exe") OK: $(tr '\n' ' ' <<< "$dlls")"
    else
        echo "check-dlls: $(basename "$exe") needs DLLs Windows lacks: ${foreign[*]}"
        status=1
    fi
done

exit $status
