#!/bin/sh
# Takes Byteloom out of the current user's application menu again. The folder stays as it is.
set -eu
applications=${XDG_DATA_HOME:-$HOME/.local/share}/applications
rm -f "$applications/byteloom.desktop"
if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$applications" || true
fi
echo "Byteloom is out of the application menu."
