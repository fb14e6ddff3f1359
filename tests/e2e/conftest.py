"""Fixtures for the end-to-end tests: one virtual display with a compositor
and one private session bus for the whole run, a fresh HOME for each test,
the application started directly or under WebKitWebDriver, and the tool
server as a real child process.

scripts/test.d/40-app-e2e.sh builds what is tested and says where it is:
  VANTOR_E2E_APP    a vantor built with VANTOR_TEST_AUTOMATION=ON
  VANTOR_E2E_MCP    the vantor-mcp tool server
  VANTOR_E2E_DIST   the page build that the app embeds (ui/dist)
  VANTOR_E2E_OUT    where logs go
  VANTOR_E2E_SHOTS  where screenshots go
"""

import itertools
import json
import os
import signal
import subprocess
import sys
from dataclasses import dataclass

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from harness import app_env  # noqa: E402

FULL_SIZE = (356, 516)
MINI_SIZE = (356, 64)
ADD_FIELD = 'input[placeholder="Add a task..."]'


@dataclass(frozen=True)
class Build:
    app: str
    mcp: str
    dist: str
    out: str
    shots: str


def _build_from_env():
    missing = [k for k in ("VANTOR_E2E_APP", "VANTOR_E2E_MCP", "VANTOR_E2E_DIST") if not os.environ.get(k)]
    if missing:
        pytest.exit(f"set {', '.join(missing)} (scripts/test.d/40-app-e2e.sh does)", returncode=4)
    out = os.environ.get("VANTOR_E2E_OUT") or os.path.join(os.getcwd(), "app-e2e")
    b = Build(app=os.environ["VANTOR_E2E_APP"], mcp=os.environ["VANTOR_E2E_MCP"], dist=os.environ["VANTOR_E2E_DIST"],
              out=out, shots=os.environ.get("VANTOR_E2E_SHOTS") or os.path.join(out, "screenshots"))
    for path in (b.app, b.mcp):
        if not os.access(path, os.X_OK):
            pytest.exit(f"{path} is not an executable", returncode=4)
    os.makedirs(b.out, exist_ok=True)
    os.makedirs(b.shots, exist_ok=True)
    return b


FIGURES = {}


def pytest_terminal_summary(terminalreporter):
    if not FIGURES:
        return
    for k, v in FIGURES.items():
        terminalreporter.write_line(f"figure: {k}: {v}")
    out = os.environ.get("VANTOR_E2E_OUT")
    if out:
        with open(os.path.join(out, "e2e-figures.json"), "w") as f:
            json.dump(FIGURES, f, indent=2)


@pytest.fixture(scope="session")
def build():
    return _build_from_env()


@pytest.fixture(scope="session")
def figures():
    """Measured values reported at the end of the run (not asserted)."""
    return FIGURES


@pytest.fixture(scope="session", autouse=True)
def desktop():
    """The session bus and the virtual display with its compositor."""
    bus = h.SessionBus().start()
    display = h.VirtualDisplay()
    display.bus = bus
    try:
        display.start()
        yield display
    finally:
        display.stop()
        bus.stop()


@pytest.fixture(scope="session")
def a11y_bus(desktop):
    """The accessibility bus of the test session, as a desktop session
    starts it: on the first request to org.a11y.Bus. Applications started
    after this find it ready; its socket lies in the session's own runtime
    directory."""
    address = h.accessibility_bus()
    assert desktop.bus.runtime_dir in address, f"the accessibility bus is not this session's own: {address}"
    return address


@pytest.fixture
def home(tmp_path):
    path = tmp_path / "home"
    path.mkdir()
    return str(path)


