#!/bin/sh
# Registers an installed screensaver with the user's screensaver daemons, or
# removes that registration again:
#   saver-registration.sh add <install-dir> <program-path> <label>
#   saver-registration.sh remove <install-dir>
#   saver-registration.sh locked <path> <program> [argument...]
#   saver-registration.sh locked-saver <install-dir> install|uninstall <program> [argument...]
#   saver-registration.sh physical <path>
#   saver-registration.sh physical-folder <install-dir>
#
# XScreenSaver: one entry in the "programs:" list of ~/.xscreensaver, found
# again by the install folder its program lies in, however that path is
# spelled: quoted or not, with "//" or "/./", as the file system names it
# or as the install wrote it (kept in <install-dir>/.setup/registered). The file is read as
# XScreenSaver reads it: a line whose last character is "\" goes on in the
# next (so a line ending in CR does not), then "\n" ends an entry and "\x"
# stands for x; a resource's name is matched without regard to case; the
# last "programs:" and the last "selected:" count. "selected:" is the index
# of the chosen entry among the list's non-blank entries (disabled ones
# included); one that names no entry makes XScreenSaver choose at random.
#
# Add: an earlier entry of the same folder is replaced where it stands,
# keeping its "-" and visual; otherwise the entry goes at the end of the
# list, on a line of its own. A file without a list first gets the one
# XScreenSaver installs, so that "selected:" names the entry it named in
# XScreenSaver's own list; a missing file is made holding only that list. An existing file is backed up
# once, before its first change, as <file>.sundrift.bak.
# Add writes the screensaver desktop entry first and the file last: when the
# file cannot be changed, a desktop entry it made goes again.
# Remove: the folder's entries go and the rest of the file stays as it is;
# it prints "not listed" when the file held none (or is not a file).
# Either way "selected:" keeps naming the same entry; when that entry itself
# goes, it becomes -1 and XScreenSaver chooses at random, as it does for any
# index that names no entry. Such an index stays as it is (one just past the
# end moves with the end), so it goes on naming none.
# When the last entry of our installs goes, so does what the installs added:
# a file they made that still holds only what they wrote, or a list they
# added that still is as they added it; and the backup, when the file is back
# to what it holds. What was added is kept in the shared .setup folder beside
# the install folders.
#
# Every edit of the file holds an advisory lock (flock(1) on <file>.sundrift.lock,
# removed again by its holder) for its whole read, edit and write, so that
# installs and uninstalls at the same moment each keep the other's change.
# XScreenSaver's settings do not take it: the file is read again and the
# edit redone when it changed before the edit is written, until the lock's
# deadline. A lock not taken within SUNDRIFT_LOCK_WAIT seconds (30) leaves
# the file as it was; so does a flock that fails with an error of its own.
# Temporary files are named <file>.sundrift-new.XXXXXX beside their file;
# the holder of the lock that guards a file removes any a killed run left.
#
# Desktop daemons: one desktop entry in applications/screensavers of the
# data folder that holds the install folder, named by the install's
# .setup/desktop-id.
#
# Every text is data: the program path is one word for /bin/sh (XScreenSaver
# runs each entry through "sh -c"), quoted where it needs it, then each text
# is escaped for the file it goes into; control characters in a label
# become blanks.
# SUNDRIFT_XSCREENSAVER_DEFAULTS names the daemon's defaults file in tests.
set -eu
LC_ALL=C
export LC_ALL

# The signals that end a run: each is caught (or held off), so that any of
# them ends the run done or as before. SIGPIPE is not among them: a run
# whose output was closed is ended by it, and the next run cleans up.
signals='HUP INT QUIT TERM ALRM USR1 USR2'
fail_lead='Screensaver registration failed'
fail() {
    printf '%s: %s\n' "$fail_lead" "$1" >&2
    exit 1
}
# A signal is a failure that says so.
trap 'fail "stopped by a signal; nothing was changed."' $signals

# At the end of a run: the lock file it holds goes; so does one it made and
# did not take yet (a signal came as it waited), when it can take it now.
locked=
made_lock=
drop_lock() {
    if [ -n "$locked" ]; then
        rm -f -- "$lock"
    elif [ -n "$made_lock" ] && [ -f "$lock" ] && { exec 9>> "$lock" && flock -n 9 && holds_lock; } 2> /dev/null; then
        rm -f -- "$lock"
    fi
}

usage() {
    fail "usage: saver-registration.sh add <install-dir> <program-path> <label> | remove <install-dir> | locked <path> <program> [argument...] | locked-saver <install-dir> install|uninstall <program> [argument...] | physical <path> | physical-folder <install-dir>"
}

# Absolute path $1 in one form: the part that exists as the file system
# names it (links followed), the rest without empty and "." parts.
physical() {
    head=$1
    tail=
    while [ ! -d "$head" ]; do
        part=${head##*/}
        head=${head%/*}
        case $part in "" | .) ;; *) tail="/$part$tail" ;; esac
        [ -n "$head" ] || head=/
    done
    head=$(cd -P -- "$head" && pwd -P) || return 1
    printf '%s%s\n' "${head%/}" "$tail"
}

# Install folder $1 (absolute) by its physical path without a trailing "/",
# its own name kept (should the user have made it a link).
physical_folder() {
    f=$1
    while :; do
        case $f in
        ?*/) f=${f%/} ;;
        *) break ;;
        esac
    done
    head=$(physical "${f%/*}/") || return 1
    printf '%s/%s\n' "${head%/}" "${f##*/}"
}

