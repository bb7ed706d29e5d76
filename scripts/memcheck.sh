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
source scripts/suite-lib.sh

sd_options 2 "$@"

# Cases valgrind cannot run, skipped by name (program, gtest filter, reason)
# and listed after the table.
skips=(
    "ChildProcessTest|PidfdAndFallback/ChildProcessTest.RunsFromTheArgumentListAndReportsHowItEnded/Pidfd|valgrind has no pidfd_open, so the child is watched without a pidfd"
    "ChildProcessTest|PidfdAndFallback/ChildProcessTest.StartFailuresNameTheirCause/*|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "ShellWidgetTest|Shell.RefusesWhatCannotBeStarted|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "ShellWidgetTest|Shell.WithoutAnOpenerTheUserIsToldAtOnce|valgrind runs posix_spawn as a plain fork: an opener missing from the search path becomes a started child that exits 127, told of only after it ends"
    "UpdateCheckWidgetTest|ShellStartProgramIn.AWorkingFolderThatCannotBeEnteredFailsTheStart|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "TVekAppRunnerWidgetTest|ComponentTest.FailedStartReportsThroughErrorTextAndOnError|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
    "VekAppRunnerTest|RunnerTest.MissingProgramFailsWithTheSystemText|valgrind runs posix_spawn as a plain fork: a program that cannot start becomes a started child that exits 127"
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

# One test program under valgrind.
run_one() {
    local name=$1 args=()
    mapfile -t args < <(sd_skip_filter "$name" "$SD_MEMCHECK_SKIPS")
    # Fair scheduling: valgrind runs one thread at a time, and by default a
    # thread that spins (a test's busy logger) can keep one that waits for a
    # child's answer from running again for half a minute.
    local valgrind=(valgrind --tool=memcheck --fair-sched=yes --leak-check=full
        --show-leak-kinds=definite
        --errors-for-leak-kinds=definite --num-callers=40 --suppressions="$SD_MEMCHECK_SUPP"
        --log-file="$SD_MEMCHECK_LOGS/$name.%p.log")
    [ "${SD_MEMCHECK_GEN:-0}" = 1 ] && valgrind+=(--gen-suppressions=all)
    sd_run_test "$name" "$SD_MEMCHECK_LOGS" LD_PRELOAD="$SD_MEMCHECK_PRELOAD" "${valgrind[@]}" \
        "$PWD/build/tests/$name" "${args[@]}"
}
export -f run_one

# Errors plus leaks definitely lost, over every log of a test's processes.
count_reports() {
    local log n reports=0
    for log in "$logs/$1".*.log; do
        [ -e "$log" ] || continue
        n=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
        reports=$((reports + ${n:-0}))
    done
    echo "$reports"
}

sd_find_tests build "$pattern" memcheck
echo "memcheck: ${#tests[@]} test programs, $jobs at a time"
printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}
sd_report "$logs" count_reports valgrind "$SD_MEMCHECK_SKIPS"
exit $status
