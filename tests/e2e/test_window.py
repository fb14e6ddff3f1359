"""The real window: what it tells the window manager, moving it, the mini
bar, keys, close requests and the tray items that bring it back."""

import os
import re
import uuid

import harness as h
from conftest import FULL_SIZE, MINI_SIZE


def test_window_is_frameless_floating_and_cannot_be_maximized(app):
    # What the window tells the window manager: frameless, floating above,
    # no maximize function, resizable down to 300 x 200, the 32 x 32 icon.
    props = h.window_props(app.wid)
    assert "_NET_WM_STATE_ABOVE" in props, props
    motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)", props)
    assert motif, props
    functions, decorations = int(motif.group(2), 16), int(motif.group(3), 16)
    assert decorations == 0, f"decorations {decorations:#x}"
    assert functions & 0x10 == 0 and functions & 0x02, f"functions {functions:#x}: maximize offered or resize not"
    assert h.min_size_hint(app.wid) == (300, 200), h.min_size_hint(app.wid)
    assert "Icon (32 x 32)" in props, "no 32 x 32 icon"
    assert app.driver.bridge_call("window.toggle_maximize") == ["ok", None]
    assert h.window_geometry(app.wid)[:2] == FULL_SIZE, "the maximize toggle changed the size"


def test_edit_keys_reach_the_text_field(app):
    # Ctrl+W and Ctrl+Q are the only keys the window takes for itself.
    d, wid = app.driver, app.wid
    field = app.field()
    d.click(field)
    d.type(field, "abc")
    value = lambda: d.execute("return arguments[0].value;", {h.ELEMENT: field})  # noqa: E731
    for key in ("ctrl+a", "ctrl+c", "End", "ctrl+v"):
        h.key_to_window(wid, key)
    h.wait_until(lambda: value() == "abcabc", 5, "copy and paste in the add field")
    h.key_to_window(wid, "ctrl+a")
    h.key_to_window(wid, "BackSpace")
    h.wait_until(lambda: value() == "", 5, "select all and delete")


def test_the_drag_handle_moves_the_window_and_a_press_elsewhere_does_not(app):
    d, wid = app.driver, app.wid
    field = app.field()
    d.record_calls()
    d.execute("window.__e2eUps = 0; document.addEventListener('mouseup', () => window.__e2eUps++, true);")

    def drag_calls():
        return d.calls("window.start_dragging")

    def press_went_through(n):
        # The shell starts the move when the page's call reaches it.
        return lambda: h.wait_until(lambda: len(drag_calls()) > n and drag_calls()[-1]["done"], 5,
                                    "the page's start_dragging call to be answered")

    before = h.window_position(wid)
    moved = before
    # A press that comes before the page is ready for it starts no move, so
    # the drag is tried again rather than failed at once.
    for _ in range(3):
        h.drag(wid, 178, 12, 80, 60, pressed=press_went_through(len(drag_calls())))
        try:
            moved = h.wait_until(lambda: (lambda p: p if p != before else None)(h.window_position(wid)), 3,
                                 "the window to move with the drag handle")
            break
        except AssertionError:
            continue
    assert (moved[0] - before[0], moved[1] - before[1]) == (80, 60), (before, moved)

    fx, fy = d.execute("const r = arguments[0].getBoundingClientRect(); return [r.x + 20, r.y + r.height / 2];",
                       {h.ELEMENT: field})
    calls, ups = len(drag_calls()), d.execute("return window.__e2eUps;")
    h.drag(wid, int(fx), int(fy), 80, 60)
    # Once the page has seen the release, the whole gesture went through it.
    h.wait_until(lambda: d.execute("return window.__e2eUps;") > ups, 5, "the page to see the release")
    assert len(drag_calls()) == calls, "a press outside the drag regions asked for a move"
    assert h.window_position(wid) == moved, "a press outside the drag regions moved the window"