# Text functions for the awk programs below.
#   quoted(s): 'text' for sh.
#   word(s): s as one word for sh: as it stands where no character needs
#     quoting, else quoted(s). XScreenSaver's settings take the text before
#     a command's first blank as the program to look for, and grey out an
#     entry whose program they do not find: a quoted path is never found.
#   escaped(s, path): s for a resource value or a desktop-entry string:
#     "\" doubled so that no escape (such as \n, a new list line) can form;
#     in a command or path TAB and CR written as the escapes \t and \r, which
#     both files read back as they were; elsewhere control characters become
#     blanks.
awk_texts='
function quoted(s,   out, i) {
    out = ""
    while ((i = index(s, "\047")) > 0) {
        out = out substr(s, 1, i - 1) "\047\\\047\047"
        s = substr(s, i + 1)
    }
    return "\047" out s "\047"
}
function word(s,   i, c) {
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (!index("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+,:@%=-", c) \
            && c < "\200")
            return quoted(s)
    }
    return s
}
function escaped(s, path,   out, i, c) {
    out = ""
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\")
            c = "\\\\"
        else if (path && c == "\t")
            c = "\\t"
        else if (path && c == "\r")
            c = "\\r"
        else if (!path && (c < " " || c == "\177"))
            c = " "
        out = out c
    }
    return out
}
'

