#!/bin/sh
# Installs the screensaver packed beside this script for the current user
# (no root). makeself runs it from the unpacked folder. Every project text
# lies in setup-info/ and is only read as data here.
#   (no argument)            install; over an installed newer version it
#                            refuses, and says so
#   --downgrade              install, also over a newer version
#   --uninstall | uninstall  remove what an earlier install put in place
#   --check                  only say whether the packed program can start
#                            on this machine (the .run's --check runs it)
#   --locked                 (run by the install itself) the install, holding
#                            the lock of its install folder that uninstall.sh
#                            holds too, so that an install and an uninstall of
#                            one screensaver run one after the other
#   --claim                  (run by the install itself) note the folders it
#                            makes and its install folder, holding the lock
#                            that uninstall.sh's last clean-up also holds
#
# Paths are built from the data folder's physical path, the one form by
# which the uninstaller finds them again.
# Before its first change the install checks that the packed program can
# start here (start-check.sh) and what else it can (see
# saver-registration.sh check); it then puts the uninstaller in place first.
# A first install that fails later is undone by that uninstaller, and says
# so. An install over an earlier one (a reinstall or an upgrade) keeps the
# earlier install's records (linked) and then moves aside (renames, needing no
# free space) every file of both lists and the desktop entries into
# .setup/earlier; it records the union of both file lists, so that whatever
# happens next the uninstaller knows every file. Once the registration is
# done, .setup/earlier is renamed .setup/earlier.done and removed, and the
# new list is kept alone. An upgrade that fails before gives the earlier
# install back (uninstall.sh --give-back), registering it again when its
# registration was killed; one that is killed is given back by the next
# install or uninstall.
# Temporary files are named <file>.sundrift-new.XXXXXX: the next install
# and the uninstall remove what a killed one left.
set -eu
# Byte-wise comparisons and sorting for file names of any encoding.
LC_ALL=C
export LC_ALL

here=$(pwd)
info="$here/setup-info"

# The signals that end a run: each is caught (or held off), so that any of
# them ends the run done or as before. SIGPIPE is not among them: a run
# whose output was closed is ended by it, and the next run cleans up.
signals='HUP INT QUIT TERM ALRM USR1 USR2'
fail() {
    printf 'Setup failed: %s\n' "$1" >&2
    exit 1
}
# A signal is a failure that says so (see the traps below for the install
# itself).
trap 'fail "stopped by a signal; nothing was changed."' $signals

# Runs the setup script that does the rest and exits with its status. That
# script answers the signals of its group itself; only one that ended it as
# it started, before it could, is told here, in the words of $1 (the
# failure's lead) and $2 (what then stayed as it was).
hand_over() {
    lead=$1 kept=$2
    shift 2
    caught=
    trap 'caught=1' $signals
    status=0
    "$@" || status=$?
    [ "$status" -gt 128 ] || exit "$status"
    if [ -n "$caught" ]; then
        printf '%s: stopped by a signal; %s\n' "$lead" "$kept" >&2
    else
        printf '%s: stopped by a signal.\n' "$lead" >&2
    fi
    exit 1
}

# 'text' for pasting into a shell.
shell_quote() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

read_info() {
    cat -- "$info/$1" || fail "setup data is missing."
}

data_home=${XDG_DATA_HOME:-}
case $data_home in
/*) ;;
*) [ -n "${HOME:-}" ] || fail "HOME is not set."
   data_home="$HOME/.local/share" ;;
esac
data_home=$(sh "$here/saver-registration.sh" physical "$data_home") || exit 1
dirname=$(read_info dirname)
desktop_id=$(read_info desktop-id)
# The display program's file name in the install folder (the compiler's
# SaverProgramName: "ss" + the ID name).
program=$(read_info program)
installs="$data_home/sundrift-screensavers"
target="$installs/$dirname"
setup="$target/.setup"
# Where an upgrade keeps the earlier install until it is done.
earlier="$setup/earlier"
# Shared by the installs: the folders they made and what they added to
# ~/.xscreensaver.
shared="$installs/.setup"
desktop="$data_home/applications/$desktop_id.desktop"

nl='
'
case $target in *"$nl"*) fail "the install folder name holds a line break." ;; esac
[ "$dirname" != .setup ] || fail "the install folder name .setup is reserved."
case $program in "" | . | .. | */* | *"$nl"*) fail "setup data is damaged: no valid program name." ;; esac

