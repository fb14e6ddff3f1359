"""The page and agents writing the same state file: nothing either side did
may be lost, neither while both work at once nor when the app quits right
after an edit.

The soak runs real vantor-mcp processes as agents that add and complete
tasks in a loop while the page is edited through WebDriver (tasks added,
renamed and completed), then counts every task, title and status. All the
while the state file is read every 50 ms: no reading may hold a task in no
list of the file, and each title the user typed must be in it within
SAVE_BOUND_S of the Enter. VANTOR_E2E_SOAK_SECONDS sets its length (120 by
default)."""

import os
import random
import threading
import time

import pytest

import harness as h
from conftest import FULL_SIZE

pytestmark = pytest.mark.conflict

SOAK_SECONDS = float(os.environ.get("VANTOR_E2E_SOAK_SECONDS", "120"))
AGENTS = 2
# A change the user made is in the state file within this many seconds, however often agents write.
SAVE_BOUND_S = 5.0


class Ledger:
    """What each side did and saw acknowledged: title -> expected status,
    and the titles that a rename replaced."""

    def __init__(self):
        self.lock = threading.Lock()
        self.expected = {}  # title -> (side, status)
        self.renamed_away = set()
        self.counts = {}

    def note(self, side, what, title, status, old_title=None):
        with self.lock:
            self.expected[title] = (side, status)
            if old_title is not None:
                self.expected.pop(old_title, None)
                self.renamed_away.add(old_title)
            key = f"{side} {what}"
            self.counts[key] = self.counts.get(key, 0) + 1

    def complete(self, side, title):
        with self.lock:
            self.expected[title] = (side, "completed")
            key = f"{side} complete"
            self.counts[key] = self.counts.get(key, 0) + 1

    def problems(self, tasks):
        """What the document `tasks` (the state file's task map) lost or got wrong."""
        by_title = {}
        for t in tasks.values():
            by_title.setdefault(t.get("title"), []).append(t)
        lost, wrong, doubled, stale = [], [], [], []
        with self.lock:
            for title, (side, status) in self.expected.items():
                found = by_title.get(title)
                if not found:
                    lost.append(f"{side}: {title}")
                elif len(found) > 1:
                    doubled.append(title)
                elif found[0].get("status") != status:
                    wrong.append(f"{side}: {title} is {found[0].get('status')}, not {status}")
            stale = sorted(t for t in self.renamed_away if t in by_title)
        out = []
        for name, items in (("lost", lost), ("wrong status", wrong), ("twice", doubled), ("old title back", stale)):
            if items:
                out.append(f"{len(items)} {name}: {items[:8]}")
        return out


def agent_loop(agent, name, ledger, stop, errors, seed):
    rng = random.Random(seed)
    own_pending = []
    i = 0
    try:
        while not stop.is_set():
            i += 1
            if own_pending and i % 3 == 0:
                task_id, title = own_pending.pop(rng.randrange(len(own_pending)))
                agent.call("complete_task", {"task_id": task_id})
                ledger.complete("agent", title)
            else:
                title = f"{name} task {i}"
                created = agent.call("add_task", {"title": title, "estimate_minutes": rng.choice([0, 5, 15])})
                own_pending.append((created["created"]["id"], title))
                ledger.note("agent", "add", title, "pending")
            # An agent's pace: a few calls a second, not a tight loop.
            stop.wait(rng.uniform(0.05, 0.4))
    except Exception as e:  # reported by the test, not lost in the thread
        errors.append(f"{name}: {e!r}")


