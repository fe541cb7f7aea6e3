"""The program read over a real accessibility bus (AT-SPI), as a screen reader
reads it: the names and roles of its tree, the rows of the results list after a
run, and the focused row as the keyboard moves through the list.

Run by tests/accessibility_bus.sh inside its own session bus and virtual
display:  accessibility_bus.py PROGRAM WORK_FOLDER
"""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM, WORK = sys.argv[1], sys.argv[2]
TIMEOUT = 30.0

failures = []
CONTAINING = "Put lines containing this character or characters in results:"
NOT_CONTAINING = "Put lines not containing this character or characters in results:"


def check(condition, what):
    print(("PASS: " if condition else "FAIL: ") + what, flush=True)
    if not condition:
        failures.append(what)


def wait_for(what, probe, timeout=TIMEOUT, fatal=True):
    """Polls probe() while the bus delivers events, until it gives a true value;
    past the timeout the test ends, or (not fatal) the last value is returned."""
    deadline = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            if not fatal:
                return value
            raise SystemExit(f"FAIL: timed out waiting for {what}")
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=True, capture_output=True,
                          text=True).stdout


def walk(node):
    yield node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def find(root, role, name=None):
    for node in walk(root):
        if node.getRole() == role and (name is None or node.name == name):
            return node
    return None


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is None:
            continue
        for window in range(app.childCount):
            frame = app.getChildAtIndex(window)
            if frame is not None and frame.name == "Strandel Software":
                return app
    return None


def focused_rows(table):
    rows = []
    for row in range(table.queryTable().nRows):
        cell = table.queryTable().getAccessibleAt(row, 0)
        if cell.getState().contains(pyatspi.STATE_FOCUSED):
            rows.append(row)
    return rows


# A source file whose run gives 53 rows.
source = os.path.join(WORK, "server.log")
lines = [f"{number:03d} ERROR disk {number}" for number in range(1, 54)]
with open(source, "w", encoding="utf-8") as out:
    for number, line in enumerate(lines):
        out.write(line + "\n")
        out.write(f"{number:03d} fine\n")

focus_events = []
selection_events = []


def on_state(event):
    try:
        if event.detail1 != 1 or event.source.getRole() != pyatspi.ROLE_TABLE_CELL:
            return
        if event.type.endswith(":focused"):
            focus_events.append(event.source.name)
        elif event.type.endswith(":selected"):
            selection_events.append(event.source.name)
    except GLib.Error:
        pass  # an object that has gone since


pyatspi.Registry.registerEventListener(on_state, "object:state-changed:focused",
                                       "object:state-changed:selected")