# The program an install by an earlier setup installed, which named it
# Sundrift and kept no record of it.
earlier_program() {
    if [ -f "$setup/program" ]; then
        cat -- "$setup/program"
    else
        printf 'Sundrift\n'
    fi
}

# The installed screensaver's label (from its screensaver desktop entry,
# where only "\" is escaped); empty when that cannot be read.
installed_label() {
    id=$(cat -- "$setup/desktop-id" 2> /dev/null) || id=
    case $id in "" | *[!A-Za-z0-9._-]*) return 0 ;; esac
    sed -n '/^Name=/{s/^Name=//;s/\\\\/\\/g;p;q;}' \
        "$data_home/applications/screensavers/$id.desktop" 2> /dev/null || :
}

# Compares versions $1 and $2 as a person reads them and prints -1, 0 or 1
# ($1 older, the same, newer). Each is split into runs of digits and runs of
# other characters; digit runs compare as numbers (1.10 is newer than 1.9,
# 1.01 is 1.1), other runs byte by byte. Where one version ends and the
# other goes on, a rest holding a letter marks a pre-release, older (2.0rc1,
# 2.0-beta before 2.0); any other rest is newer (2.0.1 after 2.0).
compare_versions() {
    A=$1 B=$2 awk '
    function parts(s, T,   n) {
        n = 0
        while (s != "") {
            if (!match(s, /^[0-9]+/))
                match(s, /^[^0-9]+/)
            T[++n] = substr(s, 1, RLENGTH)
            s = substr(s, RLENGTH + 1)
        }
        return n
    }
    function number(s) {
        sub(/^0+/, "", s)
        return s
    }
    function rest(T, n, i,   s) {
        s = ""
        for (; i <= n; i++)
            s = s T[i]
        return s ~ /[A-Za-z]/ ? -1 : 1
    }
    BEGIN {
        na = parts(ENVIRON["A"], A)
        nb = parts(ENVIRON["B"], B)
        for (i = 1; i <= na && i <= nb; i++) {
            a = A[i]
            b = B[i]
            if (a ~ /^[0-9]/ && b ~ /^[0-9]/) {
                a = number(a)
                b = number(b)
                if (length(a) != length(b)) {
                    print (length(a) < length(b) ? -1 : 1)
                    exit
                }
            }
            if (a != b) {
                print (a "" < b "" ? -1 : 1)
                exit
            }
        }
        if (na > nb)
            print rest(A, na, i)
        else if (nb > na)
            print -rest(B, nb, i)
        else
            print 0
    }'
}

# Whether the packed program can start on this machine (start-check.sh),
# before the install changes anything; exits, saying why, when it cannot.
# $1: check (what --check does) or install.
check_start() {
    verdict=$(sh "$here/start-check.sh" "$here/app" "$(read_info name)" "$target" "$program") && return 0 || rc=$?
    if [ "$rc" -eq 3 ]; then
        printf '%s\n' "$verdict" >&2
        [ "$1" = install ] || exit 1
    elif [ "$rc" -ne 1 ]; then
        fail "cannot check that the screensaver can run on this machine; nothing was installed."
    elif [ "$1" = check ]; then
        printf '%s\n' "$verdict" >&2
        exit 1
    elif [ -f "$setup/manifest" ]; then
        fail "$verdict${nl}The earlier install is kept as it was."
    else
        fail "$verdict${nl}Nothing was installed."
    fi
}

