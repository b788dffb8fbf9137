#!/usr/bin/env bash
# The Windows build from start to end: packages, the static image libraries and dfu-util.exe
# from Debian's sources, the cross-build of the app, the stand-in dfu-util and the Wine
# harness, the checks of the .exe files, the release (folder, zip, source archive, bill of
# materials, each with its SHA-256; tools/windows/make_release.py), the release tests and the
# Wine tests, the release's own among them, and the window read through UI Automation.
#
#   tools/windows/build-and-test.sh [--release-only | --sign-only] [BUILD_DIR]
#
# BUILD_DIR defaults to build-windows at the top of the tree; what is built from Debian's
# sources there (BUILD_DIR/mingw-deps) is kept for the next run. --release-only stops after the
# release is made; --sign-only signs a finished build's release again (nothing is built). The
# pinned Debian sources are compared with what Debian 12 offers now: each one behind is a
# warning in the log and in BUILD_DIR/release/README-maker.txt. The build is reproducible: SOURCE_DATE_EPOCH is the commit's time (unless
# set). A build record (make_release.py's NAME.buildinfo; ZEM_BUILD_RECORD, or the one beside
# program/ in an unpacked source archive) is compared with the toolchain first: each package of
# another version is named. ZEM_FONTS_DIR (environment) overrides the fonts folder, ZEM_DEBIAN_SOURCES takes the
# Debian source packages from a folder (tools/windows/build-mingw-deps.sh), ZEM_SIGN_* sign the
# release (tools/windows/sign.sh) into BUILD_DIR/release-signed, JOBS sets the number of build
# jobs (2). Ends with the line "windows: N passed, N failed".

# The signing password before anything runs, with the shell's own means only: into a file only
# this user can read, and out of the environment of every command started from here on.
if [ -n "${ZEM_SIGN_PASSWORD+set}" ]; then
    if [ -z "${ZEM_SIGN_PASSWORD_FILE:-}" ]; then
        zem_password_file="${TMPDIR:-/tmp}/zem-sign-pass.$$.$RANDOM$RANDOM"
        (umask 077 && set -C && printf '%s' "$ZEM_SIGN_PASSWORD" > "$zem_password_file") || exit 1
        export ZEM_SIGN_PASSWORD_FILE="$zem_password_file"
        trap 'rm -f "$zem_password_file"' EXIT
    fi
    unset ZEM_SIGN_PASSWORD
fi
set -euo pipefail

release_only=0
sign_only=0
if [ "${1:-}" = "--release-only" ]; then
    release_only=1
    shift
elif [ "${1:-}" = "--sign-only" ]; then
    sign_only=1
    shift
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-$repo/build-windows}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
# CMake cannot build in a folder whose path holds a double quote (the top CMakeLists.txt says
# why and stops there too): said before the minutes spent on Debian's sources.
for folder in "$repo" "$build"; do
    case "$folder" in
        *'"'*) echo "build-and-test: the path '$folder' holds a double quote (\"), which CMake cannot build with; use a folder whose path has none" >&2
               exit 1 ;;
    esac
done
jobs="${JOBS:-2}"
version="$(tr -d ' \t\r\n' < "$repo/VERSION")"
started=$SECONDS

