#!/usr/bin/env bash
# Which archive scripts/friend-machines.sh makes its Debian systems from:
# the first Debian release's "deb" entry of apt's sources, one-line or
# deb822, never a security suite, a third party's, a disabled or deb-src
# entry, nor a file apt itself does not read.
#   FriendMachinesSourcesTest.sh <friend-machines.sh>
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# case <name> <expected> <file>=<content>...: the files go into a fresh
# sources.list and sources.list.d.
case_() {
    local name=$1 expected=$2 file
    shift 2
    rm -rf "${work:?}/etc" && mkdir -p "$work/etc/sources.list.d"
    for file in "$@"; do
        printf '%b' "${file#*=}" >"$work/etc/${file%%=*}"
    done
    local got
    got=$(bash "$script" --archive-uri "$work/etc/sources.list" "$work/etc/sources.list.d" 2>&1)
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $name: got '$got', expected '$expected'"
        failed=1
    fi
}

security='Types: deb\nURIs: http://192.0.2.2/debian-security\nSuites: bookworm-security\nComponents: main\n'
third='Types: deb\nURIs: https://192.0.2.3/apt\nSuites: nodistro\nComponents: main\n'
debian='Types: deb\nURIs: http://192.0.2.1/debian\nSuites: bookworm bookworm-updates\nComponents: main\n'

case_ "one-line, with options, after the security suite" http://192.0.2.1/debian \
    "sources.list=# deb http://192.0.2.9/debian bookworm main\ndeb http://192.0.2.2/debian-security bookworm-security main\ndeb [arch=amd64 signed-by=/k.gpg] http://192.0.2.1/debian/ bookworm main\n"
case_ "deb822 after security and third-party stanzas" http://192.0.2.1/debian \
    "sources.list.d/debian.sources=$security\n$third\n# a comment\n$debian"
case_ "a stanza ending its file without a blank line" http://192.0.2.1/debian \
    "sources.list.d/a.sources=$debian" "sources.list.d/b.sources=$security"
case_ "a third party's suite named after a release" "" \
    "sources.list.d/sdk.list=deb https://192.0.2.3/apt cloud-sdk-bookworm main\n"
case_ "disabled, deb-src and files apt does not read" "" \
    "sources.list.d/off.sources=Enabled: no\n$debian" \
    "sources.list.d/src.sources=${debian/Types: deb/Types: deb-src}" \
    "sources.list=deb-src http://192.0.2.1/debian bookworm main\n" \
    "sources.list.d/debian.list.save=deb http://192.0.2.1/debian bookworm main\n"
case_ "no sources at all" ""

exit "$failed"
