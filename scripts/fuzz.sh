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
    # Whole-file readers spend half their time on inputs of any length.
    lengths=65536
    case $name in XmlDataFuzz|IniReaderFuzz|QuoteFileFuzz) lengths="65536 8388608" ;; esac
    set -- $lengths
    part=$((secs / $#)); [ "$part" -gt 0 ] || part=1
    for len in $lengths; do
        echo "fuzz: $name for ${part}s, inputs up to $len bytes"
        "$exe" -max_total_time="$part" -max_len="$len" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=0 -artifact_prefix="$work/" "$work" 2>"$work.log" || {
            tail -50 "$work.log"; echo "fuzz: $name found a fault" >&2; exit 1; }
    done
    rm -rf "$work" "$work.log"
    count=$((count + 1))
done
echo "fuzz: $count targets ran clean"
