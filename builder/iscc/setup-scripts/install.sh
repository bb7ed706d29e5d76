#!/bin/sh
# Installs the screensaver packed beside this script for the current user
# (no root). makeself runs it from the unpacked folder:
#   (no option)              install; over an installed newer version it
#                            refuses, and says so
#   --downgrade              install, also over a newer version
#   --uninstall | uninstall  remove what an earlier install put in place
#   --check                  only say whether the packed program can start
#                            on this machine (the .run's --check runs it)
# The install keeps a copy of it as <install folder>/.setup/uninstall.sh,
# which by that name removes the install:
#   uninstall.sh [install folder]
# Without an argument it works on the folder it was installed into (the
# folder above this script's, by the path it was run by: a link left where
# the install folder was moved away names the install).
# The setup program beside it (sundrift-setup) does all of it, and says how
# it ended; this script starts it and passes on its status. A signal that
# ended the program before it could answer is told here. Where the folder
# lets no program run (a $TMPDIR or a home mounted noexec), the program runs
# from a copy in $XDG_RUNTIME_DIR or the home, removed again at the end.
# First of all: an output closed on the way (| head) is no reason to stop:
# SIGPIPE is ignored, here and by the program, and a write to it fails.
# A signal is noted, and passed on to the program while it runs (as TERM:
# a program started in the background ignores SIGINT and SIGQUIT until it
# has set its own handling).
trap '' PIPE
caught= running=
trap 'caught=1; [ -z "$running" ] || kill -s TERM "$running" 2> /dev/null' HUP INT QUIT TERM ALRM USR1 USR2
signals='HUP INT QUIT TERM ALRM USR1 USR2'
case $0 in
*/uninstall.sh | uninstall.sh)
    lead='Uninstall failed'
    kept='nothing was removed.'
    ;;
*)
    lead='Setup failed'
    kept='nothing was changed.'
    ;;
esac
copy=
trap 'trap "" $signals; [ -z "$copy" ] || rm -rf -- "$copy"' EXIT

main() {
    case $0 in
    */*) here=${0%/*} ;;
    *) here=. ;;
    esac
    # No command substitution and no other process before the program: a
    # signal that ended one would leave a shell's word of it.
    cd -- "$here" || stop "cannot find the setup program."
    here=$PWD
    if [ "$lead" = 'Setup failed' ]; then
        run_program "$here/sundrift-setup" install "$here" "$@"
    elif [ $# -ge 1 ]; then
        run_program "$here/sundrift-setup" uninstall "$1"
    else
        cd -- "$here/.." || stop "cannot find the install folder."
        run_program "$here/sundrift-setup" uninstall "$PWD"
    fi
}

stop() {
    printf '%s: %s\n' "$lead" "$1" >&2
    exit 1
}

# Runs program $1 with the arguments after it and exits with its status.
run_program() {
    program=$1
    shift
    if [ ! -x "$program" ]; then
        for base in "${XDG_RUNTIME_DIR:-}" "${HOME:-}"; do
            [ -n "$base" ] && [ -d "$base" ] || continue
            copy=$(mktemp -d "$base/.sundrift-setup.XXXXXX" 2> /dev/null) || { copy=; continue; }
            if cp -- "$program" "$copy/sundrift-setup" 2> /dev/null \
                && chmod 700 -- "$copy/sundrift-setup" 2> /dev/null \
                && [ -x "$copy/sundrift-setup" ]; then
                program=$copy/sundrift-setup
                break
            fi
            rm -rf -- "$copy"
            copy=
        done
        [ -x "$program" ] || stop "cannot run $1; $kept"
    fi
    [ -z "$caught" ] || stop "stopped by a signal; $kept"
    # A signal that comes as the program starts may be lost on the way (a
    # shell's child drops those between its fork and the exec): the
    # program asks once it catches them itself (SIGWINCH), and is answered
    # with SIGWINCH, or with SIGTERM when one was noted.
    trap 'if [ -n "$caught" ]; then kill -s TERM "$!"; else kill -s WINCH "$!"; fi 2> /dev/null' WINCH
    # Started in the background and waited for quietly: a shell says
    # "Terminated" for a foreground child a signal ended. A signal noted
    # ends a wait early; the program is waited for again until it ended.
    SUNDRIFT_HANDOVER=$$ "$program" "$@" &
    running=$!
    [ -z "$caught" ] || kill -s TERM "$running" 2> /dev/null
    while :; do
        wait "$running" 2> /dev/null
        status=$?
        [ "$status" -gt 128 ] || break
        kill -0 "$running" 2> /dev/null && continue
        # Ended meanwhile: its own status, unless the wait above was it
        # (a second wait for it then knows it no more: 127).
        wait "$running" 2> /dev/null
        ended=$?
        [ "$ended" -eq 127 ] || status=$ended
        break
    done
    running=
    [ "$status" -gt 128 ] || exit "$status"
    # Ended by a signal before it could say so: as it started, when the
    # signal came to this group too, or killed.
    [ -z "$caught" ] || stop "stopped by a signal; $kept"
    stop "stopped by a signal."
}

main "$@"
exit
