#!/usr/bin/env bash
# scripts/friend-machines.sh checks its Debian systems side by side, each
# running the installed program by the same path: the saver it watches must
# be the one of its own system, never the same program of another.
#   FriendMachinesSaverPidTest.sh <friend-machines.sh>
set -uo pipefail
script=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: not root (chroot)"; exit 77; }
PATH=$PATH:/usr/sbin:/sbin
command -v chroot >/dev/null && [ -r /proc/self/exe ] || { echo "SKIP: no chroot or /proc"; exit 77; }
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$work"' EXIT

# One program, by one path, on the machine and in a second system.
prog=$work/prog
sleeper=$(command -v sleep)
cp -- "$sleeper" "$prog"
mkdir -p "$work/system$work"
cp -- "$sleeper" "$work/system$prog"
for lib in $(ldd "$sleeper" | grep -o '/[^ ]*'); do
    mkdir -p "$work/system$(dirname -- "$lib")"
    cp -L -- "$lib" "$work/system$lib"
done
"$prog" 300 &
pids+=($!)
outside=$!
chroot "$work/system" "$prog" 300 &
pids+=($!)
inside=$!
sleep 1

failed=0
check() {
    local name=$1 root=$2 expected=$3 got
    got=$(bash "$script" --system-pids "$root" "$prog 300" 2>&1 | tr '\n' ' ')
    got=${got% }
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $name: got '$got', expected '$expected'"
        failed=1
    fi
}
check "the second system's copy" "$work/system" "$inside"
check "the machine's own copy" / "$outside"
kill "$inside"
wait "$inside" 2>/dev/null
check "the second system's copy, ended" "$work/system" ""
exit "$failed"
