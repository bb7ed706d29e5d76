#!/usr/bin/env bash
# Runs every test program built with ThreadSanitizer and prints a table:
# test, result, reports (over all its processes: children and forked
# decoders write their own logs), seconds. Not part of CI: the whole suite
# takes ten to twenty minutes.
#   scripts/tsan.sh                 every test, four at a time
#   scripts/tsan.sh -j 2 Video      tests whose name matches "Video", two at a time
# Builds build-tsan/ with clang (-fsanitize=thread, -O1, libstdc++ as the
# AddressSanitizer build uses; SD_BUILD_JOBS compile jobs, default all cores).
# Logs: build-tsan/tsan/<test>.<pid>, the program's own output in
# build-tsan/tsan/<test>.out. Hand-offs through libraries built without the
# sanitizer are suppressed by scripts/tsan.supp.
# Exit status 0 when every test passed without a report.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
while getopts j: opt; do
    case $opt in
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-j jobs] [test-name-regex]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
pattern=${1:-.}

# Cases the sanitizer cannot run, skipped by name (program, gtest filter,
# reason) and listed after the table.
skips=(
)

bash scripts/setup.sh
dir=build-tsan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSD_SANITIZE_THREAD=ON -DSD_BENCH=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$dir" -j "${SD_BUILD_JOBS:-$(nproc)}"

logs=$dir/tsan
rm -rf "$logs"
mkdir -p "$logs"

# die_after_fork=0: a decoding helper is a fork of the multi-threaded test or
# display program that then runs only the forking thread, and FFmpeg in it
# starts threads of its own for a video; by default the sanitizer ends such a
# child at its first thread ("starting new threads after multi-threaded fork
# is not supported"). The child never touches what the parent's other
# threads held, so the threads it starts are safe.
# exitcode=0: a report does not change a program's status (reports are
# counted from the logs), so a test that checks how its child ended is not
# misled by a report in the child.
export SD_TSAN_LOGS=$PWD/$logs
export SD_TSAN_OPTIONS="die_after_fork=0:halt_on_error=0:exitcode=0:second_deadlock_stack=1"
SD_TSAN_OPTIONS+=":history_size=4:suppressions=$PWD/scripts/tsan.supp"
export SD_TSAN_SKIPS
SD_TSAN_SKIPS=$(printf '%s\n' "${skips[@]}")

# One test program under the sanitizer; leaves <test>.rc, <test>.out and <test>.secs.
run_one() {
    local name=$1 exe=$PWD/build-tsan/tests/$1 filter="" line program
    while IFS= read -r line; do
        program=${line%%|*}
        line=${line#*|}
        [ "$program" = "$name" ] && filter="$filter:${line%%|*}"
    done <<<"$SD_TSAN_SKIPS"
    local args=()
    [ -n "$filter" ] && args+=("--gtest_filter=-${filter#:}")
    local env=(env TSAN_OPTIONS="$SD_TSAN_OPTIONS:log_path=$SD_TSAN_LOGS/$name")
    local start=$SECONDS rc=0
    if [[ $name == *XcbTest ]]; then
        # xvfb-run -a races when several start at once: one X server at a time.
        flock "$SD_TSAN_LOGS/.xvfb.lock" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
            "${env[@]}" QT_QPA_PLATFORM=xcb "$exe" "${args[@]}" \
            >"$SD_TSAN_LOGS/$name.out" 2>&1 || rc=$?
    else
        "${env[@]}" QT_QPA_PLATFORM=offscreen "$exe" "${args[@]}" \
            >"$SD_TSAN_LOGS/$name.out" 2>&1 || rc=$?
    fi
    echo "$rc" >"$SD_TSAN_LOGS/$name.rc"
    echo $((SECONDS - start)) >"$SD_TSAN_LOGS/$name.secs"
}
export -f run_one

mapfile -t tests < <(ctest --test-dir "$dir" -N | sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p' \
    | grep -E -- "$pattern" || true)
if [ ${#tests[@]} -eq 0 ]; then
    echo "tsan: no test matches $pattern" >&2
    exit 1
fi
# Tests that are scripts around installed programs, not test programs of
# build-tsan/tests, are listed as skipped.
programs=()
scripted=()
for name in "${tests[@]}"; do
    if [ -x "$dir/tests/$name" ]; then programs+=("$name"); else scripted+=("$name"); fi
done
tests=("${programs[@]}")
echo "tsan: ${#tests[@]} test programs, $jobs at a time"
printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

status=0
printf '\n%-40s %-7s %8s %6s\n' test result reports secs
for name in "${tests[@]}"; do
    reports=0
    for log in "$logs/$name".[0-9]*; do
        [ -e "$log" ] || continue
        n=$(grep -c -E '^(WARNING|ERROR|FATAL): ThreadSanitizer' "$log" || true)
        reports=$((reports + n))
    done
    rc=$(cat "$logs/$name.rc")
    result=passed
    [ "$rc" = 0 ] || result=FAILED
    [ "$reports" = 0 ] && [ "$rc" = 0 ] || status=1
    printf '%-40s %-7s %8s %6s\n' "$name" "$result" "$reports" "$(cat "$logs/$name.secs")"
done
echo
echo "skipped under ThreadSanitizer:"
for line in "${skips[@]}"; do
    program=${line%%|*}
    rest=${line#*|}
    printf '  %s %s: %s\n' "$program" "${rest%%|*}" "${rest#*|}"
done
for name in "${scripted[@]}"; do
    echo "  $name: a script that runs installed programs, not a test program"
done
exit $status