program = subprocess.Popen([PROGRAM, source])
try:
    app = wait_for("the program on the bus", application)
    window_id = xdotool("search", "--sync", "--onlyvisible", "--name",
                        "^Strandel Software$").split()[0]
    xdotool("windowfocus", "--sync", window_id)

    # The tree: the window is a frame (or a window), its controls are named,
    # the two "Clear List" buttons are told apart, and no unnamed filler of
    # no size stands in the way.
    frame = next(app.getChildAtIndex(i) for i in range(app.childCount)
                 if app.getChildAtIndex(i).name == "Strandel Software")
    check(frame.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW),
          f"the main window's role is a frame or window ({frame.getRoleName()})")
    nodes = list(walk(frame))
    fillers = []
    for node in nodes:
        if node.getRole() != pyatspi.ROLE_FILLER or node.name:
            continue
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if extents.width <= 0 or extents.height <= 0:
            fillers.append(node)
    check(not fillers, "no unnamed filler of no size in the tree (found: " + ", ".join(
        f"{filler.parent.getRoleName()} {filler.parent.name!r} > child "
        f"{filler.getIndexInParent()}" for filler in fillers) + ")")

    buttons = [node for node in nodes
               if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == "Clear List"]
    descriptions = sorted(button.description for button in buttons)
    check(descriptions == ["Empties the list of results", "Empties the list of text files"],
          f"the two Clear List buttons have their descriptions ({descriptions})")
    expected = [(pyatspi.ROLE_PUSH_BUTTON, caption) for caption in (
        "Add Text File(s)", "Add All Text File(s) In Folder", "Start Filtering",
        "Save Results As New Text File", "Load Sample/Example Files",
        "Remove Results Containing X", "Remove Results Not Containing X",
        "Copy Results To Clipboard", "Help")]
    expected += [
        (pyatspi.ROLE_RADIO_BUTTON, CONTAINING), (pyatspi.ROLE_RADIO_BUTTON, NOT_CONTAINING),
        (pyatspi.ROLE_TEXT, CONTAINING), (pyatspi.ROLE_TEXT, NOT_CONTAINING),
        (pyatspi.ROLE_CHECK_BOX, "Match case"), (pyatspi.ROLE_TABLE, "Result(s)")]
    for role, name in expected:
        check(sum(1 for node in nodes if node.getRole() == role and node.name == name) == 1,
              f"one {role} named {name!r}")
    check(any(node.name == "Text File(s)" for node in nodes), "the source list is named")

    results = next(node for node in nodes if node.name == "Result(s)" and node.getRole() not in (
        pyatspi.ROLE_TABLE_COLUMN_HEADER, pyatspi.ROLE_COLUMN_HEADER))
    check(results.getRole() == pyatspi.ROLE_TABLE,
          f"the results list is a table ({results.getRoleName()})")
    check(results.queryTable().nRows == 0, "the results table starts empty")

    # A run by the keyboard: the filter text, then Return in its box.
    text1 = find(frame, pyatspi.ROLE_TEXT, CONTAINING)
    text1.queryComponent().grabFocus()
    wait_for("the focus in the containing rule's box",
             lambda: text1.getState().contains(pyatspi.STATE_FOCUSED))
    xdotool("type", "--delay", "20", "ERROR")
    xdotool("key", "Return")
    done_id = xdotool("search", "--sync", "--onlyvisible", "--name", "^Strandel$").split()[0]
    xdotool("windowfocus", "--sync", done_id, "key", "Return")
    wait_for("the message to close",
             lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                     "^Strandel$"], capture_output=True).returncode != 0)

    table = results.queryTable()
    wait_for("the rows", lambda: table.nRows == 53, timeout=5, fatal=False)
    check(table.nRows == 53, f"the results table has 53 rows ({table.nRows})")
    check(table.nColumns == 1, "one column")
    texts = [table.getAccessibleAt(row, 0).name for row in range(table.nRows)]
    check(texts == lines, "each row reads as its line")
    header = table.getColumnHeader(0)
    check(header is not None and header.name == "Result(s)", "the column header is Result(s)")
    first = results.getChildAtIndex(1) if results.childCount > 1 else None
    check(first is not None and first.name == lines[0], "the first row is the child after the header")

    # Tab into the list from the box before it, then Down twice.
    text2 = find(frame, pyatspi.ROLE_TEXT, NOT_CONTAINING)
    # Without a window manager the keyboard does not go back to the window by itself.
    xdotool("windowfocus", "--sync", window_id)
    text2.queryComponent().grabFocus()
    wait_for("the focus in the not-containing rule's box",
             lambda: text2.getState().contains(pyatspi.STATE_FOCUSED))
    xdotool("key", "Tab")
    wait_for("the first row to take the focus", lambda: focused_rows(results) == [0],
             timeout=5, fatal=False)
    check(focused_rows(results) == [0], f"Tab into the list focuses its first row ({focused_rows(results)})")
    xdotool("key", "Down", "Down")
    wait_for("the third row to take the focus", lambda: focused_rows(results) == [2],
             timeout=5, fatal=False)
    cell = table.getAccessibleAt(2, 0) if table.nRows > 2 else None
    check(cell is not None and cell.getState().contains(pyatspi.STATE_FOCUSED)
          and cell.getState().contains(pyatspi.STATE_SELECTED),
          "after Down twice the third row is focused and selected")
    sources = next((node for node in nodes if node.name == "Text File(s)"
                    and node.getRole() == pyatspi.ROLE_TABLE), None)
    check(sources is not None and focused_rows(sources) == [],
          "no row of the source list says it is focused while the results list has the focus")
    descriptions = {node.name: node.description for node in (sources, results) if node}
    check(descriptions == {
        "Text File(s)": "The text files to filter, one path a row, read in this order",
        "Result(s)": "The lines that passed the filter, one line a row"},
        f"the lists describe what they hold ({descriptions})")
    wait_for("the focus events", lambda: len(focus_events) >= 3, timeout=5, fatal=False)
    check(focus_events[-3:] == lines[0:3],
          f"a focus event for each row the focus reached ({focus_events[-3:]})")
    wait_for("the selection events", lambda: lines[2] in selection_events, timeout=5,
             fatal=False)
    check(selection_events[-2:] == lines[1:3],
          f"a selection event for each row Down selected ({selection_events[-2:]})")
finally:
    program.terminate()
    program.wait(timeout=TIMEOUT)

if failures:
    print(f"{len(failures)} check(s) failed", flush=True)
    sys.exit(1)
print("All checks passed", flush=True)
