#!/usr/bin/env bash
# An installed screensaver starts where the system lacks the libraries the
# display program carries: a one-picture installer made from the staged
# model folder is installed into a temporary home inside a private mount
# namespace in which empty files stand over the system's Qt Widgets, FFmpeg
# codec and OpenJPEG libraries and an empty folder over Qt's plugins. The
# installed program must open its window under Xvfb and load its xcb
# plugin from its own folder (QT_DEBUG_PLUGINS).
#   CarriedLibrariesEndToEnd.sh <ISCC> <model folder> <carries: ON|OFF>
# Exit 77: skipped (not root, no unshare or mount namespaces, a tool missing,
# or a sanitizer build, which stages the program alone).
set -euo pipefail
libs=/usr/lib/x86_64-linux-gnu
hidden=("$libs/libQt6Widgets.so.6" "$libs/libavcodec.so.59" "$libs/libopenjp2.so.7")
hidden_plugins=$libs/qt6/plugins

# ---- inside the private mount namespace ----
if [ "${1:-}" = --hidden ]; then
    run=$2 work=$3
    : >"$work/empty"
    mkdir -p "$work/empty-folder"
    for f in "${hidden[@]}"; do
        mount --bind "$work/empty" "$f"
        [ ! -s "$f" ] || { echo "FAIL: $f is not hidden"; exit 1; }
    done
    mount --bind "$work/empty-folder" "$hidden_plugins"

    home=$work/home
    mkdir -p "$home"
    HOME=$home SUNDRIFT_XSCREENSAVER_DEFAULTS=$work/none sh "$run" >"$work/install.log" 2>&1 \
        || { cat "$work/install.log"; echo "FAIL: the installer failed"; exit 1; }
    app=$home/.local/share/sundrift-screensavers/Carried
    # The program in a window; the log says where its plugins came from.
    HOME=$home QT_DEBUG_PLUGINS=1 QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 800x600x24 -noreset" bash -c '
            "$1/ssCarried" /window >"$2" 2>&1 &
            pid=$!
            for _ in $(seq 1200); do
                kill -0 "$pid" 2>/dev/null || { wait "$pid"; echo "the program ended with $?"; exit 1; }
                if [ -n "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)" ]; then
                    kill "$pid"
                    wait "$pid" || true
                    exit 0
                fi
                sleep 0.1
            done
            kill -9 "$pid"
            echo "no window of the program after two minutes"
            exit 1
        ' window "$app" "$work/program.log" || {
        cat "$work/program.log"
        echo "FAIL: the installed program did not start"
        exit 1
    }
    grep -Fq "\"$app/plugins/platforms/libqxcb.so\" loaded library" "$work/program.log" \
        || { cat "$work/program.log"; echo "FAIL: the xcb plugin was not loaded from $app/plugins"; exit 1; }
    # Plugins are loaded by their paths (libraries Qt opens itself, such as
    # libXcursor, by their names).
    if grep -E '^qt\.core\.library: "/.*" loaded library' "$work/program.log" \
        | grep -Fv "\"$app/plugins/"; then
        echo "FAIL: a plugin came from outside $app"
        exit 1
    fi
    echo "OK: the installed program started with the system's copies hidden"
    exit 0
fi

# ---- the set-up ----
iscc=$1 model=$2 carries=$3
skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "only root can hide the system's libraries (a private mount namespace)"
command -v unshare >/dev/null || skip "unshare is not installed"
unshare -m true 2>/dev/null || skip "no private mount namespace can be made here"
for tool in xvfb-run Xvfb xdotool makeself convert; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[ -x "$model/Sundrift" ] || skip "no display program in $model"
case $carries in
ON | on | 1 | TRUE | true) ;;
*) skip "this build (a sanitizer build) stages the display program alone" ;;
esac
for f in "${hidden[@]}" "$hidden_plugins"; do
    [ -e "$f" ] || skip "$f is not on this system: there is nothing to hide"
done
model=$(cd -- "$model" && pwd -P)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
script=$work/script
mkdir -p "$script" "$work/out"
cp -- "$model/SDRBuilderTemplate_SS.iss" "$script/"
picture=$work/sky.jpg
convert -size 320x240 gradient:skyblue-white "$picture"
printf 'Photos: us\r\n' >"$script/Credits.txt"
printf 'Source: "%s"; DestDir: {app}\\QavMedia\\DefaultImages; Flags: ignoreversion\r\n' \
    "$picture" >"$script/ImageFileList.inc"
"$iscc" "$script/SDRBuilderTemplate_SS.iss" /dScreenSaver "/dSDREXEDIR=$model" \
    "/dOUTPUTDIR=$work/out" /dSSNAME=Carried "/dSSIDNAME=Carried_Tests" "/dSSLONGNAME=Carried" \
    /dSSVERSION=1.0 /dSSCOMPANY=Tests /dSSCREDITSFILE=Credits.txt /dEXTRAINTRO= /dEXTRAFINISH= \
    >"$work/iscc.log" 2>&1 || { cat "$work/iscc.log"; echo "FAIL: the installer did not build"; exit 1; }
unshare -m --propagation private bash "$0" --hidden "$work/out/Carried-1.0-setup.run" "$work"
