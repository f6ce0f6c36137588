#!/usr/bin/python3
"""Uses the real program as a screen reader does, over the desktop's accessibility bus.

Starts the program (accessibility is on at the bus), reads the window, the names of its two
boxes and their text as a screen reader reads a line (to the end of its last attribute run),
presses Ones through the button's action, hears the build's progress as the value of the
window's progress bar and its end as the notification "File Built.", and ends the program
through Exit's action. Before that, as a reader slow to ask (one busy with what came before),
it builds Random Characters of a fast and of a long build and reads the notification only 0.5 s
after its showing event, once the build has ended: it still says "File Built.", and each
build's start has withdrawn the one before.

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

# The values a build of the initial 1000 K tells, at each tenth of its captions' percentages.
VALUES = list(range(10, 101, 10))

# The builds of the reader slow to ask, in K: one over in a moment, and one of some seconds,
# whose end the reader meets whatever the machine's speed, since it reads after the end.
SLOW_READER_SIZES = (20000, 1000000)
# How long after the notification's showing event the slow reader asks for its name.
SLOW_READER_DELAY = 0.5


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


def set_box(window, label, text):
    box = child(window, pyatspi.ROLE_TEXT, label)
    box.queryEditableText().setTextContents(text)
    box.clearCache()
    content = box.queryText()
    if content.getText(0, content.characterCount) != text:
        fail(f"the box '{label}' did not take '{text}'")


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
        text = box.queryText()
        runs = {offset: tuple(text.getAttributeRun(offset, False)[1:])
                for offset in range(len(content) + 1)}
        if set(runs.values()) != {(0, len(content))}:
            fail(f"the box holding '{content}' reports attribute runs {runs}, which a screen "
                 f"reader reads as '{content[:max(end for _, end in runs.values())]}'")


def main():
    program_path = sys.argv[1]

    # Listening before the program starts, so it knows from its start that someone listens.
    names = []  # the window's name at each of its name changes
    values = []  # the progress bar's value at each of its value changes
    notices = []  # the name of each notification shown

    def on_name_change(event):
        if event.source.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW):
            names.append(event.any_data if isinstance(event.any_data, str)
                         else fresh_name(event.source))

    def on_value_change(event):
        if event.source.getRole() == pyatspi.ROLE_PROGRESS_BAR:
            event.source.clearCache()
            value = event.source.queryValue()
            if (value.minimumValue, value.maximumValue) != (0, 100):
                fail(f"the progress bar goes from {value.minimumValue} to {value.maximumValue}")
            values.append(value.currentValue)

    showings = []  # each showing event of the notification: (shown, source, when heard)
    slow = False  # whether the reader leaves the notification's name to be read later

    def on_showing(event):
        if event.source.getRole() != pyatspi.ROLE_NOTIFICATION:
            return
        showings.append((event.detail1, event.source, time.monotonic()))
        if event.detail1 and not slow:
            notices.append(fresh_name(event.source))

    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(on_value_change,
                                           "object:property-change:accessible-value")
    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")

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
        bars = [control for control in window if control.getRole() == pyatspi.ROLE_PROGRESS_BAR]
        if len(bars) != 1:
            fail(f"the window has {len(bars)} progress bars, not one")
        extents = bars[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if extents.width <= 0 or extents.height <= 0:
            fail("the progress bar has no size, and a screen reader passes over it")

        drain()
        names.clear()
        press(child(window, pyatspi.ROLE_PUSH_BUTTON, "Ones"))
        pump_until(lambda: notices, lambda: f"no notification after the values {values}")
        # A call answered after every event the build sent, which then are all here.
        fresh_name(window)
        drain()
        # One value change at each tenth. The value read at an event is that tenth's or, the
        # build having gone on, a later one.
        if len(values) != len(VALUES) or any(value < told for value, told in zip(values, VALUES)) \
                or values != sorted(values) or values[-1] != 100:
            fail(f"the progress bar's values were {values}, not rising by tenths to 100")
        if notices != ["File Built."]:
            fail(f"the notifications shown were {notices}, not 'File Built.' once")
        if names:
            fail(f"the window's name changed to {names}; Ones' captions are all told otherwise")
        if fresh_name(window) != "File Built.":
            fail(f"the caption after the build is '{fresh_name(window)}'")

        slow = True
        set_box(window, "FileName:", "late.txt")
        for size in SLOW_READER_SIZES:
            set_box(window, "File Size, in K:", str(size))
            heard = len(showings)
            press(child(window, pyatspi.ROLE_PUSH_BUTTON, "Random Characters"))
            pump_until(lambda: any(shown for shown, _, _ in showings[heard:]),
                       lambda: f"no notification after the {size} K build")
            _, notice, when = next(entry for entry in showings[heard:] if entry[0])
            pump_until(lambda: time.monotonic() >= when + SLOW_READER_DELAY, lambda: "")
            name = fresh_name(notice)
            showing = notice.getState().contains(pyatspi.STATE_SHOWING)
            if (name, showing) != ("File Built.", True):
                fail(f"{SLOW_READER_DELAY} s after the end of the {size} K build the notification "
                     f"is named '{name}'" + ("" if showing else " and hidden"))
            if fresh_name(window) != "File Built.":
                fail(f"the caption after the {size} K build is '{fresh_name(window)}'")
        drain()
        # Shown at each end; hidden only as the next build starts.
        if [shown for shown, _, _ in showings] != [1, 0, 1, 0, 1]:
            fail("the notification's showing events were "
                 f"{[shown for shown, _, _ in showings]}, not shown at each end and hidden "
                 "at each next build's start")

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
    print(f"heard the values {values} and the notification {notices}")


if __name__ == "__main__":
    main()
