#!/bin/sh
# Registers an installed screensaver with the user's screensaver daemons, or
# removes that registration again:
#   saver-registration.sh add <install-dir> <program-path> <label>
#   saver-registration.sh remove <install-dir>
#
# XScreenSaver: one entry in the "programs:" list of ~/.xscreensaver, found
# again by the install folder its command starts in. A missing file is made
# holding only the list XScreenSaver installs by default plus the entry, so
# every other setting keeps the daemon's default; an existing file is backed
# up and gets the entry added at the end of the list, so the positions of the
# entries before it (which "selected:" counts) stay. Nothing chooses the new
# saver: which one runs stays the user's setting.
# Desktop daemons: one desktop entry in applications/screensavers of the
# data folder that holds the install folder, named by the install's
# .setup/desktop-id.
#
# Every text is data: the program path is quoted for /bin/sh (XScreenSaver
# runs each entry through "sh -c"), then each text is escaped for the file
# it goes into; control characters become blanks.
# SUNDRIFT_XSCREENSAVER_DEFAULTS names the daemon's defaults file in tests.
set -eu
LC_ALL=C
export LC_ALL

fail() {
    printf 'Screensaver registration failed: %s\n' "$1" >&2
    exit 1
}

usage() {
    fail "usage: saver-registration.sh add <install-dir> <program-path> <label> | remove <install-dir>"
}

# 'text' for sh.
shell_quote() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

# Text for a resource value or a desktop-entry string: blanks for control
# characters, "\" doubled so that no escape (such as \n, a new list line)
# can form.
escaped_text() {
    printf '%s' "$1" | tr '[:cntrl:]' ' ' | sed 's/\\/\\\\/g'
}

# A program path as an Exec value: quoted for the Exec key, then escaped as
# a desktop-entry string.
desktop_exec() {
    printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')" | sed 's/\\/\\\\/g'
}

nl='
'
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
remove) [ $# -eq 2 ] || usage ;;
*) usage ;;
esac

[ -n "${HOME:-}" ] || fail "HOME is not set."
rc="$HOME/.xscreensaver"
# A linked file (kept with other dotfiles) is edited where it lies.
if [ -L "$rc" ]; then
    rc=$(readlink -f -- "$rc") || fail "cannot follow $HOME/.xscreensaver."
fi
data_home=$(dirname -- "$(dirname -- "$dir")")
saver_dir="$data_home/applications/screensavers"

desktop_id=
if [ -f "$dir/.setup/desktop-id" ]; then
    desktop_id=$(cat -- "$dir/.setup/desktop-id") || fail "cannot read $dir/.setup/desktop-id."
    case $desktop_id in
    "" | *[!A-Za-z0-9._-]*) fail "the desktop entry name in $dir/.setup is not valid." ;;
    esac
fi

