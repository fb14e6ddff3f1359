#!/usr/bin/env python3
"""Enter in the add bar -> the new row painted, in the real application.

  python3 bench/app/enter-row.py [--app build-e2e/bin/vantor] [--rounds 7] [--only stress,...]

Needs a vantor built with VANTOR_TEST_AUTOMATION=ON (scripts/test.d/40-app-e2e.sh
builds one in $BUILD_DIR-e2e, the default here), Xvfb, xcompmgr, dbus-daemon and
WebKitWebDriver. Runs on its own virtual display and session bus.

For each state file (100 tasks, 1,000, eighteen months, stress; from
bench/fixtures/generate.mjs) the app starts on a fresh HOME holding it. Once
the list is painted, each round scrolls the middle area to the bottom (where
the new row goes), types a title into the add bar through WebKitWebDriver and
presses Enter; the page notes the Enter key event's time stamp and the end of
the second animation frame after the row with that title is in the page. The
next round starts after the page's save of that change has been answered, so
no round waits behind a save. Prints the median and minimum of the rounds
(the first one, a warm-up, is left out) and the ratios of the targets:
stress at most 2 x the figure at 100 tasks, eighteen months at most 1.3 x the
figure at 1,000.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from appstart import DOCUMENTS, ROOT, app_env, generate, harness as h, home_with  # noqa: E402


# Arms the measurement of one Enter: resolves with the milliseconds from the
# Enter key event to the end of the second animation frame after a row with
# the title is in the page.
ARM = """
const title = arguments[0];
const input = document.querySelector('input[aria-label="Task title"]');
const main = document.querySelector('main');
if (main) main.scrollTop = main.scrollHeight;
window.__enterRow = null;
const selector = `[role="listitem"][aria-label="${CSS.escape(title)}"]`;
const onKey = (e) => {
  if (e.key !== 'Enter') return;
  input.removeEventListener('keydown', onKey, true);
  const start = e.timeStamp;
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    window.__enterRow = performance.now() - start;
  }));
  if (document.querySelector(selector)) return painted();
  const mo = new MutationObserver(() => {
    if (!document.querySelector(selector)) return;
    mo.disconnect();
    painted();
  });
  mo.observe(document, {childList: true, subtree: true, attributes: true});
};
input.addEventListener('keydown', onKey, true);
return true;
"""

ENTER = "\ue007"


def saves_answered(driver):
    return sum(1 for c in driver.calls("save_state") if c["done"] is not None)


def measure(app, state_file, rounds, work):
    driver = h.Driver(app, app_env(home_with(work, state_file)), work)
    try:
        h.wait_until(lambda: driver.execute(
            "return document.querySelectorAll('[aria-label=\"Pending tasks\"] [role=\"listitem\"]').length > 0;"),
            120, "the list painted", 0.1)
        driver.record_calls()
        # The page writes the loaded document back once; let that pass.
        time.sleep(3)
        field = driver.find('input[aria-label="Task title"]')
        times = []
        for r in range(rounds + 1):
            title = f"bench enter {r}"
            before = saves_answered(driver)
            driver.execute(ARM, title)
            driver.type(field, title)
            driver.type(field, ENTER)
            ms = h.wait_until(lambda: driver.execute("return window.__enterRow;"), 60, "the new row painted", 0.01)
            h.wait_until(lambda: saves_answered(driver) > before, 60, "the save of the new task", 0.05)
            if r > 0:
                times.append(ms)
        return times
    finally:
        driver.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--app", default=os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")) + "-e2e",
                                                   "bin", "vantor"))
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--only", default="", help="comma-separated name prefixes")
    args = ap.parse_args()
    app = os.path.abspath(args.app)
    if not os.access(app, os.X_OK):
        sys.exit(f"enter-row.py: {app} is not built (configure with -DVANTOR_TEST_AUTOMATION=ON)")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])

    docs = [d for d in DOCUMENTS if not args.only or any(d[0].startswith(o) for o in args.only.split(","))]
    work = tempfile.mkdtemp(prefix="vantor-enter-row-")
    today = time.strftime("%Y-%m-%d")
    display = h.VirtualDisplay().start()
    results = {}
    try:
        for i, (name, gen) in enumerate(docs):
            path = os.path.join(work, f"doc-{i}.json")
            generate(path, gen, today)
            times = measure(app, path, args.rounds, work)
            med = statistics.median(times)
            results[name] = med
            print(f"{name:16} {os.path.getsize(path) / 1048576:5.1f} MiB  Enter->row median {med:6.1f} ms "
                  f"(min {min(times):.1f}, max {max(times):.1f}, {len(times)} rounds)", flush=True)
    finally:
        display.stop()
        shutil.rmtree(work, ignore_errors=True)

    if "100 tasks" in results and "stress" in results:
        print(f"Enter->row, stress / 100 tasks: {results['stress'] / results['100 tasks']:.2f}x (target at most 2)")
    if "1,000 tasks" in results and "eighteen months" in results:
        print(f"Enter->row, eighteen months / 1,000 tasks: "
              f"{results['eighteen months'] / results['1,000 tasks']:.2f}x (target at most 1.3)")


if __name__ == "__main__":
    main()
