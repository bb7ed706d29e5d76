#!/bin/sh
# Whether the display program packed in <app folder> can start on this
# machine, asked of the loader without running it (LD_TRACE_LOADED_OBJECTS):
# every library the program and its plugins load is found, none older than
# the one it was built with.
#   start-check.sh <app folder> <name>
# Exits 0, saying nothing, when it can start; 1 when it cannot, printing
# "<name> cannot run on this machine:" and then one line a reason, each
# quoting the loader; 3, with a line saying why, when the loader cannot tell
# (a folder that lets no program run).
# Only x86-64 ELF files are checked, the only kind the build makes: a
# program of another kind (a script standing in) is left to itself.
set -u
LC_ALL=C
export LC_ALL

app=$1
name=$2
loader=/lib64/ld-linux-x86-64.so.2

# Whether file $1 is an x86-64 ELF file (64-bit class, machine 62).
is_elf() {
    # shellcheck disable=SC2046
    set -- $(od -An -tu1 -N20 -- "$1" 2> /dev/null)
    [ $# -eq 20 ] && [ "$1 $2 $3 $4 $5" = "127 69 76 70 2" ] && [ "${19} ${20}" = "62 0" ]
}

command -v od > /dev/null || {
    printf 'Could not check that %s can run on this machine: od is missing.\n' "$name"
    exit 3
}

# The loader's listing of every file, the program's first. A plugin is
# loaded once the program's libraries are, so lib/ is searched for it too.
listing=
for f in "$app/Sundrift" "$app"/plugins/*.so* "$app"/plugins/*/*.so*; do
    if [ ! -f "$f" ] || ! is_elf "$f"; then
        continue
    fi
    if [ ! -e "$loader" ]; then
        printf '%s cannot run on this machine:\n' "$name"
        printf '  this machine cannot run x86-64 programs (it has no %s)\n' "$loader"
        exit 1
    fi
    if [ "$f" = "$app/Sundrift" ]; then
        out=$(LD_TRACE_LOADED_OBJECTS=1 "$loader" "$f" 2>&1)
    else
        out=$(LD_TRACE_LOADED_OBJECTS=1 LD_LIBRARY_PATH="$app/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
            "$loader" "$f" 2>&1)
    fi
    listing="$listing$out
"
done

[ -n "$listing" ] || exit 0

# Lines of the loader, by kind:
#   <lib> => not found
#   <file>: <lib path>: version `<version>' not found (required by <file>)
#   <file>: error while loading shared libraries: <file>: failed to map segment from shared object
#   (the shell) <loader>: Exec format error
# Prints the reasons, one a line, and exits 1; or the line that tells the
# program cannot be mapped, and exits 3.
reasons=$(printf '%s' "$listing" | awk '
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function kind(k) {
    if (k == "older C library") return 1
    if (k ~ /^older C\+\+ library/) return 2
    if (k ~ /^older /) return 3
    if (k ~ /^lacks /) return 4
    return 5
}
function add(key, line) {
    if (!(key in first)) { first[key] = line; keys[++n] = key }
}
/^[ \t]*[^ \t]+ => not found[ \t]*$/ {
    lib = trim($0); sub(/ .*/, "", lib)
    add("lacks " lib, trim($0)); next
}
/: version `[^'\'']*'\'' not found/ {
    version = $0; sub(/^.*: version `/, "", version); sub(/'\''.*$/, "", version)
    lib = $0; sub(/: version `.*$/, "", lib); sub(/^.*: /, "", lib); sub(/^.*\//, "", lib)
    if (version ~ /^GLIBC_/) what = "C library"
    else if (version ~ /^(GLIBCXX|CXXABI)_/) what = "C++ library (libstdc++)"
    else what = lib
    key = "older " what
    add(key, trim($0))
    if (!((key, version) in seen)) {
        seen[key, version] = 1
        if (key in needs) needs[key] = needs[key] ", " version
        else needs[key] = version
    }
    next
}
/failed to map segment from shared object/ { if (unmapped == "") unmapped = trim($0); next }
/Exec format error/ { add("format", trim($0)); next }
/error while loading shared libraries/ { add("other " $0, trim($0)); next }
END {
    if (n == 0 && unmapped != "") {
        print unmapped
        exit 3
    }
    if (n == 0) exit 0
    # By kind, whatever order the loader found them in: the C and C++
    # libraries, other libraries too old, those lacking, the rest.
    for (r = 1; r <= 5; ++r) for (i = 1; i <= n; ++i) {
        k = keys[i]
        if (kind(k) != r)
            continue
        if (k ~ /^lacks /)
            printf "  this machine lacks %s (the loader says: %s)\n", substr(k, 7), first[k]
        else if (k ~ /^older [a-zA-Z+]+ library/)
            printf "  this machine'\''s %s is older than the one it was built with (it needs %s; the loader says: %s)\n", substr(k, 7), needs[k], first[k]
        else if (k ~ /^older /)
            printf "  the %s it finds here is older than the one it was built with (it needs %s; the loader says: %s)\n", substr(k, 7), needs[k], first[k]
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
