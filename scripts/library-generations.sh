#!/bin/sh
# One generation of each library in an installed display program, as this
# machine's loader puts it together with the caller's environment:
#   library-generations.sh <program> <carried lib folder> <DesktopBase.txt>
# Lists what the loader loads for the program and for each plugin under
# plugins/ beside it, reads each loaded object's NEEDED entries from its
# dynamic section, and names, one line each:
#   - a library loaded under two sonames (libunistring.so.2 and .so.5);
#   - a library the program, a plugin or a carried library needs that comes
#     from the system although it is not in the desktop base;
#   - a library of the system bound to a carried one;
#   - a library the loader does not find.
#
#   library-generations.sh --base <root> <DesktopBase.txt>
# holds the desktop base of the system whose root folder is <root> ("/" for
# this one) to being closed: each base library is there, and needs only
# base libraries.
#
# Exit 0 with one summary line when there is no finding, 1 with the
# findings, 2 on wrong use. Needs only a POSIX sh, awk, od, readlink and the
# loader (a minimal Debian has no readelf).
set -eu
usage() {
    echo "usage: $0 <program> <carried lib folder> <DesktopBase.txt>" >&2
    echo "       $0 --base <root> <DesktopBase.txt>" >&2
    exit 2
}
[ $# -eq 3 ] || usage
base=$3
[ -r "$base" ] || { echo "$0: $base cannot be read" >&2; exit 2; }
loader=/lib64/ld-linux-x86-64.so.2
IFS='
'

if [ "$1" = --base ]; then
    root=$2
    [ -d "$root" ] || { echo "$0: $root is not a folder" >&2; exit 2; }
    root=$(readlink -f -- "$root")
    root=${root%/}
    program= carried= plugins= mode=base
    # "B <file>" for each base library found, "M <line>" for a line that
    # names none.
    input() {
        while read -r line; do
            line=${line%%#*}
            line=$(printf '%s' "$line" | tr -d ' \t\r')
            case $line in "" | */*) continue ;; esac
            found=
            for dir in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib /lib /lib64; do
                set +f
                # shellcheck disable=SC2086
                set -- "$root$dir/"$line
                set -f
                for f in "$@"; do
                    [ -e "$f" ] || continue
                    found=1
                    printf 'B %s\n' "$f"
                done
                [ -z "$found" ] || break
            done
            [ -n "$found" ] || printf 'M %s\n' "$line"
        done <"$base"
    }
else
    program=$1 carried=$2
    for f in "$program" "$loader"; do
        [ -x "$f" ] || { echo "$0: $f is not an executable file" >&2; exit 2; }
    done
    [ -d "$carried" ] || { echo "$0: $carried is not a folder" >&2; exit 2; }
    program=$(readlink -f -- "$program")
    carried=$(readlink -f -- "$carried")
    plugins=${program%/*}/plugins
    root= mode=program
    # Each target's listing after a line "@ <target>". The plugin paths are
    # ours: no newline in them.
    input() {
        if [ -d "$plugins" ]; then
            targets=$(find "$plugins" -type f -name '*.so' | LC_ALL=C sort)
        else
            targets=
        fi
        for target in "$program" $targets; do
            printf '@ %s\n' "$target"
            # As ldd asks: "--list" gives up at the first library missing.
            LC_ALL=C LD_TRACE_LOADED_OBJECTS=1 "$loader" "$target" 2>&1 || true
        done
    }
fi
set -f
input | LC_ALL=C awk -v mode="$mode" -v carried="$carried" -v program="$program" -v root="$root" \
    -v plugins="$plugins" -v basefile="$base" '
function quote(s) {
    gsub(/\047/, "\047\\\047\047", s)
    return "\047" s "\047"
}
# Reads n bytes of file from offset off into B[0..]; returns how many.
function bytes(file, off, n,    cmd, line, k, i, nf, f) {
    split("", B)
    cmd = "od -An -v -tu1 -j " off " -N " n " -- " quote(file) " 2>/dev/null"
    k = 0
    while ((cmd | getline line) > 0) {
        nf = split(line, f, " ")
        for (i = 1; i <= nf; i++)
            B[k++] = f[i] + 0
    }
    close(cmd)
    return k
}
# The little-endian number of n bytes at B[off].
function num(off, n,    v, i) {
    v = 0
    for (i = n - 1; i >= 0; i--)
        v = v * 256 + B[off + i]
    return v
}
# The NEEDED sonames of an x86-64 ELF file, separated by spaces; "?" when
# the file cannot be read as one.
function needed(file,    phoff, phsize, phnum, i, p, type, loads, lv, lo, lsz, dynoff, dynsz,
                         n, tag, val, strtab, names, count, first, last, off, s, c, j, out) {
    if (file in NEEDS)
        return NEEDS[file]
    NEEDS[file] = "?"
    # The header and, in the same read where they follow it, the program headers.
    n = bytes(file, 0, 1024)
    if (n < 64 || B[0] != 127 || B[1] != 69 || B[4] != 2 || B[5] != 1)
        return "?"
    phoff = num(32, 8); phsize = num(54, 2); phnum = num(56, 2)
    if (phsize < 56)
        return "?"
    if (phoff + phsize * phnum > n) {
        if (bytes(file, phoff, phsize * phnum) < phsize * phnum)
            return "?"
        phoff = 0
    }
    loads = 0; dynoff = -1
    for (i = 0; i < phnum; i++) {
        p = phoff + i * phsize
        type = num(p, 4)
        if (type == 1) {
            lv[loads] = num(p + 16, 8); lo[loads] = num(p + 8, 8); lsz[loads] = num(p + 32, 8)
            loads++
        } else if (type == 2) {
            dynoff = num(p + 8, 8); dynsz = num(p + 32, 8)
        }
    }
    if (dynoff < 0)
        return NEEDS[file] = ""
    n = bytes(file, dynoff, dynsz)
    strtab = -1; count = 0
    for (p = 0; p + 16 <= n; p += 16) {
        tag = num(p, 8); val = num(p + 8, 8)
        if (tag == 0)
            break
        if (tag == 1)
            names[count++] = val
        else if (tag == 5)
            strtab = val
    }
    if (strtab < 0)
        return "?"
    # The string table by its address: where the segment holding it lies.
    for (i = 0; i < loads; i++)
        if (strtab >= lv[i] && strtab < lv[i] + lsz[i])
            break
    if (i == loads)
        return "?"
    strtab += lo[i] - lv[i]
    first = -1; last = -1
    for (i = 0; i < count; i++) {
        if (first < 0 || names[i] < first) first = names[i]
        if (names[i] > last) last = names[i]
    }
    out = ""
    for (i = 0; i < count; i++) {
        # The names lie close together: one read for all, else one each.
        if (last - first < 2048) {
            if (i == 0)
                bytes(file, strtab + first, last - first + 256)
            off = names[i] - first
        } else {
            bytes(file, strtab + names[i], 256)
            off = 0
        }
        s = ""
        for (j = off; (j in B) && B[j] != 0; j++)
            s = s sprintf("%c", B[j])
        out = out (out == "" ? "" : " ") s
    }
    return NEEDS[file] = out
}
function isbase(name,    i) {
    for (i = 0; i < nbase; i++)
        if (name ~ BASE[i])
            return 1
    return 0
}
function ours(path) {
    return index(path, carried "/") == 1 || path == program || index(path, plugins "/") == 1
}
function short(path) {
    if (index(path, carried "/") == 1)
        return "carried " substr(path, length(carried) + 2)
    if (index(path, plugins "/") == 1)
        return "plugins/" substr(path, length(plugins) + 2)
    return path
}
function finding(line) {
    if (!(line in SAID)) {
        SAID[line] = 1
        print line
        findings++
    }
}
# The library a soname names, without its version: libunistring.so.5 is
# libunistring.
function stem(name) {
    sub(/\.so(\..*)?$/, "", name)
    return name
}
function basename(path) {
    sub(/.*\//, "", path)
    return path
}
# The findings in the listing of one target, in FROM (name => path).
function check(target,    cmd, name, path, k, i, j, n, who, names, need, s, twice) {
    if (target == "")
        return
    # Every loaded path resolved in one readlink.
    k = 0
    cmd = "readlink -f --"
    for (name in FROM) {
        names[k++] = name
        cmd = cmd " " quote(FROM[name])
    }
    i = 0
    while ((cmd | getline path) > 0 && i < k)
        REAL[names[i++]] = path
    close(cmd)
    for (i = 0; i < k; i++) {
        name = names[i]
        if (!(name in REAL))
            REAL[name] = FROM[name]
        LOADED[REAL[name]] = 1
        s = stem(name)
        if (s in ONE && ONE[s] != name)
            twice[s] = 1
        else
            ONE[s] = name
    }
    for (s in twice) {
        n = ""
        for (i = 0; i < k; i++)
            if (stem(names[i]) == s)
                n = n (n == "" ? "" : " and ") names[i] " (" short(REAL[names[i]]) ")"
        finding(short(REAL[basename(target)]) ": " s " is loaded twice, as " n)
    }
    for (i = 0; i < k; i++) {
        who = REAL[names[i]]
        s = needed(who)
        if (s == "?") {
            finding(short(who) ": its dynamic section cannot be read")
            continue
        }
        n = split(s, need, " ")
        for (j = 1; j <= n; j++) {
            if (!(need[j] in REAL))
                continue
            path = REAL[need[j]]
            if (ours(who) && !ours(path) && !isbase(need[j]))
                finding(short(who) " needs " need[j] " and gets the system\047s " path \
                    ", which is not in the desktop base")
            else if (!ours(who) && index(path, carried "/") == 1)
                finding("the system\047s " who (isbase(basename(who)) ? " (base)" : "") \
                    " needs " need[j] " and gets the " short(path))
        }
    }
    split("", FROM); split("", REAL); split("", ONE)
}
BEGIN {
    nbase = 0
    while ((getline line < basefile) > 0) {
        sub(/#.*/, "", line)
        gsub(/[ \t\r]/, "", line)
        if (line == "")
            continue
        gsub(/[][\\.+?^$(){}|]/, "\\\\&", line)
        gsub(/\*/, ".*", line)
        BASE[nbase++] = "^" line "$"
    }
    close(basefile)
    targets = 0; findings = 0
}
mode == "base" && /^B / {
    bases++
    file = substr($0, 3)
    list = needed(file)
    if (list == "?") {
        finding(substr(file, length(root) + 1) ": its dynamic section cannot be read")
        next
    }
    n = split(list, need, " ")
    for (j = 1; j <= n; j++)
        if (!isbase(need[j]))
            finding(substr(file, length(root) + 1) " (base) needs " need[j] \
                ", which is not in the desktop base")
    next
}
mode == "base" && /^M / {
    finding("the desktop base line " $2 " names no library in " (root == "" ? "/" : root))
    next
}
/^@ / {
    check(target)
    target = substr($0, 3)
    targets++
    FROM[basename(target)] = target
    next
}
# "<name> => not found", "<name> => <path> (0x...)", "<path> (0x...)"; a
# path may hold spaces.
$2 == "=>" && $0 ~ /=> not found$/ {
    finding(short(target) " needs " $1 ", which is not found")
    next
}
$2 == "=>" && $3 ~ /^\// {
    path = $0
    sub(/^[^=]*=> /, "", path)
    sub(/ \(0x[0-9a-f]+\)$/, "", path)
    FROM[$1] = path
    next
}
$1 ~ /^\// && / \(0x[0-9a-f]+\)$/ {
    path = $0
    sub(/^[ \t]+/, "", path)
    sub(/ \(0x[0-9a-f]+\)$/, "", path)
    FROM[basename(path)] = path
    next
}
END {
    check(target)
    if (findings)
        exit 1
    if (mode == "base") {
        printf "OK: the desktop base in %s (%d libraries) needs nothing outside it\n", \
            root == "" ? "/" : root, bases
        exit 0
    }
    n = 0
    for (path in LOADED)
        n++
    printf "OK: %s and its %d plugins load %d objects, one generation of each library, " \
        "the carried ones and the system\047s apart\n", program, targets - 1, n
}
'
