#!/usr/bin/env bash
# The display program under a real XScreenSaver, as its user sets it up: the
# program with the sample media in a folder of its own, one entry in the
# programs list of ~/.xscreensaver, the daemon started by an ordinary user
# (XScreenSaver runs no saver for root; as root this makes and uses the
# system account sundrift-e2e). The entry is run with
# "xscreensaver-command -select 1"; a screenshot must show photographs, and
# after "-deactivate" the program must have ended.
#   XScreenSaverEndToEnd.sh <built Sundrift> <the repository's media/QavMedia> [<keep screenshot as>]
# Exit 77: skipped (a tool or the sample photographs are missing).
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
    app=$2 out=$3
    xscreensaver --no-splash >"$out/xscreensaver.log" 2>&1 &
    daemon=$!
    trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT

    fail() {
        echo "FAIL: $*" >&2
        echo "---- xscreensaver.log" >&2
        cat "$out/xscreensaver.log" >&2
        exit 1
    }
    saver_pid() { pgrep -u "$(id -u)" -x -f -- "$app/Sundrift"; }
    running() { pid=$(saver_pid) && [ -n "$pid" ]; }
    not_blank() {
        import -window root "$out/screen.png" 2>/dev/null || return 1
        colours=$(identify -format '%k' "$out/screen.png")
        [ "$colours" -gt 5000 ]
    }
    ended() { [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

    wait_for 150 xscreensaver-command -time >/dev/null 2>&1 || fail "xscreensaver did not start"
    xscreensaver-command -select 1 >/dev/null
    wait_for 300 running || fail "xscreensaver did not run the program"
    tr '\0' '\n' <"/proc/$pid/environ" | grep -q '^XSCREENSAVER_WINDOW=' \
        || fail "the program runs without XSCREENSAVER_WINDOW"
    colours=0
    wait_for 300 not_blank || fail "the screen shows no photographs ($colours colours)"
    echo "screen: $colours colours"
    ended "$pid" && fail "the program ended by itself"
    xscreensaver-command -deactivate >/dev/null
    wait_for 100 ended "$pid" || fail "the program still runs after -deactivate"
    exit 0
fi

# ---- the set-up, as whoever runs the test ----
program=$1 media=$2 keep=${3:-}
for tool in xscreensaver xscreensaver-command xvfb-run import identify pgrep; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
photos=/usr/share/backgrounds/mate/nature
compgen -G "$photos/*.jpg" >/dev/null \
    || { echo "SKIP: no sample photographs in $photos (scripts/setup.sh installs mate-backgrounds)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
app=$work/app home=$work/home out=$work/out
mkdir -p "$app/QavMedia/Books" "$app/QavMedia/DefaultImages" "$home" "$out"
cp -- "$program" "$app/Sundrift"
chmod 755 "$app/Sundrift"
cp -- "$media/Books/"*.txt "$app/QavMedia/Books/"
ln -s "$photos"/*.jpg "$app/QavMedia/DefaultImages/"
# The daemon quiet and quick: no splash, fade or lock; the one entry.
cat >"$home/.xscreensaver" <<SETTINGS
timeout:	1:00:00
cycle:		0:00:00
lock:		False
splash:		False
fade:		False
unfade:		False
mode:		one
selected:	0
programs:	\\
  "Sundrift"  $app/Sundrift \\n\\

SETTINGS

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    user=sundrift-e2e
    id -u "$user" >/dev/null 2>&1 \
        || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    chown -R "$user" "$home" "$out"
    as_user=(runuser -u "$user" --)
fi

# The user runs its own copy of this script.
cp -- "$0" "$work/e2e.sh"
status=0
"${as_user[@]}" env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/e2e.sh" --under-x "$app" "$out" \
    || status=$?
if [ -n "$keep" ] && [ -f "$out/screen.png" ]; then
    cp -- "$out/screen.png" "$keep"
fi
exit "$status"
