#pragma once
// The route table of the page's calls: one map from a method name to what
// runs it. The shell's eight interface commands are routes that pass
// without a permission check; every other route is a platform operation
// (`service.operation`) that runs only after the grant table admitted the
// call (the bridge does that check, see src/lib/bridge.cpp).
//
// Command names are compared exactly, case included. Every argument of a
// command is a required JSON string read by key; a missing, null or
// non-string one is refused before the command runs. Other members of the
// argument object are ignored, except save_state's optional `seen` (a whole
// number; see save_state in vantor/sync/persistence.hpp). Commands run synchronously on the caller's
// thread (the main loop's) and answer before they return.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "vantor/commands/window.hpp"
#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::sync {
class StateSession;
}

namespace vantor::commands {

using sync::StateSession;

// Called exactly once per call, on the thread that runs the loop.
using Reply = std::function<void(ErrorOr<json::Value>)>;
// May answer at once or later (from the loop's thread).
using Handler = std::function<void(const json::Value& params, Reply reply)>;

struct Route {
  // False for the eight commands, which pass without a grant.
  bool checked_by_grants = true;
  Handler run;
};

class RouteTable {
 public:
  // Starts with the eight commands; state commands go through `session`.
  // Both must outlive the table.
  RouteTable(AppHandle& app, StateSession& session);

  // A platform operation: admitted by the grant table before it runs.
  void add_operation(std::string name, Handler handler);

  // nullptr when no route has this name.
  const Route* find(std::string_view name) const;

 private:
  std::map<std::string, Route, std::less<>> routes_;
};

// "unknown command `NAME`"
std::string unknown_command_text(std::string_view command);
// "invalid args `KEY` for command `NAME`: expected a string"
std::string invalid_arg_text(std::string_view command, std::string_view key);
// save_state's optional `seen`, when it is present but not null and not a
// whole number >= 0.
std::string seen_arg_text();

}  // namespace vantor::commands
