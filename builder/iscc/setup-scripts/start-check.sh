#!/bin/sh
# Whether the display program packed in <app folder> can start on this
# machine from <install folder> as <program>, asked of the loader without running it
# (LD_TRACE_LOADED_OBJECTS, with every symbol bound as a start binds it):
# every library the program and its plugins load is found, none older than
# the one it was built with, none lacking a symbol they need. The loader is
# asked with the environment the program gets (the session's
# LD_LIBRARY_PATH among it).
#   start-check.sh <app folder> <name> <install folder> <program>
# <program> is the program's file name in <app folder> and, once
# installed, in <install folder>.
# Exits 0, saying nothing, when it can start; 1 when it cannot, printing
# "<name> cannot run on this machine:" and then one line a reason, each
# quoting the loader with the files named where they will be installed (or
# one line saying that the install folder's name keeps it from starting);
# 3, with a line saying why, when the loader cannot tell (a folder that lets
# no program run).
# Only x86-64 ELF files are checked, the only kind the build makes: a
# program of another kind (a script standing in) is left to itself.
set -u
LC_ALL=C
export LC_ALL

app=$1
name=$2
target=$3
program=$4
loader=/lib64/ld-linux-x86-64.so.2

for tool in od iconv; do
    command -v "$tool" > /dev/null || {
        printf 'Could not check that %s can run on this machine: %s is missing.\n' "$name" "$tool"
        exit 3
    }
done

# Qt reads file names as UTF-8: from a folder whose name is not (a home
# named in Latin-1), the program finds none of its files and cannot start.
if ! printf '%s' "$target" | iconv -f UTF-8 -t UTF-8 > /dev/null 2>&1; then
    shown=$(SD_TEXT=$target awk 'BEGIN {
        for (i = 1; i < 256; ++i) code[sprintf("%c", i)] = i
        s = ENVIRON["SD_TEXT"]
        for (i = 1; i <= length(s); ++i) {
            c = substr(s, i, 1)
            if (c == "\\") out = out "\\\\"
            else if (code[c] < 32 || code[c] > 126) out = out sprintf("\\x%02X", code[c])
            else out = out c
        }
        print out
    }')
    printf '%s cannot run from %s: the name of that folder is not UTF-8 text (a name written in another encoding, such as Latin-1), and the program cannot find its files under such a name. Set XDG_DATA_HOME to a folder whose name is UTF-8 text and run the installer again.\n' \
        "$name" "$shown"
    exit 1
fi

