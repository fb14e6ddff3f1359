"""Addresses the page hands to the system: only web, mail and telephone
addresses reach the default handler, each as one argument."""

import os

import pytest

import harness as h

ALLOWED = ["https://example.com/a?b=c&d", "mailto:me@example.com", "tel:+4912345"]


@pytest.fixture
def opener(drive, home):
    """A driven app whose default handler (xdg-open) notes what it is given."""
    fakebin = os.path.join(home, "bin")
    os.makedirs(fakebin)
    log = os.path.join(home, "opened.txt")
    with open(os.path.join(fakebin, "xdg-open"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{log}'\n")
    os.chmod(os.path.join(fakebin, "xdg-open"), 0o755)
    app = drive(home, PATH=fakebin + os.pathsep + os.environ.get("PATH", ""))

    def opened():
        try:
            with open(log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    return app, opened


def test_urls_reach_the_default_handler_only_within_the_opener_scope(opener):
    app, opened = opener
    d = app.driver
    for url in ALLOWED:
        assert d.bridge_call("opener.open_url", {"url": url}) == ["ok", None], url
    h.wait_until(lambda: opened() == ALLOWED, 10, "the default handler to get the three addresses")
    for url in ("file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x", "https://x/; rm -rf ~"):
        got = d.bridge_call("opener.open_url", {"url": url})
        if url.startswith("https:"):
            # In scope by its pattern: handed over as one argument, no shell runs it.
            assert got == ["ok", None], got
        else:
            assert got == ["err", f"URL `{url}` is not allowed by the opener scope"], got
    h.wait_until(lambda: opened()[-1:] == ["https://x/; rm -rf ~"], 10, "the odd address as one argument")
    assert opened() == ALLOWED + ["https://x/; rm -rf ~"], "a refused address reached the handler"


def test_new_window_links_go_to_the_system_and_the_page_stays(opener):
    app, opened = opener
    d = app.driver
    d.execute(
        "for (const [id, href, target] of [['l1', 'https://example.com/new', '_blank'],"
        " ['l2', 'file:///etc/hosts', '_blank'], ['l3', 'https://example.com/plain', ''],"
        " ['l4', 'https://example.com/last', '_blank']]) {"
        "  const a = document.createElement('a'); a.id = id; a.href = href; if (target) a.target = target;"
        "  a.textContent = id; a.style.cssText = 'position:fixed;left:10px;top:' + (100 + 30 * id[1]) + 'px;z-index:99';"
        "  document.body.appendChild(a); }")
    d.click(d.find("#l1"))
    h.wait_until(lambda: opened() == ["https://example.com/new"], 10, "the new-window link in the handler")
    # A file link in a new window and a plain link in the page open nothing;
    # the link after them shows that their clicks have been handled.
    d.click(d.find("#l2"))
    d.click(d.find("#l3"))
    d.click(d.find("#l4"))
    h.wait_until(lambda: opened()[-1:] == ["https://example.com/last"], 10, "the last link in the handler")
    assert opened() == ["https://example.com/new", "https://example.com/last"], opened()
    assert d.execute("return location.href;").startswith("vantor://"), "the page navigated away"
    assert d.bridge_call("load_state")[0] == "ok"
