"""The checks of the package suite's scripts: each one printed as PASS or FAIL
as it is made, the failed ones named again at the end."""

import time

FAILURES = []


def check(name, ok, detail=""):
    print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)
    if not ok:
        FAILURES.append(name)
    return ok


def poll(predicate, timeout, interval=0.1):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(interval)


def summary(what):
    """The exit status of a script: 1 when a check failed."""
    if FAILURES:
        print("%d check(s) failed: %s" % (len(FAILURES), "; ".join(FAILURES)))
        return 1
    print(f"all {what} checks passed")
    return 0
