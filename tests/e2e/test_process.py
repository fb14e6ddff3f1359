"""The process under the page: the update check, the restart that replaces
the image, and a crashed web process."""

import os
import signal
import time

import harness as h
from conftest import visible_main


def test_update_check_answers_and_restart_replaces_the_process(app):
    d, pid = app.driver, app.pid
    # The check runs off the main loop and is answered from it, whatever the
    # network says (no update host is reachable here).
    t0 = time.monotonic()
    answer = d.bridge_call("updater.check")
    assert answer[0] in ("ok", "err"), answer
    assert answer[0] == "err" or answer[1] is None or "version" in answer[1], answer
    assert time.monotonic() - t0 < 120
    assert d.bridge_call("load_state") == ["ok", "null"]
    # Without a checked update there is nothing to install.
    assert d.bridge_call("updater.download_and_install")[0] == "err"

    h.wait_until(lambda: h.tray_menu(pid), 20, "the tray", 0.1)
    before = set(h.bus_names_of(pid))
    exe = os.readlink(f"/proc/{pid}/exe")
    old_web = h.web_processes(pid)
    assert old_web
    d.execute("setTimeout(() => window.__vantorBridge.call('process.restart', {}), 300); return null;")
    # Same process, new image: new web process, new bus connections, a
    # window again. (X may hand the new connection the same window id, so
    # the window itself cannot tell old from new.)
    h.wait_until(lambda: (lambda now: now and not (now & old_web))(h.web_processes(pid)), 30,
                 "a new web process of the restarted image, the old one gone (not left as a zombie)", 0.1)
    h.wait_until(lambda: visible_main(pid), 30, "the restarted window")
    assert os.readlink(f"/proc/{pid}/exe") == exe
    items = h.wait_until(lambda: h.tray_menu(pid), 20, "the restarted tray", 0.1)
    assert "Quit" in items
    # Nothing of the old image stays on the bus (a connection inherited
    # through the exec would keep a dead tray item registered).
    after = set(h.bus_names_of(pid))
    assert not (before & after) and len(after) <= len(before), (before, after)
    h.tray_click(pid, "Quit")
    h.wait_until(lambda: h.ended_or_zombie(pid), 15, "the restarted process to quit")


def test_a_crashed_web_process_brings_the_page_back(app):
    pid, wid = app.pid, app.wid
    app.field()
    web = h.web_processes(pid)
    assert web, h.child_processes(pid)
    victim = min(web)
    os.kill(victim, signal.SIGKILL)
    # The automation session ends with its web process.
    h.wait_until(lambda: h.web_processes(pid) - {victim}, 20, "a new web process", 0.1)
    # The test build reports each painted page with content on standard
    # error (which the driver keeps in its log): a report after the crash is
    # the page rendered again from the embedded table.
    log = lambda: (app.driver.log.flush(), h.log_text(app.driver.log.name))[1]  # noqa: E731
    h.wait_until(lambda: "the web process crashed; reloading the page" in log(), 20, "the reload notice", 0.1)
    h.wait_until(lambda: log().split("reloading the page", 1)[1].count("first frame painted at") >= 1, 30,
                 "the reloaded page to paint its content", 0.1)
    assert wid in h.visible_windows(pid), f"the window went away: {h.visible_windows(pid)}"
