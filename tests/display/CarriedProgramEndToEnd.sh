#!/usr/bin/env bash
# The staged display program, as installed, on a desktop whose session
# names another Qt: LD_LIBRARY_PATH, QT_PLUGIN_PATH and
# QT_QPA_PLATFORM_PLUGIN_PATH point at the system's Qt, QT_QPA_PLATFORM
# names Wayland first, and no QT_IM_MODULE is set. Under Xvfb with the US
# international keyboard (dead keys), its options dialog must open, take a
# dead acute and e and a dead grave and a typed into the quick message as
# "éà" (the compose input method it carries) and save it on Accept. Every
# Qt library it maps and every plugin it loads is its own, and it says once
# on standard error that it uses xcb.
#   CarriedProgramEndToEnd.sh <model folder> <carries: ON|OFF>
# Exit 77: skipped (a tool missing, or a sanitizer build, which stages the
# program alone).
set -euo pipefail
model=$1 carries=$2
skip() {
    echo "SKIP: $*"
    exit 77
}
case $carries in
ON | on | 1 | TRUE | true) ;;
*) skip "this build (a sanitizer build) stages the display program alone" ;;
esac
for tool in xvfb-run Xvfb xdotool setxkbmap; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[ -x "$model/Sundrift" ] || skip "no display program in $model"
model=$(cd -- "$model" && pwd -P)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The installed folder: the program, qt.conf and the plugins copied, the
# libraries by link, a media folder of its own.
app=$work/app
mkdir -p "$app/QavMedia/DefaultImages" "$app/QavMedia/Books" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
cp -- "$model/Sundrift" "$model/qt.conf" "$app/"
ln -s -- "$model/lib" "$app/lib"
cp -R -- "$model/plugins" "$app/plugins"

system_qt=/usr/lib/x86_64-linux-gnu
# The dialog's places, from its top left corner (640x530 at 1024x768): the
# quick message page, its text, Accept.
env -u QT_IM_MODULE -u XMODIFIERS HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    LD_LIBRARY_PATH=$system_qt QT_PLUGIN_PATH=$system_qt/qt6/plugins \
    QT_QPA_PLATFORM_PLUGIN_PATH=$system_qt/qt6/plugins/platforms QT_QPA_PLATFORM="wayland;xcb" \
    QT_DEBUG_PLUGINS=1 \
    xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash -c '
        app=$1 work=$2
        setxkbmap -layout us -variant intl || { echo "setxkbmap failed"; exit 1; }
        "$app/Sundrift" /c >"$work/program.log" 2>&1 &
        pid=$!
        window=
        for _ in $(seq 1200); do
            kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; exit 1; }
            window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
            [ -z "$window" ] || break
            sleep 0.1
        done
        [ -n "$window" ] || { kill -9 "$pid"; echo "no dialog after two minutes"; exit 1; }
        sleep 1
        cat "/proc/$pid/maps" >"$work/maps"
        eval "$(xdotool getwindowgeometry --shell "$window")"
        at() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep 0.5; }
        at 87 51
        at 398 181
        xdotool key dead_acute e dead_grave a
        sleep 0.5
        at 331 507
        for _ in $(seq 300); do
            kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; exit 0; }
            sleep 0.1
        done
        kill -9 "$pid"
        echo "the dialog did not close on Accept"
        exit 1
    ' run "$app" "$work" || {
    cat "$work/program.log"
    echo "FAIL: the options dialog did not run through"
    exit 1
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ini=$(find "$work/home" -name Sundrift.ini | head -n 1)
if [ -z "$ini" ] || ! grep -q 'éà' "$ini"; then
    fail "the quick message is not \"éà\" in ${ini:-the settings (none written)}: $(cat "${ini:-/dev/null}")"
fi
grep -Fq "\"$app/plugins/platforminputcontexts/libcomposeplatforminputcontextplugin.so\" loaded library" \
    "$work/program.log" || fail "the compose input method was not loaded from $app/plugins"
if grep -E '^qt\.core\.library: "/.*" loaded library' "$work/program.log" | grep -Fv "\"$app/plugins/"; then
    fail "a plugin came from outside $app"
fi
# Not even looked for elsewhere (the program's own folder is Qt's last resort).
if grep -E '^qt\.core\.plugin\.factoryloader: checking directory path' "$work/program.log" \
    | grep -Fv "\"$app/"; then
    fail "Qt looked for plugins outside $app"
fi
if awk '{print $6}' "$work/maps" | grep -E '/libQt6[^/]*\.so' | grep -Fv "$model/lib/"; then
    fail "a Qt library came from outside $model/lib"
fi
notices=$(grep -c '^Sundrift: QT_QPA_PLATFORM names "wayland;xcb"' "$work/program.log" || true)
[ "$notices" = 1 ] || fail "the platform notice came $notices times, not once"
if [ "$failures" -ne 0 ]; then
    cat "$work/program.log"
    exit 1
fi
echo "OK: the carried program typed éà with dead keys, with its own Qt and plugins only"
