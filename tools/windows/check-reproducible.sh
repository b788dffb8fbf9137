#!/usr/bin/env bash
# Shows that a commit's Windows release is the same to the byte from its source archive alone:
# build A is a fresh clone of the commit (in UTC, its Debian source packages fetched from the
# archive, 4 jobs); build B is made as the source archive's README.txt says: in the program/ folder
# of A's source archive, unpacked under a path with blanks, a comma, a single quote and non-ASCII
# letters (no git there; a double quote stops CMake, as the top CMakeLists.txt says), at UTC+14,
# later, with 2 jobs, with ZEM_DEBIAN_SOURCES from that archive's debian/ and SOURCE_DATE_EPOCH
# and the commit from its build record. Compares the zips, the bills of materials and the build records (B, without git,
# makes no source archive). On a difference it runs diffoscope on the zips.
#
#   tools/windows/check-reproducible.sh [COMMIT] [WORK_DIR]
#
# COMMIT defaults to HEAD, WORK_DIR to a new temporary folder (kept: the clone, the unpacked
# source archive, their logs and releases). The fonts come from ZEM_FONTS_DIR or ../shared/fonts
# beside this checkout (build A's; B takes the archive's own). About twice the time of one
# Windows build.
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

# build LABEL FOLDER TZ [VARIABLE=VALUE...]: the release built in FOLDER (a checkout) with
# build-and-test.sh --release-only, into FOLDER/build-windows.
build()
{
    local label="$1" folder="$2" zone="$3" started=$SECONDS
    shift 3
    echo "check-reproducible: build $label in '$folder', TZ=$zone, started $(TZ="$zone" date '+%F %T %Z')${*:+, $*}"
    if ! (cd "$folder" && env -u SOURCE_DATE_EPOCH -u ZEM_FONTS_DIR -u ZEM_DEBIAN_SOURCES -u ZEM_BUILD_RECORD -u JOBS TZ="$zone" "$@" \
            bash tools/windows/build-and-test.sh --release-only) > "$work/build-$label.log" 2>&1; then
        tail -n 30 "$work/build-$label.log"
        echo "check-reproducible: build $label failed; log in $work/build-$label.log" >&2
        exit 1
    fi
    echo "check-reproducible: build $label done in $((SECONDS - started)) s:" \
         "$(cut -d' ' -f1 "$folder/build-windows/release/$name.zip.sha256")  $name.zip"
}

a="$work/a/main"
rm -rf "$a"
mkdir -p "$(dirname "$a")"
git clone --quiet --no-local --no-checkout "$repo" "$a"
git -C "$a" checkout --quiet --detach "$commit"
build A "$a" UTC ZEM_FONTS_DIR="$fonts" JOBS=4
release_a="$a/build-windows/release"

# B: the source archive's road, as its README.txt gives it.
unpacked="$work/Zoë's copy of the source archive, unpacked"
rm -rf "$unpacked"
mkdir -p "$unpacked"
tar -xJf "$release_a/$name-source.tar.xz" -C "$unpacked"
top="$unpacked/$name-source"
record="$top/$name.buildinfo"
epoch="$(sed -n 's/^Source-Date-Epoch: *//p' "$record")"
recorded_commit="$(sed -n 's/^Commit: *//p' "$record")"
[ "$recorded_commit" = "$commit" ] \
    || { echo "check-reproducible: the build record names commit $recorded_commit, not $commit" >&2; exit 1; }
build B "$top/program" Pacific/Kiritimati SOURCE_DATE_EPOCH="$epoch" ZEM_RELEASE_COMMIT="$commit" \
    ZEM_DEBIAN_SOURCES="$top/debian" JOBS=2
release_b="$top/program/build-windows/release"
grep -E '^build record:' "$work/build-B.log" || true

status=0
for f in "$name.zip" "$name.spdx.json" "$name.buildinfo"; do
    if cmp -s "$release_a/$f" "$release_b/$f"; then
        echo "check-reproducible: the same: $(sha256sum "$release_a/$f" | cut -d' ' -f1)  $f"
    else
        echo "check-reproducible: DIFFERENT: $f"
        status=1
    fi
done
if [ "$status" -ne 0 ] && command -v diffoscope > /dev/null; then
    diffoscope "$release_a/$name.zip" "$release_b/$name.zip" > "$work/diffoscope.txt" 2>&1 || true
    head -n 60 "$work/diffoscope.txt"
    echo "check-reproducible: whole comparison in $work/diffoscope.txt"
elif [ "$status" -ne 0 ]; then
    echo "check-reproducible: install diffoscope (Debian) to see what differs"
fi
[ "$status" -eq 0 ] && echo "check-reproducible: commit $commit gives the same release from its source archive"
exit "$status"