class PageEditor:
    """Edits through the page as a user makes them. Each is noted once the
    user's part is done (Enter pressed, Complete clicked): whether the page
    kept it is for the count at the end to say."""

    def __init__(self, app, ledger):
        self.app, self.d, self.ledger = app, app.driver, ledger
        self.pending = []  # (task id, title) added or renamed by the page and shown by it
        self.n = 0
        self.made = {}  # title -> time.monotonic() once the user's Enter was sent

    def row_id(self, title):
        return self.d.execute(
            "const r = [...document.querySelectorAll('[role=listitem][data-task-id]')]"
            ".find(e => e.getAttribute('aria-label') === arguments[0]); return r ? r.dataset.taskId : null;", title)

    def missed(self, what):
        with self.ledger.lock:
            self.ledger.counts[f"page {what}"] = self.ledger.counts.get(f"page {what}", 0) + 1

    def dismiss_celebration(self):
        self.d.execute("const c = document.querySelector('[data-testid=celebration]'); if (c) c.click();")

    def add(self):
        self.n += 1
        title = f"page task {self.n}"
        self.dismiss_celebration()
        self.app.add_task(title)
        self.made[title] = time.monotonic()
        self.ledger.note("page", "add", title, "pending")
        try:
            task_id = h.wait_until(lambda: self.row_id(title), 5, f"{title!r} in the page")
        except AssertionError:
            return self.missed("add not shown")
        self.pending.append((task_id, title))

    def rename(self, rng):
        task_id, old = self.pending.pop(rng.randrange(len(self.pending)))
        new = f"{old} renamed"
        row = f'[data-task-id="{task_id}"]'
        self.dismiss_celebration()
        # The title opens its editor on the press itself.
        opened = self.d.execute(
            "const s = document.querySelector(arguments[0]); if (!s) return false;"
            "s.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true, button: 0}));"
            "return true;", f'{row} span[title="Click to edit"]')
        try:
            assert opened
            editor = h.wait_until(lambda: self.d.find(f'{row} input[aria-label="Edit title"]'), 5, "the title editor")
        except AssertionError:
            return self.missed("task gone before its rename")
        # The editor opens with its title selected: typing replaces it.
        self.d.type(editor, new + "\ue007")
        self.made[new] = time.monotonic()
        self.ledger.note("page", "rename", new, "pending", old_title=old)
        self.pending.append((task_id, new))

    def complete(self, rng):
        task_id, title = self.pending.pop(rng.randrange(len(self.pending)))
        self.dismiss_celebration()
        started = self.d.execute("const b = document.querySelector(arguments[0]); if (!b) return false;"
                                 "b.click(); return true;", f'[data-task-id="{task_id}"] button[title="Start task"]')
        try:
            assert started
            done = h.wait_until(lambda: self.d.find('[aria-label="Current task"] button[title="Complete (Enter)"]'),
                                5, "the running task's card")
        except AssertionError:
            return self.missed("task gone before its completion")
        self.d.execute("arguments[0].click();", {h.ELEMENT: done})
        self.ledger.complete("page", title)


def page_is_quiet(driver, quiet_s=3.0):
    """No save of the page started within the last `quiet_s` seconds, and every one answered."""
    saves = driver.calls("save_state")
    now = driver.execute("return Date.now();")
    return all(c["done"] for c in saves) and (not saves or now - saves[-1]["t"] > quiet_s * 1000)


def driven_with_a_saved_task(drive, home, title):
    """vantor under the driver, recording its bridge calls, once the page's save
    of the task `title` is in the state file and answered."""
    app = drive(home)
    app.driver.record_calls()
    app.add_task(title)
    h.wait_until(lambda: title in h.tasks_by_title(home), 15, f"the page's save of {title!r}")
    h.wait_until(lambda: page_is_quiet(app.driver, 0), 5, f"the save of {title!r} to be answered")
    return app


