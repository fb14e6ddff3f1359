#include "test_util.hpp"

#include "vantor/commands/mcp_registration.hpp"

namespace vantor::test {

void AgentHome::SetUp() {
  make_dirs(home);
  make_dirs(tmp / "bin");
  write_file(mcp, "#!/bin/sh\n");
}

std::optional<std::string> AgentHome::each_switch_unprivileged(std::string_view agent) const {
  return as_unprivileged(tmp.path(), [&] {
    auto reg = commands::register_mcp(agent, home, exe);
    auto unreg = commands::unregister_mcp(agent, home);
    auto query = commands::is_mcp_registered(agent, home);
    return (reg.ok() ? std::string("ok") : reg.message()) + "|" + (unreg.ok() ? std::string("ok") : unreg.message()) +
           "|" + (!query.ok() ? query.message() : *query ? "true" : "false");
  });
}

static ErrorOr<void> maybe_fail(TestWindow& w, const std::string& call) {
  w.calls.push_back(call);
  auto it = w.fail_with.find(call);
  if (it != w.fail_with.end()) return fail(it->second);
  return {};
}

ErrorOr<void> TestWindow::show() {
  auto r = maybe_fail(*this, "show");
  if (r.ok()) visible = true;
  return r;
}

ErrorOr<void> TestWindow::set_focus() {
  auto r = maybe_fail(*this, "set_focus");
  if (r.ok()) focused = true;
  return r;
}

ErrorOr<void> TestWindow::hide() {
  auto r = maybe_fail(*this, "hide");
  if (r.ok()) {
    visible = false;
    focused = false;
  }
  return r;
}

ErrorOr<bool> TestWindow::is_visible() {
  auto r = maybe_fail(*this, "is_visible");
  if (!r.ok()) return r.error();
  return visible;
}

commands::Window* TestApp::find_window(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

}  // namespace vantor::test
