#!/usr/bin/env bash
# An installed screensaver under a real XScreenSaver, as its user gets it: a
# .run installer made by the builder's installer compiler from the staged
# model folder (the display program and its help page), a few sample
# photographs and the repository's books, is installed by an ordinary user
# (XScreenSaver runs no saver for root; as root this makes and uses the
# system account sundrift-e2e) into a home whose ~/.xscreensaver has no list
# of its own. The installer's entry is found in the programs list, run with
# "xscreensaver-command -select N"; a screenshot must show photographs, and
# after "-deactivate" the program must have ended. The uninstaller then
# removes the entry.
#   XScreenSaverEndToEnd.sh <ISCC> <model folder> <the repository's media/QavMedia> [<keep screenshot as>]
# Exit 77: skipped (a tool or the sample photographs are missing).
set -euo pipefail
# shellcheck source=../support/XScreenSaverUser.sh
source "${SD_XSCREENSAVER_USER:-$(dirname -- "$0")/../support/XScreenSaverUser.sh}"

# ---- the part that runs as the user, inside the X server ----
if [ "${1:-}" = --under-x ]; then
    run=$2 model=$3 out=$4
    target=$HOME/.local/share/sundrift-screensavers/SundriftE2E
    # The program under a name of its own: application name SundriftE2E.
    app=$target/ssSundriftE2E
    sh "$run" >"$out/install.log" 2>&1 || { cat "$out/install.log" >&2; fail "the installer failed"; }
    # What the installer put in place: the model folder's program and help.
    cmp -s -- "$model/Sundrift" "$app" || fail "the installed program is not the model folder's"
    cmp -s -- "$model/Sundrift.html" "$target/SundriftE2E.html" || fail "the help page is not installed"
    [ -x "$app" ] || fail "the installed program is not executable"
    # Named as a bare word, as XScreenSaver's settings look for it.
    index=$(entry_index "$HOME/.xscreensaver" "$app")
    [ -n "$index" ] || fail "no entry of the install in ~/.xscreensaver"
    echo "entry: $index"

    saver_pid() { pgrep -u "$(id -u)" -x -f -- "$app"; }
    running() { pid=$(saver_pid) && [ -n "$pid" ]; }
    not_blank() {
        import -window root "$out/screen.png" 2>/dev/null || return 1
        colours=$(identify -format '%k' "$out/screen.png")
        [ "$colours" -gt 5000 ]
    }

    start_xscreensaver "$out/xscreensaver.log" || fail "xscreensaver did not start"
    xscreensaver-command -select "$index" >/dev/null
    wait_for 600 running || fail "xscreensaver did not run the installed program"
    tr '\0' '\n' <"/proc/$pid/environ" | grep -q '^XSCREENSAVER_WINDOW=' \
        || fail "the program runs without XSCREENSAVER_WINDOW"
    colours=0
    wait_for 600 not_blank || fail "the screen shows no photographs ($colours colours)"
    echo "screen: $colours colours"
    process_ended "$pid" && fail "the program ended by itself"
    asked=$(date +%s%N)
    deactivate_until process_ended "$pid" || fail "the program still runs after -deactivate"
    echo "ended $((($(date +%s%N) - asked) / 1000000)) ms after -deactivate"

    sh "$target/.setup/uninstall.sh" >"$out/uninstall.log" 2>&1 \
        || { cat "$out/uninstall.log" >&2; fail "the uninstaller failed"; }
    [ ! -e "$app" ] || fail "the program is still installed"
    [ -z "$(entry_index "$HOME/.xscreensaver" "$app")" ] \
        || fail "the entry is still in ~/.xscreensaver"
    grep -q '^timeout:' "$HOME/.xscreensaver" || fail "the user's settings are gone"
    # The program's settings file is its own, and stays.
    [ -f "$HOME/Documents/Quarrymint/Sundrift/SundriftE2E.ini" ] \
        || fail "no settings file SundriftE2E.ini: $(find "$HOME/Documents" -name '*.ini' 2>/dev/null)"
    exit 0
fi

# ---- the set-up, as whoever runs the test ----
iscc=$1 model=$2 media=$3 keep=${4:-}
need_tools xscreensaver xscreensaver-command xvfb-run import identify pgrep makeself
[ -x "$model/Sundrift" ] || { echo "SKIP: no display program in $model"; exit 77; }
# The installer, and its unpacked and installed copies of the program and
# the libraries it carries.
need_space $(($(du -sm -- "$model" | cut -f1) * 4 + 64))
model=$(cd -- "$model" && pwd -P)
media=$(cd -- "$media" && pwd -P)
photos=/usr/share/backgrounds/mate/nature
compgen -G "$photos/*.jpg" >/dev/null \
    || { echo "SKIP: no sample photographs in $photos (scripts/setup.sh installs mate-backgrounds)"; exit 77; }

work=$(mktemp -d)
trap 'end_work_folder $? "$work" XScreenSaverEndToEnd' EXIT
chmod 755 "$work"
script=$work/script home=$work/home out=$work/out build=$work/build
mkdir -p "$script" "$home" "$out" "$build"

# The files the builder writes beside its script: four photographs (enough
# for a slideshow, few to pack) and the repository's books.
cp -- "$model/SDRBuilderTemplate_SS.iss" "$script/"
printf 'Photographs: MATE backgrounds\r\n' >"$script/Credits.txt"
printf 'A quote from the installer.\r\n' >"$script/ScreenSaverQuotes.txt"
{
    n=0
    for p in "$photos"/*.jpg; do
        printf 'Source: "%s"; DestDir: {app}\\QavMedia\\DefaultImages; Flags: ignoreversion\r\n' "$p"
        n=$((n + 1))
        [ "$n" -lt 4 ] || break
    done
    for b in "$script/ScreenSaverQuotes.txt" "$media/Books/"*.txt; do
        printf 'Source: "%s"; DestDir: {app}\\QavMedia\\Books; Flags: ignoreversion\r\n' "$b"
    done
} >"$script/ImageFileList.inc"
"$iscc" "$script/SDRBuilderTemplate_SS.iss" /dScreenSaver "/dSDREXEDIR=$model" "/dOUTPUTDIR=$build" \
    /dSSNAME=SundriftE2E "/dSSIDNAME=Sundrift E2E_Tests" "/dSSLONGNAME=Sundrift E2E" /dSSVERSION=1.0 \
    /dSSCOMPANY=Tests /dSSCREDITSFILE=Credits.txt /dEXTRAINTRO= /dEXTRAFINISH= >"$out/iscc.log" 2>&1 \
    || { cat "$out/iscc.log"; echo "FAIL: the installer did not build"; exit 1; }
run=$build/SundriftE2E-1.0-setup.run
chmod 755 "$build"
chmod 644 "$run"

# The daemon quiet and quick; the list is the installer's to make.
{
    quiet_settings
    printf 'selected:\t0\n'
} >"$home/.xscreensaver"

status=0
run_as_user_under_x "$work" "$0" 1280x1024x24 "$home" "$out" -- "$run" "$model" "$out" || status=$?
if [ -n "$keep" ] && [ -f "$out/screen.png" ]; then
    cp -- "$out/screen.png" "$keep"
fi
exit "$status"
