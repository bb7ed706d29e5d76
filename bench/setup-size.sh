#!/usr/bin/env bash
# What a screensaver's setup program weighs now that it carries the display
# program's libraries: a one-picture project is built from the staged model
# folder with the arguments the builder gives its installer compiler, then
# installed into a fresh temporary home several times. Prints the setup
# program's size (goal <= 80 MB), the median install time (goal <= 10 s, on
# an idle machine) and the installed folder's size; exits with 1 when a goal
# is missed.
# Usage: bench/setup-size.sh [installs [build folder]]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
dir=${2:-build}
cmake --build "$dir" --target sdr_tools >/dev/null
tools=$(cd -- "$dir/builder/Tools" && pwd -P)
[ -x "$tools/Model/Sundrift" ] || { echo "no display program in $tools/Model" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
script=$work/script out=$work/out
mkdir -p "$script" "$out"
cp -- "$tools/Model/SDRBuilderTemplate_SS.iss" "$script/"
printf 'Photos: us\r\n' >"$script/Credits.txt"
convert -size 1920x1080 plasma:skyblue-green "$work/picture.jpg"
printf 'Source: "%s"; DestDir: {app}\\QavMedia\\DefaultImages; Flags: ignoreversion\r\n' \
    "$work/picture.jpg" >"$script/ImageFileList.inc"
start=$(date +%s%N)
"$tools/InnoSetup/ISCC" "$script/SDRBuilderTemplate_SS.iss" /dScreenSaver \
    "/dSDREXEDIR=$tools/Model" "/dOUTPUTDIR=$out" /dSSNAME=Bench /dSSIDNAME=Bench_Tests \
    /dSSLONGNAME=Bench /dSSVERSION=1.0 /dSSCOMPANY=Tests /dSSCREDITSFILE=Credits.txt \
    /dEXTRAINTRO= /dEXTRAFINISH= /q >/dev/null
compile_ms=$((($(date +%s%N) - start) / 1000000))
run=$out/Bench-1.0-setup.run

times=()
for i in $(seq "$rounds"); do
    home=$work/home$i
    mkdir -p "$home"
    start=$(date +%s%N)
    HOME=$home SUNDRIFT_XSCREENSAVER_DEFAULTS=$work/none sh "$run" >/dev/null 2>&1
    times+=($((($(date +%s%N) - start) / 1000000)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
app=$work/home1/.local/share/sundrift-screensavers/Bench

size=$(stat -c %s -- "$run")
installed=$(du -sb -- "$app" | cut -f1)
libraries=$(find "$app/lib" -type f | wc -l)
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1000000 }'; }
echo "compile: $((compile_ms / 1000)).$(printf '%03d' $((compile_ms % 1000))) s"
echo "setup program = $(mb "$size") MB (goal <= 80 MB)"
echo "install = $((median / 1000)).$(printf '%03d' $((median % 1000))) s, median of $rounds: ${times[*]} ms (goal <= 10 s)"
echo "installed folder: $(mb "$installed") MB, $libraries carried libraries"
[ "$size" -le 80000000 ] && [ "$median" -le 10000 ]
