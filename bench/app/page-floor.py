#!/usr/bin/env python3
"""The memory floor under the application: what a bare GTK 3 + WebKitGTK 4.1
program pays at idle when its page holds a state document, measured as
large-state.sh measures vantor.

    python3 bench/app/page-floor.py [--program build/bench/vantor_bench_page_floor]
                                    [--runs 3] [--idle 20] [--only parsed,texts]

The program (page_floor.cpp) has no React, no stores and no bridge: a window
and a web view set up as the application's, whose page fetches the state
text from a custom-scheme answer and keeps it as
  blank    nothing;
  text     the text as one string;
  parsed   JSON.parse of it (text dropped);
  texts    parsed, plus each task's JSON.stringify text in a WeakMap keyed by
           the task object;
  dedup    parsed, with task ids and days' taskIds entries replaced by the
           tasks map's key strings.
The documents are bench/fixtures/generate.mjs's "eighteen months" and
"stress", turned into the ASCII text the shell hands the page (characters
beyond ASCII as \\uXXXX escapes, compact).

Each case runs RUNS times, a fresh process and HOME each, the cases taking
turns round by round so that a change in the machine's load spreads over
all of them. After the page reports that it holds its document the program
idles for --idle seconds; then the unique set size (Private_Clean +
Private_Dirty of /proc/PID/smaps_rollup) and the private dirty memory of
the program and every process below it are read, per process kind. The
medians are printed with the difference to the blank page next to 3 x the
file size (the application's allowance over its empty state).
"""

import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench", "app"))
import harness as h  # noqa: E402
from procs import private_by_kind  # noqa: E402

MODES = ["blank", "text", "parsed", "texts", "dedup"]


def ascii_text(src, dst):
    """The document as the shell serves it to the page: ASCII only."""
    with open(src, encoding="utf-8") as f:
        doc = json.load(f)
    with open(dst, "w", encoding="ascii") as f:
        f.write(json.dumps(doc, ensure_ascii=True, separators=(",", ":")))


def read_line(proc, timeout):
    """The program's first line on stdout ("held ..." or "failed ...")."""
    deadline = time.monotonic() + timeout
    buf = b""
    fd = proc.stdout.fileno()
    while b"\n" not in buf:
        left = deadline - time.monotonic()
        if left <= 0 or proc.poll() is not None:
            break
        ready, _, _ = select.select([fd], [], [], min(left, 0.5))
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            buf += chunk
    return buf.split(b"\n", 1)[0].decode(errors="replace")


def one_run(program, mode, text_file, work, idle_s):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    env = dict(os.environ, HOME=home)
    env.pop("XDG_RUNTIME_DIR", None)
    args = [program, mode] + ([text_file] if text_file else [])
    err = tempfile.TemporaryFile(mode="w+")
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=err)
    try:
        line = read_line(proc, 120)
        if not line.startswith("held "):
            err.seek(0)
            raise RuntimeError(f"{mode} {text_file or ''}: {line or 'no answer'}\n{err.read()[-2000:]}")
        time.sleep(idle_s)
        return private_by_kind(proc.pid), line
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    build = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
    ap.add_argument("--program", default=os.path.join(build, "bench", "vantor_bench_page_floor"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--idle", type=float, default=20.0)
    ap.add_argument("--only", default="", help="modes to run besides blank, comma-separated")
    ap.add_argument("--shapes", default="eighteen-months,stress", help="fixtures, comma-separated")
    opts = ap.parse_args()
    if not os.access(opts.program, os.X_OK):
        sys.exit(f"page-floor.py: {opts.program} is not built (cmake --build build --target vantor_bench_page_floor)")
    modes = [m for m in MODES if m == "blank" or not opts.only or m in opts.only.split(",")]

    work = tempfile.mkdtemp(prefix="vantor-page-floor-")
    bus = display = None
    try:
        today = time.strftime("%Y-%m-%d")
        fixtures = []
        for shape in opts.shapes.split(","):
            raw = os.path.join(work, shape + ".json")
            subprocess.run(["node", os.path.join(ROOT, "bench", "fixtures", "generate.mjs"), shape,
                            "--today", today, "--out", raw], check=True)
            text = os.path.join(work, shape + ".ascii.json")
            ascii_text(raw, text)
            fixtures.append((shape, os.path.getsize(raw), os.path.getsize(text), text))

        cases = [("blank", "-", None)]
        cases += [(m, shape, text) for shape, _, _, text in fixtures for m in modes if m != "blank"]

        bus = h.SessionBus().start()
        display = h.VirtualDisplay().start()
        with open("/proc/loadavg") as f:
            print(f"load average at start: {f.read().split()[0]}", flush=True)
        results = {(m, s): [] for m, s, _ in cases}
        summaries = {}
        for r in range(opts.runs):
            for mode, shape, text in cases:
                out, line = one_run(opts.program, mode, text, work, opts.idle)
                results[(mode, shape)].append(out)
                summaries[(mode, shape)] = line
                total = sum(v[0] for v in out.values()) / 1024
                parts = ", ".join(f"{k} {v[0] / 1024:.1f}" for k, v in out.items() if v[0])
                print(f"  round {r + 1} {mode:6} {shape:15} USS {total:6.1f} MiB ({parts}; {line})", flush=True)
        with open("/proc/loadavg") as f:
            print(f"load average at end: {f.read().split()[0]}", flush=True)
    finally:
        if display:
            display.stop()
        if bus:
            bus.stop()
        shutil.rmtree(work, ignore_errors=True)

    def med(runs, kind, i):
        if kind == "total":
            return statistics.median(sum(v[i] for v in run.values()) for run in runs) / 1024
        return statistics.median(run[kind][i] for run in runs) / 1024

    print(f"\nmedians of {opts.runs} runs, MiB, after {opts.idle:.0f} s idle (USS / private dirty)")
    print(f"{'case':24} {'total':>13} {'ui':>13} {'web':>13} {'network':>13}   {'total - blank':>15}  allowance")
    blank = results[("blank", "-")]
    b_uss, b_dirty = med(blank, "total", 0), med(blank, "total", 1)
    sizes = {shape: (raw, text) for shape, raw, text, _ in fixtures}
    for mode, shape, _ in cases:
        runs = results[(mode, shape)]
        cols = " ".join(f"{med(runs, k, 0):6.1f}/{med(runs, k, 1):6.1f}" for k in ["total", "ui", "web", "network"])
        line = f"{mode + ' ' + shape:24} {cols}"
        if shape != "-":
            raw = sizes[shape][0] / 1048576
            line += f"   {med(runs, 'total', 0) - b_uss:+6.1f}/{med(runs, 'total', 1) - b_dirty:+6.1f}  3 x {raw:.2f} = {3 * raw:.1f}"
        totals = [sum(v[0] for v in run.values()) / 1024 for run in runs]
        line += f"  (USS {min(totals):.1f}-{max(totals):.1f})"
        print(line)
    for shape, (raw, text) in sizes.items():
        print(f"{shape}: file {raw} bytes ({raw / 1048576:.2f} MiB), page text {text} bytes")
    for key, line in summaries.items():
        print(f"{key[0]} {key[1]}: {line}")


if __name__ == "__main__":
    main()
