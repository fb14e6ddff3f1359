"""Pieces for driving the real vantor under a virtual display.

Xvfb picks its own free display (-displayfd), a compositor makes the
transparent window really transparent, a private session bus carries the
tray menu (reached with gdbus), WebKitWebDriver drives the page on a free
port, xdotool and xwininfo see the real X window, and vantor-mcp runs as a
real child over pipes. Only the Python standard library is used here; the
fixtures that put these together live in conftest.py.
"""

import base64
import json
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


def wait_until(predicate, timeout, what="condition", interval=0.05):
    """Calls predicate until it returns something truthy; returns that value.
    Raises AssertionError naming `what` after `timeout` seconds. An exception
    from the predicate counts as "not yet" (the last one is reported)."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # keep polling; report the last failure
            last_error = e
        if time.monotonic() > deadline:
            extra = f" (last error: {last_error!r})" if last_error else ""
            raise AssertionError(f"timed out after {timeout}s waiting for {what}{extra}")
        time.sleep(interval)


def end(proc, timeout=5, ask=None):
    """Ends a child that is still running: asks it to (`ask`, by default
    SIGTERM), and kills it when it has not ended within `timeout` seconds."""
    if proc.poll() is not None:
        return
    (ask or proc.terminate)()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_listening(port, host="127.0.0.1"):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


class VirtualDisplay:
    def __init__(self, width=1280, height=800):
        self.size = (width, height)
        self.procs = []
        self.display = None

    def start(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        data = b""
        deadline = time.monotonic() + 30
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 64)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            raise RuntimeError("Xvfb did not report a display")
        self.display = ":" + data.decode().strip()
        os.environ["DISPLAY"] = self.display
        comp = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(comp)
        # A compositing manager announces itself by owning _NET_WM_CM_S<screen>.
        wait_until(lambda: comp.poll() is not None or selection_owner("_NET_WM_CM_S0"), 10, "the compositor")
        assert comp.poll() is None, "xcompmgr ended at start"
        return self

    def stop(self):
        for p in reversed(self.procs):
            end(p)
        self.procs = []


class SessionBus:
    """A private D-Bus session bus for the tests (the tray menu lives on it).

    GTK asks it for the accessibility bus, which it starts on demand
    (at-spi-bus-launcher from at-spi2-core). The launcher puts that bus's
    socket at a fixed name in the user's runtime directory, so the daemon
    and what it starts get a runtime directory of their own: a second run
    on the machine would otherwise take the name over, and the screen reader
    side of this run would read the other run's applications."""

    def __init__(self):
        self.proc = None
        self.address = None
        self.runtime_dir = None

    def start(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="vantor-e2e-run-")
        r, w = os.pipe()
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={w}"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir))
        os.close(w)
        with os.fdopen(r) as f:
            self.address = f.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not report an address")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return self

    def stop(self):
        if self.proc:
            end(self.proc)
        if self.runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


# --- X windows ---------------------------------------------------------------

def visible_windows(pid=None, name="Vantor"):
    """Ids of mapped windows with this name (of this process, when given)."""
    # --all: every condition must hold (xdotool's default is any of them).
    cmd = ["xdotool", "search", "--all", "--onlyvisible", "--name", f"^{name}$"]
    if pid is not None:
        cmd[2:2] = ["--pid", str(pid)]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    return [int(x) for x in out.split()]


def window_geometry(wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True, check=True).stdout
    w = int(re.search(r"Width:\s+(\d+)", out).group(1))
    h = int(re.search(r"Height:\s+(\d+)", out).group(1))
    state = re.search(r"Map State:\s+(\w+)", out).group(1)
    return w, h, state


def wait_size(wid, size, timeout=10, what=None):
    """Waits for the window to have this width and height."""
    seen = []

    def right():
        seen[:] = [window_geometry(wid)[:2]]
        return seen[0] == tuple(size)

    try:
        wait_until(right, timeout, what or f"the size {size[0]} x {size[1]}")
    except AssertionError as e:
        raise AssertionError(f"{e}; the window is {seen[0] if seen else 'unknown'}") from None


def window_position(wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True, check=True).stdout
    return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1)),
            int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1)))


def window_props(wid):
    """The window's X properties as xprop prints them."""
    return subprocess.run(["xprop", "-id", str(wid)], capture_output=True, text=True, check=True).stdout


