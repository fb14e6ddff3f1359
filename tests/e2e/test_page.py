"""The page in the real window: where it comes from, what it may call, and
tasks travelling between the page, the state file and an agent."""

import json
import os
import time
import uuid

import harness as h


def test_the_page_comes_from_the_embedded_table(app, build):
    d = app.driver
    app.field()
    # Nothing may serve the development port, or the sources could not be told apart.
    assert not h.port_is_listening(1420), "something listens on port 1420"
    href = d.execute("return location.href;")
    assert href.startswith("vantor://"), href
    sources = d.execute(
        "return [...document.querySelectorAll('script[src]')].map(s => s.src)"
        ".concat([...document.styleSheets].map(s => s.href));")
    assert sources and all(s.startswith("vantor://") for s in sources), sources
    assert d.execute("return [...document.styleSheets].every(s => s.cssRules.length > 0);"), "empty style sheet"
    with open(os.path.join(build.dist, "index.html"), encoding="utf-8") as f:
        index_html = f.read()
    fetched = d.execute_async(
        "const done = arguments[0];"
        "fetch('/index.html').then(async r => done([r.status, r.headers.get('content-type'), await r.text()]),"
        " e => done(['error', String(e)]));")
    assert fetched[0] == 200 and fetched[1] == "text/html" and fetched[2] == index_html, fetched[:2]
    h.screenshot_root(os.path.join(build.shots, "full-empty.png"))


def test_a_large_state_text_reaches_the_page_whole(drive, home):
    # The answer travels in many pieces, in ASCII: the escapes of characters
    # of two, three and four bytes (6 and 12 bytes long) fall across their
    # edges at every offset. A JSON text that is no document keeps the page
    # from writing the file back meanwhile.
    text = '"' + "a\u00e9\u20ac\U0001f600" * 40_000 + 'z"'
    os.makedirs(os.path.join(home, ".vantor"))
    with open(h.state_path(home), "w", encoding="utf-8") as f:
        f.write(text)
    d = drive(home).driver
    status, answer = d.bridge_call("load_state")
    assert status == "ok" and answer.isascii(), (status, answer[:80])
    assert json.loads(answer) == json.loads(text)
    got = d.execute_async(
        "const done = arguments[0];"
        "fetch('/__vantor/call/load_state').then(async r => done([r.status, await r.text()]),"
        " e => done(['error', String(e)]));")
    assert got == [200, answer]
    with open(h.state_path(home), encoding="utf-8") as f:
        assert f.read() == text


def test_calls_outside_the_grant_table_are_refused(app):
    d = app.driver
    assert d.bridge_call("process.exit") == ["err", "process.exit is not a known operation"]
    assert d.bridge_call("Load_state") == ["err", "unknown command `Load_state`"]


def test_a_task_added_in_the_page_is_saved_and_an_agent_completes_it(app, build, mcp_call, figures):
    d, home = app.driver, app.home
    d.record_calls()
    title = f"E2E task {uuid.uuid4().hex[:6]}"
    app.add_task(title)
    added_at = time.monotonic()
    # The page saves about 2 s after its last change.
    task = h.wait_until(lambda: h.tasks_by_title(home).get(title), 15, "the new task in state.json")
    figures["task added -> state.json (s)"] = round(time.monotonic() - added_at, 3)
    assert task["status"] == "pending", task
    app.wait_text(title, 5)
    h.screenshot_root(os.path.join(build.shots, "full-with-task.png"))

    # The page's save has been answered: nothing of the page is pending, so
    # the agent's change is the last one.
    h.wait_until(lambda: (lambda c: c and c[-1]["done"])(d.calls("save_state")), 5, "the page's save to be answered")
    mcp_call(home, "complete_task", {"task_id": task["id"]})
    completed_at = time.monotonic()
    app.wait_text("Done (1)", 15, "the completed task in the window")
    figures["agent complete_task -> shown (s)"] = round(time.monotonic() - completed_at, 3)
    assert h.tasks_by_title(home)[title]["status"] == "completed"
    h.screenshot_root(os.path.join(build.shots, "full-completed.png"))


