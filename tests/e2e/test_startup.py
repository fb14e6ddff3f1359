"""Start-up and ending of the real vantor: the setup step's order, its
failure, and the two ways to quit."""

import os
import time

import harness as h
from conftest import FULL_SIZE


def test_failing_tray_setup_ends_with_101_and_never_shows_the_window(launch, home):
    app = launch(home, VANTOR_TEST_FAIL_TRAY="1")

    def ended_without_window():
        assert not h.visible_windows(app.pid), "the window was shown although the setup step failed"
        return app.proc.poll() is not None

    h.wait_until(ended_without_window, 30, "vantor to end after its tray failed")
    err = app.stderr()
    assert app.proc.returncode == 101, f"exit status {app.proc.returncode}, stderr: {err}"
    assert "Failed to setup app: tray icon could not be built" in err, err
    # The watcher (which creates the data directory) never started.
    assert not os.path.exists(os.path.join(home, ".vantor")), "the watcher ran after the tray failed"


def test_tray_quit_ends_with_0_and_the_window_comes_only_after_the_tray(launch, home, figures):
    start = time.monotonic()
    app = launch(home)
    wid = h.wait_until(lambda: h.visible_windows(app.pid), 30, "the window to appear", 0.02)[0]
    figures["window shown after start (s)"] = round(time.monotonic() - start, 3)
    # Shown only at the end of the setup step: the tray is already there.
    items = h.tray_menu(app.pid)
    assert items is not None, "the window is visible but the tray menu is not published"
    assert list(items) == ["Show Vantor", "Weekly Summary", "Settings", "Quit"], items
    assert h.window_geometry(wid)[:2] == FULL_SIZE
    h.tray_click(app.pid, "Quit")
    assert app.wait_exit(what="vantor to end after Quit") == 0, app.stderr()


def test_ctrl_q_quits_with_0_and_arguments_are_ignored(launch, home):
    app = launch(home, args=("--definitely-not-an-option", "extra"))
    wid = app.window()
    h.wait_until(lambda: os.path.isdir(os.path.join(home, ".vantor")), 10, "the data directory")
    h.key_to_window(wid, "ctrl+q")
    assert app.wait_exit(what="vantor to end after Ctrl+Q") == 0, app.stderr()
