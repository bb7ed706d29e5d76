#!/usr/bin/env bash
# Installs what is missing, builds the display program and starts it in a
# window on the sample media. Extra arguments go to the program instead of
# "/window" (e.g. "/c" for the options dialog alone).
#   scripts/run.sh --builder [argument...]: builds the builder instead and
#   starts it (with its tools staged beside it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

dir=build
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = --builder ]; then
    shift
    cmake --build "$dir" -j "$(nproc)" --target SdrBuilder
    exec "$dir/builder/SdrBuilder" "$@"
fi
cmake --build "$dir" -j "$(nproc)" --target Sundrift

# The media folder beside the program.
bash scripts/sample-media.sh "$dir"

if [ "$#" -eq 0 ]; then
    set -- /window
fi
exec "$dir/display/Sundrift" "$@"
