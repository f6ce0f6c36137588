#!/usr/bin/python3
"""How long the window takes to answer the accessibility bus while it builds a file.

Starts the program on an accessibility bus, sets the size box through its editable text, presses
Random Characters through the button's action and, until "File Built.", asks the window for its
name over and over, straight over D-Bus (no cache in between), timing each answer. Prints the
longest, the median and how many answers took over 0.25 s, the same for an idle window, and how
long the build took while asked.

Usage: bus_answer.py PATH/TO/byteloom SIZE_K   (from bench/bus_answer.sh, which sets up the buses)
"""
import os
import statistics
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

# The window is found as the screen reader's test finds it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from screen_reader import find_window  # noqa: E402


def main():
    program_path, size = sys.argv[1], sys.argv[2]
    log = open(os.path.join(os.path.dirname(program_path), "app.log"), "w")
    program = subprocess.Popen([program_path], env=dict(os.environ, QT_QPA_PLATFORM="xcb"),
                               stdout=log, stderr=log)
    try:
        window = None
        end = time.monotonic() + 60
        while window is None:
            if time.monotonic() > end:
                sys.exit("no Byteloom window on the accessibility bus")
            time.sleep(0.1)
            window = find_window()
        session = Gio.bus_get_sync(Gio.BusType.SESSION)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                    None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE,
                                    -1).unpack()[0]
        bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None)
        sender, path = window.app.bus_name, window.path

        def name():
            started = time.monotonic()
            reply = bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")),
                                  GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 60000, None)
            return time.monotonic() - started, reply.unpack()[0]

        idle = [name()[0] for _ in range(50)]
        for control in window:
            if control.getRole() == pyatspi.ROLE_TEXT and control.name == "File Size, in K:":
                control.queryEditableText().setTextContents(size)
            if control.getRole() == pyatspi.ROLE_PUSH_BUTTON and control.name == "Random Characters":
                button = control
        action = button.queryAction()
        action.doAction([action.getName(k) for k in range(action.nActions)].index("Press"))
        started = time.monotonic()
        building = []
        while True:
            took, caption = name()
            if caption == "File Built.":
                break
            if caption.startswith("Building"):
                building.append(took)
            if program.poll() is not None:
                sys.exit("the program ended during the build")
        build_time = time.monotonic() - started
        for what, times in (("idle", idle), ("building", building)):
            print(f"{what}: {len(times)} answers, median {statistics.median(times) * 1000:.1f} ms, "
                  f"longest {max(times) * 1000:.1f} ms, "
                  f"{sum(t > 0.25 for t in times)} over 250 ms")
        print(f"the build took {build_time:.1f} s while asked")
    finally:
        program.kill()
        program.wait()


if __name__ == "__main__":
    main()