# Whether file $1 is an x86-64 ELF file (64-bit class, machine 62).
is_elf() {
    # shellcheck disable=SC2046
    set -- $(od -An -tu1 -N20 -- "$1" 2> /dev/null)
    [ $# -eq 20 ] && [ "$1 $2 $3 $4 $5" = "127 69 76 70 2" ] && [ "${19} ${20}" = "62 0" ]
}

# The loader's listing of file $1, each symbol bound: its libraries, then
# "undefined symbol" for each symbol none of them has.
listing_of() {
    LD_TRACE_LOADED_OBJECTS=1 LD_BIND_NOW=1 LD_WARN=1 "$loader" "$1" 2>&1
}

# Whether plugin $1 finds lib/ by a run path of its own: without
# LD_LIBRARY_PATH, one of its libraries is loaded from there.
finds_lib_itself() {
    [ -n "$libdir" ] || return 1
    dirs=$(unset LD_LIBRARY_PATH; LD_TRACE_LOADED_OBJECTS=1 "$loader" "$1" 2> /dev/null \
        | sed -n 's|^[[:space:]]*[^[:space:]]* => \(/.*\)/[^/]* (0x[0-9a-f]*)$|\1|p' | sort -u)
    nl='
'
    old_ifs=$IFS
    IFS=$nl
    for d in $dirs; do
        if [ "$(cd -- "$d" 2> /dev/null && pwd -P)" = "$libdir" ]; then
            IFS=$old_ifs
            return 0
        fi
    done
    IFS=$old_ifs
    return 1
}

libdir=$(cd -- "$app/lib" 2> /dev/null && pwd -P) || libdir=

# The loader's listing of every file, the program's first, each ended by a
# line of its own. A plugin that has no run path of its own finds the
# program's libraries through the program's: lib/ is searched first for it.
listing=
for f in "$app/$program" "$app"/plugins/*.so* "$app"/plugins/*/*.so*; do
    if [ ! -f "$f" ] || ! is_elf "$f"; then
        continue
    fi
    if [ ! -e "$loader" ]; then
        printf '%s cannot run on this machine:\n' "$name"
        printf '  this machine cannot run x86-64 programs (it has no %s)\n' "$loader"
        exit 1
    fi
    if [ "$f" = "$app/$program" ] || finds_lib_itself "$f"; then
        out=$(listing_of "$f")
    else
        out=$(LD_LIBRARY_PATH="$app/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
            export LD_LIBRARY_PATH
            listing_of "$f")
    fi
    listing="$listing$out
 (end of listing)
"
done

[ -n "$listing" ] || exit 0

# Lines of the loader, by kind:
#   <lib> => not found
#   <file>: <lib path>: version `<version>' not found (required by <file>)
#   undefined symbol: <symbol>[, version <version>]<tab>(<file>)
#   <file>: error while loading shared libraries: <file>: failed to map segment from shared object
#   (the shell) <loader>: Exec format error
# A symbol is no reason of its own where its version or a library is
# lacking: the loader says so for these too. Prints the reasons, one a line,
# with the unpacked files named by their installed paths, and exits 1; or
# the line that tells the program cannot be mapped, and exits 3.
reasons=$(printf '%s' "$listing" | SD_APP="$app/" SD_TARGET="$target/" awk '
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
# s with each unpacked path named by its installed one.
function installed(s,   out, at) {
    out = ""
    while ((at = index(s, app)) > 0) {
        out = out substr(s, 1, at - 1) target
        s = substr(s, at + length(app))
    }
    return out s
}
# Whether version a comes before version b: runs of digits compare as
# numbers, the rest as text (GLIBC_2.4 before GLIBC_2.34).
function before(a, b,   x, y) {
    while (a != "" && b != "") {
        match(a, /^[^0-9]*/); x = substr(a, 1, RLENGTH); a = substr(a, RLENGTH + 1)
        match(b, /^[^0-9]*/); y = substr(b, 1, RLENGTH); b = substr(b, RLENGTH + 1)
        if (x != y) return x < y
        match(a, /^[0-9]*/); x = substr(a, 1, RLENGTH); a = substr(a, RLENGTH + 1)
        match(b, /^[0-9]*/); y = substr(b, 1, RLENGTH); b = substr(b, RLENGTH + 1)
        if (x + 0 != y + 0) return x + 0 < y + 0
    }
    return a == "" && b != ""
}
# The versions key needs, in version order, joined by ", ".
function needed(key,   i, j, v, list, m) {
    m = count[key]
    for (i = 1; i <= m; ++i) list[i] = version_of[key, i]
    for (i = 2; i <= m; ++i) {
        v = list[i]
        for (j = i - 1; j >= 1 && before(v, list[j]); --j) list[j + 1] = list[j]
        list[j + 1] = v
    }
    v = list[1]
    for (i = 2; i <= m; ++i) v = v ", " list[i]
    return v
}
function kind(k) {
    if (k == "older C library") return 1
    if (k ~ /^older C\+\+ library/) return 2
    if (k ~ /^older /) return 3
    if (k ~ /^symbols /) return 4
    if (k ~ /^lacks /) return 5
    return 6
}
function add(key, line) {
    if (!(key in first)) { first[key] = line; keys[++n] = key }
}
BEGIN { app = ENVIRON["SD_APP"]; target = ENVIRON["SD_TARGET"] }
/^ \(end of listing\)$/ {
    # Symbols lacking where no library is: reasons of their own.
    if (!lacking)
        for (i = 1; i <= pending; ++i) {
            version = pending_version[i]
            if (version != "" && (version in missing))
                continue
            key = "symbols " pending_file[i]
            add(key, pending_line[i])
            if (!((key, pending_symbol[i]) in seen)) {
                seen[key, pending_symbol[i]] = 1
                symbols[key, ++count[key]] = pending_symbol[i]
            }
        }
    pending = 0; lacking = 0
    next
}
/^[ \t]*[^ \t]+ => not found[ \t]*$/ {
    lib = trim($0); sub(/ .*/, "", lib)
    lacking = 1
    add("lacks " lib, trim($0)); next
}
/: version `[^'\'']*'\'' not found/ {
    version = $0; sub(/^.*: version `/, "", version); sub(/'\''.*$/, "", version)
    lib = $0; sub(/: version `.*$/, "", lib); sub(/^.*: /, "", lib); sub(/^.*\//, "", lib)
    if (version ~ /^GLIBC_/) what = "C library"
    else if (version ~ /^(GLIBCXX|CXXABI)_/) what = "C++ library (libstdc++)"
    else what = lib
    key = "older " what
    missing[version] = 1
    add(key, installed(trim($0)))
    if (!((key, version) in seen)) {
        seen[key, version] = 1
        version_of[key, ++count[key]] = version
    }
    next
}
/^undefined symbol: / {
    line = $0; sub(/^undefined symbol: /, "", line)
    file = line; sub(/^[^\t]*\t\(/, "", file); sub(/\)[ \t]*$/, "", file)
    symbol = line; sub(/\t.*$/, "", symbol)
    version = ""
    if (symbol ~ /, version [^ ]+$/) {
        version = symbol; sub(/^.*, version /, "", version)
        sub(/, version [^ ]+$/, "", symbol)
        symbol = symbol " (version " version ")"
    }
    gsub(/\t/, " ", line)
    ++pending
    pending_file[pending] = installed(file)
    pending_symbol[pending] = symbol
    pending_version[pending] = version
    pending_line[pending] = installed("undefined symbol: " line)
    next
}
/failed to map segment from shared object/ { if (unmapped == "") unmapped = trim($0); next }
/Exec format error/ { add("format", installed(trim($0))); next }
/error while loading shared libraries/ { add("other " $0, installed(trim($0))); next }
END {
    if (n == 0 && unmapped != "") {
        print unmapped
        exit 3
    }
    if (n == 0) exit 0
    # By kind, whatever order the loader found them in: the C and C++
    # libraries, other libraries too old, symbols lacking, libraries
    # lacking, the rest.
    for (r = 1; r <= 6; ++r) for (i = 1; i <= n; ++i) {
        k = keys[i]
        if (kind(k) != r)
            continue
        if (k ~ /^lacks /)
            printf "  this machine lacks %s (the loader says: %s)\n", substr(k, 7), first[k]
        else if (k ~ /^older [a-zA-Z+]+ library/)
            printf "  this machine'\''s %s is older than the one it was built with (it needs %s; the loader says: %s)\n", substr(k, 7), needed(k), first[k]
        else if (k ~ /^older /)
            printf "  the %s it finds here is older than the one it was built with (it needs %s; the loader says: %s)\n", substr(k, 7), needed(k), first[k]
        else if (k ~ /^symbols /) {
            # At most five named: a library of another generation can lack hundreds.
            m = count[k]; list = symbols[k, 1]
            for (j = 2; j <= m && j <= 5; ++j) list = list (j == m ? " and " : ", ") symbols[k, j]
            if (m > 5) list = list " and " (m - 5) " more"
            printf "  the libraries it finds here lack %s, which %s needs (one of them is older than the one it was built with; the loader says: %s)\n", list, substr(k, 9), first[k]
        }
        else if (k == "format")
            printf "  this machine cannot run x86-64 programs (starting the loader fails: %s)\n", first[k]
        else
            printf "  the loader cannot load it (the loader says: %s)\n", first[k]
    }
    exit 1
}')
case $? in
0) exit 0 ;;
3) printf 'Could not check that %s can run on this machine: the folder it was unpacked into does not let programs run (the loader says: %s).\n' \
       "$name" "$reasons"
   exit 3 ;;
esac
printf '%s cannot run on this machine:\n%s\n' "$name" "$reasons"
exit 1
