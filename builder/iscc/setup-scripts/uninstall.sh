#!/bin/sh
# Removes an installed screensaver: its registration with the screensaver
# daemons, exactly the files its install listed, then the folders it made
# when they are empty, then its desktop entry.
#   uninstall.sh [install folder]
# Without an argument it works on the folder it was installed into. The
# removal runs as "uninstall.sh --locked <install folder>", from copies of
# the scripts, holding the install folder's lock that installs hold too, so
# that an install of the same screensaver runs wholly before or after it.
# When the registration cannot be removed, nothing is. When another removal
# fails it says so and exits non-zero, keeping the install's list so that a
# second run can finish the work. The last steps (from the removal of the
# install's list on) run as "uninstall.sh --finish <install folder>" holding
# the lock that installs hold while they note their folders.
set -eu
LC_ALL=C
export LC_ALL

fail() {
    printf 'Uninstall failed: %s\n' "$1" >&2
    exit 1
}

nothing_to_remove() {
    printf 'Nothing to remove: no installed screensaver in %s\n' "$target" >&2
    exit 1
}

here=$(cd -- "$(dirname -- "$0")" && pwd) || fail "cannot find the setup scripts."
step=
case ${1:-} in
--locked | --finish)
    step=$1
    shift
    ;;
esac
if [ $# -ge 1 ]; then
    target=$1
else
    target=$(dirname -- "$here")
fi
while :; do
    case $target in
    ?*/) target=${target%/} ;;
    *) break ;;
    esac
done
setup="$target/.setup"
installs=$(dirname -- "$target")
[ "$step" = --finish ] || [ -f "$setup/manifest" ] || nothing_to_remove

if [ -z "$step" ]; then
    # The scripts are run from copies: the removal deletes them, and an
    # install of the same screensaver may replace them before it starts.
    scratch=$(mktemp -d) || fail "cannot make a temporary folder."
    trap 'rm -rf -- "$scratch"' EXIT
    trap 'exit 1' HUP INT TERM
    for s in uninstall.sh saver-registration.sh; do
        if ! cp -- "$here/$s" "$scratch/$s" 2> /dev/null; then
            [ -f "$setup/manifest" ] || nothing_to_remove
            fail "cannot read $here/$s."
        fi
    done
    status=0
    sh "$scratch/saver-registration.sh" locked-saver "$target" uninstall \
        sh "$scratch/uninstall.sh" --locked "$target" || status=$?
    exit "$status"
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

if [ "$step" = --finish ]; then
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

# The registration names the program, so it goes first; when it cannot be
# removed, everything stays for a later run.
sh "$here/saver-registration.sh" remove "$target" \
    || fail "the screensaver's registration could not be removed (see above); its files stay in $target."

failed=0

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

sh "$here/saver-registration.sh" locked "$installs" sh "$here/uninstall.sh" --finish "$target" \
    || exit 1
printf 'Removed %s\n' "$target"
exit 0
