#!/bin/sh
# Removes an installed screensaver: exactly the files its install listed,
# then the folders it made when they are empty, then its desktop entry.
#   uninstall.sh [install folder [desktop entry]]
# Without arguments it works on the folder it was installed into.
set -u

here=$(cd -- "$(dirname -- "$0")" && pwd)
if [ $# -ge 1 ]; then
    target=$1
else
    target=$(dirname -- "$here")
fi
setup="$target/.setup"
if [ ! -f "$setup/manifest" ]; then
    printf 'Nothing to remove: no installed screensaver in %s\n' "$target" >&2
    exit 1
fi
if [ $# -ge 2 ]; then
    desktop=$2
else
    data_home=$(dirname -- "$(dirname -- "$target")")
    desktop="$data_home/applications/$(cat -- "$setup/desktop-id").desktop"
fi

# Names that would leave the install folder are skipped.
inside() {
    case $1 in
    "" | /* | .. | ../* | */.. | */../*) return 1 ;;
    esac
    return 0
}
while IFS= read -r f; do
    inside "$f" && rm -f -- "$target/$f"
done < "$setup/manifest"
while IFS= read -r d; do
    inside "$d" && rmdir -- "$target/$d" 2>/dev/null
done < "$setup/folders"
rm -f -- "$setup/manifest" "$setup/folders" "$setup/desktop-id" "$setup/uninstall.sh"
rmdir -- "$setup" "$target" 2>/dev/null
rm -f -- "$desktop"
printf 'Removed %s\n' "$target"
exit 0
