#!/usr/bin/env bash
# Assembles the media folder beside the built display program: our own book,
# Debian's fortunes and photographs, linked from where their packages put
# them. Argument: the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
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
