#!/usr/bin/env bash
# The screensaver the user chose in XScreenSaver, through installs, an
# upgrade and uninstalls made by .run installers, checked with a real
# XScreenSaver on Xvfb as an ordinary user (XScreenSaver runs no saver for
# root; as root this makes and uses the system account sundrift-e2e). The
# installer compiler builds saver A in two versions and saver B from a model
# folder whose display program only waits. The user's ~/.xscreensaver
# chooses "galaxy" from the middle of its list (mode one); after each step
# XScreenSaver is activated and its log names the program it started.
#   XScreenSaverChoiceEndToEnd.sh <ISCC> <installer script template>
# Exit 77: skipped (a tool is missing or the user cannot be made).
set -euo pipefail
# shellcheck source=../support/XScreenSaverUser.sh
source "${SD_XSCREENSAVER_USER:-$(dirname -- "$0")/../support/XScreenSaverUser.sh}"

# ---- the part that runs as the user, inside the X server ----
if [ "${1:-}" = --under-x ]; then
    build=$2 out=$3
    installs=$HOME/.local/share/sundrift-screensavers
    log=$out/xscreensaver.log
    # What the daemon starts to draw: its own helpers (the GL visual probe)
    # are not screensavers; any hack is, whatever its name.
    saver_lines() { grep 'forked "' "$log" | grep -v 'forked "xscreensaver-' || true; }
    started() { saver_lines | wc -l; }
    more_started() { [ "$(started)" -gt "$1" ]; }
    unblanked() { xscreensaver-command -time 2>/dev/null | grep -q 'non-blanked'; }
    # The daemon's drawing helper has ended since it was last launched: a
    # blank asked for while the helper still ends starts no program at all.
    # The daemon can miss the helper's end until something wakes it (seen
    # once: the helper logged its exit, the daemon nothing more for over a
    # minute); once the helper is gone or a zombie, a -deactivate while
    # unblanked wakes it and only resets its idle time (asked at most once
    # a second).
    gfx_ended() {
        local launched pid
        launched=$(grep ': launched xscreensaver-gfx' "$log" | tail -n 1)
        pid=$(sed -n 's/.*: pid \([0-9]*\): launched.*/\1/p' <<<"$launched")
        grep -q ": pid $pid: xscreensaver-gfx exited" "$log" && return 0
        if process_ended "$pid" && [ "$SECONDS" != "${nudged_at:-}" ]; then
            nudged_at=$SECONDS
            xscreensaver-command -deactivate >/dev/null 2>&1 || true
        fi
        return 1
    }

    # The command XScreenSaver starts when it blanks the screen now.
    runs() {
        local before
        before=$(started)
        xscreensaver-command -activate >/dev/null
        wait_for 600 more_started "$before" || fail "xscreensaver started no program"
        saver_lines | tail -n 1 | sed 's/.*forked "\(.*\)" in pid.*/\1/'
        deactivate_until unblanked || fail "xscreensaver did not unblank"
        wait_for 600 gfx_ended || fail "xscreensaver's drawing helper did not end"
    }
    expect() {
        local what=$1 want=$2 got
        got=$(runs)
        [ "$got" = "$want" ] || fail "$what: xscreensaver ran '$got', not '$want'"
        echo "$what: $got"
    }
    install() {
        sh "$build/$1-setup.run" >"$out/install.log" 2>&1 \
            || { cat "$out/install.log" >&2; fail "the installer $1 failed"; }
    }
    uninstall() {
        sh "$installs/$1/.setup/uninstall.sh" >"$out/uninstall.log" 2>&1 \
            || { cat "$out/uninstall.log" >&2; fail "the uninstaller of $1 failed"; }
    }
    # As XScreenSaver's settings store the choice of an entry.
    choose() { sed -i "s/^selected:.*/selected:\t$1/" "$HOME/.xscreensaver"; }

    start_xscreensaver "$log" --verbose || fail "xscreensaver did not start"

    # Each screensaver is a program of its own, named in its entry as a bare
    # word: XScreenSaver's settings look for the text before the first blank
    # as the program, and grey out an entry whose program is not there.
    b="$installs/B/ssB"
    expect "the user's file" "galaxy --root"
    install A-1.0
    expect "A installed" "galaxy --root"
    install B-1.0
    expect "B installed" "galaxy --root"
    for p in "$installs/A/ssA" "$b"; do
        grep -q "  $p\\\\n" "$HOME/.xscreensaver" || fail "no entry names $p as a bare word"
        [ -x "$p" ] || fail "the entry's first word $p is no program"
    done
    # The list: swirl, deco, superquadrics, galaxy, penrose, A, B.
    choose 6
    expect "B chosen" "$b"
    install A-2.0
    expect "A upgraded" "$b"
    uninstall A
    expect "A uninstalled" "$b"
    uninstall B
    got=$(runs)
    [ "$got" != "$b" ] || fail "B uninstalled: xscreensaver still runs it"
    echo "B uninstalled: $got (chosen at random)"
    grep -q '^selected:[[:space:]]*-1$' "$HOME/.xscreensaver" || fail "selected: is not -1"
    ! grep -q sundrift-screensavers "$HOME/.xscreensaver" || fail "an entry is left"
    exit 0
fi

# ---- the set-up, as whoever runs the test ----
iscc=$1 template=$2
need_tools xscreensaver xscreensaver-command xvfb-run makeself
# Three installers of a stand-in program, unpacked and installed.
need_space 64
[ -f "$template" ] || { echo "SKIP: no installer script template at $template"; exit 77; }

work=$(mktemp -d)
trap 'end_work_folder $? "$work" XScreenSaverChoiceEndToEnd' EXIT
chmod 755 "$work"
model=$work/model script=$work/script home=$work/home out=$work/out build=$work/build
mkdir -p "$model" "$script" "$home" "$out" "$build"

# A display program that waits until XScreenSaver ends it.
printf '#!/bin/sh\nexec sleep 3600\n' >"$model/Sundrift"
printf '<html>help</html>\n' >"$model/Sundrift.html"
cp -- "$template" "$script/SDRBuilderTemplate_SS.iss"
printf 'Credits\r\n' >"$script/Credits.txt"
: >"$script/ImageFileList.inc"
for saver in "A 1.0 Saver A" "A 2.0 Saver A, second version" "B 1.0 Saver B"; do
    read -r name version label <<<"$saver"
    "$iscc" "$script/SDRBuilderTemplate_SS.iss" /dScreenSaver "/dSDREXEDIR=$model" \
        "/dOUTPUTDIR=$build" "/dSSNAME=$name" "/dSSIDNAME=${label}_Tests" "/dSSLONGNAME=$label" \
        "/dSSVERSION=$version" /dSSCOMPANY=Tests /dSSCREDITSFILE=Credits.txt /dEXTRAINTRO= \
        /dEXTRAFINISH= >"$out/iscc.log" 2>&1 \
        || { cat "$out/iscc.log"; echo "FAIL: the installer $name $version did not build"; exit 1; }
done
chmod 755 "$build"
chmod 644 "$build"/*.run

# The user's settings: quiet and quick, one screensaver, chosen from the
# middle of a list with a disabled entry, a visual and a label.
{
    quiet_settings
    cat <<'SETTINGS'
selected:	3

programs:								      \
				swirl --root				    \n\
-				deco --root				    \n\
  GL:				superquadrics --root			    \n\
  "Galaxy"			galaxy --root				    \n\
				penrose --root				    \n

SETTINGS
} >"$home/.xscreensaver"

run_as_user_under_x "$work" "$0" 1024x768x24 "$home" "$out" -- "$build" "$out"
