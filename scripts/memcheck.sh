#!/usr/bin/env bash
# Runs every test program under valgrind memcheck and prints a table: test,
# reports (errors plus leaks definitely lost, over all its processes: forked
# decoders report on their own), result, seconds. Not part of CI: the whole
# suite takes a long while.
#   scripts/memcheck.sh                 every test, two at a time
#   scripts/memcheck.sh -j 3 Video      tests whose name matches "Video", three at a time
# Builds build/ as scripts/test.sh does (SD_BUILD_JOBS compile jobs, default
# all cores). Logs: build/memcheck/<test>.<pid>.log,
# the program's own output in build/memcheck/<test>.out. With
# SD_MEMCHECK_GEN=1 valgrind also prints a suppression for every report.
# Known noise of system libraries is suppressed by scripts/memcheck.supp.
# Exit status 0 when every test passed without a report.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
while getopts j: opt; do
    case $opt in
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-j jobs] [test-name-regex]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
pattern=${1:-.}

# Cases valgrind cannot run, skipped by name (program, gtest filter, reason)
# and listed after the table.
skips=(
    "ChildProcessTest|PidfdAndFallback/ChildProcessTest.RunsFromTheArgumentListAndReportsHowItEnded/Pidfd|valgrind has no pidfd_open, so the child is watched without a pidfd"
    "ChildProcessTest|PidfdAndFallback/ChildProcessTest.StartFailuresNameTheirCause/*|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "ShellWidgetTest|Shell.RefusesWhatCannotBeStarted|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "UpdateCheckWidgetTest|ShellStartProgramIn.AWorkingFolderThatCannotBeEnteredFailsTheStart|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "TVekAppRunnerWidgetTest|ComponentTest.FailedStartReportsThroughErrorTextAndOnError|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "VekAppRunnerTest|RunnerTest.MissingProgramFailsWithTheSystemText|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "DynamicQuoteProcessorWidgetTest|DynamicQuoteTest.AppCapStopsAProgramAtTheTimeLimit|valgrind runs posix_spawn as a plain fork: the program has not started yet when the 300 ms limit ends it"
    "InstallerBuildWidgetTest|CompilerRunTest.MissingCompilerIsARunnerError|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "SundriftEndProgramXcbTest|*|it times the real display program, which runs outside valgrind; under valgrind only its fixture writing would be checked, for minutes"
)

bash scripts/setup.sh
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 1; }
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build -j "${SD_BUILD_JOBS:-$(nproc)}"

logs=build/memcheck
rm -rf "$logs"
mkdir -p "$logs"

# Valgrind's CPU lacks RDTSCP where the machine's CPUID hides it, yet
# Highway (loaded with FFmpeg's JPEG XL decoder) runs it while loading: a
# stand-in for that one timer function, preloaded, lets valgrind start the
# programs that link FFmpeg.
cat >"$logs/hwy-timer.c" <<'EOF'
unsigned long long TimerResolution(void) __asm__("_ZN3hwy8platform15TimerResolutionEv");
unsigned long long TimerResolution(void) { return 1; }
EOF
cc -shared -fPIC -O2 -o "$logs/hwy-timer.so" "$logs/hwy-timer.c"
export SD_MEMCHECK_PRELOAD=$PWD/$logs/hwy-timer.so
# Code that Qt's regular expressions compile at run time is opaque to valgrind.
export QT_ENABLE_REGEXP_JIT=0
export SD_MEMCHECK_LOGS=$PWD/$logs
export SD_MEMCHECK_SUPP=$PWD/scripts/memcheck.supp
export SD_MEMCHECK_SKIPS
SD_MEMCHECK_SKIPS=$(printf '%s\n' "${skips[@]}")

# One test program under valgrind; leaves <test>.rc, <test>.out and <test>.secs.
run_one() {
    local name=$1 exe=$PWD/build/tests/$1 filter="" line program
    while IFS= read -r line; do
        program=${line%%|*}
        line=${line#*|}
        [ "$program" = "$name" ] && filter="$filter:${line%%|*}"
    done <<<"$SD_MEMCHECK_SKIPS"
    local args=()
    [ -n "$filter" ] && args+=("--gtest_filter=-${filter#:}")
    # Fair scheduling: valgrind runs one thread at a time, and by default a
    # thread that spins (a test's busy logger) can keep one that waits for a
    # child's answer from running again for half a minute.
    local valgrind=(valgrind --tool=memcheck --fair-sched=yes --leak-check=full
        --show-leak-kinds=definite
        --errors-for-leak-kinds=definite --num-callers=40 --suppressions="$SD_MEMCHECK_SUPP"
        --log-file="$SD_MEMCHECK_LOGS/$name.%p.log")
    [ "${SD_MEMCHECK_GEN:-0}" = 1 ] && valgrind+=(--gen-suppressions=all)
    local start=$SECONDS rc=0
    if [[ $name == *XcbTest ]]; then
        # xvfb-run -a races when several start at once: one X server at a time.
        flock "$SD_MEMCHECK_LOGS/.xvfb.lock" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
            env QT_QPA_PLATFORM=xcb LD_PRELOAD="$SD_MEMCHECK_PRELOAD" "${valgrind[@]}" "$exe" \
            "${args[@]}" \
            >"$SD_MEMCHECK_LOGS/$name.out" 2>&1 || rc=$?
    else
        QT_QPA_PLATFORM=offscreen LD_PRELOAD="$SD_MEMCHECK_PRELOAD" "${valgrind[@]}" "$exe" \
            "${args[@]}" \
            >"$SD_MEMCHECK_LOGS/$name.out" 2>&1 || rc=$?
    fi
    echo "$rc" >"$SD_MEMCHECK_LOGS/$name.rc"
    echo $((SECONDS - start)) >"$SD_MEMCHECK_LOGS/$name.secs"
}
export -f run_one

mapfile -t tests < <(ctest --test-dir build -N | sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p' \
    | grep -E -- "$pattern" || true)
if [ ${#tests[@]} -eq 0 ]; then
    echo "memcheck: no test matches $pattern" >&2
    exit 1
fi
# Tests that are scripts around installed programs, not test programs of
# build/tests, are listed as skipped.
programs=()
scripted=()
for name in "${tests[@]}"; do
    if [ -x "build/tests/$name" ]; then programs+=("$name"); else scripted+=("$name"); fi
done
tests=("${programs[@]}")
echo "memcheck: ${#tests[@]} test programs, $jobs at a time"
printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

status=0
printf '\n%-40s %8s  %-7s %6s\n' test reports result secs
for name in "${tests[@]}"; do
    reports=0
    for log in "$logs/$name".*.log; do
        [ -e "$log" ] || continue
        n=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
        reports=$((reports + ${n:-0}))
    done
    rc=$(cat "$logs/$name.rc")
    result=passed
    [ "$rc" = 0 ] || result=FAILED
    [ "$reports" = 0 ] && [ "$rc" = 0 ] || status=1
    printf '%-40s %8s  %-7s %6s\n' "$name" "$reports" "$result" "$(cat "$logs/$name.secs")"
done
echo
echo "skipped under valgrind:"
for line in "${skips[@]}"; do
    program=${line%%|*}
    rest=${line#*|}
    printf '  %s %s: %s\n' "$program" "${rest%%|*}" "${rest#*|}"
done
for name in "${scripted[@]}"; do
    echo "  $name: a script that runs installed programs, not a test program"
done
exit $status
