#!/usr/bin/python3
"""Uses the real program as a screen reader does, over the desktop's accessibility bus.

Starts the program (accessibility is on at the bus), reads the window and the names of its two
boxes, presses Ones through the button's action, hears the caption of every step of the build
as a change of the window's name, and ends the program through Exit's action.

Usage: screen_reader.py PATH/TO/byteloom   (from screen_reader.sh, which sets up the buses)
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

# Seconds to wait for what must come; generous, since CI's cores are shared. Nothing is timed.
PATIENCE = 60

# The captions of a build of the initial 1000 K: every percent, then the end.
CAPTIONS = [f"Building-{percent}%" for percent in range(1, 101)] + ["File Built."]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def pump_until(done, what):
    """Runs the accessibility events until done() holds; fails with what after PATIENCE."""
    context = GLib.MainContext.default()
    end = time.monotonic() + PATIENCE
    while not done():
        if time.monotonic() > end:
            fail(what())
        if not context.iteration(False):
            time.sleep(0.01)


def drain():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def find_window():
    # Asked afresh each time: what was read before the program showed its window is stale.
    desktop = pyatspi.Registry.getDesktop(0)
    desktop.clearCache()
    for application in desktop:
        if application is None or application.name != "byteloom":
            continue
        application.clearCache()
        for window in application:
            if window is not None and window.name == "Byteloom":
                return window
    return None


def fresh_name(accessible):
    accessible.clearCache()  # ask the program, not what was heard before
    return accessible.name


def press(control):
    action = control.queryAction()
    names = [action.getName(index) for index in range(action.nActions)]
    if "Press" not in names:
        fail(f"'{control.name}' offers no Press action, only {names}")
    action.doAction(names.index("Press"))


def child(window, role, name):
    for control in window:
        if control.getRole() == role and control.name == name:
            return control
    fail(f"the window has no {role} named '{name}'")


def check_boxes(window):
    """Each box is named by its label and labelled by it, so the user knows which is which."""
    boxes = {}
    for control in window:
        if control.getRole() == pyatspi.ROLE_TEXT:
            text = control.queryText()
            boxes[text.getText(0, text.characterCount)] = control
    for content, label in (("1000", "File Size, in K:"), ("output.txt", "FileName:")):
        box = boxes.get(content)
        if box is None:
            fail(f"no box holds '{content}'; the boxes hold {sorted(boxes)}")
        if box.name != label:
            fail(f"the box holding '{content}' is named '{box.name}', not '{label}'")
        labels = [relation.getTarget(index)
                  for relation in box.getRelationSet()
                  if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for index in range(relation.getNTargets())]
        if [(target.getRole(), target.name) for target in labels] != [(pyatspi.ROLE_LABEL, label)]:
            fail(f"the box holding '{content}' is labelled by "
                 f"{[(target.getRoleName(), target.name) for target in labels]}")


def main():
    program_path = sys.argv[1]

    # Listening before the program starts, so it knows from its start that someone listens.
    heard = []
    carried = []  # whether each event brought the new name itself

    def on_name_change(event):
        if event.source.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW):
            return
        carried.append(isinstance(event.any_data, str))
        heard.append(event.any_data if carried[-1] else fresh_name(event.source))

    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")

    log = open(os.path.join(os.path.dirname(program_path), "app.log"), "w")
    program = subprocess.Popen([program_path], env=dict(os.environ, QT_QPA_PLATFORM="xcb"),
                               stdout=log, stderr=log)
    try:
        window = None

        def window_found():
            nonlocal window
            window = find_window()
            return window is not None

        pump_until(window_found, lambda: "no window named 'Byteloom' on the accessibility bus")
        if window.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW):
            fail(f"the window's role is {window.getRoleName()}, not a frame or window")
        check_boxes(window)

        drain()
        heard.clear()
        carried.clear()
        press(child(window, pyatspi.ROLE_PUSH_BUTTON, "Ones"))
        pump_until(lambda: len(heard) >= len(CAPTIONS),
                   lambda: f"heard {len(heard)} of {len(CAPTIONS)} captions: {heard}")
        # A call answered after every event the build sent, which then are all here.
        fresh_name(window)
        drain()
        if len(heard) != len(CAPTIONS):
            fail(f"heard {len(heard)} name changes for {len(CAPTIONS)} captions: {heard}")
        # The name asked for at an event is that caption or, the build having gone on, a later
        # one; where the event carries the name, it is exactly that caption.
        for at, name in enumerate(heard):
            if name not in CAPTIONS:
                fail(f"heard '{name}', which is no caption of the build: {heard}")
            if CAPTIONS.index(name) < at or (carried[at] and CAPTIONS.index(name) != at):
                fail(f"heard '{name}' at the name change of '{CAPTIONS[at]}': {heard}")
        if heard[-1] != "File Built.":
            fail(f"the last caption heard is '{heard[-1]}'")

        press(child(window, pyatspi.ROLE_PUSH_BUTTON, "Exit"))
        try:
            status = program.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            fail("Exit pressed through its action did not end the program")
        if status != 0:
            fail(f"the program ended with status {status}")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    print(f"heard {len(heard)} captions; {sum(carried)} events carried the name itself")


if __name__ == "__main__":
    main()
