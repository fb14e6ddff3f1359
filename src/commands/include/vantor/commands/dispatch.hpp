#pragma once
// The method table of the page's calls: one map from a method name to what
// runs it, built once at start-up. Each method says which string parameters
// it reads, who admits it and where its handler runs. The shell's eight
// interface commands are open (no permission check); every other method is a
// platform operation (`service.operation`) that runs only after the grant
// table admitted the call (the bridge does that check, see src/bridge/src/bridge.cpp).
//
// Names are compared exactly, case included, and bound once: a second method
// of the same name is refused. Every string parameter is a required JSON
// string read by key; a missing, null or non-string one is refused before the
// handler runs. Other members of the argument object are ignored, except
// save_state's optional `seen` (a whole number; see save_state in
// persistence.hpp). Commands run synchronously on the caller's thread (the
// main loop's) and answer before they return.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// Who lets a call through before its handler runs.
enum class Admission {
  Open,    // the shell's own commands: no permission check
  Grants,  // the grant table, with the service's scope
};

// Where a method's handler runs.
enum class RunsOn {
  MainLoop,   // on the loop's thread, as the call comes in
  OwnThread,  // on a thread of its own (it may block); the answer goes back to the loop
};

// What a handler gets: the call's argument object and the method's string
// parameters, read from it in the method's order.
struct Args {
  const json::Value& params;
  std::vector<const std::string*> strings;
  const std::string& operator[](size_t i) const { return *strings[i]; }
};

// May answer at once or later (from the loop's thread).
using Handler = std::function<void(const Args& args, Reply reply)>;

struct Method {
  std::string name;
  std::vector<std::string> strings;  // required string parameters, by key, in this order
  Admission admission = Admission::Grants;
  RunsOn runs_on = RunsOn::MainLoop;
  Handler run;

  // Reads the string parameters (a missing, null or non-string one is
  // refused with invalid_arg_text) and runs the handler on this thread.
  void call(const json::Value& params, Reply reply) const;
};

class MethodTable {
 public:
  // Refuses a name that is bound already with bound_twice_text; the first
  // method stays.
  ErrorOr<void> bind(Method method);

  // nullptr when no method has this name.
  const Method* find(std::string_view name) const;

  // Every bound name, in ascending order.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Method, std::less<>> methods_;
};

// Binds the shell's eight commands (open, on the main loop); state commands
// go through `session`. Both must outlive the table.
ErrorOr<void> bind_commands(MethodTable& table, AppHandle& app, StateSession& session);

// "unknown command `NAME`"
std::string unknown_command_text(std::string_view command);
// "invalid args `KEY` for command `NAME`: expected a string"
std::string invalid_arg_text(std::string_view command, std::string_view key);
// save_state's optional `seen`, when it is present but not null and not a
// whole number >= 0.
std::string seen_arg_text();
// "method `NAME` is bound twice"
std::string bound_twice_text(std::string_view name);

}  // namespace vantor::commands
