#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora in OUT_FOLDER: the seeds kept here (corpus/<name>/: what
# is not a recording) and, for the output scanner and the verdict, every recording of the real
# dfu-util in RECORDINGS (tests/support/dfu-util-outputs: <case>.txt with <case>.exit).
#
#   make-corpus.sh RECORDINGS SEEDS OUT_FOLDER
#
# A FlashVerdict seed starts with the byte that picks the run's exit code from FlashVerdictFuzz's
# table (73 counted as 74) and a read-size seed of 0, then the output.
set -euo pipefail

recordings="$1" seeds="$2" out="$3"

rm -rf "$out"
mkdir -p "$out"
cp -R "$seeds/." "$out/"

exit_index() # exit_index CODE: its place in FlashVerdictFuzz's exitCodes
{
    case "$1" in
        0) echo 0 ;;
        73 | 74) echo 1 ;;
        251) echo 2 ;;
        4294967291) echo 3 ;;
        1) echo 4 ;;
        64) echo 5 ;;
        66) echo 6 ;;
        137) echo 7 ;;
        *) echo "make-corpus: exit code $1 is not in FlashVerdictFuzz's table" >&2; return 1 ;;
    esac
}

count=0

for exit_file in "$recordings"/*.exit; do
    name="$(basename "$exit_file" .exit)"
    output="$recordings/$name.txt"
    index="$(exit_index "$(tr -d '[:space:]' < "$exit_file")")"

    cp "$output" "$out/OutputScanner/dfu-util-0.11-$name.txt"
    { printf "\\$(printf '%03o' "$index")\\000"; cat "$output"; } > "$out/FlashVerdict/dfu-util-0.11-$name"
    count=$((count + 1))
done

[ "$count" -gt 0 ] || { echo "make-corpus: no recordings in $recordings" >&2; exit 1; }
echo "make-corpus: $count recordings into $out"
