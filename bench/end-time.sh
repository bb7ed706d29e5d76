#!/usr/bin/env bash
# How long the display program takes to end while decoding helpers work,
# against how long the same program takes to go when it is killed: in each
# round `Sundrift /s` runs under Xvfb on 1080p H.264 videos and the sample
# photographs, twice; once a decoding helper is at work it gets SIGTERM the
# first time and SIGKILL the second, and the time from the signal until its
# parent has reaped it is taken. Prints both times of every round and the
# medians; goal: the SIGTERM median within the SIGKILL median + 0.5 s
# (exit code 1 otherwise). Busy loops beside it load the machine.
# Usage: bench/end-time.sh [rounds [busy loops [build folder]]]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}
busy=${2:-0}
dir=${3:-build}

if [ "${SD_END_TIME_INSIDE:-}" != 1 ]; then
    cmake --build "$dir" -j 4 --target Sundrift >/dev/null
    work=$(mktemp -d)
    loops=()
    cleanUp() {
        [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true
        rm -rf "$work"
    }
    trap cleanUp EXIT
    mkdir -p "$work/app/QavMedia/DefaultImages" "$work/home" "$work/run"
    chmod 700 "$work/run"
    cp "$dir/display/Sundrift" "$work/app/Sundrift"
    # Two GOPs of ten seconds: a random frame is decoded from up to ten
    # seconds of video before it.
    ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 \
        -c:v libx264 -g 250 -pix_fmt yuv420p "$work/clip.mp4"
    for i in 1 2 3 4 5 6; do
        ln "$work/clip.mp4" "$work/app/QavMedia/DefaultImages/clip$i.mp4"
    done
    cp /usr/share/backgrounds/mate/nature/*.jpg "$work/app/QavMedia/DefaultImages/" 2>/dev/null || true
    for ((i = 0; i < busy; i++)); do
        (while :; do :; done) &
        loops+=($!)
    done
    SD_END_TIME_INSIDE=1 HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
        XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
        xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
        bash "$0" "$rounds" "$busy" "$work/app/Sundrift"
    exit $?
fi

program=$dir
now() { date +%s%N; }
# Milliseconds from the signal until the program is reaped, once a child of
# it (a decoding helper) has worked for a moment; -1 when none started.
endTime() {
    local signal=$1 pid child="" start i
    QT_QPA_PLATFORM=xcb "$program" /s >/dev/null 2>&1 &
    pid=$!
    for ((i = 0; i < 1200; i++)); do
        child=$(pgrep -P "$pid" | head -n 1) || true
        [ -n "$child" ] && break
        sleep 0.05
    done
    sleep 0.3
    start=$(now)
    kill -"$signal" "$pid"
    wait "$pid" 2>/dev/null || true
    if [ -z "$child" ]; then echo -1; else echo $((($(now) - start) / 1000000)); fi
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

terms=() kills=()
for ((r = 1; r <= rounds; r++)); do
    t=$(endTime TERM)
    k=$(endTime KILL)
    printf 'round %d: SIGTERM %5d ms  SIGKILL %5d ms  (load %s)\n' "$r" "$t" "$k" \
        "$(cut -d' ' -f1 /proc/loadavg)"
    [ "$t" -ge 0 ] && [ "$k" -ge 0 ] || { echo "no decoding helper started"; exit 2; }
    terms+=("$t") kills+=("$k")
done
mt=$(printf '%s\n' "${terms[@]}" | median)
mk=$(printf '%s\n' "${kills[@]}" | median)
echo "end on SIGTERM, median $mt ms; gone on SIGKILL, median $mk ms"
echo "SIGTERM - SIGKILL = $((mt - mk)) ms (goal <= 500)"
[ $((mt - mk)) -le 500 ]