def test_page_edits_and_agents_writing_at_once_lose_nothing(drive, home, agent, figures):
    app = drive(home)
    d = app.driver
    h.wait_size(app.wid, FULL_SIZE)
    d.record_calls()
    ledger = Ledger()
    editor = PageEditor(app, ledger)
    # The page's first save makes the state file the tool servers work on.
    editor.add()
    h.wait_until(lambda: h.read_state(home), 15, "the page's first save")

    stop = threading.Event()
    errors = []
    agents = [agent(home) for _ in range(AGENTS)]
    threads = [threading.Thread(target=agent_loop, args=(a, f"agent{k}", ledger, stop, errors, k), daemon=True)
               for k, a in enumerate(agents)]
    for t in threads:
        t.start()
    rng = random.Random(7)
    end = time.monotonic() + SOAK_SECONDS
    watch = h.FileWatch(home)
    try:
        with watch:
            while time.monotonic() < end and not errors:
                roll = rng.random()
                if len(editor.pending) < 3 or roll < 0.45:
                    editor.add()
                elif roll < 0.75:
                    editor.rename(rng)
                else:
                    editor.complete(rng)
                # Sometimes quick edits, sometimes long enough for the page to save in between.
                time.sleep(rng.choice([0.2, 0.5, 1.0, 2.5, 3.0]))
            time.sleep(SAVE_BOUND_S)
    finally:
        stop.set()
        for t in threads:
            t.join(30)
    assert not errors, errors
    assert not watch.homeless, f"{len(watch.homeless)} readings of the file held tasks in no list: {watch.homeless[:3]}"
    # A title renamed again before a save is never in the file; its new title is, in time.
    late = {t: watch.first_seen.get(t, float("inf")) - at for t, at in editor.made.items()
            if t not in ledger.renamed_away}
    late = {t: w for t, w in late.items() if w > SAVE_BOUND_S}
    figures["soak: page changes in the file"] = len(editor.made)
    assert not late, f"{len(late)} changes of the user reached the file after more than {SAVE_BOUND_S} s: " \
                     f"{sorted(late.items())[:5]}"
    figures.update({f"soak: {k}": v for k, v in sorted(ledger.counts.items())})

    # Both sides have stopped: the file must settle with everything in it ...
    last = []

    def settled():
        last[:] = ledger.problems((h.read_state(home) or {}).get("tasks") or {})
        return not last

    try:
        h.wait_until(settled, 30, "the state file to hold every task, title and status", 0.25)
    except AssertionError as e:
        figures["soak: problems"] = "; ".join(p.split(":")[0] for p in last)
        raise AssertionError(f"{e}: {'; '.join(last)}") from None
    # ... and keep it once the page has made its last save.
    h.wait_until(lambda: page_is_quiet(d), 30, "the page to stop saving", 0.25)
    problems = ledger.problems(h.read_state(home)["tasks"])
    assert not problems, problems
    # The page shows the same: every task that should be pending is in its list. A long list
    # renders only the rows near the view, so walk the middle area from top to bottom.
    shown = set(d.execute_async(SHOWN_ROWS_SCRIPT))
    with ledger.lock:
        want = {t for t, (_, status) in ledger.expected.items() if status == "pending"}
    assert want <= shown, f"{len(want - shown)} pending tasks missing in the page: {sorted(want - shown)[:8]}"


# Scrolls the middle area through its whole height, a frame apart, and collects the labels of
# every task row that was rendered on the way.
SHOWN_ROWS_SCRIPT = """
const done = arguments[arguments.length - 1];
const main = document.querySelector('main');
const seen = new Set();
const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  for (let y = 0; ; y += Math.max(100, Math.floor(main.clientHeight / 2))) {
    main.scrollTop = y;
    await frame();
    for (const e of document.querySelectorAll('[role=listitem][data-task-id]')) seen.add(e.getAttribute('aria-label'));
    if (y >= main.scrollHeight) break;
  }
  main.scrollTop = 0;
  done([...seen]);
})();
"""


@pytest.mark.parametrize("how", ["ctrl+q", "tray"])
def test_an_edit_right_before_quit_is_in_the_state_file_after_the_restart(drive, home, how):
    app = driven_with_a_saved_task(drive, home, "saved long before")

    owner = h.wait_until(lambda: h.tray_owner(app.pid), 20, "the tray menu")
    title = f"typed just before {how}"
    app.add_task(title)
    app.wait_text(title, 5)
    if how == "ctrl+q":
        h.key_to_window(app.wid, "ctrl+q")
    else:
        h.tray_click(app.pid, "Quit", owner)
    h.wait_until(lambda: h.ended_or_zombie(app.pid), 15, f"vantor to end after {how}")
    tasks = h.tasks_by_title(home)
    assert title in tasks, f"the edit made right before {how} is not in the state file: {sorted(tasks)}"
    assert "saved long before" in tasks

    again = drive(home)
    again.wait_text(title, 15, "the edit in the restarted app")


