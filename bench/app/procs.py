"""The process tree of a running vantor and its memory, read from /proc.

Shared by the application benchmarks in this folder: vantor's WebKit
processes are its children (and theirs), so its memory is that of the
whole tree below it.
"""

import os
import re


def descendants(pid):
    """pid and every process below it, parents before their children."""
    children = {}
    for e in os.listdir("/proc"):
        if e.isdigit():
            try:
                with open(f"/proc/{e}/stat") as f:
                    stat = f.read()
                # The command name may hold spaces and parentheses: the
                # fields after it start behind the last ")".
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                children.setdefault(ppid, []).append(int(e))
            except (OSError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def _rollup(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return f.read()
    except OSError:
        return ""


def uss_kib(pid):
    """Unique set size: Private_Clean + Private_Dirty; 0 once the process is gone."""
    return sum(int(m) for m in re.findall(r"^Private_(?:Clean|Dirty):\s+(\d+) kB", _rollup(pid), re.M))


def private_kib(pid):
    """(USS, Private_Dirty) in KiB. The clean part of USS is library pages
    that count as private only while no other process maps them."""
    text = _rollup(pid)
    dirty = sum(int(m) for m in re.findall(r"^Private_Dirty:\s+(\d+) kB", text, re.M))
    return dirty + sum(int(m) for m in re.findall(r"^Private_Clean:\s+(\d+) kB", text, re.M)), dirty


def pss_kib(pid):
    """Proportional set size; 0 once the process is gone."""
    m = re.search(r"^Pss:\s+(\d+) kB", _rollup(pid), re.M)
    return int(m.group(1)) if m else 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


KINDS = ["ui", "web", "network", "other"]


def kind_of(pid, root_pid):
    """Which part of a WebKitGTK program `pid` is: "ui" (the program itself,
    `root_pid`), "web", "network" or "other"."""
    if pid == root_pid:
        return "ui"
    name = comm(pid)
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def private_by_kind(root_pid):
    """{kind: [USS KiB, Private_Dirty KiB]} summed over the process tree of
    `root_pid`, every kind of KINDS present."""
    out = {k: [0, 0] for k in KINDS}
    for pid in descendants(root_pid):
        uss, dirty = private_kib(pid)
        k = kind_of(pid, root_pid)
        out[k][0] += uss
        out[k][1] += dirty
    return out