class DirectApp:
    """vantor started by the test (not by the driver), so its exit status is the test's to see."""

    def __init__(self, build, home, args=(), **env):
        self.log = open(os.path.join(build.out, f"app-{os.path.basename(os.path.dirname(home))}.stderr"), "w+")
        self.proc = subprocess.Popen([build.app, *args], env=app_env(home, **env), stdout=subprocess.DEVNULL,
                                     stderr=self.log)
        self.pid = self.proc.pid

    def stderr(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def window(self, timeout=30):
        return h.wait_until(lambda: h.visible_windows(self.pid), timeout, "the window to appear")[0]

    def wait_exit(self, timeout=15, what="vantor to end"):
        h.wait_until(lambda: self.proc.poll() is not None, timeout, what)
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.log.close()


class DrivenApp:
    """vantor started by WebKitWebDriver: the page can be driven and read."""

    def __init__(self, build, home, env):
        self.home = home
        self.driver = h.Driver(build.app, env, build.out)
        self.pid = h.wait_until(self.driver.app_pid, 10, "the application process")
        self.wid = h.wait_until(lambda: visible_main(self.pid), 30, "the window to appear")

    def field(self):
        return h.wait_until(lambda: self.driver.find(ADD_FIELD), 20, "the add bar", 0.1)

    def add_task(self, title):
        """Types a task into the add bar and presses Enter."""
        self.driver.type(self.field(), title + "\ue007")

    def wait_text(self, text, timeout=15, what=None):
        return h.wait_until(lambda: text in self.driver.body_text(), timeout, what or f"{text!r} in the window")

    def close(self):
        self.driver.close()
        # The driver leaves the application running when its session broke
        # (a crashed web process, a restart); it must not outlive the test.
        if not h.ended_or_zombie(self.pid):
            os.kill(self.pid, signal.SIGKILL)
            h.wait_until(lambda: h.ended_or_zombie(self.pid), 10, "the application to end")


def visible_main(pid):
    wins = h.visible_windows(pid)
    return wins[0] if wins else None


def _ended_with_the_test(make, end):
    """The body of a fixture that hands out a starter: what `make` returns is
    handed to `end` once the test is over, in the order started."""
    started = []

    def start(*args, **kwargs):
        thing = make(*args, **kwargs)
        started.append(thing)
        return thing

    yield start
    for thing in started:
        end(thing)


@pytest.fixture
def launch(build):
    """Starts vantor directly: launch(home, args=(), **env) -> DirectApp."""
    yield from _ended_with_the_test(lambda home, args=(), **env: DirectApp(build, home, args, **env), DirectApp.stop)


@pytest.fixture
def drive(build):
    """Starts vantor under WebKitWebDriver: drive(home, **env) -> DrivenApp."""
    yield from _ended_with_the_test(lambda home, **env: DrivenApp(build, home, app_env(home, **env)), DrivenApp.close)


@pytest.fixture
def app(drive, home):
    """A driven vantor on a fresh HOME, its window shown at full size."""
    a = drive(home)
    h.wait_size(a.wid, FULL_SIZE, 10, "the full size 356 x 516")
    return a


@pytest.fixture
def agent(build):
    """Starts tool servers over pipes: agent(home) -> harness.Agent."""
    n = itertools.count()

    def start(home):
        return h.Agent(build.mcp, app_env(home), os.path.join(build.out, f"mcp-{next(n)}-{os.getpid()}.stderr"))

    yield from _ended_with_the_test(start, h.Agent.close)


@pytest.fixture
def mcp_call(build):
    """One tool call by a tool server started for it alone, as a short-lived agent does."""

    def call(home, tool, arguments):
        lines = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2024-11-05", "capabilities": {},
                        "clientInfo": {"name": "e2e", "version": "1"}}},
            {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": tool, "arguments": arguments}},
        ]
        text = "".join(json.dumps(m) + "\n" for m in lines)
        out = subprocess.run([build.mcp], input=text, capture_output=True, text=True, env=app_env(home), timeout=30)
        replies = [json.loads(l) for l in out.stdout.splitlines() if l.strip()]
        reply = next((r for r in replies if r.get("id") == 2), None)
        assert reply is not None, f"vantor-mcp gave no answer to {tool} (exit status {out.returncode}): {out.stderr}"
        assert "result" in reply and not reply["result"].get("isError"), f"{tool} failed: {reply}"
        return reply["result"]

    return call
