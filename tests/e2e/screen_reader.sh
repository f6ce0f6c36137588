#!/usr/bin/env bash
# Starts the real program in a real X server with a D-Bus session and an accessibility bus of the
# test's own, and uses it as a screen reader does (screen_reader.py): the window is a frame named
# by its caption, each box is named by its label, a button is pressed through its action, and
# every caption of the build is heard as a change of the window's name. Then the file is checked.
# Usage: screen_reader.sh PATH/TO/byteloom
if [ -z "${BYTELOOM_OWN_DBUS:-}" ]; then
    command -v dbus-run-session >/dev/null || { echo "missing dbus-run-session" >&2; exit 1; }
    BYTELOOM_OWN_DBUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/session.sh"
[ -x /usr/bin/python3 ] || fail "missing /usr/bin/python3"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "missing pyatspi (python3-pyatspi)"

# The buses and their services keep whatever they write inside the test's folder.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

mkdir -p "$work/app/builtfiles"
cp "$1" "$work/app/byteloom"
builtfiles="$work/app/builtfiles"
start_xvfb

/usr/bin/python3 "$(dirname "$0")/screen_reader.py" "$work/app/byteloom" ||
    fail "the program does not speak to a screen reader as it should"
check_file output.txt $((1000 * 1024)) '1{1022}'
echo "1 passed, 0 failed"