def test_the_mini_bar_is_64_px_high_and_expands_back(app, build):
    d, wid = app.driver, app.wid
    d.click(h.wait_until(lambda: d.find('button[title^="Minimize ("]'), 20, "the minimize button"))
    # 356 x 64 although the minimum height of the full display is 200.
    h.wait_size(wid, MINI_SIZE, 10, "the mini bar size 356 x 64")
    assert h.min_size_hint(wid) == (300, 64), h.min_size_hint(wid)
    h.screenshot_root(os.path.join(build.shots, "mini.png"))
    d.click(h.wait_until(lambda: d.find('[title="Expand"]'), 5, "the expand button"))
    h.wait_size(wid, FULL_SIZE, 10, "the full size again")
    assert h.min_size_hint(wid) == (300, 200), "the minimum was not restored in full display"


def test_close_requests_hide_the_window_and_the_tray_brings_the_same_page_back(app):
    d, pid, wid = app.driver, app.pid, app.wid
    title = f"Kept {uuid.uuid4().hex[:6]}"
    app.add_task(title)
    app.wait_text(title)
    d.execute("window.__e2eMarker = 4711;")

    # Ctrl+W hides; the page keeps running; Show brings the same page back with the focus.
    h.key_to_window(wid, "ctrl+w")
    h.wait_until(lambda: not h.visible_windows(pid), 10, "the window to hide after Ctrl+W")
    assert d.app_pid() == pid, "the process ended on a close request"
    assert d.execute("return window.__e2eMarker;") == 4711
    h.tray_click(pid, "Show Vantor")
    h.wait_until(lambda: h.visible_windows(pid), 10, "the window to come back from the tray")
    h.wait_until(lambda: h.focused_window() == wid, 5, "the shown window to take the focus")
    assert d.execute("return window.__e2eMarker;") == 4711, "the page was reloaded"
    assert title in d.body_text()

    # The window manager's close request (WM_DELETE_WINDOW) hides it the same way.
    h.send_wm_delete(wid)
    h.wait_until(lambda: not h.visible_windows(pid), 10, "the window to hide after WM_DELETE_WINDOW")
    assert d.execute("return window.__e2eMarker;") == 4711
    h.tray_click(pid, "Show Vantor")
    h.wait_until(lambda: h.visible_windows(pid), 10, "the window to come back after WM_DELETE_WINDOW")
    assert title in d.body_text()


def test_tray_settings_shows_the_hidden_window_with_the_settings_view(app, build):
    d, pid = app.driver, app.pid
    app.field()
    # The page's own hide, then the tray's Settings item.
    assert d.bridge_call("window.hide") == ["ok", None]
    h.wait_until(lambda: not h.visible_windows(pid), 10, "the window to hide after window.hide")
    # Record what the shell delivers, then let the page's own handler run.
    d.execute(
        "window.__e2eEvents = [];"
        "const b = window.__vantorBridge, inner = b.onEvent;"
        "b.onEvent = (n, p) => { window.__e2eEvents.push(n); return inner && inner(n, p); };")
    h.tray_click(pid, "Settings")
    h.wait_until(lambda: h.visible_windows(pid), 10, "the window to come back for Settings")
    h.wait_until(lambda: d.execute("return window.__e2eEvents;") == ["show-settings"], 10,
                 "the show-settings event in the page")
    h.wait_until(lambda: "Launch at Login" in d.body_text(), 10, "the settings view", 0.1)
    h.screenshot_root(os.path.join(build.shots, "settings.png"))


def test_the_launch_at_login_switch_writes_and_removes_the_autostart_entry(app):
    d = app.driver
    app.field()
    h.tray_click(app.pid, "Settings")
    switch = h.wait_until(lambda: d.find('button[role="switch"][aria-label="Launch at Login"]'), 10,
                          "the Launch at Login switch")
    entry = os.path.join(app.home, ".config", "autostart", "vantor.desktop")
    d.click(switch)
    h.wait_until(lambda: os.path.exists(entry), 10, "the autostart entry")
    assert d.bridge_call("autostart.is_enabled") == ["ok", True]
    d.click(switch)
    h.wait_until(lambda: not os.path.exists(entry), 10, "the autostart entry to go")
    assert d.bridge_call("autostart.is_enabled") == ["ok", False]
