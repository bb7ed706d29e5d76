# shellcheck shell=bash
# What the end-to-end tests with a real XScreenSaver and the friend-machine
# check share: polling, and reading the programs list of a resource file.

# Polls until the command succeeds: at most <tenths> tenths of a second.
wait_for() {
    local tenths=$1
    shift
    until "$@"; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
    done
}

# Polls until the command succeeds, <pause> seconds between tries, for at
# most <seconds> by the clock: for a command that itself takes long on a
# loaded machine (a screenshot judged), where counting tries would not
# bound the time.
poll_until() {
    local end=$((SECONDS + $1)) pause=$2
    shift 2
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep "$pause"
    done
}

# The 1-based position of the first entry whose command starts with $2 in
# the last "programs:" list of resource file $1, counted as XScreenSaver
# counts for -select: every non-blank line of the list; nothing when absent.
entry_index() {
    PREFIX=$2 awk '
    function continues(s,   n) {
        n = 0
        while (n < length(s) && substr(s, length(s) - n, 1) == "\\")
            n++
        return n % 2 == 1
    }
    !open && /^[ \t]*([A-Za-z]*[.*])?[ \t]*programs[ \t]*:/ {
        open = 1
        value = ""
        sub(/^[^:]*:/, "")
    }
    open {
        line = $0
        more = continues(line)
        if (more)
            line = substr(line, 1, length(line) - 1)
        value = value line
        if (!more) {
            open = 0
            list = value
        }
    }
    END {
        n = split(list, entries, /\\n/)
        k = 0
        for (i = 1; i <= n; i++) {
            e = entries[i]
            if (e ~ /^[ \t]*$/)
                continue
            k++
            sub(/^[ \t]*(-[ \t]*)?([A-Za-z0-9_-]+:[ \t]*)?("[^"]*"[ \t]*)?/, "", e)
            if (index(e, ENVIRON["PREFIX"]) == 1) {
                print k
                exit
            }
        }
    }
    ' "$1"
}
