#!/usr/bin/env bash
# The desktop application with large state files: idle memory and the time
# from a new state file to the list painted.
#
#   bench/app/large-state.sh [APP] [RUNS]
#
# APP must be a test build (VANTOR_TEST_AUTOMATION=ON); default
# $BUILD_DIR-e2e/bin/vantor, which scripts/test.d/40-app-e2e.sh builds. Any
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
#                   time is VANTOR_BENCH_IDLE_S (default 20 s). Private_Dirty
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

app, runs, work, root = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
sys.path.insert(0, os.path.join(root, "bench", "app"))
from appstart import Direct, app_env, harness as h, home_with  # noqa: E402
from procs import comm, descendants, private_kib  # noqa: E402

display = h.VirtualDisplay().start()
# Long enough for a large file to be loaded and shown on a busy machine too.
IDLE_S = float(os.environ.get("VANTOR_BENCH_IDLE_S", "20"))


def idle_uss(state_file):
    with Direct(app, app_env(home_with(work, state_file))) as run:
        h.wait_until(lambda: "first frame painted at" in run.stderr(), 60, "the first painted frame", 0.05)
        time.sleep(IDLE_S)
        per = {p: private_kib(p) for p in descendants(run.pid)}
        return (sum(u for u, _ in per.values()) / 1024.0, sum(d for _, d in per.values()) / 1024.0,
                {comm(p): v[0] / 1024.0 for p, v in per.items() if v[0]})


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


def change_to_painted(state_file, marker):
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


files = [("empty", None, None),
         ("eighteen months", os.path.join(work, "eighteen-months.json"), "Done (5700)"),
         ("stress", os.path.join(work, "stress.json"), "Done (2800)")]
rows = []
try:
    for name, path, marker in files:
        mib = os.path.getsize(path) / 1048576 if path else 0
        uss, dirty, detail = [], [], None
        for _ in range(runs):
            total, total_dirty, detail = idle_uss(path)
            uss.append(total)
            dirty.append(total_dirty)
        change = []
        if path:
            for _ in range(runs):
                change.append(change_to_painted(path, marker))
        med, med_dirty = statistics.median(uss), statistics.median(dirty)
        line = f"{name:16} file {mib:5.1f} MiB  idle USS median {med:6.1f} MiB, private dirty {med_dirty:6.1f} (last run: " + \
            ", ".join(f"{k} {v:.1f}" for k, v in detail.items()) + ")"
        if change:
            line += f"  change->painted median {statistics.median(change):6.0f} ms (min {min(change):.0f})"
        print(line, flush=True)
        rows.append((name, mib, med, med_dirty))
finally:
    display.stop()

empty, empty_dirty = rows[0][2], rows[0][3]
for name, mib, med, med_dirty in rows[1:]:
    print(f"{name}: USS {med - empty:+.1f} MiB over empty for a {mib:.1f} MiB file "
          f"(target at most {3 * mib:.1f} MiB; private dirty {med_dirty - empty_dirty:+.1f})")
PY
