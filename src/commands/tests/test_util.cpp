/*
 * Test doubles for the command library's tests. AgentHome gives each test its own temporary home
 * and a bin folder holding a stub vantor-mcp script, and each_switch_unprivileged runs register,
 * unregister and query in that order for one agent. Every TestWindow method first passes through
 * maybe_fail, which logs the call and may fail it; state changes only on success. TestApp looks
 * windows up by label in its map.
 */
#include "test_util.hpp"

#include "vantor/commands/mcp_registration.hpp"

namespace vantor::testing {

void AgentHome::SetUp() {
  make_dirs(home);
  make_dirs(tmp / "bin");
  // A minimal shell script, so a vantor-mcp file exists beside `exe` as it would in a bundle.
  write_file(mcp, "#!/bin/sh\n");
}

std::optional<std::string> AgentHome::each_switch_unprivileged(std::string_view agent) const {
  return as_unprivileged(tmp.path(), [&] {
    auto reg = commands::register_mcp(agent, home, exe, io::real_os());
    auto unreg = commands::unregister_mcp(agent, home, io::real_os());
    auto query = commands::is_mcp_registered(agent, home, io::real_os());
    return (!reg.is_error() ? std::string("ok") : reg.message()) + "|" + (!unreg.is_error() ? std::string("ok") : unreg.message()) +
           "|" + (query.is_error() ? query.message() : *query ? "true" : "false");
  });
}

// The call is logged before the failure check, so `calls` lists attempted calls, including the
// ones that failed.
static ErrorOr<void> maybe_fail(TestWindow& w, const std::string& call) {
  w.calls.push_back(call);
  auto it = w.fail_with.find(call);
  if (it != w.fail_with.end()) return fail(it->second);
  return {};
}

ErrorOr<void> TestWindow::show() {
  auto r = maybe_fail(*this, "show");
  if (!r.is_error()) visible = true;
  return r;
}

ErrorOr<void> TestWindow::set_focus() {
  auto r = maybe_fail(*this, "set_focus");
  if (!r.is_error()) focused = true;
  return r;
}

ErrorOr<void> TestWindow::hide() {
  auto r = maybe_fail(*this, "hide");
  // Hiding also drops focus, so a later show() without set_focus() leaves focused false.
  if (!r.is_error()) {
    visible = false;
    focused = false;
  }
  return r;
}

ErrorOr<bool> TestWindow::is_visible() {
  auto r = maybe_fail(*this, "is_visible");
  if (r.is_error()) return r.error();
  return visible;
}

commands::Window* TestApp::find_window(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

}  // namespace vantor::testing
