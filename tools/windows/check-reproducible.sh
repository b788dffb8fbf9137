#!/usr/bin/env bash
# Shows that a commit's Windows release is the same to the byte from any checkout: builds it twice
# from two fresh clones in folders of different lengths (the second with blanks in its path), one
# after the other (so at different times) and in different time zones, the second taking its
# Debian source packages from the first's source archive instead of the archive, and compares the
# zips, source archives and bills of materials. On a difference it runs diffoscope on the zips.
#
#   tools/windows/check-reproducible.sh [COMMIT] [WORK_DIR]
#
# COMMIT defaults to HEAD, WORK_DIR to a new temporary folder (kept: both clones, their logs and
# releases). The fonts come from ZEM_FONTS_DIR or ../shared/fonts beside this checkout.
# About twice the time of one Windows build.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
commit="$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")"
work="${2:-$(mktemp -d -t zem-reproducible.XXXXXX)}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
fonts="${ZEM_FONTS_DIR:-$repo/../shared/fonts}"
[ -d "$fonts" ] || { echo "check-reproducible: no fonts folder $fonts; set ZEM_FONTS_DIR" >&2; exit 1; }
fonts="$(cd "$fonts" && pwd)"
version="$(git -C "$repo" show "$commit:VERSION" | tr -d ' \t\r\n')"
name="ZEM-Drum-Firmware-Updater-$version"

# build LABEL FOLDER TZ [SOURCES]: a fresh clone of the commit in FOLDER, its release built there.
build()
{
    local label="$1" folder="$2" zone="$3" sources="${4:-}" started=$SECONDS
    rm -rf "$folder"
    mkdir -p "$(dirname "$folder")"
    git clone --quiet --no-local --no-checkout "$repo" "$folder"
    git -C "$folder" checkout --quiet --detach "$commit"
    echo "check-reproducible: build $label in '$folder', TZ=$zone, started $(TZ="$zone" date '+%F %T %Z')" \
        "${sources:+, Debian sources from $sources}"
    if ! env -u SOURCE_DATE_EPOCH TZ="$zone" ZEM_FONTS_DIR="$fonts" ${sources:+ZEM_DEBIAN_SOURCES="$sources"} \
            bash "$folder/tools/windows/build-and-test.sh" --release-only "$folder/build-windows" \
            > "$work/build-$label.log" 2>&1; then
        tail -n 30 "$work/build-$label.log"
        echo "check-reproducible: build $label failed; log in $work/build-$label.log" >&2
        exit 1
    fi
    echo "check-reproducible: build $label done in $((SECONDS - started)) s:" \
         "$(cut -d' ' -f1 "$folder/build-windows/release/$name.zip.sha256")  $name.zip"
}

a="$work/a/main"
b="$work/a folder of another, rather longer length/main"
build A "$a" UTC
sources="$work/source-of-A"
rm -rf "$sources"
mkdir -p "$sources"
tar -xJf "$a/build-windows/release/$name-source.tar.xz" -C "$sources"
build B "$b" Pacific/Kiritimati "$sources/$name-source/debian"

status=0
for f in "$name.zip" "$name-source.tar.xz" "$name.spdx.json"; do
    if cmp -s "$a/build-windows/release/$f" "$b/build-windows/release/$f"; then
        echo "check-reproducible: the same: $(sha256sum "$a/build-windows/release/$f" | cut -d' ' -f1)  $f"
    else
        echo "check-reproducible: DIFFERENT: $f"
        status=1
    fi
done
if [ "$status" -ne 0 ] && command -v diffoscope > /dev/null; then
    diffoscope "$a/build-windows/release/$name.zip" "$b/build-windows/release/$name.zip" \
        > "$work/diffoscope.txt" 2>&1 || true
    head -n 60 "$work/diffoscope.txt"
    echo "check-reproducible: whole comparison in $work/diffoscope.txt"
elif [ "$status" -ne 0 ]; then
    echo "check-reproducible: install diffoscope (Debian) to see what differs"
fi
[ "$status" -eq 0 ] && echo "check-reproducible: commit $commit gives the same release from both builds"
exit "$status"
