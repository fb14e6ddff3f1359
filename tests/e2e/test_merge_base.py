"""What the page counts as the state file's content, with the real shell and
a real vantor-mcp: an agent's change that reaches the page between the
page's save and that save's answer, and that the agent then takes back,
stays taken back; and a state file that starts with a byte order mark, at
start and written while the app runs."""

import glob
import json
import os
import time

import harness as h

# Holds the answers to the page's saves (the shell has written them by then)
# until the test lets them through; later saves are answered at once. Notes
# when the page ran each state-file-changed and whether it held the rename.
HOLD_SAVE_ANSWERS = """
const b = window.__vantorBridge, inner = b.call, onEvent = b.onEvent;
window.__delivered = [];
b.onEvent = (...a) => {
  if (a[0] === 'state-file-changed') {
    // A whole text, or a delta text against a base (what is unchanged since
    // the base is in its runs): whether it still holds the agent's rename.
    const text = typeof a[1] === 'string' ? a[1] : a[1].delta;
    window.__delivered.push({t: Date.now(), renamed: text.includes('renamed by the agent')});
  }
  return onEvent(...a);
};
window.__heldAnswers = [];
b.call = (m, p) => m !== 'save_state' ? inner.call(b, m, p) : inner.call(b, m, p).then(
  v => new Promise(r => window.__heldAnswers.push(() => r(v))),
  e => new Promise((_, j) => window.__heldAnswers.push(() => j(e))));
window.__releaseAnswers = () => {
  window.__releasedAt = Date.now();
  b.call = inner;
  for (const f of window.__heldAnswers.splice(0)) f();
};
"""


def quiet(driver, quiet_s):
    """No save of the page started within the last `quiet_s` seconds, and every one answered."""
    saves = driver.calls("save_state")
    now = driver.execute("return Date.now();")
    return all(c["done"] for c in saves) and (not saves or now - saves[-1]["t"] > quiet_s * 1000)


def test_an_agents_rename_taken_back_after_the_pages_save_is_answered_stays_taken_back(drive, home, agent):
    h.seed_state(home)
    app = drive(home)
    d = app.driver
    d.record_calls()
    app.add_task("kept")
    h.wait_until(lambda: "kept" in h.tasks_by_title(home), 15, "the page's first save")
    h.wait_until(lambda: quiet(d, 0), 5, "that save to be answered")
    task_id = h.tasks_by_title(home)["kept"]["id"]
    tools = agent(home)

    d.execute(HOLD_SAVE_ANSWERS)
    app.add_task("typed")
    h.wait_until(lambda: "typed" in h.tasks_by_title(home), 15, "the shell to write the page's save")
    h.wait_until(lambda: d.execute("return window.__heldAnswers.length;") == 1, 5, "the save's answer to be held")
    # The agent works on the file the page's save wrote; the page takes its
    # change in while it still waits for the answer.
    tools.call("update_task", {"task_id": task_id, "title": "renamed by the agent"})
    app.wait_text("renamed by the agent", 10, "the agent's rename in the page")
    d.execute("window.__releaseAnswers();")
    # The agent takes its rename back before the page saves the merge.
    tools.call("update_task", {"task_id": task_id, "title": "kept"})

    def taken_back():
        got = d.execute("return window.__delivered;")
        released = d.execute("return window.__releasedAt;")
        return next((e["t"] for e in got if e["t"] >= released and not e["renamed"]), None)

    at = h.wait_until(taken_back, 10, "the agent's second change to reach the page")

    def saved_after():
        return any(c["t"] > at and c["done"] for c in d.calls("save_state")) and quiet(d, 3)

    h.wait_until(saved_after, 20, "the page to save what it took in, then stop saving", 0.25)
    tasks = h.tasks_by_title(home)
    assert "renamed by the agent" not in tasks, f"the page brought the agent's old title back: {sorted(tasks)}"
    assert sorted(tasks) == ["kept", "typed"]
    body = d.body_text()
    assert "renamed by the agent" not in body and "kept" in body


MARK = b"\xef\xbb\xbf"


def kept_aside(home):
    return glob.glob(os.path.join(os.path.dirname(h.state_path(home)), "state.json.unreadable-*"))


def a_task(task_id, title):
    return {"id": task_id, "title": title, "status": "pending", "estimateMinutes": 0, "segments": [],
            "breakSegments": [], "checklist": [], "notes": "", "url": "", "createdAt": 1, "completedAt": None,
            "order": 0, "listId": "today"}


