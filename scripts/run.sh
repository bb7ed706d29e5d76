#!/usr/bin/env bash
# Installs what is missing, builds the display program and starts it in a
# window on the sample media. Extra arguments go to the program instead of
# "/window" (e.g. "/c" for the options dialog alone).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

dir=build
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target Sundrift

# The media folder beside the program: our own book, Debian's fortunes and
# photographs, linked from where their packages put them.
media="$dir/display/QavMedia"
mkdir -p "$media/Books" "$media/DefaultImages"
ln -sf "$PWD/media/QavMedia/Books/Sundrift.txt" "$media/Books/Sundrift.txt"
for f in /usr/share/games/fortunes/*; do
    case "$f" in *.dat | *.u8) continue ;; esac
    [ -f "$f" ] && ln -sf "$f" "$media/Books/fortunes-$(basename "$f").txt"
done
for f in /usr/share/backgrounds/mate/nature/*.jpg; do
    [ -f "$f" ] && ln -sf "$f" "$media/DefaultImages/$(basename "$f")"
done

if [ "$#" -eq 0 ]; then
    set -- /window
fi
exec "$dir/display/Sundrift" "$@"
