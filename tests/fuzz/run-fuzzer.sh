#!/usr/bin/env bash
# Fuzzes one target for a while, from its seed corpus; fails on anything libFuzzer reports.
#
#   run-fuzzer.sh FUZZER SEED_CORPUS WORK_FOLDER SECONDS
#
# New inputs go to WORK_FOLDER/corpus, never into the seed corpus; an input that made it fail
# is kept as WORK_FOLDER/crash-* (or leak-*, timeout-*): FUZZER FILE runs it again.
set -euo pipefail

fuzzer="$1" seeds="$2" work="$3" seconds="$4"

[ -d "$seeds" ] && [ -n "$(ls -A "$seeds")" ] || { echo "run-fuzzer: no seed corpus in $seeds" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/corpus"

# -timeout: one input that takes 10 s is a hang; -rss_limit_mb: one that takes 2 GB is a fault.
started=$SECONDS
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$seeds" || status=$?

echo "run-fuzzer: $(basename "$fuzzer"): $((SECONDS - started)) s, $(ls "$seeds" | wc -l) seeds," \
     "$(ls "$work/corpus" | wc -l) new inputs, exit $status"
exit $status
