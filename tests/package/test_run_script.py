#!/usr/bin/python3
"""scripts/run.sh on a machine without a display, as a user starts it.

    test_run_script.py --source <tree> --build <build dir> --out <dir>

run.sh installs what is missing, builds (here: brings the given build up to
date), starts a virtual display with a compositor and a session bus, and
runs vantor on it. Whichever way vantor ends, by the user quitting it or by
a signal to run.sh, what run.sh started must end with it, and run.sh must
end with vantor's exit status.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from checks import check, poll, summary  # noqa: E402


def processes():
    """{pid: (parent, name, start time)} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        rest = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(rest[1]), stat[stat.index("(") + 1:stat.rindex(")")], rest[19], rest[0])
    return table


def descendants(pid):
    """{pid: (name, start time)} of everything below pid."""
    table = processes()
    found, todo = {}, [pid]
    while todo:
        parent = todo.pop()
        for child, (ppid, name, start, _) in table.items():
            if ppid == parent and child not in found:
                found[child] = (name, start)
                todo.append(child)
    return found


def still_running(recorded):
    """[(pid, name)] of the recorded processes that still run (a zombie has ended)."""
    table = processes()
    return sorted((pid, name) for pid, (name, start) in recorded.items()
                  if pid in table and table[pid][2] == start and table[pid][3] != "Z")


def named(procs):
    return ", ".join("%s (%d)" % (name, pid) for pid, name in procs)


def visible_window(display):
    out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--name", "^Vantor$"],
                         capture_output=True, text=True, env=dict(os.environ, DISPLAY=display)).stdout.split()
    return int(out[0]) if out else None


def run_once(how, args, home):
    """Starts run.sh, ends vantor `how` ("quit" or a signal's name) and
    checks what is left."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    env.update(HOME=home, BUILD_DIR=args.build, LANG="C.UTF-8")
    log_path = os.path.join(args.out, "run-%s.log" % how)
    log = open(log_path, "w+")
    script = subprocess.Popen(["bash", os.path.join(args.source, "scripts/run.sh")], env=env,
                              stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    recorded = {}

    def log_text():
        log.flush()
        with open(log_path, errors="replace") as f:
            return f.read()

    try:
        # Bringing the build up to date comes first; it may take a while.
        said = poll(lambda: script.poll() is not None or re.search(
            r"vantor runs on the virtual display (:\d+)", log_text()), args.build_timeout, interval=0.3)
        if not check("run.sh (%s): says which virtual display vantor runs on" % how,
                     said is not True and bool(said), log_text()[-3000:]):
            return
        display = said.group(1)
        wid = poll(lambda: visible_window(display), 60)
        if not check("run.sh (%s): vantor opens its window on %s" % (how, display), bool(wid), log_text()[-3000:]):
            return
        recorded = descendants(script.pid)
        names = sorted({name for name, _ in recorded.values()})
        check("run.sh (%s): started the display, the compositor and vantor" % how,
              {"Xvfb", "xcompmgr", "vantor"} <= set(names), ", ".join(names))

        if how == "quit":
            xenv = dict(os.environ, DISPLAY=display)

            def ctrl_q():
                try:
                    subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], capture_output=True, env=xenv,
                                   timeout=5)
                    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], capture_output=True, env=xenv,
                                   timeout=5)
                except subprocess.TimeoutExpired:
                    pass
                return poll(lambda: script.poll() is not None, 2)
            poll(ctrl_q, 30, interval=0)
        else:
            os.kill(script.pid, getattr(signal, "SIG" + how))
        ended = poll(lambda: script.poll() is not None, 30)
        if not check("run.sh (%s): ends" % how, ended, log_text()[-3000:]):
            return
        # Quitting ends vantor with 0. A signal passed on ends it by a signal
        # (TERM with 143; INT is passed on as TERM, since vantor started in
        # the background ignores INT), and run.sh reports that status rather
        # than 0.
        if how == "quit":
            check("run.sh (quit): ends with vantor's status 0", script.returncode == 0,
                  "status %s" % script.returncode)
        else:
            check("run.sh (%s): ends with the status of vantor ended by a signal" % how, script.returncode > 128,
                  "status %s" % script.returncode)
        # What run.sh started itself has ended by the time it returns.
        helpers = {pid: p for pid, p in recorded.items() if p[0] in ("Xvfb", "xcompmgr")}
        left = still_running(helpers)
        check("run.sh (%s): the virtual display and the compositor ended with it" % how, not left, named(left))
        check("run.sh (%s): the display %s is free again" % (how, display),
              not os.path.exists("/tmp/.X11-unix/X" + display[1:]))
        # vantor's own processes (its web view's, its session bus) follow it.
        poll(lambda: not still_running(recorded), 15)
        left = still_running(recorded)
        check("run.sh (%s): nothing it started is left running" % how, not left, named(left))
    finally:
        if script.poll() is None:
            script.terminate()
            try:
                script.wait(20)
            except subprocess.TimeoutExpired:
                script.kill()
                script.wait()
        for pid, _ in still_running(recorded):
            os.kill(pid, signal.SIGKILL)
        log.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True, help="the source tree whose scripts/run.sh is run")
    ap.add_argument("--build", required=True, help="the build folder run.sh brings up to date (BUILD_DIR)")
    ap.add_argument("--out", required=True)
    ap.add_argument("--build-timeout", type=float, default=900)
    ap.add_argument("ways", nargs="*", default=["quit", "INT", "TERM"],
                    help="how vantor ends: quit (Ctrl+Q) or a signal's name (INT, TERM, HUP)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for how in args.ways:
        with tempfile.TemporaryDirectory(prefix="vantor-run-home-") as home:
            run_once(how, args, home)
    return summary("run.sh")


if __name__ == "__main__":
    sys.exit(main())
