"""The real window as the desktop's screen readers get it, and Enter and
Space under real key presses.

The tree is read over AT-SPI from the session's accessibility bus, as Orca
reads it: the window's frame, the web view's document inside it, and the
page's roles, names and live region as WebKitGTK hands them on. One vantor
is started for the whole file; the tree is read once, right after the board
is set up, and the key cases then work on the same window with tasks of
their own. Keys are real X key events into the window (xdotool), with the
focus put on the control first, as a keyboard user's Tab would leave it.
"""

import re
import subprocess
from dataclasses import dataclass

import pytest

import harness as h
from conftest import FULL_SIZE, DrivenApp
from harness import CONTROL_ROLES, app_env

# The first is started: it shows in the card, the other two as rows.
TITLES = ("Write report", "Call Anna", "Plan week")
ROWS = TITLES[1:]


# The page, as the tests look at it: the current task's card (its text and
# state), whether the settings view is open, and where the focus is.
PAGE = """
const card = document.querySelector('section[data-state]');
const f = document.activeElement;
return {
  card: card ? {text: card.innerText, state: card.dataset.state} : null,
  settings: document.body.innerText.includes('Window Opacity'),
  focus: f && f !== document.body ? (f.getAttribute('aria-label') || f.innerText || f.tagName) : 'body',
};
"""

# Finds a button by the start of its name (aria-label, else title, else its
# text), inside the row of a task when `row` is given. Names may grow (a row
# control says its task's title), so only the start is compared.
FIND_BUTTON = """
const [prefix, row] = arguments;
let scope = document;
if (row) {
  scope = [...document.querySelectorAll('[data-task-id]')].find(r => r.innerText.includes(row)
    || (r.getAttribute('aria-label') || '').includes(row));
  if (!scope) return null;
}
const name = b => (b.getAttribute('aria-label') || b.title || b.innerText || '').trim();
return [...scope.querySelectorAll('button')].find(b => name(b).startsWith(prefix)) || null;
"""


# Every button the page lays out: its centre, the text it shows, its test id.
BUTTONS = """
return [...document.querySelectorAll('button')].filter(b => b.getClientRects().length).map(b => {
  const r = b.getBoundingClientRect();
  return {x: r.x + r.width / 2, y: r.y + r.height / 2, text: b.innerText.trim(), testid: b.dataset.testid || null};
});
"""


@dataclass(repr=False)
class Board:
    app: DrivenApp
    tree: dict
    buttons: list  # the page's buttons (BUTTONS) when the tree was read
    screen: tuple  # the display's width and height

    def document(self):
        return next(h.accessibles(self.tree, role="document web"))

    def accessible_at(self, b):
        """The control of the tree drawn where the page drew this button:
        the one whose centre is nearest to the button's (controls overlap)."""
        best, gap = None, 3.0
        for n in h.accessibles(self.document()):
            if "extents" in n:
                x, y, w, ht = n["extents"]
                d = max(abs(x + w / 2 - b["x"]), abs(y + ht / 2 - b["y"]))
                if d < gap:
                    best, gap = n, d
        return best

    def __repr__(self):
        return f"Board(pid={self.app.pid})"


def page(app):
    return app.driver.execute(PAGE)


def button(app, prefix, row=None):
    return h.wait_until(lambda: app.driver.execute(FIND_BUTTON, prefix, row), 10,
                        f"the button {prefix!r}" + (f" in the row {row!r}" if row else ""))


def press_button(app, prefix, row=None):
    # Setup only: the hover-only controls take no pointer until hovered.
    app.driver.execute("arguments[0].click();", button(app, prefix, row))


def start(app, title):
    """Adds a task and makes it the running one."""
    app.add_task(title)
    press_button(app, "Start", row=title)

    def running():
        card = page(app)["card"]
        return card and card["state"] == "active" and title in card["text"]

    h.wait_until(running, 10, f"{title!r} running in the card")


def key(app, keys):
    h.key_to_window(app.wid, keys)


def pointer_away(board):
    """The real pointer off the window, so no hover shows or hides controls
    (the card drops the focus when the pointer enters it)."""
    x, _ = h.window_position(board.app.wid)
    w, _, _ = h.window_geometry(board.app.wid)
    width, height = board.screen
    spot = (x + w + 20 if x + w + 20 < width else max(0, x - 20), height - 1)
    # Not --sync: it waits for a motion, and there is none when the pointer is already there.
    subprocess.run(["xdotool", "mousemove", str(spot[0]), str(spot[1])], check=True)

    def there():
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
        at = dict(line.split("=", 1) for line in out.split())
        return (int(at["X"]), int(at["Y"])) == spot

    h.wait_until(there, 5, "the pointer beside the window")


