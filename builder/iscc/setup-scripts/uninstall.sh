#!/bin/sh
# Removes an installed screensaver: its registration with the screensaver
# daemons, exactly the files its install listed, then the folders it made
# when they are empty, then its desktop entry.
#   uninstall.sh [install folder]
# Without an argument it works on the folder it was installed into. The
# folder is taken by its physical path, the one its install wrote. The
# removal runs as "uninstall.sh --locked <install folder>", from copies of
# the scripts, holding the install folder's lock that installs hold too, so
# that an install of the same screensaver runs wholly before or after it.
# When the registration cannot be removed, nothing is. When another removal
# fails it says so and exits non-zero, keeping the install's list so that a
# second run can finish the work. The last steps (from the removal of the
# install's list on) run as "uninstall.sh --finish <install folder>" holding
# the lock that installs hold while they note their folders.
# A folder that is gone (deleted by hand) still has its XScreenSaver entry,
# its desktop entries (named by SUNDRIFT_DESKTOP_ID then) and the installs'
# records removed.
# "uninstall.sh --undo <install folder>" is the install's own undo of a
# first install that failed before its registration (which a failed
# registration gives back itself), "--undo-registered" of one that failed
# in or after it: run holding the install folder's lock, quietly.
# "uninstall.sh --give-back <install folder>" gives back the earlier install
# that an upgrade which did not finish left in .setup/earlier (see
# install.sh), holding the same lock; every removal gives it back first.
set -eu
LC_ALL=C
export LC_ALL

# The signals that end a run: each is caught (or held off), so that any of
# them ends the run done or as before. SIGPIPE is not among them: a run
# whose output was closed is ended by it, and the next run cleans up.
signals='HUP INT QUIT TERM ALRM USR1 USR2'
fail() {
    printf 'Uninstall failed: %s\n' "$1" >&2
    exit 1
}
trap 'fail "stopped by a signal; nothing was removed."' $signals

here=$(cd -P -- "$(dirname -- "$0")" && pwd -P) || fail "cannot find the setup scripts."
step=
case ${1:-} in
--locked | --finish | --undo | --undo-registered | --give-back)
    step=$1
    shift
    ;;
esac
if [ $# -ge 1 ]; then
    # The folder by its physical path, as installs write it.
    case $1 in
    /*) target=$(sh "$here/saver-registration.sh" physical-folder "$1") || exit 1 ;;
    *) fail "the install folder must be an absolute path." ;;
    esac
else
    # The folder the uninstaller was run from, by the path it was run by: a
    # link left where the install folder was moved away names the install.
    target=$(cd -- "$(dirname -- "$0")/.." && pwd) \
        && target=$(sh "$here/saver-registration.sh" physical-folder "$target") || exit 1
fi
setup="$target/.setup"
installs=$(dirname -- "$target")
data_home=$(dirname -- "$installs")

if [ -z "$step" ]; then
    # The scripts are run from copies: the removal deletes them, and an
    # install of the same screensaver may replace them before it starts.
    scratch=$(mktemp -d) || fail "cannot make a temporary folder."
    trap 'rm -rf -- "$scratch"' EXIT
    # The removal below gets the signals of its group itself and says how
    # it ended.
    interrupted=
    trap 'interrupted=1' $signals
    for s in uninstall.sh saver-registration.sh; do
        cp -- "$here/$s" "$scratch/$s" || [ -n "$interrupted" ] || fail "cannot read $here/$s."
    done
    [ -z "$interrupted" ] || fail "stopped by a signal; nothing was removed."
    status=0
    sh "$scratch/saver-registration.sh" locked-saver "$target" uninstall \
        sh "$scratch/uninstall.sh" --locked "$target" || status=$?
    # Ended by a signal before it could say so: as it started, when the
    # signal came to this group too, or killed.
    [ "$status" -le 128 ] || [ -z "$interrupted" ] || fail "stopped by a signal; nothing was removed."
    [ "$status" -le 128 ] || fail "stopped by a signal."
    exit "$status"
fi
nl='
'

# Names that would leave the install folder are skipped.
inside() {
    case $1 in
    "" | /* | .. | ../* | */.. | */../*) return 1 ;;
    esac
    return 0
}

# Prints the lines of file $1 that name a file of the install folder.
names_in() {
    [ ! -f "$1" ] || grep -v -e '^$' -- "$1" || [ $? -eq 1 ]
}

# Gives back the earlier install kept in .setup/earlier: once the upgrade
# had started its copy, the files of both lists and its desktop entries go
# first; then the earlier files, desktop entries and records move back.
# Each step can run again after a kill.
give_back() {
    e="$setup/earlier"
    rm -rf -- "$e.new" "$e.done" || return 1
    [ -d "$e" ] || return 0
    names=$({ names_in "$setup/manifest" && names_in "$e/manifest"; } | sort -u) || return 1
    new_id=
    [ ! -f "$e/new-desktop-id" ] || new_id=$(cat -- "$e/new-desktop-id") || return 1
    case $new_id in *[!A-Za-z0-9._-]*) new_id= ;; esac
    # The new desktop entries, and what a killed run left of their
    # temporary files.
    for sub in applications applications/screensavers; do
        [ -z "$new_id" ] || rm -f -- "$data_home/$sub/$new_id.desktop".sundrift-new.* || return 1
    done
    if [ -f "$e/started" ]; then
        printf '%s\n' "$names" | while IFS= read -r f; do
            if inside "$f"; then
                rm -f -- "$target/$f" || exit 1
            fi
        done || return 1
        for sub in applications applications/screensavers; do
            [ -z "$new_id" ] || rm -f -- "$data_home/$sub/$new_id.desktop" || return 1
        done
        if [ -f "$e/made-folders" ]; then
            while IFS= read -r d; do
                if inside "$d"; then
                    rmdir -- "$target/$d" 2>/dev/null || :
                fi
            done < "$e/made-folders"
        fi
        rm -f -- "$e/started" || return 1
    fi
    printf '%s\n' "$names" | while IFS= read -r f; do
        if inside "$f" && { [ -e "$e/files/$f" ] || [ -L "$e/files/$f" ]; }; then
            mkdir -p -- "$(dirname -- "$target/$f")" && mv -f -- "$e/files/$f" "$target/$f" || exit 1
        fi
    done || return 1
    for sub in applications applications/screensavers; do
        for f in "$e/$sub"/*.desktop; do
            if [ -e "$f" ] || [ -L "$f" ]; then
                mv -f -- "$f" "$data_home/$sub/${f##*/}" || return 1
            fi
        done
    done
    # The manifest last: until it is back, the names above are known.
    for r in folders desktop-id registered version program settings-from manifest; do
        if [ -f "$e/$r" ] && [ "$e/$r" -ef "$setup/$r" ]; then
            # Kept by a link and never replaced.
            rm -f -- "$e/$r" || return 1
        elif [ -f "$e/$r" ]; then
            mv -f -- "$e/$r" "$setup/$r" || return 1
        elif [ -f "$e/no-$r" ]; then
            rm -f -- "$setup/$r" || return 1
        fi
    done
    rm -rf -- "$e"
}

