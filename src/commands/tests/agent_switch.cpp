// vantor-agent-switch: flips an agent host's switch the way the settings
// view does, through the route table's commands, without the window. Built into
// the folder of vantor and vantor-mcp, so the executable search finds the
// tool server beside it as it does for the application.
//
//   vantor-agent-switch on|off|query claude|codex
//
// Prints the command's value (null, true or false) and exits 0, or prints
// the error text on standard error and exits 1.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "vantor/commands/dispatch.hpp"
#include "vantor/sync/persistence.hpp"

namespace {

// The commands used here never touch a window or emit an event.
class NoWindows : public vantor::commands::AppHandle {
 public:
  vantor::commands::Window* find_window(std::string_view) override { return nullptr; }
  vantor::ErrorOr<void> emit(std::string_view, const vantor::json::Value&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view verb = argc == 3 ? argv[1] : "";
  const char* command = verb == "on" ? "register_mcp" : verb == "off" ? "unregister_mcp" : verb == "query" ? "is_mcp_registered" : nullptr;
  if (!command) {
    std::fprintf(stderr, "usage: %s on|off|query AGENT\n", argv[0]);
    return 2;
  }
  NoWindows app;
  vantor::sync::StateSession session;
  vantor::commands::MethodTable routes;
  if (auto bound = vantor::commands::bind_commands(routes, app, session, vantor::io::real_os()); bound.is_error()) {
    std::fprintf(stderr, "%s\n", bound.message().c_str());
    return 1;
  }
  std::optional<vantor::ErrorOr<vantor::json::Value>> answer;
  routes.find(command)->call(vantor::json::Object{{"agent", vantor::json::Value(argv[2])}},
                            [&](vantor::ErrorOr<vantor::json::Value> r) { answer.emplace(std::move(r)); });
  auto& r = *answer;  // commands answer before they return
  if (r.is_error()) {
    std::fprintf(stderr, "%s\n", r.message().c_str());
    return 1;
  }
  std::printf("%s\n", vantor::json::write_compact(*r).c_str());
  return 0;
}
