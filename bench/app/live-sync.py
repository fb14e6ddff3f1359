#!/usr/bin/env python3
"""Both directions of live sync in the real application, per state file.

  python3 bench/app/live-sync.py [--app A[,B...]] [--rounds 7] [--only stress,...]

Needs vantor built with VANTOR_TEST_AUTOMATION=ON (default: the test build
that a build with the test suites makes in $BUILD_DIR/automation/bin) with
vantor-mcp beside it, Xvfb, xcompmgr, dbus-daemon and WebKitWebDriver. Runs on
its own virtual display; each application gets a session bus of its own.

Every program named in --app is started once for each state file (100 tasks,
1,000, eighteen months, stress; from bench/fixtures/generate.mjs), each on a
fresh HOME, all at the same time, and the rounds take turns over them, so
that a before/after comparison and the four sizes see the same machine load.
One round on one application is:

  window -> file  a title typed into the add bar and Enter (through
                  WebKitWebDriver); the time from the Enter key event to the
                  state file holding the new task (the file is watched for a
                  new inode every 2 ms; `list_tasks` of a real vantor-mcp on
                  the same HOME then confirms it). Stages: Enter -> the page's
                  `save_state` call (the 2 s save delay and the page's
                  serialising), the call -> its answer (the shell: request
                  body, checks, write, fsync, rename), answer -> file seen.
  agent -> window `complete_task` of that same task by the vantor-mcp, from
                  the tool call's reply to the end of the second animation
                  frame after its row has left the pending list; beside it
                  the same from the moment the file was replaced (the tool
                  server replies after its rename and the folder's sync, so
                  the settle may have begun before the reply). Stages: file
                  replaced -> the event reaching the page (the watcher's
                  500 ms settle, its read and the shell's delivery), the event ->
                  the row gone (the page: text, parse, merge, render), the
                  row gone -> painted.

The next round waits until the page's calls are answered and the page has
had 2.5 s to save after the outside change. The first round of each
application is a warm-up and left out. Prints medians (and the minimum and
maximum of the totals) per application and state file, and the figures
beyond the settle and the save delay beside their targets.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
from appstart import DOCUMENTS, ROOT, app_env, generate, harness as h, home_with  # noqa: E402

SETTLE_MS = 500
SAVE_DELAY_MS = 2000
# (fixture, target beyond the settle, target beyond the save delay)
TARGETS = {"eighteen months": (100, 50), "stress": (250, 150)}

# Notes the arrival of every state-file-changed at the page, and keeps the
# record of the page's calls to the shell (harness.Driver.record_calls).
HOOK_EVENTS = """
const b = window.__vantorBridge;
if (!b || typeof b.onEvent !== 'function') return false;
if (b.__benchWrapped) return true;
window.__benchEvents = [];
const inner = b.onEvent;
b.onEvent = function (name, payload, delivery) {
  if (name === 'state-file-changed') window.__benchEvents.push(Date.now());
  return inner.apply(this, arguments);
};
b.__benchWrapped = true;
return true;
"""

ARM_ENTER = """
const title = arguments[0];
const input = document.querySelector('input[aria-label="Task title"]');
const main = document.querySelector('main');
if (main) main.scrollTop = main.scrollHeight;
window.__benchEnter = null;
const onKey = (e) => {
  if (e.key !== 'Enter') return;
  input.removeEventListener('keydown', onKey, true);
  window.__benchEnter = Date.now();
};
input.addEventListener('keydown', onKey, true);
return true;
"""

# Waits for the row of the title to leave the pending list; notes when it
# went and the end of the second animation frame after that.
ARM_GONE = """
const title = arguments[0];
const main = document.querySelector('main');
if (main) main.scrollTop = main.scrollHeight;
const selector = `[aria-label="Pending tasks"] [role="listitem"][aria-label="${CSS.escape(title)}"]`;
window.__benchGone = null;
window.__benchPainted = null;
if (!document.querySelector(selector)) return false;
const mo = new MutationObserver(() => {
  if (document.querySelector(selector)) return;
  mo.disconnect();
  window.__benchGone = Date.now();
  requestAnimationFrame(() => requestAnimationFrame(() => { window.__benchPainted = Date.now(); }));
});
mo.observe(document, {childList: true, subtree: true, attributes: true});
return true;
"""

ENTER = "\ue007"


def now_ms():
    return time.time() * 1000.0


class FileWatch:
    """Polls the state file's identity every 2 ms; `seen(pred)` waits for the
    first replacement after `arm()` whose text satisfies pred and returns the
    time it was first noticed."""

    def __init__(self, path):
        self.path = path
        self.changes = []  # (time ms, inode, size)
        self.stop = False
        self.last = self._ident()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _ident(self):
        try:
            st = os.stat(self.path)
            return (st.st_ino, st.st_size, st.st_mtime_ns)
        except OSError:
            return None

    def _run(self):
        while not self.stop:
            ident = self._ident()
            if ident != self.last:
                self.last = ident
                self.changes.append(now_ms())
            time.sleep(0.002)

    def arm(self):
        self.changes = []

    def seen(self, needle, timeout):
        deadline = time.monotonic() + timeout
        checked = 0
        while time.monotonic() < deadline:
            while checked < len(self.changes):
                t = self.changes[checked]
                checked += 1
                try:
                    with open(self.path, encoding="utf-8", errors="replace") as f:
                        if needle in f.read():
                            return t
                except OSError:
                    pass
            time.sleep(0.005)
        raise AssertionError(f"the state file never held {needle!r}")

    def close(self):
        self.stop = True
        self.thread.join(2)


class Instance:
    def __init__(self, app, name, state_file, work):
        self.app, self.name = app, name
        self.bus = h.SessionBus()
        saved = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        self.bus.start()
        home = home_with(work, state_file)
        self.home = home
        env = app_env(home)
        if saved is not None:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = saved
        self.driver = h.Driver(app, env, work)
        mcp = os.path.join(os.path.dirname(app), "vantor-mcp")
        self.agent = h.Agent(mcp, env, os.path.join(work, f"mcp-{id(self)}.log"))
        self.watch = FileWatch(h.state_path(home))
        self.window, self.agent_rounds = [], []

    def ready(self):
        d = self.driver
        h.wait_until(lambda: d.execute(
            "return document.querySelectorAll('[aria-label=\"Pending tasks\"] [role=\"listitem\"]').length > 0;"),
            180, f"{self.name}: the list painted", 0.1)
        d.record_calls()
        h.wait_until(lambda: d.execute(HOOK_EVENTS), 30, "the bridge's event entry", 0.1)
        self.field = d.find('input[aria-label="Task title"]')

    def quiet(self):
        """The page has answered calls only, and none is due soon."""
        d = self.driver
        h.wait_until(lambda: all(c["done"] is not None for c in d.calls()), 120, "the page's calls answered", 0.05)

    def window_round(self, title):
        d = self.driver
        self.quiet()
        before = len(d.calls("save_state"))
        d.execute(ARM_ENTER, title)
        self.watch.arm()
        d.type(self.field, title)
        d.type(self.field, ENTER)
        in_file = self.watch.seen(title, 120)
        enter = h.wait_until(lambda: d.execute("return window.__benchEnter;"), 10, "the Enter noted", 0.01)
        saves = h.wait_until(lambda: [c for c in d.calls("save_state")[before:] if c["done"] is not None]
                             or None, 60, "the save answered", 0.02)
        listed = self.agent.call("list_tasks", {"list_id": "today", "status": "pending"})
        tasks = listed if isinstance(listed, list) else listed.get("tasks", listed)
        assert any(t.get("title") == title for t in tasks), f"list_tasks does not show {title!r}"
        save = saves[-1]
        return {"total": in_file - enter, "to call": save["t"] - enter, "shell": in_file - save["t"],
                "answer": save["done"] - in_file}

    def agent_round(self, title):
        d = self.driver
        self.quiet()
        # The page's own save of the window round started the watcher's
        # settle; a tool call inside it would be delivered when that settle
        # ends, less than 500 ms after its write. Let it end first.
        time.sleep((SETTLE_MS + 200) / 1000.0)
        with open(h.state_path(self.home)) as f:
            doc = json.load(f)
        task = next(t for t in doc["tasks"].values() if t.get("title") == title)
        h.wait_until(lambda: d.execute(ARM_GONE, title), 30, f"the row {title!r} in the pending list", 0.05)
        events = len(d.execute("return window.__benchEvents;"))
        self.watch.arm()
        self.agent.call("complete_task", {"task_id": task["id"]})
        reply = now_ms()
        painted = h.wait_until(lambda: d.execute("return window.__benchPainted;"), 120, "the row gone, painted", 0.01)
        gone = d.execute("return window.__benchGone;")
        arrived = d.execute("return window.__benchEvents;")[events:]
        first = arrived[0] if arrived else gone
        replaced = self.watch.changes[0] if self.watch.changes else reply
        # Let the page's save after the outside change pass before the next round.
        time.sleep((SAVE_DELAY_MS + 500) / 1000.0)
        return {"total": painted - reply, "from file": painted - replaced, "to event": first - replaced,
                "page": gone - first, "paint": painted - gone}

    def close(self):
        self.watch.close()
        for end in (self.agent.close, self.driver.close, self.bus.stop):
            try:
                end()
            except Exception:  # keep ending the rest
                pass


def med(rows, key):
    return statistics.median(r[key] for r in rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    default = os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")), "automation", "bin", "vantor")
    ap.add_argument("--app", default=default, help="comma-separated test builds of vantor")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--only", default="", help="comma-separated name prefixes of the state files")
    args = ap.parse_args()
    apps = [os.path.abspath(a) for a in args.app.split(",")]
    for a in apps:
        if not os.access(a, os.X_OK) or not os.access(os.path.join(os.path.dirname(a), "vantor-mcp"), os.X_OK):
            sys.exit(f"live-sync.py: {a} (with vantor-mcp beside it) is not built "
                     "(configure with -DVANTOR_TEST_AUTOMATION=ON)")

    docs = [d for d in DOCUMENTS if not args.only or any(d[0].startswith(o) for o in args.only.split(","))]
    work = tempfile.mkdtemp(prefix="vantor-live-sync-")
    today = time.strftime("%Y-%m-%d")
    display = h.VirtualDisplay().start()
    instances = []
    try:
        for i, (name, gen) in enumerate(docs):
            path = os.path.join(work, f"doc-{i}.json")
            generate(path, gen, today)
            for a in apps:
                inst = Instance(a, name, path, work)
                inst.size = os.path.getsize(path)
                instances.append(inst)
        for inst in instances:
            inst.ready()
        # The page writes the loaded document back once; let that pass.
        time.sleep(3)
        for r in range(args.rounds + 1):
            for k, inst in enumerate(instances):
                title = f"live sync {r}.{k}"
                w = inst.window_round(title)
                a = inst.agent_round(title)
                if r > 0:
                    inst.window.append(w)
                    inst.agent_rounds.append(a)
            print(f"round {r} done", file=sys.stderr, flush=True)
    finally:
        for inst in instances:
            inst.close()
        display.stop()
        shutil.rmtree(work, ignore_errors=True)

    for a in apps:
        if len(apps) > 1:
            print(f"== {a}")
        print(f"{'state file':16} {'MiB':>5}  agent->window (beyond settle) {{from file}} [to event | page | paint]   "
              f"window->file (beyond delay) [to call | shell | answer]")
        for inst in (i for i in instances if i.app == a):
            ag, wi = inst.agent_rounds, inst.window
            at, wt = med(ag, "total"), med(wi, "total")
            print(f"{inst.name:16} {inst.size / 1048576:5.1f}  {at:7.0f} ms ({at - SETTLE_MS:+5.0f}) "
                  f"{{{med(ag, 'from file'):5.0f}}} "
                  f"[{med(ag, 'to event'):5.0f} | {med(ag, 'page'):5.0f} | {med(ag, 'paint'):4.0f}] "
                  f"min {min(r['total'] for r in ag):.0f} max {max(r['total'] for r in ag):.0f}   "
                  f"{wt:7.0f} ms ({wt - SAVE_DELAY_MS:+5.0f}) "
                  f"[{med(wi, 'to call'):6.0f} | {med(wi, 'shell'):5.0f} | {med(wi, 'answer'):4.0f}] "
                  f"min {min(r['total'] for r in wi):.0f} max {max(r['total'] for r in wi):.0f}", flush=True)
            if inst.name in TARGETS:
                ta, tw = TARGETS[inst.name]
                print(f"{'':16}        beyond settle {at - SETTLE_MS:.0f} ms (target at most {ta}); "
                      f"beyond save delay {wt - SAVE_DELAY_MS:.0f} ms (target at most {tw})")


if __name__ == "__main__":
    main()
