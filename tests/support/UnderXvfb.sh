#!/bin/sh
# Runs a test program in a fresh X server: UnderXvfb.sh <program> [<argument>...].
# Exits with 77 (skipped) where xvfb-run or Xvfb is not installed.
for tool in xvfb-run Xvfb; do
    command -v "$tool" >/dev/null \
        || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
# -noreset: an X server resets when its last client leaves, and a client
# connecting meanwhile is refused.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
