#!/bin/sh
# make-image.sh DFU_SUFFIX OUTPUT SIZE: SIZE random bytes plus a DFU suffix for 7f31:0049.
set -e
head -c "$3" /dev/urandom >"$2.tmp"
"$1" -v 7f31 -p 0049 -a "$2.tmp" >/dev/null
mv "$2.tmp" "$2"
