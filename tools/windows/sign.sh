#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (osslsigncode, SHA-256), then verifies them.
#
#   tools/windows/sign.sh FILE.exe...
#
# The certificate and key, from the environment:
#   ZEM_SIGN_PKCS12=cert.p12                      a PKCS#12 file, or
#   ZEM_SIGN_PKCS11_MODULE=/usr/lib/.../module.so a PKCS#11 token, with
#   ZEM_SIGN_PKCS11_CERT=cert.pem                 its certificate and
#   ZEM_SIGN_PKCS11_KEY=pkcs11:...                the key's PKCS#11 URI (or ID)
#   (ZEM_SIGN_PKCS11_ENGINE: the OpenSSL engine, for osslsigncode versions that need one)
# The password or PIN: ZEM_SIGN_PASSWORD_FILE=FILE, or ZEM_SIGN_PASSWORD (written to a mode-600
# file and unset before this script runs any command: it never goes into an argument list, a
# log or the environment of any other process; osslsigncode reads the file).
# The time stamp: ZEM_SIGN_TIMESTAMP_URL (an RFC 3161 server). A signature without one is valid
# only as long as its certificate is: once the certificate expires (a year or three), Windows
# refuses the published file. A time stamp proves that it was signed while the certificate was
# valid, so the signature stays good. Without a server the script stops, unless
# ZEM_SIGN_NO_TIMESTAMP=1 says that this signing is not for publishing (a test, a trial).
# Optional: ZEM_SIGN_CAFILE (the CAs to verify against; default the system's), ZEM_SIGN_TIME
# (the signing time as a Unix time, for tests), ZEM_SIGN_NAME and ZEM_SIGN_URL (shown by
# Windows).

# The password first, with the shell's own means only (no command sees it): into a file that
# only this user can read (noclobber: a file already there is never written through), then out
# of the environment.
if [ -n "${ZEM_SIGN_PASSWORD+set}" ]; then
    if [ -z "${ZEM_SIGN_PASSWORD_FILE:-}" ]; then
        zem_password_file="${TMPDIR:-/tmp}/zem-sign-pass.$$.$RANDOM$RANDOM"
        (umask 077 && set -C && printf '%s' "$ZEM_SIGN_PASSWORD" > "$zem_password_file") || exit 1
        export ZEM_SIGN_PASSWORD_FILE="$zem_password_file"
    fi
    unset ZEM_SIGN_PASSWORD
fi
set -euo pipefail

tmp=""
cleanup()
{
    [ -z "${zem_password_file:-}" ] || rm -f "$zem_password_file"
    [ -z "$tmp" ] || rm -rf "$tmp"
}
trap cleanup EXIT

[ $# -gt 0 ] || { echo "usage: $0 FILE.exe..." >&2; exit 2; }
command -v osslsigncode > /dev/null \
    || { echo "sign: osslsigncode missing; run tools/install-packages.sh tools/packages/windows.txt" >&2; exit 1; }

key=()
if [ -n "${ZEM_SIGN_PKCS12:-}" ]; then
    [ -f "$ZEM_SIGN_PKCS12" ] || { echo "sign: ZEM_SIGN_PKCS12: no file $ZEM_SIGN_PKCS12" >&2; exit 1; }
    key=(-pkcs12 "$ZEM_SIGN_PKCS12")
elif [ -n "${ZEM_SIGN_PKCS11_MODULE:-}" ]; then
    : "${ZEM_SIGN_PKCS11_CERT:?sign: set ZEM_SIGN_PKCS11_CERT to the token certificate (PEM)}"
    : "${ZEM_SIGN_PKCS11_KEY:?sign: set ZEM_SIGN_PKCS11_KEY to the key on the token}"
    key=(-pkcs11module "$ZEM_SIGN_PKCS11_MODULE" -certs "$ZEM_SIGN_PKCS11_CERT" -key "$ZEM_SIGN_PKCS11_KEY")
    [ -z "${ZEM_SIGN_PKCS11_ENGINE:-}" ] || key+=(-pkcs11engine "$ZEM_SIGN_PKCS11_ENGINE")
else
    echo "sign: no certificate: set ZEM_SIGN_PKCS12, or ZEM_SIGN_PKCS11_MODULE with its CERT and KEY" >&2
    exit 1
fi

if [ -z "${ZEM_SIGN_TIMESTAMP_URL:-}" ] && [ "${ZEM_SIGN_NO_TIMESTAMP:-}" != 1 ]; then
    echo "sign: no time stamp server: set ZEM_SIGN_TIMESTAMP_URL (RFC 3161) for a release to publish," \
         "or ZEM_SIGN_NO_TIMESTAMP=1 for a signature that dies with its certificate" >&2
    exit 1
fi

tmp="$(mktemp -d -t zem-sign.XXXXXX)"
pass=()
if [ -n "${ZEM_SIGN_PASSWORD_FILE:-}" ]; then
    [ -r "$ZEM_SIGN_PASSWORD_FILE" ] || { echo "sign: cannot read ZEM_SIGN_PASSWORD_FILE" >&2; exit 1; }
    pass=(-readpass "$ZEM_SIGN_PASSWORD_FILE")
fi

options=(-h sha256 -n "${ZEM_SIGN_NAME:-ZEM Drum Firmware Updater}")
[ -z "${ZEM_SIGN_URL:-}" ] || options+=(-i "$ZEM_SIGN_URL")
[ -z "${ZEM_SIGN_TIMESTAMP_URL:-}" ] || options+=(-ts "$ZEM_SIGN_TIMESTAMP_URL")
[ -z "${ZEM_SIGN_TIME:-}" ] || options+=(-time "$ZEM_SIGN_TIME")
verify=(-CAfile "${ZEM_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}")
[ -z "${ZEM_SIGN_TIMESTAMP_URL:-}" ] || verify+=(-TSA-CAfile "${ZEM_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}")

for f in "$@"; do
    [ -f "$f" ] || { echo "sign: no file $f" >&2; exit 1; }
    if ! osslsigncode sign "${key[@]}" "${pass[@]}" "${options[@]}" -in "$f" -out "$tmp/signed" \
            > "$tmp/log" 2>&1; then
        cat "$tmp/log" >&2
        echo "sign: signing $f failed" >&2
        exit 1
    fi
    # osslsigncode signs with an expired or untrusted certificate without a word: verify.
    if ! osslsigncode verify "${verify[@]}" -in "$tmp/signed" > "$tmp/log" 2>&1; then
        cat "$tmp/log" >&2
        echo "sign: the signature of $f does not verify" >&2
        exit 1
    fi
    mv "$tmp/signed" "$f"
    echo "sign: $f signed and verified"
done