@pytest.fixture(scope="module")
def board(build, desktop, tmp_path_factory, a11y_bus):
    home = tmp_path_factory.mktemp("a11y") / "home"
    home.mkdir()
    # Celebrations off: a completion then leaves the list in view for the next case.
    h.seed_state(str(home), settings={**h.DEFAULT_SETTINGS, "celebrationsEnabled": False})
    app = DrivenApp(build, str(home), app_env(str(home)))
    try:
        h.wait_size(app.wid, FULL_SIZE, 10, "the full size")
        for title in TITLES:
            app.add_task(title)
            app.wait_text(title)
        press_button(app, "Start", row=TITLES[0])
        app.wait_text(TITLES[0])
        h.wait_until(lambda: (page(app)["card"] or {}).get("state") == "active", 10, "the first task running")

        def rows_read():
            tree = h.accessible_tree(app.pid)
            if tree is None:
                return None
            items = {n["name"] for n in h.accessibles(tree, role="list item")}
            return Board(app, tree, app.driver.execute(BUTTONS), desktop.size) if set(ROWS) <= items else None

        yield h.wait_until(rows_read, 30, f"rows named {ROWS} in the accessibility tree", 0.3)
    finally:
        app.close()


# --- the tree ----------------------------------------------------------------------


def test_the_web_views_document_is_in_the_windows_frame(board):
    assert board.tree["role"] == "application" and board.tree["name"] == "vantor", board.tree["name"]
    frames = [c for c in board.tree["children"] if c["role"] == "frame"]
    assert [f["name"] for f in frames] == ["Vantor"], frames
    docs = list(h.accessibles(frames[0], role="document web"))
    assert [d["name"] for d in docs] == ["Vantor"], "the page's document does not reach the frame"
    assert "showing" in docs[0]["states"]


def test_rows_are_list_items_named_by_their_titles_in_order(board):
    rows = [n["name"] for n in h.accessibles(board.document(), role="list item")]
    assert [r for r in rows if r in ROWS] == list(ROWS), rows


def test_every_control_has_a_name(board):
    unnamed = [(n["role"], n["attributes"].get("tag")) for n in h.accessibles(board.document())
               if n["role"] in CONTROL_ROLES and not n["name"].strip()]
    assert not unnamed, f"controls a screen reader announces without a name: {unnamed}"


def _row(board, title):
    return next(h.accessibles(board.document(), role="list item", name=title))


@pytest.mark.parametrize("title", ROWS)
def test_a_rows_controls_say_which_task_they_act_on(board, title):
    names = [n["name"] for n in h.accessibles(_row(board, title)) if n["role"] in CONTROL_ROLES]
    assert names, f"the row {title!r} has no controls in the tree"
    without = [n for n in names if title not in n]
    assert not without, f"controls of the row {title!r} named without its title: {without}"


def test_the_progress_bar_has_a_name(board):
    bars = list(h.accessibles(board.document(), role="progress bar"))
    assert bars, "no progress bar in the tree"
    assert all(b["name"].strip() for b in bars), [b["name"] for b in bars]


def _masked(text):
    # A running clock moves between reading the name and the text.
    return re.sub(r"\d", "#", " ".join(text.split()))


def test_a_buttons_name_holds_the_text_it_shows(board):
    wrong = []
    for b in board.buttons:
        if not b["text"]:
            continue  # an icon: its name is all there is
        n = board.accessible_at(b)
        assert n is not None, f"the button showing {b['text']!r} is not in the accessibility tree"
        if _masked(b["text"]) not in _masked(n["name"]):
            wrong.append((b["text"], n["name"]))
    assert not wrong, f"buttons whose name leaves out what they show (shown, name): {wrong}"


def test_the_clock_says_which_way_it_counts(board):
    clocks = [b for b in board.buttons if b["testid"] == "task-timer"]
    assert clocks, "the running task's clock is not on the page"
    n = board.accessible_at(clocks[0])
    assert n is not None and n["role"] == "push button", n
    assert re.search(r"\b(down|up)\b", n["name"], re.I), f"the clock ({clocks[0]['text']}) is named {n['name']!r}"


def test_one_polite_live_region_is_there_to_speak(board):
    live = [n for n in h.accessibles(board.document()) if n["attributes"].get("live") == "polite"]
    assert len(live) == 1, f"polite live regions: {[(n['role'], n['attributes'].get('id')) for n in live]}"
    assert live[0]["role"] in ("status bar", "log", "section", "notification"), live[0]["role"]


# --- Enter and Space in the real window ----------------------------------------------
#
# Each case starts a task of its own, puts the focus on one control (or on
# nothing: the page body), presses the key as a real X key event and waits
# for the page to show the outcome: the settings view open or not, and the
# card's task and state (None: no task is running any more).

BODY = None


@dataclass(frozen=True)
class KeyCase:
    focus: object  # BODY, or (button name's start, row of another task or None)
    key: str  # xdotool's key name
    settings: bool  # the settings view is open after the key
    card: object  # ("own" or "other", state) of the card once the settings view is closed, or None
    open_settings_first: bool = False