if [ "$step" = --give-back ]; then
    give_back || fail "cannot give back the earlier install kept in $setup/earlier."
    exit 0
fi
# Until the registration is removed, a signal leaves the install; from
# then on the removal ends done (see below).
[ "$step" != --locked ] || trap 'fail "stopped by a signal; nothing was removed."' $signals
[ "$step" = --finish ] || give_back \
    || fail "cannot give back the earlier install an unfinished upgrade kept in $setup/earlier; its files stay in $target."

desktop_id=${SUNDRIFT_DESKTOP_ID:-}
if [ -f "$setup/desktop-id" ]; then
    desktop_id=$(cat -- "$setup/desktop-id") || fail "cannot read $setup/desktop-id."
fi
if [ -n "$desktop_id" ]; then
    case $desktop_id in
    *[!A-Za-z0-9._-]*) fail "the desktop entry name in $setup is not valid." ;;
    esac
fi

if [ "$step" = --finish ]; then
    rm -f -- "$setup/manifest" "$setup/folders" "$setup/desktop-id" "$setup/registered" \
        "$setup/version" "$setup/program" "$setup/settings-from" "$setup/uninstall.sh" \
        "$setup/saver-registration.sh" || fail "cannot remove $setup."
    rmdir -- "$setup" 2>/dev/null || :
    if [ -L "$target" ]; then
        # A link left where the install folder was moved away goes with the
        # folder it leads to, when that is empty.
        moved=$(cd -P -- "$target" 2> /dev/null && pwd -P) \
            && rmdir -- "$moved" 2> /dev/null && rm -f -- "$target" || :
    elif [ -d "$target" ]; then
        rmdir -- "$target" 2>/dev/null || :
    fi

    # The last uninstall also removes the folders the installs made, when
    # they are empty; the shared .setup folder goes when nothing is left in it.
    shared="$installs/.setup"
    rm -f -- "$shared"/made-folders.sundrift-new.* || fail "cannot remove the temporary files in $shared."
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

# Whether anything of the install is there to remove: a partly made install
# has at least its .setup folder; a folder deleted by hand may have left its
# desktop entries and its XScreenSaver entry.
desktop="$data_home/applications/$desktop_id.desktop"
saver_desktop="$data_home/applications/screensavers/$desktop_id.desktop"
found=
[ ! -d "$setup" ] || found=1
[ -z "$desktop_id" ] || [ ! -e "$desktop" ] || found=1
[ -z "$desktop_id" ] || [ ! -e "$saver_desktop" ] || found=1