def min_size_hint(wid):
    out = subprocess.run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    m = re.search(r"minimum size: (\d+) by (\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def drag(wid, x, y, dx, dy, pressed=None, steps=4):
    """Presses the primary button at (x, y) in the window, moves by (dx, dy)
    in steps, releases. `pressed`, when given, is called while the button is
    down and returns once the press has taken effect (a window move starts
    only after the press went through the page and back to the shell)."""
    subprocess.run(["xdotool", "mousemove", "--sync", "--window", str(wid), str(x), str(y)], check=True)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    try:
        if pressed:
            pressed()
        for _ in range(steps):
            subprocess.run(["xdotool", "mousemove_relative", "--sync", "--", str(dx // steps), str(dy // steps)],
                           check=True)
    finally:
        subprocess.run(["xdotool", "mouseup", "1"], check=True)


_X11 = None


def _x11():
    global _X11
    if _X11 is None:
        import ctypes
        import ctypes.util

        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        _X11 = x11
    return _X11


def selection_owner(name):
    """The window owning the X selection `name` on $DISPLAY, 0 when none."""
    x11 = _x11()
    dpy = x11.XOpenDisplay(None)
    assert dpy, "cannot open the display"
    try:
        return x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, name.encode(), 0))
    finally:
        x11.XCloseDisplay(dpy)


def send_wm_delete(wid):
    """Asks the window to close the way a window manager does: a
    WM_PROTOCOLS client message carrying WM_DELETE_WINDOW."""
    import ctypes

    x11 = _x11()

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(None)
    assert dpy, "cannot open the display"
    try:
        ev = Event()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = wid
        ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.l[1] = 0  # CurrentTime
        assert x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev)) != 0
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def focused_window():
    out = subprocess.run(["xdotool", "getwindowfocus", "-f"], capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else None


def screenshot_root(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], check=True)


def key_to_window(wid, keys):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)], capture_output=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], capture_output=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


# --- processes ---------------------------------------------------------------

def child_processes(pid):
    out = []
    for e in os.listdir("/proc"):
        if e.isdigit():
            try:
                with open(f"/proc/{e}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                out.append((int(e), stat[stat.index("(") + 1:stat.rindex(")")]))
    return out


def web_processes(pid):
    return {p for p, n in child_processes(pid) if n.startswith("WebKitWebProces")}


def ended_or_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] == "Z"
    except OSError:
        return True


# --- the tray menu over D-Bus -------------------------------------------------

MENU_PATH = "/org/ayatana/NotificationItem/vantor/Menu"


def _gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", "--timeout", "5", *args], capture_output=True, text=True,
                          timeout=10)


def bus_names_of(pid):
    """Unique names on the session bus whose connection belongs to the process."""
    out = _gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.ListNames").stdout
    names = []
    for name in re.findall(r"'(:[0-9.]+)'", out):
        r = _gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                   "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        m = re.search(r"uint32 (\d+)", r.stdout)
        if m and int(m.group(1)) == pid:
            names.append(name)
    return names


def _menu_at(name):
    r = _gdbus("--dest", name, "--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.GetLayout", "--",
               "0", "-1", "[]")
    if r.returncode != 0:
        return None
    items = {}
    for m in re.finditer(r"\((\d+), \{([^}]*)\}", r.stdout):
        label = re.search(r"'label': <'([^']*)'>", m.group(2))
        if label:
            items[label.group(1)] = int(m.group(1))
    return items or None


def tray_owner(pid):
    """(bus name, {label: item id}) of the tray menu the process publishes, or None."""
    for name in bus_names_of(pid):
        try:
            items = _menu_at(name)
        except subprocess.TimeoutExpired:
            continue
        if items:
            return name, items
    return None


def tray_menu(pid):
    """{label: item id} of the tray menu the process publishes, or None."""
    owner = tray_owner(pid)
    return owner[1] if owner else None


def tray_click(pid, label, owner=None):
    """Chooses the item. `owner` (from tray_owner) saves looking the menu up
    again, which takes a while on a busy bus."""
    owner = owner or tray_owner(pid)
    name, items = owner if owner else (None, None)
    assert items and label in items, f"tray item {label!r} not in {items}"
    r = _gdbus("--dest", name, "--object-path", MENU_PATH, "--method", "com.canonical.dbusmenu.Event", "--",
               str(items[label]), "clicked", "<0>", "0")
    assert r.returncode == 0 or label == "Quit", r.stderr


# --- the accessibility bus (AT-SPI) --------------------------------------------

TREE_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")

# Roles of what a person operates (AT-SPI role names).
CONTROL_ROLES = frozenset({"push button", "toggle button", "check box", "radio button", "combo box", "slider",
                           "entry", "menu item", "link", "switch", "spin button"})


def accessibility_bus():
    """The address of the session's accessibility bus, started on demand as
    a desktop session does (org.a11y.Bus on the session bus)."""
    r = _gdbus("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress")
    assert r.returncode == 0, f"no accessibility bus on the session bus (at-spi2-core): {r.stderr.strip()}"
    m = re.search(r"'([^']+)'", r.stdout)
    assert m, r.stdout
    return m.group(1)


