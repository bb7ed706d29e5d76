# shellcheck shell=bash
# Reading the programs list of an XScreenSaver resource file; sourced by
# the end-to-end tests and the friend-machine check.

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
