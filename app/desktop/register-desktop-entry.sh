#!/bin/sh
# Adds Byteloom to the current user's application menu, pointing at this folder wherever it is
# now. Run it again after moving the folder; unregister-desktop-entry.sh takes it out again.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
case $here in
    *"
"*) echo "The folder name holds a line break, which a desktop entry cannot name." >&2; exit 1 ;;
esac

# A desktop entry's strings escape the backslash; a quoted Exec argument also escapes ", `, $ and
# \, and every % is doubled.
escape_string() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
quote_exec() {
    printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')"
}

applications=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$applications"
entry=$applications/byteloom.desktop
{
    sed -e '/^Exec=/d' -e '/^Icon=/d' "$here/byteloom.desktop"
    printf 'Exec=%s\n' "$(escape_string "$(quote_exec "$here/byteloom")")"
    printf 'Icon=%s\n' "$(escape_string "$here/icons/byteloom.svg")"
    printf 'Path=%s\n' "$(escape_string "$here")"
} >"$entry.new"
mv "$entry.new" "$entry"
if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$applications" || true
fi
echo "Byteloom is in the application menu: $entry"
