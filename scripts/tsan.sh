#!/usr/bin/env bash
# Runs every test program built with ThreadSanitizer and prints a table:
# test, reports (over all its processes: children and forked decoders write
# their own logs), result, seconds. Not part of CI: the whole suite takes ten
# to twenty minutes.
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
source scripts/suite-lib.sh

sd_options 4 "$@"

# Cases the sanitizer cannot run, skipped by name (program, gtest filter,
# reason) and listed after the table.
skips=(
    "SundriftEndProgramXcbTest|*|it measures the real display program's end, which the sanitizer slows several times; the end's speed is measured by bench/end-time.sh"
    "SundriftInstanceWidgetTest|*|the sanitizer's runtime (clang 14) stops with CHECK failed in its ForkAfter when Qt's QProcess starts the display program here"
    "SingleInstanceWidgetTest|SingleInstance.AStoppedCopyHoldsAStartOnlyUntilTheAnswerTimeout|the sanitizer's runtime (clang 14) stops with CHECK failed in its ForkAfter when Qt's QProcess starts the copy it stops"
    "SingleInstanceWidgetTest|SingleInstance.ACopyOnItsOwnTakesTheNameOnceTheStoppedCopyIsKilled|the sanitizer's runtime (clang 14) stops with CHECK failed in its ForkAfter when Qt's QProcess starts the copy it stops and kills"
    "SundriftStartDuringEndXcbTest|*|the sanitizer's runtime (clang 14) stops with CHECK failed in its ForkAfter when Qt's QProcess starts the display program here"
    "SundriftSaverXcbTest|*|the sanitizer's runtime (clang 14) stops with CHECK failed in its ForkAfter when Qt's QProcess starts the display program here"
    "SundriftTwoDisplaysXcbTest|*|the sanitizer's runtime (clang 14) stops with CHECK failed in its ForkAfter when Qt's QProcess starts the display program here"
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

# One test program under the sanitizer.
run_one() {
    local name=$1 args=()
    mapfile -t args < <(sd_skip_filter "$name" "$SD_TSAN_SKIPS")
    sd_run_test "$name" "$SD_TSAN_LOGS" TSAN_OPTIONS="$SD_TSAN_OPTIONS:log_path=$SD_TSAN_LOGS/$name" \
        "$PWD/build-tsan/tests/$name" "${args[@]}"
}
export -f run_one

# Reports in every log of a test's processes.
count_reports() {
    local log n reports=0
    for log in "$logs/$1".[0-9]*; do
        [ -e "$log" ] || continue
        # A failed check of the sanitizer ends the process with exitcode (0).
        n=$(grep -c -E '^((WARNING|ERROR|FATAL): ThreadSanitizer|ThreadSanitizer: CHECK failed)' "$log" || true)
        reports=$((reports + n))
    done
    echo "$reports"
}

sd_find_tests "$dir" "$pattern" tsan
echo "tsan: ${#tests[@]} test programs, $jobs at a time"
printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}
sd_report "$logs" count_reports ThreadSanitizer "$SD_TSAN_SKIPS"
exit $status