nl='
'
lock_wait=${SUNDRIFT_LOCK_WAIT:-30}
case $lock_wait in "" | *[!0-9]*) fail "SUNDRIFT_LOCK_WAIT must be a number of seconds." ;; esac
# Makes folder $1 and the folders above it that are missing, noting them
# (made_top the topmost, made_bottom $1): a run that fails removes them
# again when they are empty.
made_top=
made_bottom=
make_folder() {
    f=$1
    while [ ! -e "$f" ] && [ ! -L "$f" ]; do
        made_top=$f
        f=${f%/*}
    done
    made_bottom=$1
    mkdir -p -- "$1" || fail "cannot create $1."
}
unmake_folders() {
    f=$made_bottom
    while [ -n "$made_top" ] && rmdir -- "$f" 2> /dev/null && [ "$f" != "$made_top" ]; do
        f=${f%/*}
    done
}
trap 'status=$?; drop_lock; [ "$status" -eq 0 ] || unmake_folders' EXIT

# The programs the setup scripts run besides the shell's own commands.
needed="awk cat chmod cksum cmp cp cut date dirname grep ln mkdir mktemp mv readlink rm rmdir sed sleep sort tail"

# Fails when there is no flock; $1 is what is then left as it was.
need_flock() {
    command -v flock > /dev/null 2>&1 \
        || fail "flock (util-linux) is needed to change $1 safely; it is left as it was."
}

# Fails, naming them, when programs the setup scripts need are missing;
# $1 is what is then left as it was.
check_tools() {
    need_flock "$1"
    missing=
    for t in $needed; do
        command -v "$t" > /dev/null 2>&1 || missing="$missing $t"
    done
    [ -z "$missing" ] || fail "these programs are needed and missing:$missing; $1 is left as it was."
}

# Whether the file named $lock is the one locked on descriptor 9: compared
# through /dev/fd where there is one; elsewhere (no /proc) the token written
# through the descriptor is read back through the name.
holds_lock() {
    if [ -e /dev/fd/9 ]; then
        [ /dev/fd/9 -ef "$lock" ]
        return
    fi
    # Through cat, which names the cause (a full disk) when the write fails;
    # the lock file this run made goes again then.
    if ! printf '%s\n' "$token" | cat >&9; then
        exec 9>&-
        [ -z "$made_lock" ] || rm -f -- "$lock"
        made_lock=
        fail "cannot write $lock; $guarded is left as it was."
    fi
    [ -f "$lock" ] || return 1
    while IFS= read -r line; do
        if [ "$line" = "$token" ]; then
            # The token has done its work: emptied, the file takes no space
            # while the lock is held (an undo on a full disk needs it).
            : 2> /dev/null > "$lock" || :
            return 0
        fi
    done < "$lock" 2> /dev/null
    return 1
}

# Runs flock with options $@ on descriptor 9: returns 0 when it took the
# lock and 1 when the lock is busy. A usage error for -w (BusyBox's and
# toybox's flock have no -w) clears waits. Any other failure is flock's own
# error: shown once, and the run ends with the lock file it made removed.
lock_fd() {
    said=$(flock "$@" 9 2>&1) && return 0
    code=$?
    [ "$code" -ne 1 ] || [ -n "$said" ] || return 1
    if [ "$1" = -w ]; then
        case $code:$said in
        64:* | 1:*[Uu]sage* | 1:*option*)
            waits=
            return 1
            ;;
        esac
    fi
    exec 9>&-
    [ -z "$made_lock" ] || rm -f -- "$lock"
    made_lock=
    [ -z "$said" ] || printf '%s\n' "$said" >&2
    fail "flock could not lock $lock (exit status $code); $guarded is left as it was."
}

# Takes the lock file $lock that guards $guarded (descriptor 9) within the
# wait. A waiter whose file was removed by the holder before locks the file
# now there. A flock without -w is asked with -n, until the deadline.
take_lock() {
    busy="$guarded is being changed by another program that holds $lock; it is left as it was. Run this again when that has finished."
    need_flock "$guarded"
    deadline=$(($(date +%s) + lock_wait))
    waits=1
    told_wait=
    passes=0
    while :; do
        passes=$((passes + 1))
        token="$$ $deadline $passes"
        made_lock=
        [ -e "$lock" ] || made_lock=1
        (: >> "$lock") || fail "cannot create $lock."
        exec 9>> "$lock"
        got=
        # The wait is told once, as it begins.
        if [ -z "$told_wait" ] && ! lock_fd -n; then
            told_wait=1
            printf 'waiting for another install or uninstall of a screensaver\342\200\246\n' >&2
        elif [ -z "$told_wait" ]; then
            got=1
        fi
        now=$(date +%s)
        if [ -z "$got" ] && [ -n "$waits" ] && [ "$now" -lt "$deadline" ] && lock_fd -w $((deadline - now)); then
            got=1
        fi
        [ -n "$got" ] || ! lock_fd -n || got=1
        if [ -n "$got" ] && holds_lock; then
            locked=1
            return 0
        fi
        exec 9>&-
        [ "$(date +%s)" -lt "$deadline" ] || fail "$busy"
        [ -n "$got" ] || sleep 0.1 2> /dev/null || sleep 1
    done
}

release_lock() {
    rm -f -- "$lock" || fail "cannot remove $lock."
    locked=
    made_lock=
    exec 9>&-
}

# locked <path> <program> [argument...]: runs the program holding the lock
# that guards path (its exit status), for the setup scripts' own records.
# locked-saver <install-dir> install|uninstall <program> [argument...]: the
# same with the lock of one install folder, held for the whole of its install
# or uninstall (which the second word names, for the messages). Its
# file lies in the data folder, beside the installs' folder (which the last
# uninstall removes), named by a checksum of the folder's name (which may
# take all of a file name's length).
# Locks are taken in one order: an install folder's, then the installs'
# folder's or ~/.xscreensaver's, never both of these two at once.
case ${1:-} in
locked | locked-saver)
    [ $# -ge 3 ] || usage
    guarded=$2
    lock="$2.sundrift.lock"
    if [ "$1" = locked-saver ]; then
        case ${3:-} in
        install) fail_lead='Setup failed' ;;
        uninstall) fail_lead='Uninstall failed' ;;
        *) usage ;;
        esac
        [ $# -ge 4 ] || usage
        guarded=${2%/}
        check_tools "$guarded"
        installs=${guarded%/*}
        data_home=${installs%/*}
        sum=$(printf '%s' "${guarded##*/}" | cksum) || fail "cannot name the lock of $guarded."
        lock="$data_home/sundrift-screensavers.${sum%% *}.sundrift.lock"
        make_folder "$data_home"
        shift
    fi
    shift 2
    take_lock
    # The program gets the signals of its group itself and says how it
    # ended: its status is passed on.
    caught=
    trap 'caught=1' $signals
    status=0
    "$@" || status=$?
    # It has ended: the lock goes whatever signal comes.
    trap '' $signals
    release_lock
    # Ended by one before it could say so: as it started (nothing done yet)
    # when the signal came to its group, or killed.
    [ "$status" -le 128 ] || [ -z "$caught" ] || fail "stopped by a signal; nothing was changed."
    [ "$status" -le 128 ] || fail "stopped by a signal."
    exit "$status"
    ;;
physical | physical-folder)
    [ $# -eq 2 ] || usage
    case $1:$2 in
    physical:/*) physical "$2" || fail "cannot find the folder of $2." ;;
    *:/*) physical_folder "$2" || fail "cannot find the folder of $2." ;;
    *) fail "the install folder must be an absolute path." ;;
    esac
    exit 0
    ;;
esac

[ $# -ge 2 ] || usage
action=$1
dir=$2
case $dir in
/*) ;;
*) fail "the install folder must be an absolute path." ;;
esac
case $dir in *"$nl"*) fail "the install folder name holds a line break." ;; esac
dir=${dir%/}
case $action in
add) [ $# -eq 4 ] || usage
    program=$3
    label=$4
    case $program in
    "$dir"/*) ;;
    *) fail "the program does not lie in the install folder." ;;
    esac
    case $program in *"$nl"*) fail "the program path holds a line break." ;; esac
    ;;
remove | check) [ $# -eq 2 ] || usage ;;
*) usage ;;
esac
typed=$dir
# Entries are written and found by the folder's physical path (the install
# folder's own name kept, should the user have made it a link); the spelling
# given and the one an earlier install wrote name the same folder.
dir=$(physical_folder "$dir") || fail "cannot find the folder of $typed."
[ -z "${program:-}" ] || program="$dir/${program#"$typed"/}"
spellings=$typed
registered="$dir/.setup/registered"
if [ -f "$registered" ]; then
    spellings="$spellings$nl$(cat -- "$registered")" || fail "cannot read $registered."
fi

[ -n "${HOME:-}" ] || fail "HOME is not set."
rc="$HOME/.xscreensaver"
# A linked file (kept with other dotfiles) is edited where it lies.
if [ -L "$rc" ]; then
    rc=$(readlink -f -- "$rc") || fail "cannot follow $HOME/.xscreensaver: it links into a folder that is not there."
fi
backup="$rc.sundrift.bak"
installs=${dir%/*}
data_home=${installs%/*}
saver_dir="$data_home/applications/screensavers"
shared="$installs/.setup"

# The desktop entry's name; SUNDRIFT_DESKTOP_ID gives it where the install
# folder is gone.
desktop_id=${SUNDRIFT_DESKTOP_ID:-}
if [ -f "$dir/.setup/desktop-id" ]; then
    desktop_id=$(cat -- "$dir/.setup/desktop-id") || fail "cannot read $dir/.setup/desktop-id."
fi
if [ -n "$desktop_id" ]; then
    case $desktop_id in
    "" | *[!A-Za-z0-9._-]*) fail "the desktop entry name in $dir/.setup is not valid." ;;
    esac
fi

# Fails unless new files can be made in folder $1, or, where it is not
# there yet, in the nearest folder above it.
can_write_in() {
    f=$1
    while [ ! -e "$f" ] && [ ! -L "$f" ]; do
        f=${f%/*}
        [ -n "$f" ] || f=/
    done
    [ -d "$f" ] || fail "$f is not a folder."
    [ -w "$f" ] && [ -x "$f" ] || fail "cannot write in $f."
}

# check: what an install needs before its first change, as far as it can be
# known then: ~/.xscreensaver readable and writable, or not there, and
# every folder the install writes in writable.
if [ "$action" = check ]; then
    if [ -e "$rc" ]; then
        [ -f "$rc" ] || fail "$rc is not a file."
        [ -r "$rc" ] || fail "cannot read $rc."
        [ -w "$rc" ] || fail "cannot write $rc."
    fi
    for f in "${rc%/*}" "$dir/.setup" "$saver_dir" "$data_home/applications"; do
        can_write_in "$f"
    done
    exit 0
fi

lock="$rc.sundrift.lock"
guarded=$rc

scratch=$(mktemp -d) || fail "cannot make a temporary folder."
pending=
editing=
committed=
made_entry=
made_record=
# A run that fails gives back what it changed: the backup and records of an
# edit under way, a desktop entry it made.
on_exit() {
    status=$?
    if [ "$status" -ne 0 ]; then
        [ -z "$editing" ] || (undo_edit) || :
        [ -z "$made_entry" ] || rm -f -- "$made_entry" || :
        [ -z "$made_record" ] || rm -f -- "$made_record" || :
        unmake_folders
    fi
    rm -rf -- "$scratch"
    [ -z "$pending" ] || rm -f -- "$pending"
    drop_lock
}
trap on_exit EXIT
trap 'fail "stopped by a signal; $rc is left as it was."' $signals

# Writes file $1 from the standard input through a temporary file beside it;
# an existing file keeps its mode. With $2, the command run just before the
# file is replaced: when it fails, nothing is written and this returns 1.
replace_file() {
    pending=$(mktemp -- "$1.sundrift-new.XXXXXX") || fail "cannot write $1."
    if [ -e "$1" ]; then
        cp -p -- "$1" "$pending"
    else
        chmod "$(printf '%o' $((0666 & ~$(umask))))" -- "$pending"
    fi || {
        rm -f -- "$pending"
        fail "cannot write $1."
    }
    # The shell's own error for a file it cannot open is no plain cause.
    if ! { true > "$pending"; } 2> /dev/null; then
        rm -f -- "$pending"
        [ -w "$1" ] || fail "cannot write $1: it is read-only."
        fail "cannot write $1: permission denied."
    fi
    cat > "$pending" || {
        rm -f -- "$pending"
        fail "cannot write $1."
    }
    if [ $# -ge 2 ] && ! "$2"; then
        rm -f -- "$pending"
        pending=
        return 1
    fi
    [ $# -ge 2 ] || {
        mv -f -- "$pending" "$1" || {
            rm -f -- "$pending"
            fail "cannot write $1."
        }
        pending=
        return 0
    }
    commit mv -f -- "$pending" "$1"
    pending=
}

# Runs the command that changes ~/.xscreensaver (a rename or a removal),
# holding off the signals: when the change is made, the run goes on to its
# end whatever signal comes, and ends done; when it is not, it ends as
# before. Whether it is made is read from the file system, not from the
# command's status (a signal to the group may end it just after its change).
commit() {
    caught=
    trap 'caught=1' $signals
    "$@" 2> "$scratch/commit-error" || :
    # "mv -f -- <new> <file>" and "rm -f -- <file>" are done once $4 is gone.
    if [ -e "$4" ]; then
        trap 'fail "stopped by a signal; $rc is left as it was."' $signals
        [ -z "$caught" ] || fail "stopped by a signal; $rc is left as it was."
        cat -- "$scratch/commit-error" >&2
        [ "$1" = mv ] || fail "cannot remove $rc."
        rm -f -- "$pending"
        fail "cannot write $rc."
    fi
    committed=1
    trap '' $signals
}

# Edits the list of file $2 as XScreenSaver reads it (see the top) and
# prints the result. $1: add (the entry for $program labelled $label; a file
# without a list first gets the list in file $DEFAULTS) or remove. When no entry of ours is left,
# a list that reads as the lines of file $ADDED goes too (and the final line
# break, when $ADDEDNL is 1 and nothing follows it). Writes to file $STATUS:
# "ours N" (entries of our installs left), "mine N" (entries of this install
# folder found), "appended" and "newline" (a list was added, after adding a
# final line break).
edit_list() {
    endnl=1
    [ ! -s "$2" ] || [ -z "$(tail -c 1 -- "$2")" ] || endnl=0
    MODE=$1 DIRS="$dir$nl$spellings$nl${linked:-}" PROGRAM=${program:-} LABEL=${label:-} ENDNL=$endnl \
        awk "$awk_texts"'
    function ws(c) { return c == " " || c == "\t" || c == "\r" || c == "\n" || c == "\v" || c == "\f" }

    # Physical lines P[1..N] into logical lines LS[k]..LE[k].
    function split_logical(   j, acc) {
        LN = 0
        for (j = 1; j <= N; j++) {
            LS[++LN] = j
            acc = length(P[j])
            while (acc >= 2 && substr(P[j], length(P[j]), 1) == "\\" && j < N) {
                j++
                acc += length(P[j]) - 1
            }
            LE[LN] = j
        }
    }

    # Logical line k as XScreenSaver reads it: QC[1..QN] with, for each
    # character, the first (QSL, QSC) and last (QEL, QEC) place of the file
    # it comes from.
    function read_logical(k,   j, s, n, c, r, i, x) {
        r = 0
        for (j = LS[k]; j <= LE[k]; j++) {
            s = P[j]
            n = length(s) - (j < LE[k])
            for (c = 1; c <= n; c++) {
                RCH[++r] = substr(s, c, 1)
                RL[r] = j
                RC[r] = c
            }
        }
        QN = 0
        for (i = 1; i <= r; i++) {
            QN++
            QSL[QN] = QEL[QN] = RL[i]
            QSC[QN] = QEC[QN] = RC[i]
            QC[QN] = RCH[i]
            if (RCH[i] != "\\")
                continue
            if (i == r) {
                QN--
                break
            }
            x = RCH[++i]
            QC[QN] = x == "n" ? "\n" : x == "r" ? "\r" : x == "t" ? "\t" : x
            QEL[QN] = RL[i]
            QEC[QN] = RC[i]
        }
    }

    # The lower-case resource name of the line read; VAL: where its value
    # starts; KEYL: the line the name stands on.
    function key_of(   i, j, key) {
        for (i = 1; i <= QN && ws(QC[i]); i++)
            ;
        if (i > QN || QC[i] == "#" || QC[i] == "!" || QC[i] == ";")
            return ""
        KEYL = QSL[i]
        key = ""
        for (j = i; j <= QN && QC[j] != ":"; j++)
            key = key QC[j]
        VAL = j + 1
        return j > QN ? "" : tolower(key)
    }

    function text(a, b,   s) {
        s = ""
        for (; a <= b; a++)
            s = s QC[a]
        return s
    }

    # The non-blank entries of the list read, 1..EN: ETA..ETB without the
    # blanks around, ESEP the "\n" after it (0: none), ECS where the label
    # or command starts (after "-" and a visual), EMINE and EOURS whether
    # its program lies in this install folder or in any of the installs.
    function read_entries(   a, i, t, b, p, q) {
        EN = 0
        a = VAL
        for (i = VAL; i <= QN + 1; i++) {
            if (i <= QN && QC[i] != "\n")
                continue
            for (t = a; t < i && ws(QC[t]); t++)
                ;
            a = i + 1
            if (t == i)
                continue
            for (b = i - 1; ws(QC[b]); b--)
                ;
            ETA[++EN] = t
            ETB[EN] = b
            ESEP[EN] = i <= QN ? i : 0
            p = t
            if (QC[p] == "-")
                for (p++; p <= b && ws(QC[p]); p++)
                    ;
            for (q = p; q <= b && QC[q] ~ /[A-Za-z0-9_-]/; q++)
                ;
            if (q > p && q <= b && QC[q] == ":")
                for (p = q + 1; p <= b && ws(QC[p]); p++)
                    ;
            ECS[EN] = p
            if (p <= b && QC[p] == "\"") {
                for (q = p + 1; q <= b && QC[q] != "\""; q++)
                    ;
                for (p = q + 1; p <= b && ws(QC[p]); p++)
                    ;
            }
            q = program_of(text(p, b))
            EPROG[EN] = q
            EMINE[EN] = below(q, MINE, NMINE)
            EOURS[EN] = below(q, OURS, NMINE)
        }
    }

    # Path p without empty and "." parts.
    function folded(p) {
        while (gsub(/\/\/+/, "/", p) || gsub(/\/\.\//, "/", p))
            ;
        return p
    }

    # The first word of command s as sh reads it, quotes and "\" taken
    # away: the path of the program it runs, folded.
    function program_of(s,   out, i, n, c) {
        out = ""
        n = length(s)
        for (i = 1; i <= n; i++) {
            c = substr(s, i, 1)
            if (c == "\047") {
                for (i++; i <= n && (c = substr(s, i, 1)) != "\047"; i++)
                    out = out c
            } else if (c == "\"") {
                for (i++; i <= n && (c = substr(s, i, 1)) != "\""; i++) {
                    if (c == "\\" && i < n && index("$`\"\\", substr(s, i + 1, 1)))
                        c = substr(s, ++i, 1)
                    out = out c
                }
            } else if (c == "\\") {
                if (i < n)
                    out = out substr(s, ++i, 1)
            } else if (ws(c) || c == ";" || c == "&" || c == "|")
                break
            else
                out = out c
        }
        return folded(out)
    }

    # Whether path p lies below one of the folders F[1..n].
    function below(p, F, n,   i) {
        for (i = 1; i <= n; i++)
            if (F[i] != "" && index(p, F[i] "/") == 1)
                return 1
        return 0
    }

    # Finds the lists (LIST[1..NL]), the list that counts (EFF), and the
    # last "selected:" with its number SEL and where it stands.
    function parse_file(   k, key, i, b, v) {
        split_logical()
        NL = 0
        EFF = 0
        SELK = 0
        for (k = 1; k <= LN; k++) {
            read_logical(k)
            key = key_of()
            if (key == "programs") {
                LIST[++NL] = k
                EFF = k
            } else if (key == "selected") {
                for (i = VAL; i <= QN && ws(QC[i]); i++)
                    ;
                for (b = QN; b >= i && ws(QC[b]); b--)
                    ;
                v = text(i, b)
                SELK = 0
                if (v ~ /^[+-]?[0-9]+$/) {
                    SELK = k
                    SEL = v + 0
                    SL1 = QSL[i]; SC1 = QSC[i]; SL2 = QEL[b]; SC2 = QEC[b]
                }
            }
        }
    }

    # Replaces the file text from (l1, c1) to (l2, c2), both included, with
    # s; the lines between join the first.
    function replace(l1, c1, l2, c2, s,   j) {
        W[l1] = substr(W[l1], 1, c1 - 1) s substr(W[l2], c2 + 1)
        for (j = l1 + 1; j <= l2; j++)
            GONE[j] = 1
    }

    # A line left holding nothing but blanks (and, when TRAILING, entry
    # ends) goes; when it ended the list, the line before it ends it now.
    function tidy(j, head, trailing,   s, cr, cont, i, c, seps, p) {
        if (GONE[j] || j == head)
            return
        s = W[j]
        cr = substr(s, length(s)) == "\r"
        if (cr)
            s = substr(s, 1, length(s) - 1)
        cont = !cr && substr(s, length(s)) == "\\"
        if (cont)
            s = substr(s, 1, length(s) - 1)
        seps = 0
        for (i = 1; i <= length(s); i++) {
            c = substr(s, i, 1)
            if (c == "\\" && i < length(s)) {
                c = substr(s, ++i, 1)
                if (c == "n") {
                    seps++
                    continue
                }
                if (c == "r" || c == "t")
                    c = " "
            } else if (c == "\\")
                continue
            if (!ws(c))
                return
        }
        if (seps && !trailing)
            return
        GONE[j] = 1
        if (cont)
            return
        for (p = j - 1; p > head && GONE[p]; p--)
            ;
        if (substr(W[p], length(W[p])) == "\\")
            W[p] = substr(W[p], 1, length(W[p]) - 1) (cr ? "\r" : "")
    }

    # Whether dropped entry e stands on a line of its own after the "\n"
    # that ends the entry before it, as an entry appended to a list whose
    # last entry had no "\n" is written, and a kept entry starts the next
    # line holding an entry. That "\n" then moves to the start of the next
    # entry, so the line goes whole and the next entry reads as if it had
    # been appended there.
    function own_line(e,   j, m) {
        j = QSL[ETA[e]]
        if (e == 1 || e == EN || DROP[e - 1] || DROP[e + 1] || !ESEP[e - 1] || !ESEP[e])
            return 0
        if (QSL[ESEP[e - 1]] != j || QEL[ESEP[e]] != j || QEL[ESEP[e - 1]] != j)
            return 0
        m = QSL[ETA[e + 1]]
        return m > j && substr(P[j], 1, QSC[ESEP[e - 1]] - 1) ~ /^[ \t]*$/ \
            && substr(P[j], QEC[ESEP[e]] + 1) ~ /^[ \t]*\\$/ \
            && substr(P[m], 1, QSC[ETA[e + 1]] - 1) ~ /^[ \t]*$/
    }

    # Edits list k: drops the entries marked in DROP, puts ENTRY in place of
    # entry repl, or appends it on a line of its own.
    function edit(k, repl, append,   e, last, n, touched, trailing, j, m, s, cr) {
        last = 0
        for (e = 1; e <= EN; e++)
            if (!DROP[e])
                last = e
        n = 0
        for (e = EN; e >= 1; e--) {
            if (e == repl)
                replace(QSL[ECS[e]], QSC[ECS[e]], QEL[ETB[e]], QEC[ETB[e]], ENTRY)
            if (!DROP[e])
                continue
            if (e < last && own_line(e)) {
                j = QSL[ETA[e]]
                m = QSL[ETA[e + 1]]
                W[m] = substr(P[j], 1, QSC[ETA[e]] - 1) substr(W[m], QSC[ETA[e + 1]])
                GONE[j] = 1
                continue
            }
            j = ESEP[e] ? ESEP[e] : ETB[e]
            replace(QSL[ETA[e]], QSC[ETA[e]], QEL[j], QEC[j], "")
            touched[++n] = QSL[ETA[e]]
            trailing[n] = e > last
        }
        for (e = 1; e <= n; e++)
            tidy(touched[e], HEAD, trailing[e])
        if (append) {
            for (j = LE[k]; GONE[j]; j--)
                ;
            s = W[j]
            cr = substr(s, length(s)) == "\r" ? "\r" : ""
            W[j] = substr(s, 1, length(s) - length(cr)) "\\"
            ADD[j] = "  " (EN && !ESEP[EN] ? "\\n  " : "") ENTRY "\\n" cr
        }
    }

    { P[++N] = $0 }

    END {
        mode = ENVIRON["MODE"]
        endnl = ENVIRON["ENDNL"] == 1
        # This install folder in each spelling, and the folder of the
        # installs beside it; the entry as written.
        NMINE = split(ENVIRON["DIRS"], MINE, "\n")
        for (i = 1; i <= NMINE; i++) {
            MINE[i] = folded(MINE[i])
            OURS[i] = MINE[i]
            sub(/\/[^\/]*$/, "", OURS[i])
        }
        ENTRY = escaped(ENVIRON["LABEL"], 0)
        gsub(/"/, "\047", ENTRY)
        ENTRY = (ENTRY == "" ? "" : "\"" ENTRY "\"  ") escaped(word(ENVIRON["PROGRAM"]), 1)
        parse_file()
        if (mode == "programs") {
            for (i = 1; i <= NL; i++) {
                read_logical(LIST[i])
                key_of()
                read_entries()
                for (e = 1; e <= EN; e++)
                    if (EPROG[e] ~ /^\//)
                        print EPROG[e]
            }
            exit
        }
        if (mode == "add" && !EFF) {
            # No list: the one XScreenSaver installs goes at the end.
            if (N && !endnl)
                print "newline" > ENVIRON["STATUS"]
            while ((getline line < ENVIRON["DEFAULTS"]) > 0)
                P[++N] = line
            endnl = 1
            print "appended" > ENVIRON["STATUS"]
            parse_file()
        }
        for (j = 1; j <= N; j++)
            W[j] = P[j]

        left = 0
        mine = 0
        for (i = 1; i <= NL; i++) {
            k = LIST[i]
            read_logical(k)
            key_of()
            HEAD = KEYL
            read_entries()
            repl = 0
            for (e = 1; e <= EN + 1; e++)
                DROP[e] = 0
            for (e = 1; e <= EN; e++) {
                mine += EMINE[e]
                if (EMINE[e] && mode == "add" && k == EFF && !repl)
                    repl = e
                else if (EMINE[e])
                    DROP[e] = 1
                else if (EOURS[e])
                    left++
            }
            append = mode == "add" && k == EFF && !repl
            if (mode == "add" && k == EFF)
                left++
            if (k == EFF && SELK) {
                # The index of the chosen entry after the edit.
                # One just past the end stays just past the end; any other
                # index that names no entry is left as it is.
                s = SEL
                if (s >= 0 && s < EN && DROP[s + 1])
                    s = repl ? repl - 1 : -1
                else if (s >= 0 && s <= EN) {
                    for (e = 1; e <= EN && e <= SEL; e++)
                        s -= DROP[e]
                    if (append && s == EN)
                        s++
                }
                if (s != SEL)
                    replace(SL1, SC1, SL2, SC2, s)
            }
            edit(k, repl, append)
        }

        # The list our installs added goes with their last entry, when it
        # still reads as added.
        if (!left && EFF && ENVIRON["ADDED"] != "") {
            same = 1
            for (j = LS[EFF]; j <= LE[EFF]; j++) {
                if (GONE[j])
                    continue
                if ((getline line < ENVIRON["ADDED"]) <= 0 || line != W[j])
                    same = 0
            }
            if ((getline line < ENVIRON["ADDED"]) > 0)
                same = 0
            if (same) {
                for (j = LS[EFF]; j <= LE[EFF]; j++)
                    GONE[j] = 1
                tail = 1
                for (j = LE[EFF] + 1; j <= N; j++)
                    if (!GONE[j])
                        tail = 0
                if (tail && ENVIRON["ADDEDNL"] == 1)
                    endnl = 0
            }
        }
        print "ours " left > ENVIRON["STATUS"]
        print "mine " mine > ENVIRON["STATUS"]

        m = 0
        for (j = 1; j <= N; j++) {
            if (!GONE[j])
                O[++m] = W[j]
            if (j in ADD)
                O[++m] = ADD[j]
        }
        for (j = 1; j <= m; j++)
            printf "%s%s", O[j], (j < m || endnl) ? "\n" : ""
    }
    ' "$2"
}

# The daemon's own list, as a "programs:" resource ("programs:" alone when
# XScreenSaver is not installed).
default_list() {
    defaults=${SUNDRIFT_XSCREENSAVER_DEFAULTS:-}
    if [ -z "$defaults" ]; then
        for f in /etc/X11/app-defaults/XScreenSaver /usr/share/X11/app-defaults/XScreenSaver; do
            if [ -f "$f" ]; then
                defaults=$f
                break
            fi
        done
    fi
    if [ -n "$defaults" ] && [ -f "$defaults" ]; then
        awk '
        found { next }
        !open && /^[ \t]*\*[ \t]*programs[ \t]*:/ {
            open = 1
            sub(/^[ \t]*\*[ \t]*/, "")
        }
        open {
            print
            if (!/\\$/)
                found = 1
        }
        END {
            if (!found && !open)
                print "programs:"
        }
        ' "$defaults"
    else
        printf 'programs:\n'
    fi
}