def test_titles_beyond_ascii_load_and_are_saved_back_as_they_were(drive, home):
    # The state text reaches the page with such characters escaped; what the
    # page shows and writes back is the document itself.
    titles = ["Café au lait", "Plan — review", "Ship it 🚀", "Path C:\\é\\docs", "Ünïcödé \u2028 line"]
    now = int(time.time() * 1000)
    tasks = {}
    for i, title in enumerate(titles):
        tid = str(uuid.UUID(int=i + 1, version=4))
        tasks[tid] = {"id": tid, "title": title, "status": "pending", "estimateMinutes": 0, "segments": [],
                      "breakSegments": [], "checklist": [], "notes": "", "url": "", "createdAt": now,
                      "completedAt": None, "order": i, "listId": "today"}
    h.seed_state(home, tasks=tasks)
    with open(h.state_path(home), encoding="utf-8") as f:
        doc = json.load(f)
    with open(h.state_path(home), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=1)  # the characters themselves, not escapes
    app = drive(home)
    for title in titles[:4]:
        app.wait_text(title, 20)
    shown = app.driver.execute("return document.body.innerText;")
    assert "\\u" not in shown, shown
    # The page writes the loaded document back in its own form: UTF-8, the
    # characters themselves, never their escapes.
    def saved():
        with open(h.state_path(home), "rb") as f:
            raw = f.read()
        return raw if b'\n' not in raw else None  # compact: the page's own form
    raw = h.wait_until(saved, 15, "the page's save of the loaded document")
    for title in titles:
        assert json.dumps(title, ensure_ascii=False)[1:-1].encode() in raw, title
    assert b"\\u00e9" not in raw and b"\\ud83d" not in raw

    # An outside writer's document reaches the page the same way.
    outside = "Outside — ünïcode 🎉"
    doc = json.loads(raw)
    next(iter(doc["tasks"].values()))["title"] = outside
    tmp = h.state_path(home) + ".outside"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)
    os.rename(tmp, h.state_path(home))
    app.wait_text(outside, 15)
    assert "\\u" not in app.driver.execute("return document.body.innerText;")


def test_saves_and_outside_changes_carry_only_what_changed_and_keep_every_byte(drive, home, mcp_call):
    # A document in the page's own form, large enough that only what changed
    # is worth sending, with titles beyond ASCII.
    now = int(time.time() * 1000)
    tasks = {}
    for i in range(400):
        tid = str(uuid.UUID(int=i + 1, version=4))
        tasks[tid] = {"id": tid, "title": f"Task {i} café ☕ 🚀", "status": "pending", "estimateMinutes": 25,
                      "segments": [], "breakSegments": [], "checklist": [], "notes": "", "url": "",
                      "createdAt": now, "completedAt": None, "order": i, "listId": "today"}
    h.seed_state(home, tasks=tasks)
    compact = lambda doc: json.dumps(doc, separators=(",", ":"), ensure_ascii=False)
    with open(h.state_path(home), encoding="utf-8") as f:
        seeded = json.load(f)
    with open(h.state_path(home), "w", encoding="utf-8") as f:
        f.write(compact(seeded))

    def file_text():
        with open(h.state_path(home), encoding="utf-8") as f:
            return f.read()

    app = drive(home)
    d = app.driver
    d.execute(
        "window.__e2eSaves = []; window.__e2eEvents = [];"
        "const b = window.__vantorBridge, inner = b.call.bind(b);"
        "b.call = (m, p) => {"
        "  if (m !== 'save_state') return inner(m, p);"
        "  const rec = {base: p.base ?? null, as: p.as ?? null, length: p.stateJson.length, done: false, err: null};"
        "  window.__e2eSaves.push(rec);"
        "  return inner(m, p).then(v => { rec.done = true; return v; },"
        "    e => { rec.done = true; rec.err = String(e && e.message); throw e; });"
        "};"
        # Outside changes as the page fetches them: delta texts name their base first.
        "const get = window.fetch;"
        "window.fetch = (u, i) => get(u, i).then(async r => {"
        "  if (String(u).includes('/__vantor/event/')) {"
        "    const t = await r.clone().text();"
        "    window.__e2eEvents.push(r.headers.get('content-type') === 'application/x-vantor-delta'"
        "      ? t.slice(0, t.indexOf('\\n')) : 'whole');"
        "  }"
        "  return r;"
        "});")
    saves = lambda: d.execute("return window.__e2eSaves;")
    answered = lambda n: h.wait_until(lambda: (lambda s: len(s) >= n and all(x["done"] for x in s) and s)(saves()),
                                      20, f"{n} saves answered")

    # The write-back after the load goes against the load's text.
    first = answered(1)[0]
    assert first["base"] == "load" and first["err"] is None, first
    assert file_text() == compact(json.loads(file_text()))
    assert json.loads(file_text())["tasks"] == seeded["tasks"]

    # An agent's change arrives as what changed since the page's save.
    some = next(iter(tasks))
    mcp_call(home, "complete_task", {"task_id": some})
    app.wait_text("Done (1)", 15, "the agent's completion in the window")
    assert d.execute("return window.__e2eEvents;")[-1] == first["as"]

    # The user's change goes against the page's save before it; the file holds both
    # changes, in the page's form, every other byte as before.
    app.add_task("After the agent ✓")
    h.wait_until(lambda: "After the agent ✓" in h.tasks_by_title(home), 15, "the user's task in the file")
    *_, before, last = answered(2)
    assert last["base"] == before["as"] and last["err"] is None, saves()
    assert all(s["err"] is None for s in saves()), saves()
    text = file_text()
    assert text == compact(json.loads(text))
    assert last["length"] < len(text) / 20, (last["length"], len(text))
    state = json.loads(text)
    assert state["tasks"][some]["status"] == "completed"
    assert {k: v for k, v in state["tasks"].items() if k != some and v["title"] != "After the agent ✓"} == \
        {k: v for k, v in tasks.items() if k != some}
