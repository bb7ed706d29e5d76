#!/usr/bin/env bash
# Which of a screensaver's desktop entries the MATE and Xfce daemons list,
# as scripts/friend-machines.sh counts them in its systems: entries of
# category Screensaver in the user's and the system's applications folders
# (subfolders too) that start the program; MATE only those whose program
# it finds, a link's target looked up inside the system.
#   FriendMachinesDaemonListsTest.sh <friend-machines.sh>
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

root=$work/root
apps=/home/friend/.local/share/applications
program=/home/friend/.local/share/sundrift-screensavers/FriendCheck/ssFriendCheck
menu_today="[Desktop Entry]\nType=Application\nName=Friend Check\nExec=\"$program\" /window\nCategories=Graphics;Screensaver;\n"
saver_today="[Desktop Entry]\nType=Application\nName=Friend Check\nTryExec=$program\nExec=\"$program\"\nCategories=Screensaver;\n"
menu="[Desktop Entry]\nType=Application\nName=Friend Check\nExec=\"$program\" /window\nCategories=Graphics;\n"
saver="[Desktop Entry]\nType=Application\nName=Friend Check\nTryExec=ssFriendCheck\nExec=ssFriendCheck\nCategories=Screensaver;\n"

# case <name> <MATE lists> <Xfce lists> <item>...: a fresh system with the
# installed program and MATE's own folder, then each item: file:<path>=<text>,
# program:<path> (an executable file), link:<path>=<target>, gone:<path>.
case_() {
    local name=$1 mate=$2 xfce=$3 item path got
    shift 3
    rm -rf "$root"
    mkdir -p "$root$apps/screensavers" "$root/usr/libexec/mate-screensaver" "$root/usr/bin" \
        "$root$(dirname "$program")"
    printf '#!/bin/sh\n' >"$root$program"
    chmod +x "$root$program"
    for item in "$@"; do
        path=${item#*:}
        path=${path%%=*}
        mkdir -p "$root$(dirname "$path")"
        case $item in
        file:*) printf '%b' "${item#*=}" >"$root$path" ;;
        program:*) printf '#!/bin/sh\n' >"$root$path" && chmod +x "$root$path" ;;
        link:*) ln -s "${item#*=}" "$root$path" ;;
        gone:*) rm -f "$root$path" ;;
        esac
    done
    for daemon in mate xfce4; do
        got=$(bash "$script" --daemon-lists "$root" /home/friend "$daemon" ssFriendCheck | wc -l)
        local want=$mate
        [ "$daemon" = mate ] || want=$xfce
        if [ "$got" -ne "$want" ]; then
            echo "FAIL: $name: $daemon lists $got, expected $want:"
            bash "$script" --daemon-lists "$root" /home/friend "$daemon" ssFriendCheck | sed 's/^/    /'
            failed=1
        fi
    done
}

link=/usr/libexec/xscreensaver/ssFriendCheck
case_ "the menu entry of category Screensaver too, both by path" 2 2 \
    "file:$apps/sundrift-FriendCheck.desktop=$menu_today" \
    "file:$apps/screensavers/sundrift-FriendCheck.desktop=$saver_today"
case_ "by name, before root links it" 0 1 \
    "file:$apps/sundrift-FriendCheck.desktop=$menu" \
    "file:$apps/screensavers/sundrift-FriendCheck.desktop=$saver"
# The link's target is the system's: on the machine that path does not exist.
case_ "by name, linked into XScreenSaver's folder" 1 1 \
    "file:$apps/sundrift-FriendCheck.desktop=$menu" \
    "file:$apps/screensavers/sundrift-FriendCheck.desktop=$saver" \
    "link:$link=$program"
case_ "linked, the program uninstalled" 0 1 \
    "file:$apps/screensavers/sundrift-FriendCheck.desktop=$saver" \
    "link:$link=$program" "gone:$program"
case_ "by name on the PATH, in a system subfolder; another saver and other keys" 1 1 \
    "program:/usr/bin/ssFriendCheck" \
    "file:/usr/local/share/applications/a/b/friend.desktop=$saver" \
    "file:/usr/share/applications/screensavers/other.desktop=[Desktop Entry]\nExec=popsquares\nCategories=Screensaver;\n" \
    "file:/usr/share/applications/hacks.desktop=[Desktop Entry]\nExec=ssFriendCheck\nCategories=XScreensaverHacks;\n" \
    "file:/usr/share/applications/action.desktop=[Desktop Entry]\nExec=other\nCategories=Screensaver;\n[Desktop Action a]\nExec=ssFriendCheck\n"
exit "$failed"
