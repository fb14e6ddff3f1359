#!/usr/bin/env python3
"""Memory of the vantor process and the cost of moving the state text between
page and shell, with a large state file, in the real application.

  dbus-run-session -- python3 bench/app/state_memory.py --app build-e2e/bin/vantor [--tasks 10000]

Needs a vantor built with VANTOR_TEST_AUTOMATION=ON (scripts/test.d/40-app-e2e.sh
builds one in $BUILD_DIR-e2e), Xvfb, xcompmgr and WebKitWebDriver. Writes a
state file of --tasks tasks (mostly completed, 1-6 focus segments each, notes
on a fifth, 540 day records), starts the app on it, waits for the page's
first save, and reports the vantor process's USS (private clean + private
dirty from /proc/PID/smaps_rollup) at idle, the round trip of load_state and
save_state from the page (median of --rounds), and the USS after them.
"""

import argparse
import json
import os
import random
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from appstart import app_env, harness as h  # noqa: E402
from procs import uss_kib  # noqa: E402

# load_state and save_state, `n` rounds of each, through the route that CALL
# names: resolves with their round trips in ms, or with the error.
ROUND_TRIPS = """
const done = arguments[arguments.length - 1]; const n = arguments[0];
CALL
(async () => { const load = [], save = [];
  for (let i = 0; i < n; i++) {
    let t = performance.now(); const s = await call('load_state', {}); load.push(performance.now() - t);
    t = performance.now(); await call('save_state', {stateJson: s + ' '.repeat(i % 2)});
    save.push(performance.now() - t); }
  return {load, save}; })().then(done, e => done({error: String(e)}));
"""
ROUTES = {
    # The shell's bridge script, the route the page's host module takes.
    "page": "const b = window.__vantorBridge; const call = (method, params) => b.call(method, params);",
    # The script message handler beneath it, without the bridge script's own work.
    "message": "const ch = window.webkit.messageHandlers.vantor;"
               "const call = (method, params) => ch.postMessage({method, params});",
}


def document(n, seed=7):
    rnd = random.Random(seed)
    day0 = 1_720_000_000_000
    tasks, days = {}, {}
    dates = [time.strftime("%Y-%m-%d", time.gmtime((day0 + d * 86_400_000) / 1000)) for d in range(540)]
    for i in range(n):
        tid = f"{rnd.getrandbits(128):032x}"
        d = rnd.randrange(540)
        start = day0 + d * 86_400_000 + rnd.randrange(36_000_000)
        segs = []
        for _ in range(rnd.randint(1, 6)):
            length = rnd.randrange(300_000, 3_000_000)
            segs.append({"start": start, "end": start + length})
            start += length + rnd.randrange(60_000, 600_000)
        done = i >= n * 0.05
        task = {"id": tid, "title": f"Task {i}: follow up on item {rnd.randrange(10000)}",
                "status": "completed" if done else "pending", "estimateMinutes": rnd.choice([15, 25, 45, 60]),
                "segments": segs, "createdAt": segs[0]["start"], "listId": rnd.choice(["today"] * 6 + ["week", "backlog"]),
                "order": i}
        if done:
            task["completedAt"] = segs[-1]["end"]
        if rnd.random() < 0.2:
            task["notes"] = "Notes: " + " ".join(f"word{rnd.randrange(1000)}" for _ in range(rnd.randint(5, 40)))
        tasks[tid] = task
        days.setdefault(dates[d], {"date": dates[d], "taskIds": []})["taskIds"].append(tid)
    lists = [{"id": "today", "name": "Today", "type": "default", "sortOrder": 0},
             {"id": "week", "name": "This Week", "type": "default", "sortOrder": 1},
             {"id": "backlog", "name": "Backlog", "type": "default", "sortOrder": 2}]
    return json.dumps({"tasks": tasks, "days": days, "settings": None, "currentDate": dates[-1],
                       "lists": lists, "activeListId": "today"}, separators=(",", ":"))


def uss_mib(pid):
    return uss_kib(pid) / 1024


def round_trips(driver, route, n):
    out = driver.execute_async(ROUND_TRIPS.replace("CALL", ROUTES[route]), n, timeout=300)
    if "error" in out:
        raise RuntimeError(out["error"])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--tasks", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="vantor-bench-mem-")
    home = os.path.join(tmp, "home")
    os.makedirs(os.path.join(home, ".vantor"))
    state = os.path.join(home, ".vantor", "state.json")
    text = document(args.tasks)
    with open(state, "w") as f:
        f.write(text)
    print(f"state file: {len(text) / 1e6:.1f} MB, {args.tasks} tasks")

    display = h.VirtualDisplay().start()
    driver = None
    try:
        before = os.stat(state).st_mtime_ns
        driver = h.Driver(os.path.abspath(args.app), app_env(home), tmp)
        pid = driver.app_pid()
        h.wait_until(lambda: os.stat(state).st_mtime_ns != before, 60, "the page's first save", 0.1)
        time.sleep(3)
        idle = uss_mib(pid)
        print(f"vantor USS at idle after load and first save: {idle:.1f} MiB")

        rounds = round_trips(driver, "page", args.rounds)
        direct = round_trips(driver, "message", args.rounds)
        print(f"message route: load_state median {statistics.median(direct['load']):.1f} ms, "
              f"save_state median {statistics.median(direct['save']):.1f} ms")
        time.sleep(2)
        after = uss_mib(pid)
        print(f"page load_state round trip: median {statistics.median(rounds['load']):.1f} ms")
        print(f"page save_state round trip: median {statistics.median(rounds['save']):.1f} ms")
        print(f"vantor USS after {args.rounds} loads and saves: {after:.1f} MiB")
    finally:
        if driver:
            driver.close()
        display.stop()


if __name__ == "__main__":
    main()
