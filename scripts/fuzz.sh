#!/usr/bin/env bash
# Runs every fuzz target of build-asan/fuzz for a few seconds each on its seed
# corpus (fuzz/corpus/<Name>/). Fails on the first finding.
#   scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
shopt -s nullglob
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
count=0
for src in fuzz/*Fuzz.cpp; do
    name=$(basename "$src" .cpp)
    exe=build-asan/fuzz/$name
    [ -x "$exe" ] || { echo "fuzz: $exe not built" >&2; exit 1; }
    work=$(mktemp -d)
    corpus=fuzz/corpus/$name
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "fuzz: $name for ${secs}s"
    "$exe" -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 -artifact_prefix="$work/" "$work" 2>"$work.log" || {
        tail -50 "$work.log"; echo "fuzz: $name found a fault" >&2; exit 1; }
    rm -rf "$work" "$work.log"
    count=$((count + 1))
done
echo "fuzz: $count targets ran clean"