# Every time stamp of the build (PE headers, strip, the archives) is the commit's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$repo" log -1 --format=%ct)" \
        || { echo "build-and-test: not a git checkout; set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
echo "build-and-test: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'))"

step()
{
    echo
    echo "=== $1 ($((SECONDS - started)) s)"
}

passed=0
failed=0

# Runs a test command; adds its counts: pytest's closing line ("N passed, N failed, N errors in
# T s"; errors count as failures), or a line "N passed, N failed", or 1 either way when it has
# neither.
suite()
{
    local name="$1" log="$build/logs/$1.log" status counts summary
    shift
    set +e
    "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
    summary="$(grep -E '^=+ .*[0-9]+ (passed|failed|errors?|skipped).* in [0-9.]+s' "$log" | tail -n 1 || true)"
    counts="$(grep -oE '[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1 || true)"
    local p=0 f=0
    if [ -n "$summary" ]; then
        p="$(grep -oE '[0-9]+ passed' <<< "$summary" | cut -d' ' -f1 || true)"
        p="${p:-0}"
        local n
        for n in $(grep -oE '[0-9]+ (failed|errors?)' <<< "$summary" | cut -d' ' -f1 || true); do
            f=$((f + n))
        done
    elif [ -n "$counts" ]; then
        p="$(cut -d' ' -f1 <<< "$counts")"
        f="$(cut -d' ' -f3 <<< "$counts")"
    elif [ "$status" -eq 0 ]; then
        p=1
    fi
    # A non-zero exit counts as a failure even when the command counted none.
    if [ "$status" -ne 0 ]; then
        echo "build-and-test: $name failed (exit $status)"
        [ "$f" -gt 0 ] || f=1
    fi
    passed=$((passed + p))
    failed=$((failed + f))
}

mkdir -p "$build/logs"

step "packages"
bash "$repo/tools/install-packages.sh" "$repo/tools/packages/windows.txt"

app_exe="$build/src/ZEMDrumFirmwareUpdater_artefacts/Release/ZEMDrumFirmwareUpdater.exe"
deps="$build/mingw-deps"
name="ZEM-Drum-Firmware-Updater-$version"
fonts_dir=""
[ ! -f "$build/CMakeCache.txt" ] || fonts_dir="$(sed -n 's/^ZEM_FONTS_DIR:PATH=//p' "$build/CMakeCache.txt")"
make_release()
{
    local pins=()
    [ ! -f "$build/logs/debian-pins.json" ] || pins=(--pins-report "$build/logs/debian-pins.json")
    /usr/bin/python3 "$here/make_release.py" --repo "$repo" --version "$version" --app "$app_exe" \
        --deps "$deps" --fonts "$fonts_dir" "${pins[@]}" "$@"
}
# Given a certificate, the signed release too; the unsigned one stays for the tests and for
# comparing with a rebuild. Its source archive is the unsigned release's (written once).
sign_release()
{
    make_release --out "$build/release-signed" --sign --source-archive-from "$build/release"
}

if [ "$sign_only" -eq 1 ]; then
    [ -f "$build/release/$name-source.tar.xz" ] \
        || { echo "build-and-test: --sign-only: no finished release in $build/release" >&2; exit 1; }
    step "release, signed"
    sign_release
    exit 0
fi

step "the pinned Debian sources against what Debian 12 offers now"
/usr/bin/python3 "$here/debian_pins.py" check --apt-dir "$build/apt" --out "$build/logs/debian-pins.json" \
    || rm -f "$build/logs/debian-pins.json"

# A rebuild from a release's source archive (or given a record): the toolchain the release was
# built with, compared with this one before anything is built.
record="${ZEM_BUILD_RECORD:-$repo/../ZEM-Drum-Firmware-Updater-$version.buildinfo}"
if [ -f "$record" ]; then
    step "the build record"
    /usr/bin/python3 "$here/build_record.py" compare "$record" || true
fi

step "static zlib, libpng, libjpeg and dfu-util.exe for mingw"
"$here/build-mingw-deps.sh" "$build/mingw-deps"

step "configure"
cmake_args=(
    -S "$repo" -B "$build"
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-posix.cmake"
    -DMINGW_DEPS_PREFIX="$build/mingw-deps"
    -DCMAKE_BUILD_TYPE=Release
)
[ -z "${ZEM_FONTS_DIR:-}" ] || cmake_args+=(-DZEM_FONTS_DIR="$ZEM_FONTS_DIR")
cmake "${cmake_args[@]}" > "$build/logs/configure.log" 2>&1 \
    || { cat "$build/logs/configure.log"; echo "build-and-test: configure failed"; exit 1; }

# --release-only needs the program alone, none of the tests' units and programs.
targets=()
[ "$release_only" -eq 0 ] || targets=(--target ZEMDrumFirmwareUpdater)
step "build: the app, dfu-util.exe (stand-in) and the Wine harness"
if ! cmake --build "$build" -j "$jobs" "${targets[@]}" > "$build/logs/build.log" 2>&1; then
    grep -E 'error|Error' "$build/logs/build.log" | head -n 40
    tail -n 20 "$build/logs/build.log"
    echo "build-and-test: build failed; whole log in $build/logs/build.log"
    exit 1
fi
echo "build-and-test: built ($(grep -c 'warning:' "$build/logs/build.log" || true) compiler warnings, log in $build/logs/build.log)"

fonts_dir="$(sed -n 's/^ZEM_FONTS_DIR:PATH=//p' "$build/CMakeCache.txt")"

step "release: folder, zip, source archive, bill of materials and SHA-256"
make_release --out "$build/release"
(cd "$build/release" && find "$name" -type f | LC_ALL=C sort)
if [ -n "${ZEM_SIGN_PKCS12:-}${ZEM_SIGN_PKCS11_MODULE:-}" ]; then
    step "release, signed"
    sign_release
fi
[ -z "${zem_password_file:-}" ] || rm -f "$zem_password_file"

if [ "$release_only" -eq 1 ]; then
    echo "build-and-test: $((SECONDS - started)) s in all; release $build/release/$name.zip"
    cat "$build/release/$name.zip.sha256"
    exit 0
fi

step "the .exe files: DLLs and resources"
suite dlls "$here/check-dlls.sh" "$app_exe" "$deps/bin/dfu-util.exe" "$build/tests/windows/bin/dfu-util.exe" \
    "$build/tests/windows/bin/ZEMWineHarness.exe"
suite resources "$here/check-resources.sh" "$app_exe" "$version"

step "the resource checker against planted faults"
suite test-check-resources "$here/test-check-resources.sh"

step "the release: licences, bill of materials, source archive, a signed copy"
# Each suite alone (tests/support/alone.py): the copies of the program it starts under Wine, its
# X servers and its wineserver meet no other test run's. The release's fetches Debian's
# osslsigncode, so it keeps the network.
alone=(/usr/bin/python3 "$repo/tests/support/alone.py")
suite release "${alone[@]}" --network -- /usr/bin/python3 "$repo/tests/windows/test_release.py" "$build" "$build/release/$name.zip"

step "Wine"
suite wine "${alone[@]}" -- /usr/bin/python3 "$repo/tests/windows/test_wine.py" "$build" "$build/release/$name.zip"

# After the Wine tests, not beside them: both use the prefix in the build folder.
step "Wine: the window as a screen reader reads it (UI Automation)"
suite wine-uia "${alone[@]}" -- /usr/bin/python3 "$repo/tests/windows/test_wine_uia.py" "$build"

echo
echo "build-and-test: $((SECONDS - started)) s in all; release $build/release/$name.zip"
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
