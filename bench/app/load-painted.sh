#!/usr/bin/env bash
# The desktop application started on a large state file: the time from the
# shell's answer to the page's load_state to the list painted.
#
#   bench/app/load-painted.sh [APP[,APP...]] [RUNS]
#
# APP must be a test build (VANTOR_TEST_AUTOMATION=ON); default
# $BUILD_DIR-e2e/bin/vantor, which scripts/test.d/40-app-e2e.sh builds.
# With several programs (comma-separated, say a build before and one after
# a change) the runs alternate between them, so that each sees the same load
# of the machine.
#
# For each state file ("eighteen months", "stress"), RUNS times with a fresh
# HOME that holds the file before vantor starts: vantor is started directly,
# with VANTOR_TEST_PAINT_WATCH naming the pending list's first row. The test
# build then reports, in the page's own clock, the frame after that row is in
# the page (two animation frames after the DOM shows it) and, beside it, when
# the page asked for load_state, when the answer's head came and when the
# page had the answer's text. Printed, as medians with the spread:
#   answer->painted  the page has the text -> list painted (the page's work:
#                    parse, stores, first render);
#   request->painted the page asks -> list painted (with the shell's part);
#   shell            the page asks -> the answer's head (read and hand over);
#   body             the answer's head -> the page has its whole text.
# Runs on its own virtual display with a compositor and a session bus.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_start 7 "$@"
bench_large_states load-painted

exec python3 - "$app" "$runs" "$work" "$root" <<'PY'
import json, os, shutil, statistics, sys

apps, runs, work, root = sys.argv[1].split(","), int(sys.argv[2]), sys.argv[3], sys.argv[4]
sys.path.insert(0, os.path.join(root, "bench", "app"))
from appstart import Direct, app_env, harness as h, home_with  # noqa: E402

FIRST_ROW = '[aria-label="Pending tasks"] [role="listitem"]'
MARK = "vantor: watched element painted "


def one_run(app, state_file):
    home = home_with(work, state_file)
    try:
        with Direct(app, app_env(home, VANTOR_TEST_PAINT_WATCH=FIRST_ROW)) as run:
            def report():
                for line in run.stderr().splitlines():
                    if line.startswith(MARK):
                        return json.loads(line[len(MARK):])
                return None
            return h.wait_until(report, 120, "the list painted", 0.02)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def spread(values):
    return f"median {statistics.median(values):6.0f} ms (min {min(values):.0f}, max {max(values):.0f})"


display = h.VirtualDisplay().start()
try:
    for name, path in (("eighteen months", os.path.join(work, "eighteen-months.json")),
                       ("stress", os.path.join(work, "stress.json"))):
        mib = os.path.getsize(path) / 1048576
        print(f"{name}, file {mib:.1f} MiB", flush=True)
        times = {app: {"answer->painted": [], "request->painted": [], "shell": [], "body": []} for app in apps}
        for _ in range(runs):
            for app in apps:
                r = one_run(app, path)
                if r.get("loadAnswered") is None:
                    sys.exit("load-painted.sh: the page's load_state request was not seen")
                t = times[app]
                t["answer->painted"].append(r["painted"] - r["loadAnswered"])
                t["request->painted"].append(r["painted"] - r["loadStart"])
                t["shell"].append(r["loadResponse"] - r["loadStart"])
                t["body"].append(r["loadAnswered"] - r["loadResponse"])
        for app in apps:
            if len(apps) > 1:
                print(f"  {app}")
            for what, values in times[app].items():
                print(f"  {what:17}{spread(values)}", flush=True)
finally:
    display.stop()
PY
