"""Prints, as JSON, the accessibility tree of one application as a screen
reader reads it over AT-SPI: `atspi_tree.py PID`.

Run as a child of the tests (Debian's python3-gi with the Atspi typelib) so
that each read starts with an empty client cache: the library only keeps
its cache fresh from events, and nothing here runs a main loop to take them.
Exits 3 when no application of that process is on the accessibility bus.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from harness import CONTROL_ROLES  # noqa: E402  (this script's own folder)

# Only what a reader announces or acts on; "showing" tells what is on screen.
STATES = ("focused", "focusable", "showing", "checked", "pressed", "expanded", "selected", "editable")


def node(acc, depth=0):
    states = acc.get_state_set()
    out = {
        "role": acc.get_role_name(),
        "name": acc.get_name() or "",
        "description": acc.get_description() or "",
        "attributes": dict(acc.get_attributes() or {}),
        "states": [s for s in STATES if states.contains(getattr(Atspi.StateType, s.upper()))],
        "text": None,
        "children": [],
    }
    # Where a control is (window coordinates, as the page's own CSS pixels
    # here), so that a test can tell which element of the page it is.
    if out["role"] in CONTROL_ROLES:
        e = acc.get_extents(Atspi.CoordType.WINDOW)
        out["extents"] = [e.x, e.y, e.width, e.height]
    # What a live region says is its text (a button has a name and no text).
    if out["attributes"].get("live") or out["attributes"].get("container-live"):
        if "Text" in acc.get_interfaces():
            out["text"] = Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))
    if depth < 60:
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                out["children"].append(node(child, depth + 1))
    return out


def main():
    pid = int(sys.argv[1])
    Atspi.init()
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                json.dump(node(app), sys.stdout)
                return 0
        except GLib.Error:
            continue  # an application that left the bus meanwhile
    return 3


if __name__ == "__main__":
    sys.exit(main())
