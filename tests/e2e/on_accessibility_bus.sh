#!/usr/bin/env bash
# Runs a Qt program (a window test) in a real X server while a screen reader would be listening:
# a D-Bus session and an accessibility bus of its own, with accessibility turned on, so that Qt
# sends the window's accessibility events.
# Usage: on_accessibility_bus.sh PROGRAM [ARGUMENT...]
source "$(dirname "$0")/a11ysession.sh"
start_accessibility
QT_QPA_PLATFORM=xcb "$@" || fail "$(basename "$1") failed on the accessibility bus"
