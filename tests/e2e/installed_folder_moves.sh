#!/usr/bin/env bash
# Installs into a fresh prefix, moves the folder, registers and removes its desktop entry, then
# starts the moved program in a real X server and makes a file with one button: the file must
# land in the moved folder's builtfiles. The portable archive must hold the same folder.
# Usage: installed_folder_moves.sh BUILD_TREE
source "$(dirname "$0")/xsession.sh"

cmake --install "$1" --prefix "$work/installed" >/dev/null
mkdir -p "$work/moved to"
mv "$work/installed" "$work/moved to/byteloom"
folder="$work/moved to/byteloom"

for part in byteloom builtfiles icons/byteloom.svg icons/hicolor/48x48/apps/byteloom.png \
            byteloom.desktop README.md register-desktop-entry.sh unregister-desktop-entry.sh; do
    [ -e "$folder/$part" ] || fail "the installed folder has no $part"
done
[ -z "$(ls -A "$folder/builtfiles")" ] || fail "builtfiles is not empty"
desktop-file-validate "$folder/byteloom.desktop" || fail "the desktop entry is not valid"

(cd "$1" && cpack -B "$work/package" >/dev/null) || fail "cpack failed"
archive=("$work"/package/byteloom-*.tar.gz)
mkdir "$work/unpacked"
tar -xzf "${archive[0]}" -C "$work/unpacked"
listing() { (cd "$1" && find . | sort); }
[ "$(listing "$work"/unpacked/byteloom-*)" = "$(listing "$folder")" ] ||
    fail "the archive does not hold the installed folder"

export HOME="$work/home" XDG_DATA_HOME=
"$folder/register-desktop-entry.sh" >/dev/null
entry="$HOME/.local/share/applications/byteloom.desktop"
desktop-file-validate "$entry" || fail "the registered entry is not valid"
grep -qxF "Exec=\"$folder/byteloom\"" "$entry" || fail "the entry does not start $folder/byteloom"
grep -qxF "Icon=$folder/icons/byteloom.svg" "$entry" || fail "the entry has the wrong icon"
"$folder/unregister-desktop-entry.sh" >/dev/null
[ ! -e "$entry" ] || fail "unregister left the entry"

start_program "$folder/byteloom"
icon=$(xprop -id "$window" _NET_WM_ICON 2>/dev/null || true)
case $icon in "" | *"not found"*) fail "the window has no icon" ;; esac
click "${zeroes[@]}"
wait_for_caption "File Built."
[ "$(stat -c %s "$folder/builtfiles/output.txt" 2>/dev/null)" = 1024000 ] ||
    fail "output.txt is not in the moved folder's builtfiles"
exit_program
echo "1 passed, 0 failed"