# Holds the page's state-file-changed deliveries where the shell's script hands them over, so
# that the page runs them only when the test lets it: until then the page works on the document
# it had, as it does while an event is on its way.
HOLD_STATE_EVENTS = """
const b = window.__vantorBridge, inner = b.onEvent;
window.__heldEvents = [];
b.onEvent = (...a) => { if (a[0] === 'state-file-changed') window.__heldEvents.push(a); else inner(...a); };
window.__releaseEvents = () => { b.onEvent = inner; for (const a of window.__heldEvents.splice(0)) inner(...a); };
"""


def test_a_save_built_before_the_page_took_in_an_agents_change_does_not_replace_it(drive, home, agent):
    h.seed_state(home)
    app = driven_with_a_saved_task(drive, home, "saved before")
    d = app.driver
    # Past the own-write window of that save, so that the agent's change is reported.
    time.sleep(1.5)

    d.execute(HOLD_STATE_EVENTS)
    agent(home).call("add_task", {"title": "from the agent"})
    h.wait_until(lambda: d.execute("return window.__heldEvents.length;") > 0, 10,
                 "the shell to send the agent's change to the page")
    # The page's edit and its save are made before the page has run that event.
    app.add_task("typed meanwhile")
    app.wait_text("typed meanwhile", 5)
    saves_before = len(d.calls("save_state"))
    d.execute_async("const done = arguments[arguments.length - 1]; window.__vantorBridge.flush().then(done, done);")

    def answered():
        calls = d.calls("save_state")[saves_before:]
        return calls[0] if calls and calls[0]["done"] else None

    save = h.wait_until(answered, 10, "the page's save to be answered")
    assert save["err"] == "State file changed outside: reloaded", \
        f"the save without the agent's change was not refused: {save}"
    assert "from the agent" in h.tasks_by_title(home), "the agent's change was replaced"

    # Once the page runs the events, it merges its edit over the agent's document and saves both.
    d.execute("window.__releaseEvents();")
    app.wait_text("from the agent", 5)

    def both_kept():
        tasks = h.tasks_by_title(home)
        return all(t in tasks for t in ("saved before", "from the agent", "typed meanwhile"))

    h.wait_until(both_kept, 15, "the state file to hold both sides' tasks", 0.1)
    h.wait_until(lambda: page_is_quiet(d), 15, "the page to stop saving", 0.25)
    assert both_kept(), sorted(h.tasks_by_title(home))
    assert "typed meanwhile" in d.body_text()


def busy_agents(agent, home, n, stop, errors, pause=(0.02, 0.1)):
    """`n` tool servers adding tasks as fast as a busy agent does, until `stop` is set."""
    def run(a, k):
        rng = random.Random(k)
        i = 0
        try:
            while not stop.is_set():
                i += 1
                a.call("add_task", {"title": f"busy{k} task {i}"})
                stop.wait(rng.uniform(*pause))
        except Exception as e:  # reported by the test, not lost in the thread
            errors.append(f"busy{k}: {e!r}")

    threads = [threading.Thread(target=run, args=(agent(home), k), daemon=True) for k in range(n)]
    for t in threads:
        t.start()
    return threads


