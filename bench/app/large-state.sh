#!/usr/bin/env bash
# The desktop application with large state files: idle memory and the time
# from a new state file to the list painted.
#
#   bench/app/large-state.sh [APP[,APP...]] [RUNS]
#
# APP must be a test build (VANTOR_TEST_AUTOMATION=ON); default
# $BUILD_DIR-e2e/bin/vantor, which scripts/test.d/40-app-e2e.sh builds.
# Several programs, comma-separated, take turns run by run (a before/after
# comparison under the same machine load). Any
# build of any branch works: the documents come from
# bench/fixtures/generate.mjs and the page is observed only from outside
# (through WebKitWebDriver) and through its DOM.
#
# For each state file (none, "eighteen months", "stress"), RUNS times with a
# fresh HOME:
#   idle USS        vantor started directly, its first frame painted, then a time
#                   of idling: the unique set size (Private_Clean +
#                   Private_Dirty of /proc/PID/smaps_rollup) of vantor and
#                   every process below it (the WebKit processes); the idle
#                   time is VANTOR_BENCH_IDLE_S (default 20 s). Per process
#                   kind (vantor's UI process, WebKitWebProcess,
#                   WebKitNetworkProcess) as well as in all. Private_Dirty
#                   alone is printed too: the clean part is mostly library
#                   pages, private only while no other WebKit process on the
#                   machine maps them, so it moves by tens of MiB with what
#                   else runs; the dirty part is what the documents cost;
#   change->painted started through WebKitWebDriver on a one-task file; the
#                   state file is then replaced by the large one (write and
#                   rename, as another writer does) and the page reports the
#                   frame after the large document's list is in the page
#                   (two animation frames after the DOM shows it). This is the
#                   path of an outside change: watcher, bridge, parse, render.
# Runs on its own virtual display with a compositor and a session bus.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_start 3 "$@"
bench_large_states large-state

exec python3 - "$app" "$runs" "$work" "$root" <<'PY'
import json, os, shutil, statistics, sys, time

apps, runs, work, root = sys.argv[1].split(","), int(sys.argv[2]), sys.argv[3], sys.argv[4]
sys.path.insert(0, os.path.join(root, "bench", "app"))
from appstart import Direct, app_env, harness as h, home_with  # noqa: E402
from procs import KINDS, private_by_kind  # noqa: E402

display = h.VirtualDisplay().start()
# Long enough for a large file to be loaded and shown on a busy machine too.
IDLE_S = float(os.environ.get("VANTOR_BENCH_IDLE_S", "20"))


def idle_memory(app, state_file):
    """{kind: [USS MiB, private dirty MiB]} after the idle time, "total" among them."""
    with Direct(app, app_env(home_with(work, state_file))) as run:
        h.wait_until(lambda: "first frame painted at" in run.stderr(), 60, "the first painted frame", 0.05)
        time.sleep(IDLE_S)
        per = {k: [v[0] / 1024.0, v[1] / 1024.0] for k, v in private_by_kind(run.pid).items()}
        per["total"] = [sum(v[0] for v in per.values()), sum(v[1] for v in per.values())]
        return per


SEED = {
    "tasks": {"00000000-0000-4000-8000-000000000001": {
        "id": "00000000-0000-4000-8000-000000000001", "title": "seed", "status": "pending", "estimateMinutes": 0,
        "segments": [], "breakSegments": [], "checklist": [], "notes": "", "url": "", "createdAt": 0,
        "completedAt": None, "order": 0, "listId": "today"}},
    "days": {}, "currentDate": time.strftime("%Y-%m-%d"), "activeListId": "today",
}

WATCH = """
const want = arguments[0];
window.__benchPainted = null;
const seen = () => [...document.querySelectorAll('button')].some((b) => b.textContent.trim().startsWith(want));
const mo = new MutationObserver(() => {
  if (!seen()) return;
  mo.disconnect();
  requestAnimationFrame(() => requestAnimationFrame(() => { window.__benchPainted = Date.now(); }));
});
mo.observe(document, {childList: true, subtree: true, characterData: true});
return true;
"""


def change_to_painted(app, state_file, marker):
    home = home_with(work)
    os.makedirs(os.path.join(home, ".vantor"))
    target = h.state_path(home)
    with open(target, "w") as f:
        json.dump(SEED, f)
    driver = h.Driver(app, app_env(home), work)
    try:
        h.wait_until(lambda: "seed" in (driver.body_text() or ""), 60, "the seed task in the page", 0.1)
        time.sleep(2)  # the page's own first save of the seed file is over
        driver.execute(WATCH, marker)
        tmp = target + ".bench"
        shutil.copy(state_file, tmp)
        t0 = time.time() * 1000
        os.rename(tmp, target)
        painted = h.wait_until(lambda: driver.execute("return window.__benchPainted;"), 120, "the large list painted", 0.02)
        return painted - t0
    finally:
        driver.close()


def loadavg():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


files = [("empty", None, None),
         ("eighteen months", os.path.join(work, "eighteen-months.json"), "Done (5700)"),
         ("stress", os.path.join(work, "stress.json"), "Done (2800)")]
PARTS = ["total"] + [k for k in KINDS if k != "other"]
rows = {app: [] for app in apps}
print(f"load average at start: {loadavg()}", flush=True)
try:
    for name, path, marker in files:
        mib = os.path.getsize(path) / 1048576 if path else 0
        mem = {app: [] for app in apps}
        change = {app: [] for app in apps}
        for _ in range(runs):
            for app in apps:
                mem[app].append(idle_memory(app, path))
        if path:
            for _ in range(runs):
                for app in apps:
                    change[app].append(change_to_painted(app, path, marker))
        for app in apps:
            med = {k: [statistics.median(r[k][i] for r in mem[app]) for i in (0, 1)] for k in PARTS}
            who = f"{app}: " if len(apps) > 1 else ""
            line = f"{who}{name:16} file {mib:5.1f} MiB  idle USS median {med['total'][0]:6.1f} MiB, " \
                   f"private dirty {med['total'][1]:6.1f} (USS / dirty: " + \
                   ", ".join(f"{k} {med[k][0]:.1f} / {med[k][1]:.1f}" for k in PARTS[1:]) + ")"
            if change[app]:
                line += f"  change->painted median {statistics.median(change[app]):6.0f} ms (min {min(change[app]):.0f})"
            print(line, flush=True)
            rows[app].append((name, mib, med))
finally:
    display.stop()
print(f"load average at end: {loadavg()}", flush=True)

for app in apps:
    if len(apps) > 1:
        print(app)
    empty = rows[app][0][2]
    for name, mib, med in rows[app][1:]:
        over = ", ".join(f"{k} {med[k][0] - empty[k][0]:+.1f} / {med[k][1] - empty[k][1]:+.1f}" for k in PARTS[1:])
        print(f"{name}: USS {med['total'][0] - empty['total'][0]:+.1f} MiB over empty for a {mib:.1f} MiB file "
              f"(target at most {5 * mib:.1f} MiB; private dirty {med['total'][1] - empty['total'][1]:+.1f}; "
              f"USS / dirty by process: {over})")
PY