# The start of every entry command of this install folder, as it stands in
# the file.
prefix=$(escaped_text "$(shell_quote "$dir/")")
prefix=${prefix%\'}

scratch=$(mktemp -d) || fail "cannot make a temporary folder."
trap 'rm -rf -- "$scratch"' EXIT

# Whether a resource file line goes on in the next: it ends in an odd
# number of backslashes.
awk_continues='
function continues(s,   n) {
    n = 0
    while (n < length(s) && substr(s, length(s) - n, 1) == "\\")
        n++
    return n % 2 == 1
}'

# The "programs:" list edited. The list is one resource value over lines
# joined by a final "\"; each list line is "[-] [visual:] ["label"] command",
# lines separated by "\n". Lines whose command starts with the prefix go; on
# add, the entry becomes the list's last line. Reads the file twice: first
# to find the last list, which is the one that counts.
edit_list() {
    MODE=$1 PREFIX=$prefix ENTRY=${2:-} awk "$awk_continues"'
    function is_header(s) { return s ~ /^[ \t]*([A-Za-z]*[.*])?[ \t]*programs[ \t]*:/ }
    function command_of(s,   i) {
        sub(/^[ \t]+/, "", s)
        if (substr(s, 1, 1) == "-") {
            s = substr(s, 2)
            sub(/^[ \t]+/, "", s)
        }
        if (match(s, /^[A-Za-z0-9_-]+:/)) {
            s = substr(s, RLENGTH + 1)
            sub(/^[ \t]+/, "", s)
        }
        if (substr(s, 1, 1) == "\"") {
            i = index(substr(s, 2), "\"")
            s = i ? substr(s, i + 2) : ""
            sub(/^[ \t]+/, "", s)
        }
        return s
    }
    function flush(   j, k, v) {
        done++
        k = 1
        out[1] = blk[1]
        for (j = 2; j <= n; j++)
            if (index(command_of(blk[j]), ENVIRON["PREFIX"]) != 1)
                out[++k] = blk[j]
        # The list ends where its last line does not go on.
        if (continues(out[k]))
            out[k] = substr(out[k], 1, length(out[k]) - 1)
        if (ENVIRON["MODE"] == "add" && done == lists) {
            v = out[k]
            if (k == 1)
                sub(/^[^:]*:/, "", v)
            sub(/[ \t]+$/, "", v)
            out[k] = out[k] ((v != "" && v !~ /\\n$/) ? "\\n" : "") "\\"
            out[++k] = ENVIRON["ENTRY"] "\\n"
        }
        for (j = 1; j <= k; j++)
            print out[j]
        n = 0
    }
    FNR == NR {
        if (open)
            open = continues($0)
        else if (is_header($0)) {
            lists++
            open = continues($0)
        }
        next
    }
    n > 0 {
        blk[++n] = $0
        if (!continues($0))
            flush()
        next
    }
    is_header($0) {
        n = 1
        blk[1] = $0
        if (!continues($0))
            flush()
        next
    }
    { print }
    END {
        if (n > 0)
            flush()
    }
    ' "$3" "$3"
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
        awk "$awk_continues"'
        found { next }
        !open && /^[ \t]*\*[ \t]*programs[ \t]*:/ {
            open = 1
            sub(/^[ \t]*\*[ \t]*/, "")
        }
        open {
            print
            if (!continues($0))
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

edit_rc() {
    action=$1
    entry=${2:-}
    source="$scratch/source"
    if [ -e "$rc" ]; then
        [ -f "$rc" ] || fail "$rc is not a file."
        cat -- "$rc" > "$source" || fail "cannot read $rc."
        if [ "$action" = add ] && ! grep -Eq '^[ \t]*([A-Za-z]*[.*])?[ \t]*programs[ \t]*:' "$source"; then
            # No list of its own: the daemon's list, extended.
            [ ! -s "$source" ] || [ -z "$(tail -c 1 -- "$source")" ] || echo >> "$source"
            default_list >> "$source" || fail "cannot read XScreenSaver's defaults."
        fi
    else
        [ "$action" = add ] || return 0
        {
            printf '# XScreenSaver settings. The screensavers list is the one XScreenSaver\n'
            printf '# installs, with a screensaver installed for this user added; every\n'
            printf '# other setting keeps its default.\n\n'
            default_list
        } > "$source" || fail "cannot read XScreenSaver's defaults."
    fi
    edited="$scratch/edited"
    edit_list "$action" "$entry" "$source" > "$edited" || fail "cannot edit $rc."
    if [ -e "$rc" ] && cmp -s -- "$rc" "$edited"; then
        return 0
    fi
    tmp=$(mktemp -- "$rc.XXXXXX") || fail "cannot write $rc."
    if [ -e "$rc" ]; then
        if ! cp -p -- "$rc" "$rc.sundrift.bak" || ! cp -p -- "$rc" "$tmp"; then
            rm -f -- "$tmp"
            fail "cannot back up $rc."
        fi
    fi
    if ! cat -- "$edited" > "$tmp" || ! mv -f -- "$tmp" "$rc"; then
        rm -f -- "$tmp"
        fail "cannot write $rc."
    fi
}

case $action in
add)
    entry="  "
    quoted_label=$(escaped_text "$label" | tr '"' "'")
    [ -z "$quoted_label" ] || entry="$entry\"$quoted_label\"  "
    entry="$entry$(escaped_text "$(shell_quote "$program")")"
    edit_rc add "$entry"
    if [ -n "$desktop_id" ]; then
        mkdir -p -- "$saver_dir" || fail "cannot create $saver_dir."
        desktop="$saver_dir/$desktop_id.desktop"
        {
            printf '[Desktop Entry]\nType=Application\n'
            printf 'Name=%s\n' "$(escaped_text "$label")"
            printf 'Comment=%s\n' "$(escaped_text "$label screensaver")"
            printf 'TryExec=%s\n' "$(escaped_text "$program")"
            printf 'Exec=%s\n' "$(desktop_exec "$program")"
            printf 'Categories=Screensaver;\nStartupNotify=false\nTerminal=false\n'
        } > "$desktop.tmp" && mv -f -- "$desktop.tmp" "$desktop" || {
            rm -f -- "$desktop.tmp"
            fail "cannot write $desktop."
        }
    fi
    ;;
remove)
    edit_rc remove
    if [ -n "$desktop_id" ]; then
        rm -f -- "$saver_dir/$desktop_id.desktop" || fail "cannot remove $saver_dir/$desktop_id.desktop."
    fi
    ;;
esac
exit 0