KEY_CASES = {
    # Nothing focused: the keys are the page's shortcuts.
    "body, Enter completes": KeyCase(BODY, "Return", False, None),
    "body, Space pauses": KeyCase(BODY, "space", False, ("own", "paused")),
    # A focused control takes the key itself; the running task is left alone.
    "gear, Enter opens the settings": KeyCase(("Settings", None), "Return", True, ("own", "active")),
    "gear, Space opens the settings": KeyCase(("Settings", None), "space", True, ("own", "active")),
    "settings' Done, Enter closes them": KeyCase(("Done", None), "Return", False, ("own", "active"), True),
    "card's Pause, Enter pauses": KeyCase(("Pause", None), "Return", False, ("own", "paused")),
    "card's Complete, Space completes": KeyCase(("Complete", None), "space", False, None),
    "row's Start, Enter starts that task": KeyCase(("Start", "other"), "Return", False, ("other", "active")),
    "row's Start, Space starts that task": KeyCase(("Start", "other"), "space", False, ("other", "active")),
}


def _focus(app, case, other):
    if case.focus is BODY:
        app.driver.execute("if (document.activeElement) document.activeElement.blur();")
        return "body"
    prefix, row = case.focus
    el = button(app, prefix, other if row == "other" else None)
    app.driver.execute("arguments[0].focus();", el)
    return app.driver.execute("return document.activeElement === arguments[0];", el) and prefix


@pytest.mark.parametrize("number,case", enumerate(KEY_CASES.values()), ids=KEY_CASES.keys())
def test_enter_and_space_go_to_the_focused_control(board, number, case):
    app = board.app
    own, other = f"Running {number}", f"Waiting {number}"
    app.add_task(other)
    app.wait_text(other)
    start(app, own)
    if case.open_settings_first:
        press_button(app, "Settings")
        h.wait_until(lambda: page(app)["settings"], 10, "the settings view")
    pointer_away(board)
    focused = _focus(app, case, other)
    assert focused, f"the focus did not stay on {case.focus}"

    key(app, case.key)

    seen = []
    want = None if case.card is None else ({"own": own, "other": other}[case.card[0]], case.card[1])

    def settings_is(open_):
        seen[:] = [page(app)]
        return seen[0]["settings"] == open_

    def card_is():
        seen[:] = [page(app)]
        c = seen[0]["card"]
        if want is None:
            return c is None
        return c is not None and want[0] in c["text"] and c["state"] == want[1]

    try:
        h.wait_until(lambda: settings_is(case.settings), 10,
                     "the settings view " + ("open" if case.settings else "closed"))
        if case.settings:
            key(app, "Escape")
            h.wait_until(lambda: settings_is(False), 10, "Escape to close the settings view")
        h.wait_until(card_is, 10, f"the card to show {want}")
    except AssertionError as e:
        raise AssertionError(f"{e}; the focus was on {focused!r}; the page shows {seen[0] if seen else None}") from None
    if want is None:
        # No card: the task was completed (not skipped or moved away), as saved.
        h.wait_until(lambda: (h.tasks_by_title(app.home).get(own) or {}).get("status") == "completed", 15,
                     f"{own!r} saved as completed")


# --- what needs the tree read again ----------------------------------------------------


def _read_until(app, what, found, timeout=15):
    """Reads the tree until `found(document)` gives something; returns that."""
    def read():
        tree = h.accessible_tree(app.pid)
        return tree and found(next(h.accessibles(tree, role="document web")))

    return h.wait_until(read, timeout, what, 0.3)


def test_the_lists_menu_holds_menu_items_only(board):
    app = board.app
    press_button(app, "Today")
    try:
        menu = _read_until(app, "the lists menu in the tree", lambda d: next(h.accessibles(d, role="menu"), None))
        controls = [(n["role"], n["name"]) for n in h.accessibles(menu) if n["role"] in CONTROL_ROLES]
        assert {"Today", "This Week", "Backlog"} <= {name for _, name in controls}, controls
        assert all(role == "menu item" for role, _ in controls), f"the menu holds more than menu items: {controls}"
    finally:
        press_button(app, "Today")
        h.wait_until(lambda: not app.driver.execute("return !!document.querySelector('[role=menu]');"), 10,
                     "the lists menu to close")


def _polite_text(doc):
    """What the polite live regions hold: their own text and that of what is
    inside them (a message is a paragraph of its own)."""
    live = [n for n in h.accessibles(doc) if n["attributes"].get("live") == "polite"]
    return " ".join((m["text"] or "").replace("\ufffc", " ") for n in live for m in h.accessibles(n))


def test_pausing_resuming_and_completing_are_spoken(board):
    app = board.app
    start(app, "Spoken")
    pointer_away(board)
    for keys, word in (("space", "paused"), ("space", "resumed"), ("Return", "completed")):
        app.driver.execute("if (document.activeElement) document.activeElement.blur();")
        key(app, keys)
        _read_until(app, f"the live region to say {word!r} after {keys}",
                    lambda d: word in _polite_text(d).lower())
