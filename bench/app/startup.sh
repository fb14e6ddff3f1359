#!/usr/bin/env bash
# Start-up and idle-memory benchmark of the desktop application.
#
#   bench/app/startup.sh [APP] [RUNS]
#
# APP must be a test build (VANTOR_TEST_AUTOMATION=ON): only that build
# reports when the page's first frame with content has been painted
# ("vantor: first frame painted at <epoch ms>" on standard error). Default:
# $BUILD_DIR-e2e/bin/vantor, which scripts/test.d/40-app-e2e.sh builds.
#
# For each run (fresh HOME): the time from exec to the window being mapped,
# and to the first painted frame of the page; then, after 5 s of idling, the
# proportional set size (PSS, /proc/PID/smaps_rollup) of vantor and every
# process below it (the WebKit web and network processes) together.
# Runs on its own virtual display with a compositor and a session bus.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_start 5 "$@"

exec python3 - "$app" "$runs" "$root" <<'PY'
import os, re, statistics, subprocess, sys, tempfile, time

app, runs, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(root, "bench", "app"))
from procs import comm, descendants, pss_kib  # noqa: E402

r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(w)
display = b""
while not display.endswith(b"\n"):
    chunk = os.read(r, 64)
    if not chunk:
        break
    display += chunk
os.environ["DISPLAY"] = ":" + display.decode().strip()
comp = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(0.3)


shown, painted, memory = [], [], []
try:
    for i in range(runs):
        home = tempfile.mkdtemp(prefix="vantor-bench-")
        err = tempfile.TemporaryFile(mode="w+")
        env = dict(os.environ, HOME=home)
        t0 = time.time()
        proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=err)
        t_shown = t_painted = None
        deadline = time.time() + 30
        while time.time() < deadline and (t_shown is None or t_painted is None):
            if t_shown is None:
                out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--name", "^Vantor$"],
                                     capture_output=True, text=True).stdout
                if out.strip():
                    t_shown = time.time()
            if t_painted is None:
                err.seek(0)
                m = re.search(r"first frame painted at (\d+)", err.read())
                if m:
                    t_painted = int(m.group(1)) / 1000.0
            time.sleep(0.01)
        if t_shown is None or t_painted is None:
            print(f"run {i + 1}: no window or no painted frame within 30 s", file=sys.stderr)
            proc.kill()
            continue
        time.sleep(5)
        pids = descendants(proc.pid)
        per = {p: pss_kib(p) for p in pids}
        total = sum(per.values()) / 1024.0
        shown.append(t_shown - t0)
        painted.append(t_painted - t0)
        memory.append(total)
        detail = ", ".join(f"{comm(p)} {v / 1024.0:.1f}" for p, v in per.items() if v)
        print(f"run {i + 1}: window shown {1000 * (t_shown - t0):.0f} ms, page painted {1000 * (t_painted - t0):.0f} ms, "
              f"idle PSS {total:.1f} MiB ({detail})")
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
finally:
    comp.terminate()
    xvfb.terminate()

if not painted:
    sys.exit(1)
print(f"window shown:  median {1000 * statistics.median(shown):.0f} ms, min {1000 * min(shown):.0f}, max {1000 * max(shown):.0f}")
print(f"page painted:  median {1000 * statistics.median(painted):.0f} ms, min {1000 * min(painted):.0f}, max {1000 * max(painted):.0f} (target: under 1000 ms)")
print(f"idle memory:   median {statistics.median(memory):.1f} MiB PSS, max {max(memory):.1f} (target: under 150 MiB)")
PY