# The registration names the program, so it goes first; when it cannot be
# removed, everything stays for a later run.
listed=1
was_there=
[ ! -d "$target" ] || was_there=1
if [ "$step" != --undo ]; then
    interrupted=
    [ "$step" != --locked ] || trap 'interrupted=1' $signals
    said=$(sh "$here/saver-registration.sh" remove "$target") || {
        [ -z "$interrupted" ] || fail "stopped by a signal; nothing was removed."
        fail "the screensaver's registration could not be removed (see above); its files stay in $target."
    }
    [ "$said" != "not listed" ] || listed=
    # The registration is gone: the rest goes whatever signal comes.
    [ "$step" != --locked ] || trap '' $signals
fi
if [ "$step" = --locked ] && [ -z "$found" ] && [ -z "$listed" ]; then
    # An install stopped while it noted its folders may have left the
    # installs' records and their lock file: the last clean-up takes them.
    leftover() {
        [ -d "$installs/.setup" ] || [ -e "$installs.sundrift.lock" ]
    }
    if leftover; then
        sh "$here/saver-registration.sh" locked "$installs" sh "$here/uninstall.sh" --finish "$target" \
            || exit 1
        if ! leftover; then
            printf 'Removed what an unfinished install left in %s\n' "$installs"
            exit 0
        fi
    fi
    printf 'Nothing to remove: no installed screensaver in %s\n' "$target" >&2
    exit 1
fi

failed=0
rm -f -- "$setup"/*.sundrift-new.* "$desktop".sundrift-new.* || failed=1

if [ -f "$setup/manifest" ]; then
    while IFS= read -r f; do
        if inside "$f" && ! rm -f -- "$target/$f"; then
            failed=1
        fi
    done < "$setup/manifest"
fi
if [ -f "$setup/folders" ]; then
    while IFS= read -r d; do
        if inside "$d"; then
            rmdir -- "$target/$d" 2>/dev/null || :
        fi
    done < "$setup/folders"
fi
if [ -n "$desktop_id" ] && ! rm -f -- "$desktop"; then
    failed=1
fi
# The program tells an updater where it is installed, in a redirect file
# named after its application name (update/: WriteUpdaterRedirectFile);
# those that name this install folder go (one of an earlier program name
# too), those of other installs stay.
redirects="$data_home/Quarrymint/QmUpdater/RedirectFiles"
for f in "$redirects"/*.qmupdateredirect; do
    if [ -f "$f" ] && [ "$(cat -- "$f" 2> /dev/null)" = "$target" ] && ! rm -f -- "$f"; then
        failed=1
    fi
done
rmdir -- "$redirects" "${redirects%/*}" "${redirects%/*/*}" 2> /dev/null || :
if [ "$failed" -ne 0 ]; then
    printf 'Could not remove everything from %s: see the messages above.\n' "$target" >&2
    exit 1
fi

# An install's own undo runs from the installer's scripts, and holds the
# install folder's lock: the folder's copies go first, which leaves room
# for the installs' lock on a disk the install filled.
case $step in
--undo | --undo-registered) rm -f -- "$setup/uninstall.sh" "$setup/saver-registration.sh" || : ;;
esac
sh "$here/saver-registration.sh" locked "$installs" sh "$here/uninstall.sh" --finish "$target" \
    || exit 1
[ "$step" = --locked ] || exit 0

# The files below folder $1 (names from $2 on), one a line: what the user
# or the program put in the install folder.
files_below() (
    for f in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        if [ -d "$f" ] && [ ! -L "$f" ]; then
            files_below "$f" "$2${f##*/}/"
        elif [ -e "$f" ] || [ -L "$f" ]; then
            printf '%s\n' "$2${f##*/}"
        fi
    done
)
if [ -n "$listed" ]; then
    entries=", its menu entries and its XScreenSaver entry."
else
    entries=" and its menu entries; its XScreenSaver entry was not in ~/.xscreensaver."
fi
if [ -n "$was_there" ] && { [ -e "$target" ] || [ -L "$target" ]; }; then
    others=$(files_below "$target" "")
    count=$(printf '%s\n' "$others" | grep -c .) || count=0
    printf 'Removed the files the install put in %s%s\n' "$target" "$entries"
    if [ "$count" -gt 0 ]; then
        [ "$count" -eq 1 ] && files="1 file" || files="$count files"
        printf '%s stays: it holds %s the install did not put there, such as %s. Remove it yourself once you no longer want them.\n' \
            "$target" "$files" "$(printf '%s\n' "$others" | sed -n 1p)"
    else
        printf '%s stays: it holds folders the install did not make.\n' "$target"
    fi
elif [ -n "$was_there" ]; then
    printf 'Removed %s%s\n' "$target" "$entries"
elif [ -n "$listed" ]; then
    printf '%s was already gone; removed its XScreenSaver entry and what else it had left.\n' "$target"
else
    printf '%s was already gone; removed what it had left.\n' "$target"
fi
exit 0