def test_the_users_change_is_in_the_file_within_the_bound_while_four_agents_write_without_pause(drive, home, agent):
    h.seed_state(home)
    app = driven_with_a_saved_task(drive, home, "before the agents")
    stop, errors = threading.Event(), []
    watch = h.FileWatch(home)
    with watch:
        threads = busy_agents(agent, home, 4, stop, errors)
        try:
            for r in range(3):
                time.sleep(1.0)
                title = f"typed under load {r}"
                app.add_task(title)
                typed = app.driver.execute("return Date.now();")
                wait = watch.wait_for(title, time.monotonic(), SAVE_BOUND_S)
                saves = [(c["t"] - typed, c["done"] and c["done"] - typed, c["err"])
                         for c in app.driver.calls("save_state") if c["t"] >= typed - 2000]
                assert wait is not None, f"{title!r} was not in the state file within {SAVE_BOUND_S} s; " \
                                         f"the page's saves since (ms from the Enter, answered, error): {saves}"
        finally:
            stop.set()
            for t in threads:
                t.join(30)
    assert not errors, errors
    assert watch.readings > 10, "the agents hardly wrote"
    assert not watch.homeless, watch.homeless[:3]


def test_a_list_the_user_deletes_while_an_agent_adds_to_it_stays_with_the_agents_task(drive, home, agent):
    errands = {"id": "errands", "name": "Errands", "type": "custom", "sortOrder": 3}
    h.seed_state(home, lists=[*h.DEFAULT_LISTS, errands])
    app = driven_with_a_saved_task(drive, home, "in today")
    d = app.driver
    tools = agent(home)
    saves_before = len(d.calls("save_state"))
    tools.call("add_task", {"title": "seen errand", "list_id": "errands"})
    h.wait_until(lambda: "Errands" in menu_lists(d), 10, "the list in the menu")
    d.execute("[...document.querySelectorAll('[role=menu] [role=menuitem]')]"
              ".find(e => e.textContent.trim() === 'Errands').click();")
    app.wait_text("seen errand", 10, "the agent's first errand shown in its list")
    # The page writes the agent's document back; once that is answered and its own-write
    # window is over, the next change of the agent is reported.
    h.wait_until(lambda: len(d.calls("save_state")) > saves_before and page_is_quiet(d, 1.5), 15,
                 "the page's write-back", 0.1)

    # The agent adds to the list while its change is on the way to the page, and the user,
    # who has not seen that task, deletes the list with what it showed.
    d.execute(HOLD_STATE_EVENTS)
    tools.call("add_task", {"title": "unseen errand", "list_id": "errands"})
    h.wait_until(lambda: d.execute("return window.__heldEvents.length;") > 0, 10, "the agent's change sent")
    d.execute("document.querySelector('button[aria-haspopup=menu]').click();")
    h.wait_until(lambda: d.execute(
        "const b = document.querySelector('button[aria-label=\"Delete list Errands\"]'); if (b) b.click(); return !!b;"),
        5, "the list's delete button")
    h.wait_until(lambda: d.execute(
        "const b = [...document.querySelectorAll('[role=menu] button')].find(e => e.textContent === 'Confirm');"
        "if (b) b.click(); return !!b;"), 5, "Confirm")
    h.wait_until(lambda: "Errands" not in menu_lists(d), 5, "the list gone from the menu")
    released = d.execute("window.__releaseEvents(); return Date.now();")

    def settled():
        if not any(c["t"] >= released and c["done"] and not c["err"] for c in d.calls("save_state")):
            return None
        return page_is_quiet(d) and h.read_state(home)

    state = h.wait_until(settled, 15, "the page to save its merge", 0.25)
    assert not h.tasks_in_no_list(state), h.tasks_in_no_list(state)
    titles = {t["title"]: t for t in state["tasks"].values()}
    assert "seen errand" not in titles, "a task the user deleted with its list came back"
    assert titles["unseen errand"]["listId"] == "errands"
    assert [l["id"] for l in state["lists"]] == ["today", "this-week", "backlog", "errands"]
    assert "Errands" in menu_lists(d), "the list holding the agent's task is not in the page's menu"


def menu_lists(driver):
    """The names of the lists the page's list menu shows (the menu is opened for it)."""
    return driver.execute(
        "if (!document.querySelector('[role=menu][aria-label=Lists]'))"
        "  document.querySelector('button[aria-haspopup=menu]').click();"
        "return [...document.querySelectorAll('[role=menu][aria-label=Lists] [role=menuitem]')]"
        "  .map(e => e.textContent.trim());")

