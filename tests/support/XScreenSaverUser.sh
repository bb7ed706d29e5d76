# shellcheck shell=bash
# What the end-to-end tests with a real XScreenSaver share; sourced by bash
# scripts that run in two parts: the set-up, as whoever runs the test, then
# the script itself again with --under-x, as an ordinary user inside Xvfb
# (XScreenSaver runs no saver for root: run as root, the set-up makes and
# uses the system account sundrift-e2e).

# shellcheck source=XScreenSaverTools.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/XScreenSaverTools.sh"

# The set-up's end: removes the work folder; after a failure it keeps the
# folder's out/ first (the daemon's log, what the installers and the
# compiler wrote) beside it and says where. For the EXIT trap.
#   end_work_folder <exit status> <work> <name>
end_work_folder() {
    local status=$1 work=$2 name=$3 kept
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -d "$work/out" ] \
        && kept=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX") && cp -r -- "$work/out/." "$kept/"; then
        echo "the test's output is kept in $kept" >&2
    fi
    rm -rf "$work"
}

# Exits with 77 (skipped) unless every tool named is installed and /proc is
# there: the installer compiler finds its setup scripts through it, and
# process_ended and pgrep watch processes through it.
need_tools() {
    local tool
    [ -r /proc/self/exe ] || { echo "SKIP: no /proc (the compiler and the process checks need it)"; exit 77; }
    for tool in "$@"; do
        command -v "$tool" >/dev/null \
            || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
    done
}

# Exits with 77 (skipped) unless the temp folder has <MiB> free.
need_space() {
    local tmp=${TMPDIR:-/tmp} free
    free=$(df -Pk -- "$tmp" 2>/dev/null | awk 'NR == 2 { print int($4 / 1024) }')
    [ -z "$free" ] || [ "$free" -ge "$1" ] \
        || { echo "SKIP: only $free MiB free in $tmp, the test needs $1 MiB"; exit 77; }
}

# Runs <script> --under-x <argument>... as the ordinary user, with the home
# <home>, in a fresh X server of the given screen size, and returns its exit
# code. The home and the other folders named before "--" become the user's.
# The script and this file are copied into <work> first, where the user can
# read them. Exits with 77 when the user cannot be made.
#   run_as_user_under_x <work> <script> <screen> <home> [<folder>...] -- <argument>...
run_as_user_under_x() {
    local work=$1 script=$2 screen=$3 home=$4
    shift 4
    local owned=("$home")
    while [ "$1" != -- ]; do
        owned+=("$1")
        shift
    done
    shift
    local as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        local user=sundrift-e2e
        if ! id -u "$user" >/dev/null 2>&1 \
            && ! useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>/dev/null; then
            echo "SKIP: cannot make the user $user"
            exit 77
        fi
        chown -R "$user" "${owned[@]}"
        as_user=(runuser -u "$user" --)
    fi
    cp -- "$script" "$work/e2e.sh"
    cp -- "${BASH_SOURCE[0]}" "$work/XScreenSaverUser.sh"
    cp -- "$(dirname -- "${BASH_SOURCE[0]}")/XScreenSaverTools.sh" "$work/"
    # -noreset: the X server would reset whenever its last client left (an
    # xscreensaver-command that asked too early), and a daemon connecting
    # meanwhile is refused and ends without a word.
    "${as_user[@]}" env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        SD_XSCREENSAVER_USER="$work/XScreenSaverUser.sh" \
        xvfb-run -a -s "-screen 0 $screen -noreset" bash "$work/e2e.sh" --under-x "$@"
}

# Inside X: starts the XScreenSaver daemon with its output in <log> (ended
# when the script exits) and waits until it answers; fails at once, saying
# so in the log, when the daemon ends instead.
#   start_xscreensaver <log> [<option>...]
start_xscreensaver() {
    xss_log=$1
    shift
    xscreensaver --no-splash "$@" >"$xss_log" 2>&1 &
    xss_daemon=$!
    trap '{ kill "$xss_daemon" 2>/dev/null; wait "$xss_daemon" 2>/dev/null; } || true' EXIT
    wait_for 600 xscreensaver_answers || return 1
    kill -0 "$xss_daemon" 2>/dev/null && return 0
    local status=0
    wait "$xss_daemon" || status=$?
    echo "xscreensaver ended at start with status $status" >>"$xss_log"
    return 1
}

# True when the daemon answers, and when it has ended (no use waiting).
xscreensaver_answers() {
    xscreensaver-command -time >/dev/null 2>&1 || ! kill -0 "$xss_daemon" 2>/dev/null
}

# Asks the daemon to unblank, and asks again once a second until the
# command given holds; false when it has not after a minute. The daemon can
# take a -deactivate and stay blanked: it dates the request by the second
# it read the message in, but weighs it against the second of the last X
# event it read after it, and when that is a later second (likely on a
# loaded machine) it goes back to waiting for input, which never comes on
# Xvfb. A -deactivate once it has unblanked only resets its idle time.
#   deactivate_until <command> [<argument>...]
deactivate_until() {
    xscreensaver-command -deactivate >/dev/null
    deactivated_at=$SECONDS
    wait_for 600 deactivated_or_ask_again "$@"
}

deactivated_or_ask_again() {
    "$@" && return 0
    if [ "$SECONDS" != "$deactivated_at" ]; then
        deactivated_at=$SECONDS
        xscreensaver-command -deactivate >/dev/null 2>&1 || true
    fi
    return 1
}

# True when process <pid> has ended: gone, or a zombie its parent has not
# reaped yet.
process_ended() {
    [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# Says what failed, shows ~/.xscreensaver and the daemon's output, and ends
# the script with 1.
fail() {
    echo "FAIL: $*" >&2
    echo "---- ~/.xscreensaver" >&2
    cat "$HOME/.xscreensaver" >&2 || true
    if [ -n "${xss_log:-}" ]; then
        echo "---- $(basename -- "$xss_log")" >&2
        grep -v '^[[:space:]]*$' "$xss_log" >&2 || true
    fi
    echo "---- the user's processes" >&2
    ps -o pid,ppid,stat,wchan:24,etime,args -u "$(id -u)" >&2 || true
    exit 1
}

# The daemon's settings for a test: quiet and quick (no splash, fade, lock
# or cycling) and one screensaver, the one "selected:" names.
quiet_settings() {
    printf 'timeout:\t1:00:00\ncycle:\t\t0:00:00\nlock:\t\tFalse\nsplash:\t\tFalse\n'
    printf 'fade:\t\tFalse\nunfade:\t\tFalse\nmode:\t\tone\n'
}
