#!/usr/bin/env python3
"""End-to-end tests of the real vantor in a real window.

Run under a session bus (dbus-run-session). Needs:
  --app       a vantor built with VANTOR_TEST_AUTOMATION=ON
  --mcp       the vantor-mcp tool server
  --dist      the page build that the app embeds (ui/dist)
  --out       where logs and screenshots go
Each scenario gets its own HOME. Exits non-zero when any scenario fails.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

ARGS = None
RESULTS = []
FIGURES = {}


def scenario(fn):
    fn.is_scenario = True
    return fn


def app_env(home, **extra):
    env = dict(os.environ)
    env["HOME"] = home
    env.pop("XDG_RUNTIME_DIR", None)
    env.update(extra)
    return env


def fresh_home(name):
    return tempfile.mkdtemp(prefix=f"vantor-e2e-{name}-", dir=ARGS.tmp)


def start_direct(home, **extra):
    """vantor started by us (not by the driver), so its exit status is ours to see."""
    log = open(os.path.join(ARGS.out, f"app-{os.path.basename(home)}.stderr"), "w+")
    proc = subprocess.Popen([ARGS.app], env=app_env(home, **extra), stdout=subprocess.DEVNULL, stderr=log)
    return proc, log


def stderr_of(log):
    log.flush()
    log.seek(0)
    return log.read()


def stop(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait(10)


# --- scenarios started directly --------------------------------------------------

@scenario
def failing_tray_setup_ends_with_101_and_never_shows_the_window():
    home = fresh_home("tray-fails")
    proc, log = start_direct(home, VANTOR_TEST_FAIL_TRAY="1")
    try:
        deadline = time.monotonic() + 30
        while proc.poll() is None and time.monotonic() < deadline:
            assert not h.visible_windows(proc.pid), "the window was shown although the setup step failed"
            time.sleep(0.05)
        assert proc.poll() is not None, "vantor did not end after its tray failed"
        err = stderr_of(log)
        assert proc.returncode == 101, f"exit status {proc.returncode}, stderr: {err}"
        assert "Failed to setup app: tray icon could not be built" in err, err
        # The watcher (which creates the data directory) never started.
        assert not os.path.exists(os.path.join(home, ".vantor")), "the watcher ran after the tray failed"
    finally:
        stop(proc)


@scenario
def tray_quit_ends_with_0_and_the_window_comes_only_after_the_tray():
    home = fresh_home("tray-quit")
    proc, log = start_direct(home)
    try:
        start = time.monotonic()
        wid = h.poll(lambda: h.visible_windows(proc.pid), 30, 0.02, "the window to appear")[0]
        FIGURES["window shown after start (s)"] = round(time.monotonic() - start, 3)
        # Shown only at the end of the setup step: the tray is already there.
        items = h.tray_menu(proc.pid)
        assert items is not None, "the window is visible but the tray menu is not published"
        assert list(items) == ["Show Vantor", "Weekly Summary", "Settings", "Quit"], items
        assert h.window_geometry(wid)[:2] == (356, 516)
        h.tray_click(proc.pid, "Quit")
        h.poll(lambda: proc.poll() is not None, 15, 0.05, "vantor to end after Quit")
        assert proc.returncode == 0, f"exit status {proc.returncode}: {stderr_of(log)}"
    finally:
        stop(proc)


@scenario
def ctrl_q_quits_with_0_and_arguments_are_ignored():
    home = fresh_home("ctrl-q")
    log = open(os.path.join(ARGS.out, "app-ctrl-q.stderr"), "w+")
    proc = subprocess.Popen([ARGS.app, "--definitely-not-an-option", "extra"], env=app_env(home),
                            stdout=subprocess.DEVNULL, stderr=log)
    try:
        wid = h.poll(lambda: h.visible_windows(proc.pid), 30, 0.05, "the window to appear")[0]
        h.poll(lambda: os.path.isdir(os.path.join(home, ".vantor")), 10, 0.05, "the data directory")
        h.key_to_window(wid, "ctrl+q")
        h.poll(lambda: proc.poll() is not None, 15, 0.05, "vantor to end after Ctrl+Q")
        assert proc.returncode == 0, f"exit status {proc.returncode}: {stderr_of(log)}"
    finally:
        stop(proc)


# --- the page, driven through WebKitWebDriver -------------------------------------

def read_state(home):
    try:
        with open(os.path.join(home, ".vantor", "state.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def task_with_title(home, title):
    state = read_state(home)
    if not state:
        return None
    for task in (state.get("tasks") or {}).values():
        if task.get("title") == title:
            return task
    return None


def mcp_call(home, tool, arguments):
    lines = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "e2e", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": tool, "arguments": arguments}},
    ]
    text = "".join(json.dumps(l) + "\n" for l in lines)
    out = subprocess.run([ARGS.mcp], input=text, capture_output=True, text=True, env=app_env(home), timeout=30)
    replies = [json.loads(l) for l in out.stdout.splitlines() if l.strip()]
    reply = next((r for r in replies if r.get("id") == 2), None)
    assert reply is not None, f"vantor-mcp gave no answer to {tool} (exit status {out.returncode}): {out.stderr}"
    assert "result" in reply and not reply["result"].get("isError"), f"{tool} failed: {reply}"
    return reply["result"]


def visible_main(pid):
    wins = h.visible_windows(pid)
    return wins[0] if wins else None


@scenario
def page_tasks_agent_mini_bar_close_and_tray_show():
    home = fresh_home("page")
    driver = h.Driver(ARGS.app, app_env(home), ARGS.out)
    shots = ARGS.shots
    os.makedirs(shots, exist_ok=True)
    try:
        pid = h.poll(driver.app_pid, 10, 0.05, "the application process")
        wid = h.poll(lambda: visible_main(pid), 30, 0.05, "the window to appear")
        h.poll(lambda: h.window_geometry(wid)[:2] == (356, 516), 10, 0.05, "the full size 356 x 516")

        # What the window tells the window manager: frameless, floating above,
        # no maximize function, resizable down to 300 x 200, the 32 x 32 icon.
        props = h.window_props(wid)
        assert "_NET_WM_STATE_ABOVE" in props, props
        motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)", props)
        assert motif, props
        functions, decorations = int(motif.group(2), 16), int(motif.group(3), 16)
        assert decorations == 0, f"decorations {decorations:#x}"
        assert functions & 0x10 == 0 and functions & 0x02, f"functions {functions:#x}: maximize offered or resize not"
        assert h.min_size_hint(wid) == (300, 200), h.min_size_hint(wid)
        assert "_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32)" in props or "Icon (32 x 32)" in props, "no 32 x 32 icon"
        assert driver.bridge_call("window.toggle_maximize") == ["ok", None]
        assert h.window_geometry(wid)[:2] == (356, 516), "the maximize toggle changed the size"

        # The page comes from the embedded table; nothing serves port 1420.
        assert not h.port_is_listening(1420), "something listens on port 1420; the test cannot tell the sources apart"
        href = driver.execute("return location.href;")
        assert href.startswith("vantor://"), href
        sources = driver.execute(
            "return [...document.querySelectorAll('script[src]')].map(s => s.src)"
            ".concat([...document.styleSheets].map(s => s.href));")
        assert sources and all(s.startswith("vantor://") for s in sources), sources
        assert driver.execute("return [...document.styleSheets].every(s => s.cssRules.length > 0);"), "empty style sheet"
        with open(os.path.join(ARGS.dist, "index.html"), encoding="utf-8") as f:
            index_html = f.read()
        fetched = driver.execute_async(
            "const done = arguments[0];"
            "fetch('/index.html').then(async r => done([r.status, r.headers.get('content-type'), await r.text()]),"
            " e => done(['error', String(e)]));")
        assert fetched[0] == 200 and fetched[1] == "text/html" and fetched[2] == index_html, fetched[:2]

        # A call from the page that the grant table does not list is refused.
        assert driver.bridge_call("process.exit") == ["err", "process.exit is not a known operation"]
        assert driver.bridge_call("Load_state") == ["err", "unknown command `Load_state`"]

        field = h.poll(lambda: driver.find('input[placeholder="Add a task..."]'), 20, 0.1, "the add bar")
        h.screenshot_root(os.path.join(shots, "full-empty.png"))

        # Edit keys reach the page's text field (Ctrl+W and Ctrl+Q are the only keys the window takes).
        driver.click(field)
        driver.type(field, "abc")
        h.key_to_window(wid, "ctrl+a")
        h.key_to_window(wid, "ctrl+c")
        h.key_to_window(wid, "End")
        h.key_to_window(wid, "ctrl+v")
        h.poll(lambda: driver.execute("return arguments[0].value;", {h.ELEMENT: field}) == "abcabc", 5, 0.05,
               "copy and paste in the add field")
        h.key_to_window(wid, "ctrl+a")
        h.key_to_window(wid, "BackSpace")
        h.poll(lambda: driver.execute("return arguments[0].value;", {h.ELEMENT: field}) == "", 5, 0.05,
               "select all and delete")

        # The drag handle moves the window; a press on the add field does not.
        # (The press travels through the page and back before the move
        # starts; on a loaded machine the pointer can be done before that,
        # so the drag is tried again rather than timed.)
        before = h.window_position(wid)
        moved = before
        for _ in range(3):
            h.drag(wid, 178, 12, 80, 60)
            try:
                moved = h.poll(lambda: (lambda p: p if p != before else None)(h.window_position(wid)), 3, 0.05,
                               "the window to move with the drag handle")
                break
            except AssertionError:
                continue
        assert (moved[0] - before[0], moved[1] - before[1]) == (80, 60), (before, moved)
        fx, fy = driver.execute("const r = arguments[0].getBoundingClientRect(); return [r.x + 20, r.y + r.height / 2];",
                                {h.ELEMENT: field})
        h.drag(wid, int(fx), int(fy), 80, 60)
        time.sleep(0.3)
        assert h.window_position(wid) == moved, "a press outside the drag regions moved the window"

        # A task added in the page reaches state.json about 2 s later.
        title = f"E2E task {uuid.uuid4().hex[:6]}"
        driver.type(field, title + "\ue007")
        added_at = time.monotonic()
        task = h.poll(lambda: task_with_title(home, title), 15, 0.05, "the new task in state.json")
        FIGURES["task added -> state.json (s)"] = round(time.monotonic() - added_at, 3)
        assert task["status"] == "pending", task
        h.poll(lambda: title in driver.body_text(), 5, 0.05, "the task in the window")
        h.screenshot_root(os.path.join(shots, "full-with-task.png"))

        # The agent completes it; the window shows it completed soon after.
        time.sleep(2.5)  # let the page's own save settle so the agent's change is the last one
        mcp_call(home, "complete_task", {"task_id": task["id"]})
        completed_at = time.monotonic()
        h.poll(lambda: "Done (1)" in driver.body_text(), 15, 0.05, "the completed task in the window")
        FIGURES["agent complete_task -> shown (s)"] = round(time.monotonic() - completed_at, 3)
        print("page after the agent's change:", driver.body_text().replace("\n", " | "))
        time.sleep(0.5)  # the compositor's next frame
        assert (task_with_title(home, title) or {}).get("status") == "completed"
        h.screenshot_root(os.path.join(shots, "full-completed.png"))

        # The mini bar: 356 x 64 although the minimum height is 200.
        driver.click(driver.find('button[title^="Minimize ("]'))
        h.poll(lambda: h.window_geometry(wid)[:2] == (356, 64), 10, 0.05, "the mini bar size 356 x 64")
        assert h.min_size_hint(wid) == (300, 64), h.min_size_hint(wid)
        time.sleep(0.3)
        h.screenshot_root(os.path.join(shots, "mini.png"))
        driver.click(h.poll(lambda: driver.find('[title="Expand"]'), 5, 0.05, "the expand button"))
        h.poll(lambda: h.window_geometry(wid)[:2] == (356, 516), 10, 0.05, "the full size again")
        assert h.min_size_hint(wid) == (300, 200), "the minimum was not restored in full display"

        # A close request hides the window; the page keeps running; the tray's Show brings the same page back.
        driver.execute("window.__e2eMarker = 4711;")
        h.key_to_window(wid, "ctrl+w")
        h.poll(lambda: not h.visible_windows(pid), 10, 0.05, "the window to hide after Ctrl+W")
        assert driver.app_pid() == pid, "the process ended on a close request"
        assert driver.execute("return window.__e2eMarker;") == 4711
        h.tray_click(pid, "Show Vantor")
        h.poll(lambda: h.visible_windows(pid), 10, 0.05, "the window to come back from the tray")
        h.poll(lambda: h.focused_window() == wid, 5, 0.05, "the shown window to take the focus")
        assert driver.execute("return window.__e2eMarker;") == 4711, "the page was reloaded"
        text = driver.body_text()
        assert "Done (1)" in text, text

        # The window manager's close request (WM_DELETE_WINDOW) hides it the same way.
        h.send_wm_delete(wid)
        h.poll(lambda: not h.visible_windows(pid), 10, 0.05, "the window to hide after WM_DELETE_WINDOW")
        assert driver.execute("return window.__e2eMarker;") == 4711
        h.tray_click(pid, "Show Vantor")
        h.poll(lambda: h.visible_windows(pid), 10, 0.05, "the window to come back after WM_DELETE_WINDOW")

        # The page's own hide, then the tray's Settings item shows the window with the settings view.
        assert driver.bridge_call("window.hide") == ["ok", None]
        h.poll(lambda: not h.visible_windows(pid), 10, 0.05, "the window to hide after window.hide")
        # Record what the shell delivers, then let the page's own handler run.
        driver.execute(
            "window.__e2eEvents = [];"
            "const b = window.__vantorBridge, inner = b.onEvent;"
            "b.onEvent = (n, p) => { window.__e2eEvents.push(n); return inner && inner(n, p); };")
        h.tray_click(pid, "Settings")
        h.poll(lambda: h.visible_windows(pid), 10, 0.05, "the window to come back for Settings")
        h.poll(lambda: driver.execute("return window.__e2eEvents;") == ["show-settings"], 10, 0.05,
               "the show-settings event in the page")
        h.poll(lambda: "Launch at Login" in driver.body_text(), 10, 0.1, "the settings view")
        time.sleep(0.5)
        h.screenshot_root(os.path.join(shots, "settings.png"))

        # The settings switch turns start at login on and off through the
        # granted autostart operations.
        entry = os.path.join(home, ".config", "autostart", "vantor.desktop")
        switch = driver.find('button[role="switch"][aria-label="Launch at Login"]')
        driver.click(switch)
        h.poll(lambda: os.path.exists(entry), 10, 0.05, "the autostart entry")
        assert driver.bridge_call("autostart.is_enabled") == ["ok", True]
        driver.click(switch)
        h.poll(lambda: not os.path.exists(entry), 10, 0.05, "the autostart entry to go")
        assert driver.bridge_call("autostart.is_enabled") == ["ok", False]
    finally:
        driver.close()


@scenario
def update_check_answers_and_restart_replaces_the_process():
    home = fresh_home("restart")
    driver = h.Driver(ARGS.app, app_env(home), ARGS.out)
    try:
        pid = h.poll(driver.app_pid, 10, 0.05, "the application process")
        first = h.poll(lambda: visible_main(pid), 30, 0.05, "the window to appear")
        # The check runs off the main loop and is answered from it, whatever
        # the network says (no update host is reachable here); the page stays
        # responsive meanwhile.
        t0 = time.monotonic()
        answer = driver.bridge_call("updater.check")
        assert answer[0] in ("ok", "err"), answer
        assert answer[0] == "err" or answer[1] is None or "version" in answer[1], answer
        assert time.monotonic() - t0 < 120
        assert driver.bridge_call("load_state") == ["ok", "null"]
        # Without a checked update there is nothing to install.
        assert driver.bridge_call("updater.download_and_install")[0] == "err"

        h.poll(lambda: h.tray_menu(pid), 20, 0.1, "the tray")
        before = set(h.bus_names_of(pid))
        exe = os.readlink(f"/proc/{pid}/exe")
        old_web = {p for p, n in child_processes(pid) if n.startswith("WebKitWebProces")}
        assert old_web
        driver.execute("setTimeout(() => window.__vantorBridge.call('process.restart', {}), 300); return null;")
        # Same process, new image: new web process, new bus connections, a
        # window again. (X may hand the new connection the same window id, so
        # the window itself cannot tell old from new.)
        h.poll(lambda: (lambda now: now and not (now & old_web))(
            {p for p, n in child_processes(pid) if n.startswith("WebKitWebProces")}), 30, 0.1,
            "a new web process of the restarted image, the old one gone (not left as a zombie)")
        h.poll(lambda: visible_main(pid), 30, 0.05, "the restarted window")
        assert os.readlink(f"/proc/{pid}/exe") == exe
        items = h.poll(lambda: h.tray_menu(pid), 20, 0.1, "the restarted tray")
        assert "Quit" in items
        # Nothing of the old image stays on the bus (a connection inherited
        # through the exec would keep a dead tray item registered).
        after = set(h.bus_names_of(pid))
        assert not (before & after) and len(after) <= len(before), (before, after)
        h.tray_click(pid, "Quit")
        h.poll(lambda: not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z",
               15, 0.05, "the restarted process to quit")
    finally:
        driver.close()


@scenario
def urls_and_links_reach_the_default_handler_only_within_the_opener_scope():
    home = fresh_home("opener")
    fakebin = os.path.join(home, "bin")
    os.makedirs(fakebin)
    opened_log = os.path.join(home, "opened.txt")
    with open(os.path.join(fakebin, "xdg-open"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{opened_log}'\n")
    os.chmod(os.path.join(fakebin, "xdg-open"), 0o755)
    env = app_env(home, PATH=fakebin + os.pathsep + os.environ.get("PATH", ""))
    driver = h.Driver(ARGS.app, env, ARGS.out)

    def opened():
        try:
            with open(opened_log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    try:
        pid = h.poll(driver.app_pid, 10, 0.05, "the application process")
        h.poll(lambda: visible_main(pid), 30, 0.05, "the window to appear")
        for url in ("https://example.com/a?b=c&d", "mailto:me@example.com", "tel:+4912345"):
            assert driver.bridge_call("opener.open_url", {"url": url}) == ["ok", None], url
        h.poll(lambda: opened() == ["https://example.com/a?b=c&d", "mailto:me@example.com", "tel:+4912345"], 10, 0.05,
               "the default handler to get the three addresses")
        for url in ("file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x", "https://x/; rm -rf ~"):
            got = driver.bridge_call("opener.open_url", {"url": url})
            if url.startswith("https:"):
                # In scope by its pattern: handed over as one argument, no shell runs it.
                assert got == ["ok", None], got
            else:
                assert got == ["err", f"URL `{url}` is not allowed by the opener scope"], got
        h.poll(lambda: opened()[-1:] == ["https://x/; rm -rf ~"], 10, 0.05, "the odd address as one argument")

        # Links that open a new window, or clicked with Ctrl, go to the system;
        # the page itself never navigates away.
        driver.execute(
            "for (const [id, href, target] of [['l1', 'https://example.com/new', '_blank'],"
            " ['l2', 'file:///etc/hosts', '_blank'], ['l3', 'https://example.com/plain', '']]) {"
            "  const a = document.createElement('a'); a.id = id; a.href = href; if (target) a.target = target;"
            "  a.textContent = id; a.style.cssText = 'position:fixed;left:10px;top:' + (100 + 30 * id[1]) + 'px;z-index:99';"
            "  document.body.appendChild(a); }")
        driver.click(driver.find("#l1"))
        h.poll(lambda: opened()[-1:] == ["https://example.com/new"], 10, 0.05, "the new-window link in the handler")
        n = len(opened())
        driver.click(driver.find("#l2"))
        driver.click(driver.find("#l3"))
        time.sleep(1.0)
        assert len(opened()) == n, f"opened more than expected: {opened()[n:]}"
        assert driver.execute("return location.href;").startswith("vantor://"), "the page navigated away"
        assert driver.bridge_call("load_state")[0] == "ok"
    finally:
        driver.close()


def child_processes(pid):
    out = []
    for e in os.listdir("/proc"):
        if e.isdigit():
            try:
                stat = open(f"/proc/{e}/stat").read()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                out.append((int(e), stat[stat.index("(") + 1:stat.rindex(")")]))
    return out


@scenario
def a_crashed_web_process_brings_the_page_back():
    home = fresh_home("crash")
    driver = h.Driver(ARGS.app, app_env(home), ARGS.out)
    try:
        pid = h.poll(driver.app_pid, 10, 0.05, "the application process")
        wid = h.poll(lambda: visible_main(pid), 30, 0.05, "the window to appear")
        field = h.poll(lambda: driver.find('input[placeholder="Add a task..."]'), 20, 0.1, "the add bar")
        web = [p for p, name in child_processes(pid) if name.startswith("WebKitWebProces")]
        assert web, child_processes(pid)
        os.kill(web[0], signal.SIGKILL)
        # The automation session ends with its web process.
        h.poll(lambda: [p for p, n in child_processes(pid) if n.startswith("WebKitWebProces") and p != web[0]], 20,
               0.1, "a new web process")
        # The test build reports each painted page with content on standard
        # error (which the driver keeps in its log): a second report after
        # the crash is the page rendered again from the embedded table.
        def log_text():
            driver.log.flush()
            with open(driver.log.name, errors="replace") as f:
                return f.read()

        h.poll(lambda: "the web process crashed; reloading the page" in log_text(), 20, 0.1, "the reload notice")
        h.poll(lambda: log_text().split("reloading the page", 1)[1].count("first frame painted at") >= 1, 30, 0.1,
               "the reloaded page to paint its content")
        assert wid in h.visible_windows(pid), f"the window went away: {h.visible_windows(pid)}"
    finally:
        driver.close()


@scenario
def agent_switches_register_the_tool_server_built_beside_the_app():
    home = fresh_home("agents")
    driver = h.Driver(ARGS.app, app_env(home), ARGS.out)
    # The path the application finds: vantor-mcp in the folder of the running
    # executable, as the system reports it.
    beside = os.path.join(os.path.dirname(os.path.realpath(ARGS.app)), "vantor-mcp")
    try:
        h.poll(driver.app_pid, 10, 0.05, "the application process")
        h.poll(lambda: driver.find('input[placeholder="Add a task..."]'), 20, 0.1, "the add bar")
        driver.click(driver.find('button[aria-label="Settings"]'))
        switch = {name: h.poll(lambda: driver.find(f'button[role="switch"][aria-label="{name}"]'), 10, 0.1,
                               f"the {name} switch") for name in ("Claude Code", "Codex")}

        def checked(name):
            return driver.execute("return arguments[0].getAttribute('aria-checked');", {h.ELEMENT: switch[name]})

        for name in switch:
            assert checked(name) == "false", name
            driver.click(switch[name])
            h.poll(lambda: checked(name) == "true", 10, 0.1, f"the {name} switch to turn on")

        with open(os.path.join(home, ".claude.json"), encoding="utf-8") as f:
            assert json.load(f)["mcpServers"]["vantor"] == {"args": [], "command": beside}
        with open(os.path.join(home, ".codex", "config.toml"), encoding="utf-8") as f:
            assert f.read() == f'[mcp_servers.vantor]\ncommand = "{beside}"\nargs = []\n'
        assert driver.bridge_call("is_mcp_registered", {"agent": "codex"}) == ["ok", True]
        # What the hosts will start answers.
        out = subprocess.run([beside], input='{"jsonrpc":"2.0","id":1,"method":"ping"}\n', capture_output=True,
                             text=True, env=app_env(home), timeout=30)
        assert out.stdout == '{"id":1,"jsonrpc":"2.0","result":{}}\n', out

        for name in switch:
            driver.click(switch[name])
            h.poll(lambda: checked(name) == "false", 10, 0.1, f"the {name} switch to turn off")
        assert driver.bridge_call("is_mcp_registered", {"agent": "claude"}) == ["ok", False]
        with open(os.path.join(home, ".codex", "config.toml"), encoding="utf-8") as f:
            assert f.read() == ""
    finally:
        driver.close()


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--app", required=True)
    p.add_argument("--mcp", required=True)
    p.add_argument("--dist", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--shots", default="")
    p.add_argument("--only", default="")
    ARGS = p.parse_args()
    os.makedirs(ARGS.out, exist_ok=True)
    ARGS.shots = ARGS.shots or os.path.join(ARGS.out, "screenshots")
    ARGS.tmp = tempfile.mkdtemp(prefix="vantor-e2e-")
    display = h.VirtualDisplay().start()
    try:
        for name, fn in list(globals().items()):
            if not getattr(fn, "is_scenario", False) or (ARGS.only and ARGS.only not in name):
                continue
            t0 = time.monotonic()
            try:
                fn()
                RESULTS.append((name, True, ""))
                print(f"PASS {name} ({time.monotonic() - t0:.1f}s)", flush=True)
            except Exception as e:
                RESULTS.append((name, False, "".join(traceback.format_exception(e))))
                print(f"FAIL {name} ({time.monotonic() - t0:.1f}s)\n{RESULTS[-1][2]}", flush=True)
    finally:
        display.stop()
    for k, v in FIGURES.items():
        print(f"figure: {k}: {v}")
    with open(os.path.join(ARGS.out, "e2e-results.json"), "w") as f:
        json.dump({"results": [{"name": n, "ok": ok, "error": err} for n, ok, err in RESULTS], "figures": FIGURES},
                  f, indent=2)
    failed = [n for n, ok, _ in RESULTS if not ok]
    print(f"{len(RESULTS) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed or not RESULTS else 0


if __name__ == "__main__":
    sys.exit(main())
