#!/usr/bin/env bash
# scripts/library-generations.sh on tiny programs and libraries built here:
# sys/ stands for the system (found through LD_LIBRARY_PATH), each case's
# lib/ for the carried folder (found through the program's RPATH; one case's
# folder name has a space). Each kind of finding fails on its own case; a
# clean case passes with one line. The --base mode is held to root folders
# made here.
#   LibraryGenerations.sh <library-generations.sh>
# Exit 77: skipped (no C compiler).
set -euo pipefail
checker=$(readlink -f -- "$1")
[ -r "$checker" ] || { echo "FAIL: no checker at $1"; exit 1; }
command -v cc >/dev/null || { echo "SKIP: no C compiler"; exit 77; }
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
mkdir sys stubs

# <output> <soname> [needed ...]: a library exporting one function.
library() {
    local out=$1 soname=$2
    shift 2
    local name=${soname%%.so*}
    printf 'int %s_f(void) { return 1; }\n' "${name//-/_}" >"$work/src.c"
    cc -shared -fPIC -o "$out" "$work/src.c" -Wl,-soname,"$soname" -Wl,--disable-new-dtags \
        -Wl,-rpath,'$ORIGIN' -Wl,--no-as-needed -L"$work/stubs" -L"$work/sys" "${@/#/-l:}"
}
# <folder> [needed ...]: the program Sundrift in folder, with lib/ beside
# it as its RPATH.
program() {
    local folder=$1
    shift
    echo 'int main(void) { return 0; }' >"$work/main.c"
    cc -o "$folder/Sundrift" "$work/main.c" -Wl,--disable-new-dtags -Wl,-rpath,'$ORIGIN/lib' \
        -Wl,--no-as-needed -Wl,-rpath-link,"$work/sys" -L"$folder/lib" -L"$work/sys" "${@/#/-l:}" \
        2>/dev/null
}

# The system: base libraries and one that is not base.
library stubs/libshared.so.1 libshared.so.1
library sys/libgen.so.2 libgen.so.2
library sys/libsysx.so.1 libsysx.so.1
library sys/libbase2.so.1 libbase2.so.1
library sys/libuse.so.1 libuse.so.1 libgen.so.2
library sys/libbase.so.1 libbase.so.1 libshared.so.1
printf '# base\nlibbase.so.1\nlibbase2.so.1\nlibuse.so.*\nlibc.so.6\nld-linux-x86-64.so.2\n' >base.txt

# <case> <carried libraries as soname[:needed,...] ...> -- <program needs ...>
make_case() {
    local name=$1 carried soname needs
    shift
    mkdir -p "$name/lib"
    while [ "$1" != -- ]; do
        carried=$1
        shift
        soname=${carried%%:*}
        needs=
        [ "$carried" = "$soname" ] || needs=${carried#*:}
        # shellcheck disable=SC2086
        library "$name/lib/$soname" "$soname" ${needs//,/ }
    done
    shift
    program "$name" "$@"
}

make_case clean libok.so.1:libbase2.so.1 -- libok.so.1
make_case twice libgen.so.1 -- libgen.so.1 libuse.so.1
make_case "carried to system" libc1.so.1:libsysx.so.1 -- libc1.so.1
make_case base-to-carried libshared.so.1 -- libshared.so.1 libbase.so.1
make_case missing libgone.so.1 -- libgone.so.1
rm missing/lib/libgone.so.1
make_case plugin libok.so.1:libbase2.so.1 -- libok.so.1
mkdir -p plugin/plugins/kind
library plugin/plugins/kind/libp.so libp.so libsysx.so.1

failures=0
# <case> <expected exit> <expected output, a regular expression matched
# against the whole output>
expect() {
    local name=$1 code=$2 pattern=$3 out rc=0
    out=$(LD_LIBRARY_PATH=$work/sys sh "$checker" "$name/Sundrift" "$name/lib" base.txt 2>&1) || rc=$?
    if [ "$rc" != "$code" ] || ! [[ $out =~ ^$pattern$ ]]; then
        echo "FAIL: $name: exit $rc (expected $code), output:"
        echo "$out"
        failures=$((failures + 1))
    fi
}
expect clean 0 "OK: $work/clean/Sundrift and its 0 plugins load [0-9]+ objects[^"$'\n'"]*"
expect twice 1 "[^"$'\n'"]*Sundrift: libgen is loaded twice, as libgen.so.1 \(carried libgen.so.1\) and libgen.so.2 \($work/sys/libgen.so.2\)"
expect "carried to system" 1 "carried libc1.so.1 needs libsysx.so.1 and gets the system's $work/sys/libsysx.so.1, which is not in the desktop base"
expect base-to-carried 1 "the system's $work/sys/libbase.so.1 \(base\) needs libshared.so.1 and gets the carried libshared.so.1"
expect missing 1 "[^"$'\n'"]*Sundrift needs libgone.so.1, which is not found"
expect plugin 1 "plugins/kind/libp.so needs libsysx.so.1 and gets the system's $work/sys/libsysx.so.1, which is not in the desktop base"

# Wrong use.
for args in "clean/Sundrift clean/lib" "clean/Sundrift clean/nothing base.txt" "--base nothing base.txt"; do
    rc=0
    # shellcheck disable=SC2086
    sh "$checker" $args >/dev/null 2>&1 || rc=$?
    [ "$rc" = 2 ] || { echo "FAIL: '$args' gave exit $rc, not 2"; failures=$((failures + 1)); }
done

# --base: a root whose base needs a library outside it, one that lacks a
# base library, and a closed one; the C library of this system in each.
for r in open lacking closed; do
    mkdir -p "$r/usr/lib/x86_64-linux-gnu"
    cp -L /lib/x86_64-linux-gnu/libc.so.6 /lib64/ld-linux-x86-64.so.2 "$r/usr/lib/x86_64-linux-gnu/"
done
cp sys/libbase.so.1 open/usr/lib/x86_64-linux-gnu/
cp sys/libbase2.so.1 closed/usr/lib/x86_64-linux-gnu/
c='libc.so.6\nld-linux-x86-64.so.2\n'
printf "${c}libbase.so.1\n" >open.txt
printf "${c}libbase2.so.1\nlibmissing.so.3\n" >lacking.txt
printf "${c}libbase2.so.1\n" >closed.txt
cp closed/usr/lib/x86_64-linux-gnu/libbase2.so.1 lacking/usr/lib/x86_64-linux-gnu/
while IFS='|' read -r r code pattern; do
    rc=0
    out=$(sh "$checker" --base "$r" "$r.txt" 2>&1) || rc=$?
    if [ "$rc" != "$code" ] || ! [[ $out =~ ^$pattern$ ]]; then
        echo "FAIL: --base $r: exit $rc (expected $code), output:"
        echo "$out"
        failures=$((failures + 1))
    fi
done <<EOF
open|1|/usr/lib/x86_64-linux-gnu/libbase.so.1 \(base\) needs libshared.so.1, which is not in the desktop base
lacking|1|the desktop base line libmissing.so.3 names no library in $work/lacking
closed|0|OK: the desktop base in $work/closed \(3 libraries\) needs nothing outside it
EOF

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "OK: every kind of finding shown"
