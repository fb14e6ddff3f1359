"""vantor started for the application benchmarks in this folder: on a fresh
HOME that may hold a state file, in the environment the end-to-end tests
give it, and always stopped at the end.

Importing this puts tests/e2e on the module path: its harness (virtual
display, WebDriver client, wait_until) serves the benchmarks as it serves
the tests.
"""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import app_env  # noqa: E402,F401  (for the benchmarks)


# The state files the per-size benchmarks take turns over: (name,
# bench/fixtures/generate.mjs arguments).
DOCUMENTS = [
    ("100 tasks", ["eighteen-months", "--tasks", "100"]),
    ("1,000 tasks", ["eighteen-months", "--tasks", "1000"]),
    ("eighteen months", ["eighteen-months"]),
    ("stress", ["stress"]),
]


def home_with(work, state_file=None):
    """A new HOME below `work`; with `state_file`, a copy of it is its state file."""
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    if state_file:
        os.makedirs(os.path.join(home, ".vantor"))
        shutil.copy(state_file, harness.state_path(home))
    return home


def generate(out, args, today):
    """A document from bench/fixtures/generate.mjs (`args`: its kind and options) written to `out`."""
    subprocess.run(["node", os.path.join(ROOT, "bench", "fixtures", "generate.mjs"), *args, "--today", today,
                    "--out", out], check=True)


class Direct:
    """vantor started by the benchmark itself, not through WebKitWebDriver, its
    standard error kept to be read; stopped when the `with` block ends."""

    def __init__(self, app, env):
        self.err = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=self.err)
        self.pid = self.proc.pid

    def stderr(self):
        self.err.seek(0)
        return self.err.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        harness.end(self.proc, 10)
        self.err.close()
