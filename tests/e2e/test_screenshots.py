"""Pictures of the real window in use, in full display and as the mini bar
(the README shows them)."""

import os
import subprocess

import harness as h
from conftest import FULL_SIZE, MINI_SIZE

TASKS = [("Write the release notes", 45), ("Review the pull request", 30), ("Reply to Anna", 15),
         ("Plan next week", 25), ("Water the plants", 5)]


def window_shot(driver, wid, path, margin=24):
    """The window and a margin around it, taken after the page has produced
    two more frames (its last change is painted; the running task's card
    pulses, so the picture never stands still)."""
    driver.execute_async("const done = arguments[0];"
                         "requestAnimationFrame(() => requestAnimationFrame(() => done(null)));")
    x, y = h.window_position(wid)
    w, ht = h.window_geometry(wid)[:2]
    crop = f"{w + 2 * margin}x{ht + 2 * margin}+{x - margin}+{y - margin}"
    subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", "-strip", path], check=True)
    return path


def test_screenshots_of_the_window_in_full_and_mini_display(drive, home, agent, build):
    h.seed_state(home)
    a = agent(home)
    ids = [a.call("add_task", {"title": t, "estimate_minutes": m})["created"]["id"] for t, m in TASKS]
    a.call("complete_task", {"task_id": ids[-1]})

    app = drive(home)
    d, wid = app.driver, app.wid
    h.wait_size(wid, FULL_SIZE, 10, "the full size")
    # Away from the display's corner, so the picture has its margin on every side.
    subprocess.run(["xdotool", "windowmove", str(wid), "64", "64"], check=True)
    h.wait_until(lambda: h.window_position(wid) == (64, 64), 10, "the window at 64, 64")
    app.wait_text(TASKS[1][0])
    # The first task runs, as it would while working on it.
    d.execute("document.querySelector(arguments[0]).click();",
              f'[data-task-id="{ids[0]}"] button[title="Start task"]')
    h.wait_until(lambda: d.find('[aria-label="Current task"]'), 10, "the current task card")
    d.execute("document.activeElement && document.activeElement.blur();")  # no blinking caret in the picture
    full = window_shot(d, wid, os.path.join(build.shots, "window-full.png"))

    d.click(d.find('button[title^="Minimize ("]'))
    h.wait_size(wid, MINI_SIZE, 10, "the mini bar")
    app.wait_text(TASKS[0][0], 5, "the running task in the mini bar")
    mini = window_shot(d, wid, os.path.join(build.shots, "window-mini.png"))
    for path, size in ((full, FULL_SIZE), (mini, MINI_SIZE)):
        out = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
        assert tuple(int(v) for v in out.stdout.split()) == (size[0] + 48, size[1] + 48), (path, out.stdout)