def test_a_state_file_with_a_byte_order_mark_is_read_at_start_and_replaced_by_the_first_save(drive, home):
    h.seed_state(home, tasks={"m": a_task("m", "after the mark")})
    path = h.state_path(home)
    with open(path, "rb") as f:
        doc = f.read()
    with open(path, "wb") as f:
        f.write(MARK + doc)
    app = drive(home)
    # The own scheme's answer is decoded as UTF-8, which drops the mark: the page reads the document.
    app.wait_text("after the mark", 15, "the task of the file with the mark")
    app.add_task("typed")
    h.wait_until(lambda: "typed" in h.tasks_by_title(home), 15, "the page's save")
    assert "after the mark" in h.tasks_by_title(home)
    # The shell reads past the mark as the page does: the file was readable, nothing is kept aside.
    assert kept_aside(home) == []
    with open(path, "rb") as f:
        assert not f.read().startswith(b"\xef\xbb\xbf")


# Notes the text the page's listener gets with each state-file-changed, and
# keeps the page's saves from leaving, so that the file keeps the editor's bytes.
NOTE_EVENT_TEXTS = """
const b = window.__vantorBridge;
if (!b || typeof b.onEvent !== 'function') return false;
const onEvent = b.onEvent, call = b.call;
b.call = (m, p) => m === 'save_state' ? new Promise(() => {}) : call.call(b, m, p);
// Whole texts, not texts against a base: each is compared with the load's.
b.stateBases = () => [];
window.__eventTexts = [];
b.onEvent = (...a) => {
  if (a[0] === 'state-file-changed') window.__eventTexts.push(a[1]);
  return onEvent(...a);
};
return true;
"""


def test_an_edit_with_a_byte_order_mark_made_while_the_app_runs_reaches_the_page_as_the_load_does(drive, home):
    task = {"id": "m", "title": "before the edit", "status": "pending", "estimateMinutes": 0, "segments": [],
            "breakSegments": [], "checklist": [], "notes": "", "url": "", "createdAt": 1, "completedAt": None,
            "order": 0, "listId": "today"}
    h.seed_state(home, tasks={"m": task})
    app = drive(home)
    d = app.driver
    app.wait_text("before the edit", 15, "the seeded task")
    h.wait_until(lambda: d.execute(NOTE_EVENT_TEXTS), 15, "the page's listener")
    # An editor saves the file with a mark in front and a title beyond ASCII.
    path = h.state_path(home)
    with open(path, "rb") as f:
        doc = json.loads(f.read().decode("utf-8-sig"))
    doc["tasks"]["m"]["title"] = "edited by hand, caf\u00e9"
    edited = json.dumps(doc, ensure_ascii=False, indent=2).encode("utf-8")
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbf" + edited)
    app.wait_text("edited by hand, caf\u00e9", 15, "the edit in the window")
    texts = d.execute("return window.__eventTexts;")
    assert texts, "no state-file-changed reached the page"
    assert not texts[0].startswith("\ufeff"), texts[0][:20]
    assert json.loads(texts[0]) == doc
    # The same text as a load of the same file gives the page.
    with open(path, "rb") as f:
        assert f.read() == b"\xef\xbb\xbf" + edited
    status, loaded = d.bridge_call("load_state")
    assert status == "ok" and loaded == texts[0], (status, loaded[:40], texts[0][:40])


def test_a_state_file_written_with_a_byte_order_mark_while_the_app_runs_is_shown_and_not_kept_aside(drive, home):
    h.seed_state(home)
    app = drive(home)
    d = app.driver
    d.record_calls()
    app.add_task("typed first")
    h.wait_until(lambda: "typed first" in h.tasks_by_title(home), 15, "the page's first save")
    h.wait_until(lambda: quiet(d, 1.5), 10, "that save answered, its own-write window over", 0.1)
    path = h.state_path(home)

    # An editor saves the same document, pretty-printed, with a mark in front: nothing changes
    # for the page, and the file is not rewritten for the mark.
    state = h.read_state(home)
    same = MARK + json.dumps(state, indent=2).encode()
    with open(path, "wb") as f:
        f.write(same)
    time.sleep(3.5)  # the watcher's report (0.5 s) and a write-back's 2 s delay, had there been one
    with open(path, "rb") as f:
        assert f.read() == same, "the file was rewritten for its byte order mark alone"
    assert quiet(d, 3), "the page saved for a document it held already"
    assert "typed first" in d.body_text()

    # Then the editor adds a task, still with the mark: the page shows it and writes the file back
    # in its own form, keeping nothing aside.
    state["tasks"]["e"] = a_task("e", "added in an editor")
    state["days"].setdefault(state["currentDate"], {"date": state["currentDate"], "taskIds": []})["taskIds"].append("e")
    with open(path, "wb") as f:
        f.write(MARK + json.dumps(state, indent=2).encode())
    app.wait_text("added in an editor", 10, "the editor's task in the page")
    app.add_task("typed after")
    h.wait_until(lambda: "typed after" in h.tasks_by_title(home), 15, "the page's save")
    assert "added in an editor" in h.tasks_by_title(home)
    assert kept_aside(home) == [], "the file with the mark was kept aside as unreadable"
    with open(path, "rb") as f:
        assert not f.read().startswith(MARK)
