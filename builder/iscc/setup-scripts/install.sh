#!/bin/sh
# Installs the screensaver packed beside this script for the current user
# (no root). makeself runs it from the unpacked folder. Every project text
# lies in setup-info/ and is only read as data here.
#   (no argument)            install
#   --uninstall | uninstall  remove what an earlier install put in place
set -u

here=$(pwd)
info="$here/setup-info"

fail() {
    printf 'Setup failed: %s\n' "$1" >&2
    exit 1
}

data_home=${XDG_DATA_HOME:-}
case $data_home in
/*) ;;
*) [ -n "${HOME:-}" ] || fail "HOME is not set."
   data_home="$HOME/.local/share" ;;
esac
dirname=$(cat -- "$info/dirname") || fail "setup data is missing."
desktop_id=$(cat -- "$info/desktop-id") || fail "setup data is missing."
target="$data_home/sundrift-screensavers/$dirname"
desktop="$data_home/applications/$desktop_id.desktop"

nl='
'
case $target in *"$nl"*) fail "the install folder name holds a line break." ;; esac

case ${1:-} in
--uninstall | uninstall)
    exec sh "$here/uninstall.sh" "$target" "$desktop"
    ;;
"") ;;
*) fail "unknown option: $1 (use --uninstall to remove the screensaver)" ;;
esac

intro=$(cat -- "$info/intro")
[ -z "$intro" ] || printf '%s\n\n' "$intro"
printf 'Installing %s %s into %s\n' "$(cat -- "$info/name")" "$(cat -- "$info/version")" "$target"

mkdir -p -- "$target/.setup" || fail "cannot create $target."
cp -R -- "$here/app/." "$target/" || fail "cannot copy the files into $target."
chmod 755 -- "$target/Sundrift" 2>/dev/null
cp -- "$info/manifest" "$info/folders" "$info/desktop-id" "$target/.setup/" || fail "cannot write $target/.setup."
cp -- "$here/uninstall.sh" "$target/.setup/uninstall.sh" || fail "cannot write $target/.setup."

# Exec value: the program path quoted for the Exec key, then escaped as a
# desktop-entry string.
exec_path=$(printf '%s' "$target/Sundrift" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
mkdir -p -- "$data_home/applications" || fail "cannot create $data_home/applications."
{
    printf '[Desktop Entry]\nType=Application\n'
    cat -- "$info/desktop-fields"
    printf 'Exec="%s" /window\n' "$exec_path"
    printf 'Categories=Graphics;Screensaver;\nTerminal=false\n'
} > "$desktop.tmp" && mv -f -- "$desktop.tmp" "$desktop" || fail "cannot write $desktop."

printf 'Installed. Start it from your applications menu, or run:\n  "%s" /window\n' "$target/Sundrift"
if command -v xscreensaver >/dev/null 2>&1; then
    printf 'To use it with xscreensaver, add this program to the programs list in ~/.xscreensaver:\n  "%s" /s\n' "$target/Sundrift"
fi
printf 'To remove it later, run: sh "%s/.setup/uninstall.sh"\n' "$target"
finish=$(cat -- "$info/finish")
[ -z "$finish" ] || printf '\n%s\n' "$finish"
exit 0