def accessible_tree(pid, timeout=20):
    """The application's accessibility tree as a screen reader reads it:
    nested dicts with role, name, description, attributes, states, text and
    children (see atspi_tree.py). Read by a fresh child each time, so what
    comes back is what the application says now."""
    out = subprocess.run(["/usr/bin/python3", TREE_READER, str(pid)], capture_output=True, text=True,
                         timeout=timeout)
    if out.returncode == 3:
        return None  # not (yet) on the accessibility bus
    assert out.returncode == 0, f"reading the accessibility tree failed: {out.stderr.strip()}"
    return json.loads(out.stdout)


def accessibles(tree, role=None, name=None):
    """Every node of the tree, depth first, with this role and name (when given)."""
    stack = [tree]
    while stack:
        n = stack.pop()
        if (role is None or n["role"] == role) and (name is None or n["name"] == name):
            yield n
        stack.extend(reversed(n["children"]))


# --- WebKitWebDriver -----------------------------------------------------------

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


class Driver:
    """One WebKitWebDriver process and one session on the application."""

    def __init__(self, binary, env, log_dir):
        self.port = free_port()
        self.log = open(os.path.join(log_dir, f"webdriver-{self.port}.log"), "w")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(lambda: self._request("GET", "/status", timeout=2) is not None, 20, "WebKitWebDriver to listen", 0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        value = self._request("POST", "/session", caps, timeout=60)
        self.session = value["sessionId"]

    def _request(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else (b"{}" if method == "POST" else None)
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            payload = e.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {e.code} {payload}") from None

    def _s(self, method, path, body=None, timeout=30):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def app_pid(self):
        """The application process the driver started (its child)."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid == self.proc.pid and comm == "vantor":
                return int(entry)
        return None

    def execute(self, script, *args):
        return self._s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=30):
        return self._s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def bridge_call(self, method, params=None):
        """One call through the page's bridge: ["ok", value] or ["err", text]."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__vantorBridge.call(arguments[0], arguments[1])"
            ".then(v => done(['ok', v]), e => done(['err', e && e.message !== undefined ? e.message : String(e)]));",
            method, params or {})

    def record_calls(self):
        """From now on the page's calls to the shell are noted in
        window.__e2eCalls (method, start, answer time, error), so a test can
        wait for a call to have been made and answered."""
        self.execute(
            "if (window.__e2eCalls) return;"
            "window.__e2eCalls = [];"
            "const b = window.__vantorBridge, inner = b.call.bind(b);"
            "b.call = (m, p) => {"
            "  const rec = {m, t: Date.now(), done: null, err: null}; window.__e2eCalls.push(rec);"
            "  return inner(m, p).then(v => { rec.done = Date.now(); return v; },"
            "    e => { rec.done = Date.now(); rec.err = e && e.message !== undefined ? e.message : String(e); throw e; });"
            "};")

    def calls(self, method=None):
        """The recorded calls (of one method), oldest first."""
        calls = self.execute("return window.__e2eCalls || [];")
        return [c for c in calls if method is None or c["m"] == method]

    def find(self, css):
        v = self._s("POST", "/element", {"using": "css selector", "value": css})
        return v[ELEMENT]

    def find_all(self, css):
        return [e[ELEMENT] for e in self._s("POST", "/elements", {"using": "css selector", "value": css})]

    def click(self, element):
        self._s("POST", f"/element/{element}/click")

    def type(self, element, text):
        self._s("POST", f"/element/{element}/value", {"text": text})

    def body_text(self):
        return self.execute("return document.body ? document.body.innerText : '';")

    def screenshot(self, path):
        png = base64.b64decode(self._s("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)

    def close(self):
        try:
            self._request("DELETE", f"/session/{self.session}", timeout=10)
        except Exception:
            pass
        end(self.proc)
        self.log.close()


def log_text(path):
    with open(path, errors="replace") as f:
        return f.read()


# --- the state file ------------------------------------------------------------

DEFAULT_SETTINGS = {
    "accentColor": "green", "celebrationsEnabled": True,
    "checkIn": {"enabled": False, "intervalMinutes": 30}, "launchAtLogin": False,
    "markdownExportPath": "~/Documents/Vantor",
    "pomodoro": {"cyclesBeforeLong": 4, "enabled": False, "focusMinutes": 25, "longBreakMinutes": 15,
                 "shortBreakMinutes": 5},
    "theme": "system", "windowOpacity": 1,
}
DEFAULT_LISTS = [
    {"id": "today", "name": "Today", "type": "default", "sortOrder": 0},
    {"id": "this-week", "name": "This Week", "type": "default", "sortOrder": 1},
    {"id": "backlog", "name": "Backlog", "type": "default", "sortOrder": 2},
]


def app_env(home, **extra):
    """The environment of a vantor or vantor-mcp started on `home`: the
    caller's, with that HOME and without the caller's XDG_RUNTIME_DIR."""
    env = dict(os.environ)
    env["HOME"] = home
    env.pop("XDG_RUNTIME_DIR", None)
    env.update(extra)
    return env


def state_path(home):
    return os.path.join(home, ".vantor", "state.json")


def seed_state(home, **overrides):
    """Writes a document with no tasks (what a first save of the page holds)
    so that the tool server has a state file to work on."""
    doc = {"tasks": {}, "days": {}, "settings": DEFAULT_SETTINGS, "currentDate": time.strftime("%Y-%m-%d"),
           "lists": DEFAULT_LISTS, "activeListId": "today"}
    doc.update(overrides)
    os.makedirs(os.path.dirname(state_path(home)), exist_ok=True)
    with open(state_path(home), "w") as f:
        json.dump(doc, f)


def read_state(home):
    """The state file as JSON, or None while it is missing or half written."""
    try:
        with open(state_path(home)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def tasks_by_title(home):
    state = read_state(home) or {}
    return {t.get("title"): t for t in (state.get("tasks") or {}).values()}


def tasks_in_no_list(state):
    """Titles of the document's tasks whose listId names none of its lists (the
    page shows the three built-in lists when the document has none)."""
    lists = (state or {}).get("lists") or DEFAULT_LISTS
    ids = {l.get("id") for l in lists if isinstance(l, dict)}
    return sorted(str(t.get("title")) for t in ((state or {}).get("tasks") or {}).values()
                  if isinstance(t, dict) and t.get("listId") not in ids)


class FileWatch:
    """Reads the state file every `interval` seconds on a thread of its own:
    when each title was first in it, and every reading that held a task in no
    list of the file. Use as a context manager."""

    def __init__(self, home, interval=0.05):
        self.home, self.interval = home, interval
        self.first_seen = {}  # title -> time.monotonic() of the first reading that held it
        self.homeless = []  # (titles, ...) of readings with tasks in no list
        self.readings = 0
        self._stop = None
        self._thread = None

    def __enter__(self):
        import threading

        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(10)

    def _run(self):
        last = None
        while not self._stop.is_set():
            try:
                with open(state_path(self.home), "rb") as f:
                    data = f.read()
            except OSError:
                data = None
            if data is not None and data != last:
                last = data
                now = time.monotonic()
                try:
                    state = json.loads(data)
                except ValueError:
                    state = None
                if isinstance(state, dict):
                    self.readings += 1
                    for t in (state.get("tasks") or {}).values():
                        if isinstance(t, dict):
                            self.first_seen.setdefault(t.get("title"), now)
                    homeless = tasks_in_no_list(state)
                    if homeless:
                        self.homeless.append(homeless)
            self._stop.wait(self.interval)

    def wait_for(self, title, since, timeout):
        """Seconds from `since` (time.monotonic()) to the first reading that held
        `title`; None when none did within `timeout` seconds of `since`."""
        deadline = since + timeout
        while time.monotonic() < deadline + self.interval * 2:
            at = self.first_seen.get(title)
            if at is not None:
                return max(0.0, at - since)
            time.sleep(self.interval / 2)
        return None


# --- the tool server -------------------------------------------------------------

class Agent:
    """One vantor-mcp process over pipes, spoken to as an agent host does:
    initialize once, then one tools/call after another."""

    def __init__(self, binary, env, log_path):
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                     env=env, text=True, bufsize=1)
        self.next_id = 1
        self.request("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                                    "clientInfo": {"name": "e2e", "version": "1"}})
        self._send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def _send(self, message):
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()

    def request(self, method, params, timeout=30):
        rid = self.next_id
        self.next_id += 1
        self._send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0, left))
            if not ready:
                raise AssertionError(f"vantor-mcp gave no answer to {method} within {timeout}s")
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError(f"vantor-mcp ended (status {self.proc.wait()}) before answering {method}")
            reply = json.loads(line)
            if reply.get("id") == rid:
                return reply

    def call(self, tool, arguments):
        """Runs one tool; returns its result parsed from the text content.
        A failed call raises AssertionError with the tool's text."""
        reply = self.request("tools/call", {"name": tool, "arguments": arguments})
        result = reply.get("result") or {}
        text = "".join(c.get("text", "") for c in result.get("content", []))
        assert "result" in reply and not result.get("isError"), f"{tool} failed: {reply}"
        return json.loads(text)

    def close(self):
        end(self.proc, 10, self.proc.stdin.close)
        self.log.close()
