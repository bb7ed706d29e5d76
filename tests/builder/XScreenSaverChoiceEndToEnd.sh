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

# Polls until the command succeeds: at most <tenths> tenths of a second.
wait_for() {
    local tenths=$1
    shift
    until "$@"; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
    done
}

# ---- the part that runs as the user, inside the X server ----
if [ "${1:-}" = --under-x ]; then
    build=$2 out=$3
    installs=$HOME/.local/share/sundrift-screensavers
    log=$out/xscreensaver.log
    : >"$log"
    daemon=
    trap '[ -z "$daemon" ] || { kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; } || true' EXIT

    fail() {
        echo "FAIL: $*" >&2
        echo "---- ~/.xscreensaver" >&2
        cat "$HOME/.xscreensaver" >&2 || true
        echo "---- xscreensaver.log" >&2
        grep -v '^\s*$' "$log" | tail -n 40 >&2
        exit 1
    }
    started() { grep -c 'forked "[^x]' "$log" || true; }
    more_started() { [ "$(started)" -gt "$1" ]; }
    unblanked() { xscreensaver-command -time 2>/dev/null | grep -q 'non-blanked'; }

    # The command XScreenSaver starts when it blanks the screen now.
    runs() {
        local before
        before=$(started)
        xscreensaver-command -activate >/dev/null
        wait_for 300 more_started "$before" || fail "xscreensaver started no program"
        grep 'forked "[^x]' "$log" | tail -n 1 | sed 's/.*forked "\(.*\)" in pid.*/\1/'
        xscreensaver-command -deactivate >/dev/null
        wait_for 300 unblanked || fail "xscreensaver did not unblank"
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

    xscreensaver --no-splash --verbose >"$log" 2>&1 &
    daemon=$!
    wait_for 600 xscreensaver-command -time >/dev/null 2>&1 || fail "xscreensaver did not start"

    a="'$installs/A/Sundrift'" b="'$installs/B/Sundrift'"
    expect "the user's file" "galaxy --root"
    install A-1.0
    expect "A installed" "galaxy --root"
    install B-1.0
    expect "B installed" "galaxy --root"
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
for tool in xscreensaver xscreensaver-command xvfb-run makeself; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
[ -f "$template" ] || { echo "SKIP: no installer script template at $template"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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

# The user's settings: quiet and quick (no splash, fade or lock), one
# screensaver, chosen from the middle of a list with a disabled entry, a
# visual and a label.
cat >"$home/.xscreensaver" <<'SETTINGS'
timeout:	1:00:00
cycle:		0:00:00
lock:		False
splash:		False
fade:		False
unfade:		False
mode:		one
selected:	3

programs:								      \
				swirl --root				    \n\
-				deco --root				    \n\
  GL:				superquadrics --root			    \n\
  "Galaxy"			galaxy --root				    \n\
				penrose --root				    \n

SETTINGS

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    user=sundrift-e2e
    if ! id -u "$user" >/dev/null 2>&1 \
        && ! useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>/dev/null; then
        echo "SKIP: cannot make the user $user"
        exit 77
    fi
    chown -R "$user" "$home" "$out"
    as_user=(runuser -u "$user" --)
fi

# The user runs its own copy of this script.
cp -- "$0" "$work/e2e.sh"
"${as_user[@]}" env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/e2e.sh" --under-x "$build" "$out"