# How the installs changed ~/.xscreensaver beyond their entries: "created"
# (they made it), "appended" or "appended-newline" (they added a list, after
# a final line break); empty when they did neither.
added_how() {
    how=
    [ ! -f "$shared/xscreensaver-how" ] || read -r how < "$shared/xscreensaver-how" || :
}

forget_added() {
    rm -f -- "$shared/xscreensaver-added" "$shared/xscreensaver-how" \
        "$shared/xscreensaver-backup" || fail "cannot remove the records in $shared."
}

# The records of what the installs added, as they were when the lock was
# taken: an edit that starts again or gives up first puts them back and
# removes a backup it made.
keep_records() {
    made_backup=
    for r in xscreensaver-added xscreensaver-how; do
        rm -f -- "$scratch/kept-$r"
        [ ! -f "$shared/$r" ] || cp -- "$shared/$r" "$scratch/kept-$r" \
            || fail "cannot read $shared/$r."
    done
}

undo_edit() {
    if [ -n "$made_backup" ]; then
        rm -f -- "$backup" "$shared/xscreensaver-backup" || fail "cannot remove $backup."
        made_backup=
    fi
    for r in xscreensaver-added xscreensaver-how; do
        if [ -f "$scratch/kept-$r" ]; then
            replace_file "$shared/$r" < "$scratch/kept-$r"
        else
            rm -f -- "$shared/$r" || fail "cannot remove $shared/$r."
        fi
    done
}

