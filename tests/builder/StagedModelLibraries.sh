#!/usr/bin/env bash
# The builder's model folder as the loader sees it: every library the display
# program and each staged Qt plugin needs is one of the desktop base
# (cmake/DesktopBase.txt) or one a base library needs, found on the system,
# or one the folder carries, found in its own lib/: never missing, never the
# system's copy of a library only carried ones need, and nothing of the base
# is carried. Nothing staged has debug information, every run path is a
# DT_RPATH relative to $ORIGIN, and qt.conf sends Qt to plugins/ beside the
# program. With LD_LIBRARY_PATH naming the system's library folder, every
# library that is not base still comes from lib/; scripts/library-generations.sh
# finds one generation of each library with and without it, and the desktop
# base of this system needs nothing outside it.
#   StagedModelLibraries.sh <model folder> <DesktopBase.txt> <carries: ON|OFF>
# Exit 77: skipped (a sanitizer build stages the program alone).
set -euo pipefail
shopt -s nullglob
model=$1 base=$2 carries=$3
loader=/lib64/ld-linux-x86-64.so.2
case $carries in
ON | on | 1 | TRUE | true) ;;
*) echo "SKIP: this build (a sanitizer build) stages the display program alone"; exit 77 ;;
esac
[ -x "$model/Sundrift" ] || { echo "FAIL: no display program in $model"; exit 1; }
for tool in readelf "$loader"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not there"; exit 77; }
done
model=$(cd -- "$model" && pwd -P)

patterns=()
while IFS= read -r line; do
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [ -z "$line" ] || patterns+=("$line")
done <"$base"
is_base() {
    local p
    for p in "${patterns[@]}"; do
        # shellcheck disable=SC2254
        case $1 in $p) return 0 ;; esac
    done
    return 1
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The NEEDED entries of library $1 into needed_of[$1], asked of readelf once.
declare -A needed_of
note_needs() {
    [ -z "${needed_of[$1]+x}" ] || return 0
    local line needs=""
    while IFS= read -r line; do
        [[ $line =~ \(NEEDED\).*\[(.*)\] ]] && needs+="${BASH_REMATCH[1]} "
    done < <(readelf -d -- "$1")
    needed_of[$1]=$needs
}

# <file> <the run path it must have>
check_file() {
    local file=$1 runpath=$2 dynamic
    # The section headers and the dynamic section, in one call.
    # Matched in the shell: a fork per check is minutes on a loaded machine.
    dynamic=$(readelf -S -d --wide -- "$file")
    if [[ $dynamic =~ \ \.z?debug_ ]]; then
        fail "${file#"$model"/} has debug sections"
    fi
    # A RUNPATH would come after LD_LIBRARY_PATH.
    if [[ $dynamic == *"(RUNPATH)"* ]]; then
        fail "${file#"$model"/} has a RUNPATH; it must have an RPATH"
    fi
    if [[ $dynamic != *"(RPATH)              Library rpath: [$runpath]"* ]]; then
        local has=none
        [[ $dynamic =~ \(RPATH\)[^$'\n']* ]] && has=${BASH_REMATCH[0]}
        fail "${file#"$model"/} has the run path $has, not $runpath"
    fi
}

# What the loader loads for <file>, the program or a plugin, by name. A
# library from the system that is not base must be one a base library
# needs, whichever soname it has elsewhere: the base brings it along. Such a
# library may also be carried (its soname differs between releases, so ours
# go with it); where the system's has the same soname, the loader's one copy
# per soname is the system's, which the base library asked for first.
check_loaded() {
    local file=$1 name arrow path rest n
    declare -A from=() brought=()
    while read -r name arrow path rest; do
        [ "$arrow" = "=>" ] || continue
        if [ "$path" = not ]; then
            fail "${file#"$model"/} needs $name, which is not found"
        else
            from[$name]=$path
        fi
    done < <("$loader" --list "$file" 2>&1)
    local todo=()
    for name in "${!from[@]}"; do
        if is_base "$name"; then
            brought[$name]=1
            todo+=("$name")
        fi
    done
    while [ ${#todo[@]} -gt 0 ]; do
        name=${todo[-1]}
        unset 'todo[-1]'
        note_needs "${from[$name]}"
        for n in ${needed_of[${from[$name]}]}; do
            if [ -n "${from[$n]+x}" ] && [ -z "${brought[$n]+x}" ]; then
                brought[$n]=1
                todo+=("$n")
            fi
        done
    done
    # Every path resolved by one readlink.
    local names=("${!from[@]}") paths=() real=() i
    for name in "${names[@]}"; do paths+=("${from[$name]}"); done
    mapfile -t real < <(readlink -f -- "${paths[@]}")
    [ ${#real[@]} -eq ${#names[@]} ] || { fail "cannot resolve the libraries of ${file#"$model"/}"; return; }
    for i in "${!names[@]}"; do
        name=${names[$i]}
        path=${real[$i]}
        [ "$path" != "$model/lib/$name" ] || continue
        if [ -e "$model/lib/$name" ] && [ -z "${brought[$name]+x}" ]; then
            fail "${file#"$model"/} gets the carried $name from $path"
        elif [ ! -e "$model/lib/$name" ] && [ -z "${brought[$name]+x}" ]; then
            fail "${file#"$model"/} gets $name from the system ($path), yet it is neither base nor needed by the base"
        fi
    done
}

check_file "$model/Sundrift" '$ORIGIN/lib'
check_loaded "$model/Sundrift"
for f in "$model"/lib/*; do
    is_base "${f##*/}" && fail "lib/${f##*/} is carried, yet it is in the desktop base"
    check_file "$f" '$ORIGIN'
done
[ -f "$model/plugins/platforms/libqxcb.so" ] || fail "the xcb platform plugin is not staged"
for f in "$model"/plugins/*/*; do
    check_file "$f" '$ORIGIN/../../lib'
    check_loaded "$f"
done
for p in platforminputcontexts/libcomposeplatforminputcontextplugin.so \
    platforminputcontexts/libibusplatforminputcontextplugin.so; do
    [ -f "$model/plugins/$p" ] || fail "the input method plugin $p is not staged"
done
grep -Eqx 'Plugins *= *plugins' "$model/qt.conf" 2>/dev/null \
    || fail "qt.conf beside the program does not send Qt to plugins/"

# A desktop's LD_LIBRARY_PATH (with its own Qt in it) does not take the
# place of what the program carries.
system_libs=/usr/lib/x86_64-linux-gnu
while read -r name arrow path rest; do
    [ "$arrow" = "=>" ] || continue
    if ! is_base "$name" && [ "$(readlink -f -- "$path")" != "$model/lib/$name" ]; then
        fail "with LD_LIBRARY_PATH=$system_libs the program gets $name from $path"
    fi
done < <(LD_LIBRARY_PATH=$system_libs "$loader" --list "$model/Sundrift" 2>&1)
checker=$(dirname -- "$0")/../../scripts/library-generations.sh
for libs in "" "$system_libs"; do
    LD_LIBRARY_PATH=$libs sh "$checker" "$model/Sundrift" "$model/lib" "$base" \
        || fail "library-generations.sh with LD_LIBRARY_PATH=$libs"
done
sh "$checker" --base / "$base" || fail "the desktop base of this system needs libraries outside it"
if [ "$failures" -ne 0 ]; then
    echo "$failures faults in $model"
    exit 1
fi
echo "OK: $model"
