"""The settings view's agent switches in the real app: they register the
tool server that sits beside the running executable with each agent host."""

import json
import os
import subprocess

import harness as h


def test_agent_switches_register_the_tool_server_built_beside_the_app(app, build):
    d, home = app.driver, app.home
    # The path the application finds: vantor-mcp in the folder of the running
    # executable, as the system reports it.
    beside = os.path.join(os.path.dirname(os.path.realpath(build.app)), "vantor-mcp")
    app.field()
    d.click(d.find('button[aria-label="Settings"]'))
    switch = {name: h.wait_until(lambda: d.find(f'button[role="switch"][aria-label="{name}"]'), 10,
                                 f"the {name} switch", 0.1) for name in ("Claude Code", "Codex")}

    def checked(name):
        return d.execute("return arguments[0].getAttribute('aria-checked');", {h.ELEMENT: switch[name]})

    for name in switch:
        assert checked(name) == "false", name
        d.click(switch[name])
        h.wait_until(lambda: checked(name) == "true", 10, f"the {name} switch to turn on", 0.1)

    with open(os.path.join(home, ".claude.json"), encoding="utf-8") as f:
        assert json.load(f)["mcpServers"]["vantor"] == {"args": [], "command": beside}
    with open(os.path.join(home, ".codex", "config.toml"), encoding="utf-8") as f:
        assert f.read() == f'[mcp_servers.vantor]\ncommand = "{beside}"\nargs = []\n'
    assert d.bridge_call("is_mcp_registered", {"agent": "codex"}) == ["ok", True]
    # What the hosts will start answers.
    out = subprocess.run([beside], input='{"jsonrpc":"2.0","id":1,"method":"ping"}\n', capture_output=True,
                         text=True, env=h.app_env(home), timeout=30)
    assert out.stdout == '{"id":1,"jsonrpc":"2.0","result":{}}\n', out

    for name in switch:
        d.click(switch[name])
        h.wait_until(lambda: checked(name) == "false", 10, f"the {name} switch to turn off", 0.1)
    assert d.bridge_call("is_mcp_registered", {"agent": "claude"}) == ["ok", False]
    with open(os.path.join(home, ".codex", "config.toml"), encoding="utf-8") as f:
        assert f.read() == ""
