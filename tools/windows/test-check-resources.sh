#!/usr/bin/env bash
# Tests check-resources.sh: links tiny .exe files from platform/windows'
# resources, once as configured and once per planted fault, and expects the
# good one to pass and each faulty one to fail with the matching line.
#
#   tools/windows/test-check-resources.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
windows_dir="$here/../../platform/windows"
checker="$here/check-resources.sh"
version=1.0.2

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-windres icotool convert wrestool; do
    command -v "$tool" > /dev/null || { echo "test-check-resources: $tool missing" >&2; exit 2; }
done

work="$(mktemp -d -t win-rc-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Icons: the expected one, one whose 256 image is BMP, one without 48x48.
for s in 16 32 48 256; do
    convert -size "${s}x${s}" xc:none -fill '#d04020' -draw "circle $((s / 2)),$((s / 2)) $((s / 2)),1" \
        "PNG32:$work/$s.png"
done
icotool -c -o "$work/good.ico" "$work"/{16,32,48}.png -r "$work/256.png"
icotool -c -o "$work/bmp256.ico" "$work"/{16,32,48,256}.png
icotool -c -o "$work/no48.ico" "$work"/{16,32}.png -r "$work/256.png"

printf 'int main (void) { return 0; }\n' > "$work/main.c"
x86_64-w64-mingw32-gcc-posix -c "$work/main.c" -o "$work/main.o"

# Same substitutions as configure_file in ZemWindows.cmake.
configure_rc()
{
    sed -e "s|@ZEM_RC_VERSION@|$version|g" \
        -e "s|@ZEM_RC_VERSION_MAJOR@|${version%%.*}|" \
        -e "s|@ZEM_RC_VERSION_MINOR@|$(echo "$version" | cut -d. -f2)|" \
        -e "s|@ZEM_RC_VERSION_PATCH@|${version##*.}|" \
        -e "s|@ZEM_RC_ICON@|$1|g" \
        -e "s|@ZEM_RC_MANIFEST@|$2|g" \
        "$windows_dir/resources.rc.in"
}

juce_like_version_block='2 VERSIONINFO\nFILEVERSION 1,0,2,0\nBEGIN\nEND'

# name | file the fault goes in (rc, manifest, icon) | sed script or icon | expected line
cases=(
    "as configured|rc||"
    "file version|rc|s/^FILEVERSION .*/FILEVERSION 1,0,3,0/|FILEVERSION 1,0,3,0, expected 1,0,2,0"
    "product version|rc|s/^PRODUCTVERSION .*/PRODUCTVERSION 1,0,2,0/|PRODUCTVERSION 1,0,2,0, expected 0,0,0,0"
    "flags mask|rc|s/^FILEFLAGSMASK .*/FILEFLAGSMASK 0x3f/|FILEFLAGSMASK 0x3F, expected 0"
    "file flags|rc|s/^FILEFLAGS  *0/FILEFLAGS 1/|FILEFLAGS 0x1, expected 0"
    "file os|rc|s/^FILEOS .*/FILEOS 0x40004/|FILEOS 0x40004, expected 0"
    "file type|rc|s/^FILETYPE .*/FILETYPE 1/|FILETYPE 0x1, expected 0"
    "company|rc|s/\"ZQ\"/\"ZQ Ltd\"/|string CompanyName is 'ZQ Ltd', expected 'ZQ'"
    "version string|rc|/\"FileVersion\"/s/\"$version\"/\"1.0\"/|string FileVersion is '1.0'"
    "missing string|rc|/LegalCopyright/d|string LegalCopyright missing"
    "extra string|rc|/CompanyName/a VALUE \"Comments\", \"x\"|unexpected string Comments"
    "code page|rc|s/040904B0/040904E4/|string tables ['040904E4'], expected exactly 040904B0"
    "translation|rc|s/0x409, 1200/0x409, 1252/|Translation 0x409, 0x4E4, expected 0x409, 1200"
    "second VERSIONINFO|rc|\$a $juce_like_version_block|version resources ['1', '2'], expected exactly one"
    "one icon group|rc|/^IDI_ICON2/d|icon groups ['IDI_ICON1'], expected"
    "256 as BMP|icon|bmp256.ico|IDI_ICON1 256x256 (icon 4) is not PNG"
    "no 48x48|icon|no48.ico|IDI_ICON1 holds sizes [16, 32, 256]"
    "no manifest|rc|/^1 24/d|manifest resources [], expected exactly one"
    "administrator|manifest|s/asInvoker/requireAdministrator/|level='requireAdministrator', expected 'asInvoker'"
    "ui access|manifest|s/uiAccess=\"false\"/uiAccess=\"true\"/|uiAccess='true', expected 'false'"
    "no common controls|manifest|s/Microsoft.Windows.Common-Controls/Other/|lacks the common-controls v6"
)

passed=0
failed=0
index=0

for entry in "${cases[@]}"; do
    IFS='|' read -r name where fault expected <<< "$entry"
    index=$((index + 1))
    dir="$work/case$index"
    mkdir -p "$dir"

    icon="$work/good.ico"
    manifest="$dir/app.manifest"
    cp "$windows_dir/app.manifest" "$manifest"
    configure_rc "$icon" "$manifest" > "$dir/resources.rc"

    case "$where" in
        rc)       [ -z "$fault" ] || sed -i -e "$fault" "$dir/resources.rc" ;;
        manifest) sed -i -e "$fault" "$manifest" ;;
        icon)     configure_rc "$work/$fault" "$manifest" > "$dir/resources.rc" ;;
    esac

    x86_64-w64-mingw32-windres "$dir/resources.rc" -O coff -o "$dir/resources.o"
    x86_64-w64-mingw32-gcc-posix "$work/main.o" "$dir/resources.o" -o "$dir/app.exe"

    set +e
    "$checker" "$dir/app.exe" "$version" > "$dir/out.txt" 2>&1
    status=$?
    set -e

    ok=1
    if [ -z "$expected" ]; then
        [ $status -eq 0 ] || ok=0
    else
        [ $status -eq 1 ] && grep -qF -- "$expected" "$dir/out.txt" || ok=0
    fi

    if [ $ok -eq 1 ]; then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name (exit $status, expected ${expected:-a pass})"
        sed 's/^/     /' "$dir/out.txt"
    fi
done

echo "check-resources: $passed passed, $failed failed"
[ $failed -eq 0 ]