downgrade=
case ${1:-} in
--check)
    check_start check
    printf '%s %s can run on this machine.\n' "$(read_info name)" "$(read_info version)"
    exit 0
    ;;
--uninstall | uninstall)
    # The desktop entries' name, for an install folder that is gone.
    SUNDRIFT_DESKTOP_ID=$desktop_id
    export SUNDRIFT_DESKTOP_ID
    hand_over 'Uninstall failed' 'nothing was removed.' sh "$here/uninstall.sh" "$target"
    ;;
--downgrade)
    downgrade=1
    ;;
esac
case ${1:-} in
"" | --downgrade)
    # What can be known before any change comes first: whether the program
    # can start here, the home, what the install writes in, the versions.
    check_start install
    # Root installs only into a home of its own: files it made in a user's
    # home would be root's, which the user could not change or remove.
    if [ "$(id -u 2> /dev/null)" = 0 ]; then
        f=$data_home
        while [ ! -e "$f" ] && [ ! -L "$f" ]; do f=${f%/*}; done
        for f in "${HOME:-/}" "${f:-/}"; do
            [ -O "$f" ] || fail "$f belongs to another user, and this runs as root: run the installer as that user, without sudo. Nothing was installed."
        done
    fi
    label=$(read_info name)
    version=$(read_info version)
    old_version=
    kept=
    if [ -f "$setup/manifest" ]; then
        # The earlier install, named by its records.
        kept=$(installed_label)
        [ ! -f "$setup/version" ] || old_version=$(cat -- "$setup/version" 2> /dev/null) || old_version=
        kept="$kept${kept:+${old_version:+ }}$old_version"
    fi
    if ! sh "$here/saver-registration.sh" check "$target"; then
        [ -f "$setup/manifest" ] || fail "nothing was installed."
        fail "nothing was changed: the installed ${kept:-screensaver} stays as it was."
    fi
    if [ ! -f "$setup/manifest" ]; then
        doing="Installing $label $version into $target"
    elif [ -z "$old_version" ]; then
        doing="Upgrading $label to $version in $target (the installed version is not known)"
    else
        order=$(compare_versions "$version" "$old_version") || fail "cannot compare the versions."
        case $order in
        0) doing="Reinstalling $label $version in $target" ;;
        1) doing="Upgrading $label $old_version to $version in $target" ;;
        *)
            [ -n "$downgrade" ] || fail "the installed ${kept:-screensaver} is newer than this setup's $version; nothing was changed. To put $version in its place, run the setup as: sh <file>.run -- --downgrade"
            doing="Downgrading $label $old_version to $version in $target"
            ;;
        esac
    fi
    intro=$(read_info intro)
    [ -z "$intro" ] || printf '%s\n\n' "$intro"
    printf '%s\n' "$doing"
    hand_over 'Setup failed' 'nothing was changed.' \
        sh "$here/saver-registration.sh" locked-saver "$target" install sh "$here/install.sh" --locked
    ;;
--locked | --claim) ;;
*) fail "unknown option: $1 (use --uninstall to remove the screensaver)" ;;
esac

# Names that would leave the install folder are never touched.
inside() {
    case $1 in
    "" | /* | .. | ../* | */.. | */../*) return 1 ;;
    esac
    return 0
}

# Sorts folder names deepest first, so that they can be removed in order.
deepest_first() {
    awk -F/ '{ print NF "\t" $0 }' | sort -t "$(printf '\t')" -k1,1nr -k2r | cut -f 2-
}

# The lines of file $1 that file $2 lacks.
lines_missing_from() {
    grep -Fxv -f "$2" -- "$1" || [ $? -eq 1 ] || fail "cannot compare the file lists."
}

# Writes file $1 from the standard input through a temporary file beside it,
# with the mode a new file gets.
write_setup_file() {
    pending=$(mktemp -- "$1.sundrift-new.XXXXXX") || fail "cannot write $1."
    if ! chmod "$file_mode" -- "$pending" || ! cat > "$pending" || ! mv -f -- "$pending" "$1"; then
        rm -f -- "$pending"
        fail "cannot write $1."
    fi
    pending=
}

file_mode=$(printf '%o' $((0666 & ~$(umask))))
scratch=
pending=
undo=
# An install over an earlier one that fails keeps or gives back the earlier.
[ "${1:-}" != --locked ] || [ ! -f "$setup/manifest" ] || undo=--give-back
reregister=
# A registration killed during an upgrade may have written the new label:
# the earlier one, read back from the earlier screensaver desktop entry
# (where only "\" is escaped), is registered again.
register_earlier() {
    [ -n "$reregister" ] || return 0
    id=$(cat -- "$setup/desktop-id") || return 1
    case $id in "" | *[!A-Za-z0-9._-]*) return 1 ;; esac
    entry="$data_home/applications/screensavers/$id.desktop"
    [ -f "$entry" ] || return 1
    earlier_label=$(sed -n '/^Name=/{s/^Name=//;s/\\\\/\\/g;p;q;}' "$entry") || return 1
    earlier_name=$(earlier_program) || return 1
    sh "$setup/saver-registration.sh" add "$target" "$target/$earlier_name" "$earlier_label"
}
# Folders this run made, deepest first: removed again, where still empty,
# when the run fails.
made_here=
make_folder() {
    f=$1
    missing=
    while [ -n "$f" ] && [ ! -d "$f" ]; do
        missing="$missing$f$nl"
        f=${f%/*}
    done
    # Noted before they are made: a signal right after the mkdir must find
    # them to remove them again.
    made_here="$missing$made_here"
    mkdir -p -- "$1"
}
unmake_folders() {
    printf '%s' "$made_here" | while IFS= read -r f; do
        rmdir -- "$f" 2> /dev/null || :
    done
}
# A first install that fails is undone: its uninstaller removes what it put
# in place. An upgrade that fails gives the earlier install back.
on_exit() {
    status=$?
    # What is undone is undone whole.
    trap '' $signals
    [ -z "$scratch" ] || rm -rf -- "$scratch"
    [ -z "$pending" ] || rm -f -- "$pending"
    if [ "$status" -ne 0 ] && [ "$undo" = --give-back ]; then
        if sh "$here/uninstall.sh" --give-back "$target" && register_earlier; then
            printf 'The earlier install is kept as it was.\n' >&2
        else
            printf 'The earlier install could not all be given back: run the installer again to finish the upgrade, or sh %s to remove it.\n' \
                "$(shell_quote "$setup/uninstall.sh")" >&2
        fi
    elif [ "$status" -ne 0 ] && [ -n "$undo" ]; then
        if sh "$here/uninstall.sh" "$undo" "$target"; then
            printf 'Nothing was installed: what the install had put in place is removed again.\n' >&2
        elif [ -f "$setup/uninstall.sh" ]; then
            printf 'What the install had put in place could not all be removed: run sh %s\n' \
                "$(shell_quote "$setup/uninstall.sh")" >&2
        else
            printf 'What the install had put in place could not all be removed: run the installer with -- --uninstall.\n' >&2
        fi
    fi
    [ "$status" -eq 0 ] || unmake_folders
}
trap on_exit EXIT
# A signal is a failure that says so (the claim's own run leaves the
# message to the install).
stopped() {
    [ -n "$undo" ] || fail "stopped by a signal; nothing was changed."
    fail "stopped by a signal."
}
if [ "${1:-}" = --claim ]; then
    trap 'exit 1' $signals
else
    trap stopped $signals
fi
scratch=$(mktemp -d) || fail "cannot make a temporary folder."
# The folders this install makes are noted first, so that the last
# uninstall removes them again when they are empty; then the install
# folder's list, so that an uninstall at the same moment is not the last.
if [ "${1:-}" = --claim ]; then
    rm -f -- "$shared"/made-folders.sundrift-new.* \
        || fail "cannot remove the temporary files an earlier install left in $shared."
    # Lists are written through cat, whose error names the cause (the
    # shell's printf says only "I/O error").
    : > "$scratch/made"
    for d in sundrift-screensavers applications applications/screensavers; do
        [ -d "$data_home/$d" ] || printf '%s\n' "$d" | cat >> "$scratch/made" \
            || fail "cannot note the folders the install makes."
    done
    # An installs' folder that holds nothing but an unrecorded .setup was
    # made by an install killed before it could note it.
    if [ -d "$installs" ] && [ ! -f "$shared/made-folders" ]; then
        kept=
        for d in "$installs"/* "$installs"/.[!.]* "$installs"/..?*; do
            if { [ -e "$d" ] || [ -L "$d" ]; } && [ "$d" != "$shared" ]; then
                kept=1
            fi
        done
        [ -n "$kept" ] || printf 'sundrift-screensavers\n' | cat >> "$scratch/made" \
            || fail "cannot note the folders the install makes."
    fi
    if [ -s "$scratch/made" ]; then
        make_folder "$shared" || fail "cannot create $shared."
        if [ -f "$shared/made-folders" ]; then
            cat -- "$shared/made-folders" >> "$scratch/made" || fail "cannot read $shared/made-folders."
        fi
        sort -u -o "$scratch/made" -- "$scratch/made" || fail "cannot merge the folder lists."
        write_setup_file "$shared/made-folders" < "$scratch/made"
    fi
    mkdir -p -- "$setup" || fail "cannot create $target."
    # The uninstaller first, so that whatever the install leaves it can remove.
    for s in uninstall.sh saver-registration.sh; do
        write_setup_file "$setup/$s" < "$here/$s"
    done
    [ -f "$setup/desktop-id" ] || write_setup_file "$setup/desktop-id" < "$info/desktop-id"
    [ -f "$setup/manifest" ] || write_setup_file "$setup/manifest" < "$info/manifest"
    exit 0
fi

label=$(read_info name)
finish=$(read_info finish)

# An upgrade that was killed left the earlier install aside: it is given
# back first, so that this run starts from a whole install.
if [ -d "$earlier" ] || [ -d "$earlier.new" ] || [ -d "$earlier.done" ]; then
    sh "$here/uninstall.sh" --give-back "$target" \
        || fail "cannot give back the earlier install that an unfinished upgrade left in $earlier."
fi

upgrade=
old_desktop_id=
old_program=
if [ -f "$setup/manifest" ]; then
    upgrade=1
    old_program=$(earlier_program) || fail "cannot read $setup/program."
    cp -- "$setup/manifest" "$scratch/old-manifest" || fail "cannot read $setup/manifest."
    if [ -f "$setup/folders" ]; then
        cp -- "$setup/folders" "$scratch/old-folders" || fail "cannot read $setup/folders."
    else
        : > "$scratch/old-folders"
    fi
    if [ -f "$setup/desktop-id" ]; then
        old_desktop_id=$(cat -- "$setup/desktop-id") || fail "cannot read $setup/desktop-id."
    fi
fi
if [ -n "$upgrade" ]; then
    undo=--give-back
else
    undo=--undo
fi
rm -f -- "$setup"/*.sundrift-new.* "$desktop".sundrift-new.* \
    || fail "cannot remove the temporary files an earlier install left in $setup."
make_folder "$data_home" || fail "cannot create $data_home."
sh "$here/saver-registration.sh" locked "$installs" sh "$here/install.sh" --claim \
    || fail "cannot note the install in $installs."

# Keeps file $1 as $2 without a copy where the file system allows.
keep_record() {
    ln -- "$1" "$2" 2>/dev/null || cp -p -- "$1" "$2"
}

# Moves $1 to $2 on the same file system, making $2's folder.
move_aside() {
    mkdir -p -- "$(dirname -- "$2")" && mv -f -- "$1" "$2"
}

# The earlier records, the new desktop entry name and the folders the copy
# will make are gathered beside, then put in place by one rename: from then
# on a failure gives the earlier install back.
if [ -n "$upgrade" ]; then
    rm -rf -- "$earlier.new" && mkdir -- "$earlier.new" || fail "cannot create $earlier.new."
    for r in manifest folders desktop-id registered version program settings-from; do
        if [ -f "$setup/$r" ]; then
            keep_record "$setup/$r" "$earlier.new/$r"
        else
            : > "$earlier.new/no-$r"
        fi || fail "cannot keep $setup/$r."
    done
    while IFS= read -r d; do
        if inside "$d" && [ ! -d "$target/$d" ]; then
            printf '%s\n' "$d"
        fi
    done < "$info/folders" | deepest_first > "$scratch/made" || fail "cannot read the folder list."
    cp -- "$scratch/made" "$earlier.new/made-folders" \
        && cp -- "$info/desktop-id" "$earlier.new/new-desktop-id" \
        && mv -- "$earlier.new" "$earlier" || fail "cannot write in $earlier.new."
fi

# The merged lists first: a copy that fails half-way leaves nothing the
# uninstaller does not know of.
if [ -n "$upgrade" ]; then
    sort -u -o "$scratch/manifest" -- "$scratch/old-manifest" "$info/manifest" \
        && sort -u -o "$scratch/folders" -- "$scratch/old-folders" "$info/folders" \
        || fail "cannot merge the file lists."
    write_setup_file "$setup/manifest" < "$scratch/manifest"
    deepest_first < "$scratch/folders" > "$scratch/sorted" || fail "cannot merge the file lists."
    write_setup_file "$setup/folders" < "$scratch/sorted"
else
    write_setup_file "$setup/manifest" < "$info/manifest"
    write_setup_file "$setup/folders" < "$info/folders"
fi

if [ -n "$upgrade" ]; then
    # The earlier desktop entries (of either name) and every file the copy
    # would replace or the upgrade removes go aside.
    for id in "$old_desktop_id" "$desktop_id"; do
        case $id in "" | *[!A-Za-z0-9._-]*) continue ;; esac
        for sub in applications applications/screensavers; do
            f="$data_home/$sub/$id.desktop"
            if [ -e "$f" ] || [ -L "$f" ]; then
                move_aside "$f" "$earlier/$sub/$id.desktop" || fail "cannot move $f aside."
            fi
        done
    done
    while IFS= read -r f; do
        if inside "$f" && { [ -e "$target/$f" ] || [ -L "$target/$f" ]; }; then
            move_aside "$target/$f" "$earlier/files/$f" \
                || fail "cannot move the earlier file $target/$f aside."
        fi
    done < "$scratch/manifest"
    # From here, every file of the lists in the install folder is new.
    : > "$earlier/started" || fail "cannot write in $earlier."
fi

# A file of a running copy is replaced, not written into.
cp -R --remove-destination -- "$here/app/." "$target/" || fail "cannot copy the files into $target."
chmod 755 -- "$target/$program" || fail "cannot make $target/$program executable."

# The upgrade's last steps, once it is done: the earlier files go with
# .setup/earlier.done, then the earlier folders the new list lacks, and the
# new lists are kept. A failure here leaves the new install whole under the
# merged lists (the uninstaller removes every file of them), so it is not
# reported; the next install removes what is left of .setup/earlier.done.
finish_upgrade() {
    rm -rf -- "$earlier.done" || return 1
    lines_missing_from "$scratch/old-folders" "$info/folders" > "$scratch/gone-folders"
    deepest_first < "$scratch/gone-folders" > "$scratch/gone"
    # Earlier folders that keep files of the user's stay, and stay listed.
    cp -- "$info/folders" "$scratch/folders"
    while IFS= read -r d; do
        if inside "$d"; then
            rmdir -- "$target/$d" 2>/dev/null || [ ! -d "$target/$d" ] \
                || printf '%s\n' "$d" >> "$scratch/folders"
        fi
    done < "$scratch/gone"
    write_setup_file "$setup/manifest" < "$info/manifest"
    sort -u -o "$scratch/folders" -- "$scratch/folders" \
        && deepest_first < "$scratch/folders" > "$scratch/sorted" || fail "cannot merge the file lists."
    write_setup_file "$setup/folders" < "$scratch/sorted"
}

# Exec value: the program path quoted for the Exec key, then escaped as a
# desktop-entry string.
exec_path=$(printf '%s' "$target/$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
mkdir -p -- "$data_home/applications" || fail "cannot create $data_home/applications."
{
    printf '[Desktop Entry]\nType=Application\n'
    cat -- "$info/desktop-fields"
    printf 'Exec="%s" /window\n' "$exec_path"
    printf 'Categories=Graphics;Screensaver;\nTerminal=false\n'
} | cat > "$scratch/desktop" || fail "cannot write $desktop."
write_setup_file "$desktop" < "$scratch/desktop"
write_setup_file "$setup/desktop-id" < "$info/desktop-id"
write_setup_file "$setup/version" < "$info/version"
write_setup_file "$setup/program" < "$info/program"
# An upgrade from a program of another name (an earlier setup named every
# screensaver's program Sundrift) leaves the earlier application name for
# the program: its first start takes over that settings file when it has
# none of its own. A record the program has not used yet stays.
if [ -n "$upgrade" ] && [ "$old_program" != "$program" ] && [ ! -f "$setup/settings-from" ]; then
    printf '%s\n' "${old_program#ss}" | cat > "$scratch/settings-from" \
        || fail "cannot write $setup/settings-from."
    write_setup_file "$setup/settings-from" < "$scratch/settings-from"
fi

# A registration that fails gives back what it changed; one that is killed
# may have written its entry, which the undo of a first install then removes
# too. It is the last step that can fail: the upgrade is done when
# .setup/earlier is renamed.
# A signal during it is acted on once it ended: when it registered, the
# install ends done whatever signal comes (the registration holds them off
# around its write, so that it ends registered or as before).
status=0
interrupted=
trap 'interrupted=1' $signals
sh "$setup/saver-registration.sh" add "$target" "$target/$program" "$label" || status=$?
if [ "$status" -eq 0 ]; then
    trap '' $signals
else
    trap stopped $signals
    if [ "$status" -gt 128 ]; then
        [ "$undo" != --undo ] || undo=--undo-registered
        [ "$undo" != --give-back ] || reregister=1
    fi
    [ -z "$interrupted" ] || fail "stopped by a signal."
    fail "cannot register the screensaver with XScreenSaver."
fi
if [ -n "$upgrade" ]; then
    if ! mv -- "$earlier" "$earlier.done"; then
        reregister=1
        fail "cannot rename $earlier."
    fi
    undo=
    (finish_upgrade) 2>/dev/null || :
fi
undo=

printf 'Installed. Start it from your applications menu, or run:\n  %s /window\n' \
    "$(shell_quote "$target/$program")"
# The label as its entry holds it (see saver-registration.sh).
written=$(L=$label awk 'BEGIN {
    s = ENVIRON["L"]
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        printf "%s", c == "\\" ? "\\\\" : c == "\"" ? "\047" : c < " " || c == "\177" ? " " : c
    }
}')
if [ "$(id -u 2> /dev/null)" = 0 ]; then
    printf 'XScreenSaver lists it as "%s", but runs no screensaver for root: use the menu entry or /window, or install it as the user who runs XScreenSaver.\n' "$written"
else
    printf 'XScreenSaver lists it as "%s": choose it in xscreensaver-settings to use it.\n' "$written"
fi
printf 'To remove it later, run: sh %s\n' "$(shell_quote "$target/.setup/uninstall.sh")"
[ -z "$finish" ] || printf '\n%s\n' "$finish"
exit 0
