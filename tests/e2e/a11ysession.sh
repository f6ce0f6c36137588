# shellcheck shell=bash
# Shared by the tests that meet the program as a screen reader does: a D-Bus session and an
# accessibility bus of the test's own, in an X server of its own. Source it first thing, since it
# runs the test again inside dbus-run-session; then call start_accessibility. Whatever the buses
# and their services write stays in a folder of the test's own, and everything ends with it.
if [ -z "${BYTELOOM_OWN_DBUS:-}" ]; then
    command -v dbus-run-session >/dev/null || { echo "missing dbus-run-session" >&2; exit 1; }
    # Set before the bus starts, since the services it starts (the accessibility bus among them)
    # take its environment: tests running side by side then never share a socket.
    BYTELOOM_OWN_DBUS=$(mktemp -d)
    export BYTELOOM_OWN_DBUS HOME="$BYTELOOM_OWN_DBUS/home"
    export XDG_RUNTIME_DIR="$BYTELOOM_OWN_DBUS/run" XDG_CONFIG_HOME="$HOME/.config" \
        XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
    unset AT_SPI_BUS_ADDRESS  # a desktop's own bus, which would win over the test's
    mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
    exec dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
end_more() { rm -rf "$BYTELOOM_OWN_DBUS"; }
# The desktop's own Python, which holds the accessibility bindings.
[ -x /usr/bin/python3 ] || fail "missing /usr/bin/python3"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "missing pyatspi (python3-pyatspi)"

# Starts the X server and turns accessibility on at the bus, as a screen reader does when it
# starts: toolkits then put their windows on the accessibility bus.
start_accessibility() {
    start_xvfb
    /usr/bin/python3 - <<'PYTHON' || fail "accessibility could not be turned on at the bus"
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
for flag in ("IsEnabled", "ScreenReaderEnabled"):
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", flag, GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, -1)
PYTHON
}