# Whether ~/.xscreensaver still is as the edit read it.
rc_unchanged() {
    if [ -n "$had_file" ]; then
        [ -f "$rc" ] && cmp -s -- "$rc" "$source"
    else
        [ ! -e "$rc" ] && [ ! -L "$rc" ]
    fi
}

# Edits ~/.xscreensaver for action $1 (add or remove). Sets changed when the
# file changed since it was read; nothing of it is written then.
edit_rc() {
    action=$1
    changed=
    source="$scratch/source"
    edited="$scratch/edited"
    status="$scratch/status"
    : > "$status"
    had_file=
    found=
    if [ "$action" = remove ] && [ -e "$rc" ] && [ ! -f "$rc" ]; then
        # Not a file XScreenSaver reads: no entry to remove, and nothing
        # the installs added.
        forget_added
        return 0
    elif [ -e "$rc" ]; then
        [ -f "$rc" ] || fail "$rc is not a file."
        had_file=1
        cat -- "$rc" > "$source" || fail "cannot read $rc."
    elif [ "$action" = remove ]; then
        # No file, no entry: nothing the installs added is left to remove.
        forget_added
        return 0
    else
        {
            printf '# XScreenSaver settings. The screensavers list is the one XScreenSaver\n'
            printf '# installs, with a screensaver installed for this user added; every\n'
            printf '# other setting keeps its default.\n\n'
        } > "$source"
    fi
    # Programs in folders that are this one under another name (a link).
    linked=
    STATUS=/dev/null edit_list programs "$source" > "$scratch/programs" \
        || fail "cannot read the list in $rc."
    while IFS= read -r p; do
        d=${p%/*}
        if [ -n "$d" ] && [ -d "$d" ] && [ "$(physical "$d")" = "$dir" ]; then
            linked="$linked$nl$d"
        fi
    done < "$scratch/programs"
    added_how
    added=
    case $how in appended*) added="$shared/xscreensaver-added" ;; esac
    [ "$action" = remove ] || default_list > "$scratch/defaults" \
        || fail "cannot read XScreenSaver's defaults."
    addednl=0
    [ "$how" != appended-newline ] || addednl=1
    DEFAULTS="$scratch/defaults" STATUS=$status ADDED=$added ADDEDNL=$addednl \
        edit_list "$action" "$source" > "$edited" || fail "cannot edit $rc."
    left='' appended='' newline=''
    while read -r word value; do
        case $word in
        ours) left=$value ;;
        mine) [ "$value" -eq 0 ] || found=1 ;;
        appended) appended=1 ;;
        newline) newline=1 ;;
        esac
    done < "$status"

    if ! rc_unchanged; then
        changed=1
        return 0
    fi
    if [ -n "$appended" ]; then
        # What this install adds, kept for the removal of the last entry.
        mkdir -p -- "$shared" || fail "cannot create $shared."
        if [ -z "$had_file" ]; then
            cat -- "$source" "$scratch/defaults" > "$scratch/added" && echo created | cat > "$scratch/how"
        elif [ -n "$newline" ]; then
            cp -- "$scratch/defaults" "$scratch/added" && echo appended-newline | cat > "$scratch/how"
        else
            cp -- "$scratch/defaults" "$scratch/added" && echo appended | cat > "$scratch/how"
        fi || fail "cannot write $shared."
        replace_file "$shared/xscreensaver-added" < "$scratch/added"
        replace_file "$shared/xscreensaver-how" < "$scratch/how"
    fi
    if [ "$left" -eq 0 ] && [ "$how" = created ] && cmp -s -- "$edited" "$shared/xscreensaver-added"; then
        if ! rc_unchanged; then
            changed=1
            return 0
        fi
        commit rm -f -- "$rc"
    elif [ -z "$had_file" ] || ! cmp -s -- "$rc" "$edited"; then
        # The user's own file is kept once, as it was before the first change.
        if [ -n "$had_file" ] && [ "$action" = add ] && [ "$how" != created ] && [ ! -e "$backup" ]; then
            made_backup=1
            replace_file "$backup" < "$source"
            mkdir -p -- "$shared" && : > "$shared/xscreensaver-backup" \
                || fail "cannot write $shared."
        fi
        if ! replace_file "$rc" rc_unchanged < "$edited"; then
            changed=1
            return 0
        fi
    fi
    if [ "$left" -eq 0 ]; then
        # The backup goes when the file is back to what it holds (also when
        # its record went with a deleted installs' folder).
        if [ -f "$backup" ] && [ -f "$rc" ] && cmp -s -- "$rc" "$backup"; then
            rm -f -- "$backup" || fail "cannot remove $backup."
        fi
        forget_added
    fi
}

# Edits ~/.xscreensaver for action $1 under the lock, from the start again
# while it changes under the edit, until the lock's deadline. What a killed
# run left of its temporary files goes first.
edit_rc_locked() {
    take_lock
    rm -f -- "$rc".sundrift-new.* "$backup".sundrift-new.* "$shared"/xscreensaver-*.sundrift-new.* \
        || fail "cannot remove the temporary files beside $rc."
    keep_records
    editing=1
    while :; do
        edit_rc "$1"
        [ -n "$changed" ] || break
        undo_edit
        [ "$(date +%s)" -lt "$deadline" ] \
            || fail "$rc changed again each time it was read for the edit; it is left as the other program wrote it."
    done
    editing=
    release_lock
}

case $action in
add)
    if [ -n "$desktop_id" ]; then
        rm -f -- "$saver_dir/$desktop_id.desktop".sundrift-new.* \
            || fail "cannot remove the temporary files in $saver_dir."
        make_folder "$saver_dir"
        # Exec: the program quoted for the Exec key, then escaped as a
        # desktop-entry string.
        PROGRAM=$program LABEL=$label awk "$awk_texts"'
        BEGIN {
            p = ENVIRON["PROGRAM"]
            cmd = ""
            for (i = 1; i <= length(p); i++) {
                c = substr(p, i, 1)
                cmd = cmd (c ~ /[\\"`$]/ ? "\\" c : c == "%" ? "%%" : c)
            }
            printf "[Desktop Entry]\nType=Application\n"
            printf "Name=%s\n", escaped(ENVIRON["LABEL"], 0)
            printf "Comment=%s\n", escaped(ENVIRON["LABEL"] " screensaver", 0)
            printf "TryExec=%s\n", escaped(p, 1)
            printf "Exec=%s\n", escaped("\"" cmd "\"", 1)
            printf "Categories=Screensaver;\nStartupNotify=false\nTerminal=false\n"
        }' > "$scratch/desktop" || fail "cannot write $saver_dir/$desktop_id.desktop."
        [ -e "$saver_dir/$desktop_id.desktop" ] || made_entry="$saver_dir/$desktop_id.desktop"
        replace_file "$saver_dir/$desktop_id.desktop" < "$scratch/desktop"
    fi
    # The path as written, by which a later run finds the entry even when
    # the file system names the folder otherwise then.
    if [ -d "$dir/.setup" ]; then
        [ -e "$registered" ] || made_record=$registered
        # Through cat, whose error names the cause (printf says "I/O error").
        printf '%s\n' "$dir" | cat > "$scratch/registered" || fail "cannot write $registered."
        replace_file "$registered" < "$scratch/registered"
    fi
    edit_rc_locked add
    made_entry=
    made_record=
    made_top=
    ;;
remove)
    edit_rc_locked remove
    if [ -n "$desktop_id" ]; then
        rm -f -- "$saver_dir/$desktop_id.desktop" "$saver_dir/$desktop_id.desktop".sundrift-new.* \
            || fail "cannot remove $saver_dir/$desktop_id.desktop."
    fi
    [ -n "$found" ] || echo "not listed"
    ;;
esac
exit 0
