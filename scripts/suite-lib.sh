# What scripts/memcheck.sh and scripts/tsan.sh share, sourced by both: the
# test programs of a build folder, cases skipped by name, one test program
# run under a tool, the table and the list of skips. Skips are lines
# "program|gtest filter|reason".

# sd_options <default jobs> <arguments...>: sets jobs (-j N, test programs
# at a time) and pattern (the test-name regex; every test by default).
sd_options() {
    jobs=$1
    shift
    local opt OPTIND=1
    while getopts j: opt; do
        case $opt in
        j) jobs=$OPTARG ;;
        *) echo "usage: $0 [-j jobs] [test-name-regex]" >&2; exit 2 ;;
        esac
    done
    shift $((OPTIND - 1))
    pattern=${1:-.}
}

# sd_skip_filter <program> <skips>: the --gtest_filter argument that leaves
# out the program's skipped cases; nothing when it has none.
sd_skip_filter() {
    local filter="" line program
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        program=${line%%|*}
        line=${line#*|}
        [ "$program" = "$1" ] && filter="$filter:${line%%|*}"
    done <<<"$2"
    [ -z "$filter" ] || echo "--gtest_filter=-${filter#:}"
}

# sd_run_test <name> <logs> <command...>: runs the command on the offscreen
# platform, or on an X server for an *XcbTest, and leaves <name>.out,
# <name>.rc and <name>.secs in <logs>. The command may begin with
# NAME=VALUE settings, as env takes them.
sd_run_test() {
    local name=$1 logs=$2 start=$SECONDS rc=0
    shift 2
    if [[ $name == *XcbTest ]]; then
        # xvfb-run -a races when several start at once: one X server at a time.
        # -o: a process the test leaves behind does not keep the lock.
        flock -o "$logs/.xvfb.lock" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
            env QT_QPA_PLATFORM=xcb "$@" >"$logs/$name.out" 2>&1 || rc=$?
    else
        env QT_QPA_PLATFORM=offscreen "$@" >"$logs/$name.out" 2>&1 || rc=$?
    fi
    echo "$rc" >"$logs/$name.rc"
    echo $((SECONDS - start)) >"$logs/$name.secs"
}

# sd_find_tests <build dir> <pattern> <tool>: fills the arrays tests (test
# programs of <build dir>/tests whose name matches; a program whose cases
# CTest runs one by one, "<program>.<case>", is run once, whole) and
# scripted (tests that are scripts around installed programs).
sd_find_tests() {
    local all name program
    mapfile -t all < <(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p' \
        | grep -E -- "$2" || true)
    if [ ${#all[@]} -eq 0 ]; then
        echo "$3: no test matches $2" >&2
        exit 1
    fi
    tests=()
    scripted=()
    for name in "${all[@]}"; do
        program=${name%%.*}
        if [ -x "$1/tests/$program" ]; then
            [[ " ${tests[*]} " == *" $program "* ]] || tests+=("$program")
        else
            scripted+=("$name")
        fi
    done
}

# sd_report <logs> <count command> <tool label> <skips>: the table of test,
# reports (as the count command prints them for a test's name), result and
# seconds, then the skipped cases; sets status to 1 when a test failed or
# has a report.
sd_report() {
    local logs=$1 count=$2 name reports rc result line program rest
    status=0
    printf '\n%-40s %8s  %-7s %6s\n' test reports result secs
    for name in "${tests[@]}"; do
        reports=$("$count" "$name")
        rc=$(cat "$logs/$name.rc")
        result=passed
        [ "$rc" = 0 ] || result=FAILED
        [ "$reports" = 0 ] && [ "$rc" = 0 ] || status=1
        printf '%-40s %8s  %-7s %6s\n' "$name" "$reports" "$result" "$(cat "$logs/$name.secs")"
    done
    echo
    echo "skipped under $3:"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        program=${line%%|*}
        rest=${line#*|}
        printf '  %s %s: %s\n' "$program" "${rest%%|*}" "${rest#*|}"
    done <<<"$4"
    for name in "${scripted[@]}"; do
        echo "  $name: a script that runs installed programs, not a test program"
    done
}

export -f sd_skip_filter sd_run_test
