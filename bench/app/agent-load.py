#!/usr/bin/env python3
"""The user's change -> in the state file, while tool servers write steadily.

  python3 bench/app/agent-load.py [--app build-e2e/bin/vantor] [--mcp build-e2e/bin/vantor-mcp]
                                  [--loads 1,2,4,8,16] [--rounds 6] [--cap 60] [--pause 0.05,0.4] [--adds 50]

Needs a vantor built with VANTOR_TEST_AUTOMATION=ON (scripts/test.d/40-app-e2e.sh
builds one in $BUILD_DIR-e2e, the default here), its vantor-mcp, Xvfb, xcompmgr,
dbus-daemon and WebKitWebDriver. Runs on its own virtual display and session bus.

For each load (a number of tool servers) the app starts on a fresh HOME whose
state file holds no task. Once the page has written it back, that many real
vantor-mcp processes start, each calling add_task in a loop with a pause drawn
from --pause (seconds) between calls, as an agent does; after --adds tasks
each goes on with update_task on its own tasks in turn, so that the writes
stay steady and the file does not grow without end. After a warm-up of
3 s, each round types a new title into the add bar and presses Enter; the wait
is the time from the Enter key event (the page's clock) to the first read of
state.json that holds the title (polled every 10 ms). A round that has not
reached the file after --cap seconds counts as the cap. Rounds are 0.5 to 2 s
apart. Prints, per load, the median and the worst wait, the agents' writes
per second and the tasks in the file at the end, and whether every task of
the file was in a list of the file's `lists` then.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
from appstart import ROOT, app_env, harness as h, home_with  # noqa: E402

ENTER = "\ue007"

# Notes the page's clock at the Enter key event of the add bar.
ARM = """
const input = document.querySelector('input[aria-label="Task title"]');
window.__enterAt = null;
const onKey = (e) => {
  if (e.key !== 'Enter') return;
  input.removeEventListener('keydown', onKey, true);
  window.__enterAt = Date.now();
};
input.addEventListener('keydown', onKey, true);
return true;
"""


def agent_loop(agent, name, pause, adds, stop, counts, errors, seed):
    rng = random.Random(seed)
    own = []
    i = 0
    try:
        while not stop.is_set():
            i += 1
            if len(own) < adds:
                own.append(agent.call("add_task", {"title": f"{name} task {i}"})["created"]["id"])
            else:
                agent.call("update_task", {"task_id": own[i % adds], "title": f"{name} task {i}"})
            counts[name] = i
            stop.wait(rng.uniform(*pause))
    except Exception as e:  # reported at the end, not lost in the thread
        errors.append(f"{name}: {e!r}")


def in_file(path, needle):
    try:
        with open(path, "rb") as f:
            return needle in f.read()
    except OSError:
        return False


def measure(app, mcp, load, args, work):
    home = home_with(work)
    h.seed_state(home)
    path = h.state_path(home)
    driver = h.Driver(app, app_env(home), work)
    agents, threads = [], []
    stop = threading.Event()
    counts, errors = {}, []
    try:
        field = h.wait_until(lambda: driver.find('input[aria-label="Task title"]'), 60, "the add bar", 0.1)
        driver.record_calls()
        # The page writes the loaded document back once; let that pass.
        h.wait_until(lambda: any(c["done"] for c in driver.calls("save_state")), 30, "the page's first save", 0.1)
        for k in range(load):
            a = h.Agent(mcp, app_env(home), os.path.join(work, f"mcp-{load}-{k}.stderr"))
            agents.append(a)
            threads.append(threading.Thread(target=agent_loop, daemon=True,
                                            args=(a, f"agent{k}", args.pause, args.adds, stop, counts, errors, 1000 * load + k)))
        started = time.monotonic()
        for t in threads:
            t.start()
        time.sleep(3)
        rng = random.Random(load)
        waits, capped = [], 0
        for r in range(args.rounds):
            title = f"user change {load}-{r}-{rng.randrange(1 << 30):08x}"
            needle = json.dumps(title).encode()
            driver.execute(ARM)
            # A page busy with a large merge may answer WebDriver late.
            driver._s("POST", f"/element/{field}/value", {"text": title + ENTER}, 120)
            enter_at = h.wait_until(lambda: driver.execute("return window.__enterAt;"), 30, "the Enter key event")
            deadline = time.monotonic() + args.cap
            found = None
            while time.monotonic() < deadline:
                if in_file(path, needle):
                    found = time.time() * 1000
                    break
                time.sleep(0.01)
            if found is None:
                capped += 1
                waits.append(args.cap * 1000.0)
            else:
                waits.append(max(0.0, found - enter_at))
            time.sleep(rng.uniform(0.5, 2.0))
        elapsed = time.monotonic() - started
        stop.set()
        for t in threads:
            t.join(30)
        writes = sum(counts.values())
        state = h.read_state(home) or {}
        list_ids = {l.get("id") for l in state.get("lists") or h.DEFAULT_LISTS if isinstance(l, dict)}
        homeless = [t.get("title") for t in (state.get("tasks") or {}).values() if t.get("listId") not in list_ids]
        return {"waits": waits, "capped": capped, "rate": writes / elapsed, "tasks": len(state.get("tasks") or {}),
                "homeless": homeless, "errors": errors}
    finally:
        stop.set()
        for a in agents:
            a.close()
        driver.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    default_build = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")) + "-e2e"
    ap.add_argument("--app", default=os.path.join(default_build, "bin", "vantor"))
    ap.add_argument("--mcp", default=None, help="vantor-mcp (default: beside --app)")
    ap.add_argument("--loads", default="1,2,4,8,16")
    ap.add_argument("--rounds", type=int, default=6)
    ap.add_argument("--cap", type=float, default=60.0, help="seconds a round waits at most")
    ap.add_argument("--pause", default="0.05,0.4", help="MIN,MAX seconds between an agent's calls")
    ap.add_argument("--adds", type=int, default=50, help="tasks each agent adds before it edits them instead")
    args = ap.parse_args()
    args.pause = tuple(float(x) for x in args.pause.split(","))
    app = os.path.abspath(args.app)
    mcp = os.path.abspath(args.mcp or os.path.join(os.path.dirname(app), "vantor-mcp"))
    for p in (app, mcp):
        if not os.access(p, os.X_OK):
            sys.exit(f"agent-load.py: {p} is not built (configure with -DVANTOR_TEST_AUTOMATION=ON)")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

    work = tempfile.mkdtemp(prefix="vantor-agent-load-")
    display = h.VirtualDisplay().start()
    rows = []
    try:
        print(f"{args.rounds} rounds per load, agents pause {args.pause[0]}-{args.pause[1]} s, {args.adds} adds each, "
              f"cap {args.cap:.0f} s",
              flush=True)
        for load in (int(x) for x in args.loads.split(",")):
            m = measure(app, mcp, load, args, work)
            w = m["waits"]
            rows.append((load, statistics.median(w), max(w)))
            note = f", {m['capped']} at the cap" if m["capped"] else ""
            print(f"{load:2} tool servers: wait median {statistics.median(w) / 1000:6.2f} s, worst {max(w) / 1000:6.2f} s"
                  f" ({len(w)} rounds{note}); {m['rate']:5.1f} agent writes/s, {m['tasks']} tasks at the end, "
                  f"{len(m['homeless'])} in no list" + (f"; errors: {m['errors'][:3]}" if m["errors"] else ""),
                  flush=True)
    finally:
        display.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("\n| tool servers | median wait | worst wait |\n|---|---|---|")
    for load, med, worst in rows:
        cap = args.cap * 1000
        fmt = lambda ms: f"≥ {ms / 1000:.0f} s (cap)" if ms >= cap else f"{ms / 1000:.2f} s"
        print(f"| {load} | {fmt(med)} | {fmt(worst)} |")


if __name__ == "__main__":
    main()
