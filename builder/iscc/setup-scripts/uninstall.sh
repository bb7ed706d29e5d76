#!/bin/sh
# Removes an installed screensaver: its registration with the screensaver
# daemons, exactly the files its install listed, then the folders it made
# when they are empty, then its desktop entry.
#   uninstall.sh [install folder]
# Without an argument it works on the folder it was installed into. When a
# removal fails it says so and exits non-zero, keeping the install's list so
# that a second run can finish the work. The last steps (from the removal
# of the install's list on) run as "uninstall.sh --finish <install folder>"
# holding the lock that installs hold while they note their folders.
set -eu
LC_ALL=C
export LC_ALL

fail() {
    printf 'Uninstall failed: %s\n' "$1" >&2
    exit 1
}

here=$(cd -- "$(dirname -- "$0")" && pwd) || fail "cannot find the setup scripts."
finish=
if [ "${1:-}" = --finish ]; then
    finish=1
    shift
fi
if [ $# -ge 1 ]; then
    target=$1
else
    target=$(dirname -- "$here")
fi
setup="$target/.setup"
installs=$(dirname -- "$target")
if [ -z "$finish" ] && [ ! -f "$setup/manifest" ]; then
    printf 'Nothing to remove: no installed screensaver in %s\n' "$target" >&2
    exit 1
fi
data_home=$(dirname -- "$(dirname -- "$target")")
nl='
'
desktop_id=
if [ -f "$setup/desktop-id" ]; then
    desktop_id=$(cat -- "$setup/desktop-id") || fail "cannot read $setup/desktop-id."
    case $desktop_id in
    "" | *[!A-Za-z0-9._-]*) fail "the desktop entry name in $setup is not valid." ;;
    esac
fi

if [ -n "$finish" ]; then
    rm -f -- "$setup/manifest" "$setup/folders" "$setup/desktop-id" "$setup/uninstall.sh" \
        "$setup/saver-registration.sh" || fail "cannot remove $setup."
    rmdir -- "$setup" 2>/dev/null || :
    rmdir -- "$target" 2>/dev/null || :

    # The last uninstall also removes the folders the installs made, when
    # they are empty; the shared .setup folder goes when nothing is left in it.
    shared="$installs/.setup"
    last=1
    for d in "$installs"/* "$installs"/.[!.]* "$installs"/..?*; do
        if [ -f "$d/.setup/manifest" ]; then
            last=
        fi
    done
    if [ -n "$last" ] && [ -d "$shared" ]; then
        made=
        if [ -f "$shared/made-folders" ]; then
            made=$(cat -- "$shared/made-folders") || fail "cannot read $shared/made-folders."
            rm -f -- "$shared/made-folders" || fail "cannot remove $shared/made-folders."
        fi
        rmdir -- "$shared" 2>/dev/null || :
        for d in applications/screensavers applications sundrift-screensavers; do
            case $nl$made$nl in
            *"$nl$d$nl"*) rmdir -- "$data_home/$d" 2>/dev/null || : ;;
            esac
        done
    fi
    exit 0
fi

failed=0
# The registration names the program, so it goes first.
if [ -f "$here/saver-registration.sh" ]; then
    sh "$here/saver-registration.sh" remove "$target" || failed=1
fi

# Names that would leave the install folder are skipped.
inside() {
    case $1 in
    "" | /* | .. | ../* | */.. | */../*) return 1 ;;
    esac
    return 0
}
while IFS= read -r f; do
    if inside "$f" && ! rm -f -- "$target/$f"; then
        failed=1
    fi
done < "$setup/manifest"
if [ -f "$setup/folders" ]; then
    while IFS= read -r d; do
        if inside "$d"; then
            rmdir -- "$target/$d" 2>/dev/null || :
        fi
    done < "$setup/folders"
fi
if [ -n "$desktop_id" ] && ! rm -f -- "$data_home/applications/$desktop_id.desktop"; then
    failed=1
fi
if [ "$failed" -ne 0 ]; then
    printf 'Could not remove everything from %s: see the messages above.\n' "$target" >&2
    exit 1
fi

if [ -f "$here/saver-registration.sh" ]; then
    sh "$here/saver-registration.sh" locked "$installs" sh "$here/uninstall.sh" --finish "$target" \
        || exit 1
else
    sh "$here/uninstall.sh" --finish "$target" || exit 1
fi
printf 'Removed %s\n' "$target"
exit 0
