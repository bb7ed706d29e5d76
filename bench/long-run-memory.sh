#!/usr/bin/env bash
# The display program's memory over a long run: `Sundrift /window` on the
# sample media under Xvfb, a new scene every second, for ten minutes (or the
# seconds given). Prints the resident memory every 10 seconds and its growth
# from the fifth minute to the end (goal: under 2 %; exit code 1 otherwise).
# The program runs with its own settings folder in a temporary home, so the
# user's settings are neither read nor changed.
# Usage: bench/long-run-memory.sh [seconds [build folder]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
dir=${2:-build}

if [ "${SD_LONG_RUN_INSIDE:-}" != 1 ]; then
    cmake --build "$dir" -j 4 --target Sundrift >/dev/null
    bash scripts/sample-media.sh "$dir"
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    settings="$home/Documents/Quarrymint/Sundrift"
    mkdir -p "$settings"
    printf '[Options.rsPropSaver]\r\nacNumberEditAutoAdvanceSeconds.Value=1\r\nCheckBoxFirstUse.Checked="False"\r\n' \
        >"$settings/Sundrift.ini"
    SD_LONG_RUN_INSIDE=1 HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
        xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$seconds" "$dir"
    exit $?
fi

"$dir/display/Sundrift" /window >/dev/null 2>&1 &
pid=$!
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0; }
# Processor seconds used so far: shows the scenes are being built.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.1f", ($14 + $15) / hz }' "/proc/$pid/stat"; }

half=$((seconds / 2))
((seconds >= 20)) || { echo "run for 20 seconds or more"; exit 2; }
atHalf=0
halfAt=0
last=0
peak=0
for ((t = 10; t <= seconds; t += 10)); do
    sleep 10
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "Sundrift ended after about $t s"
        exit 1
    fi
    last=$(rss)
    ((last > peak)) && peak=$last
    if ((t >= half && atHalf == 0)); then
        atHalf=$last
        halfAt=$t
    fi
    printf '%4d s  %7.1f MiB  %6s s processor\n' "$t" "$(echo "$last / 1024" | bc -l)" "$(cpu)"
done
kill -TERM "$pid"
wait "$pid" || true

growth=$(echo "($last - $atHalf) * 100 / $atHalf" | bc -l)
printf 'Resident memory at %d s %.1f MiB, at %d s %.1f MiB (peak %.1f MiB): growth %.2f %% (goal: under 2 %%)\n' \
    "$halfAt" "$(echo "$atHalf / 1024" | bc -l)" "$seconds" "$(echo "$last / 1024" | bc -l)" \
    "$(echo "$peak / 1024" | bc -l)" "$growth"
[ "$(echo "$growth < 2" | bc -l)" = 1 ]
