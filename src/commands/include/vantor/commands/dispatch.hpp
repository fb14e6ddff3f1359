#pragma once
// The dispatcher of the eight interface commands the page may call.
//
//   auto r = dispatch(name, args, app);
//   if (r.declined()) -> "unknown command `NAME`" (see unknown_command_text)
//   else if (r.ok())  -> resolve the page's call with r.value
//   else              -> reject it with r.error
//
// Names are compared exactly, case included. Every argument is a required
// JSON string read by key; a missing, null or non-string one is refused
// before the command runs. Other members of the argument object are ignored.
// Runs synchronously on the caller's thread (the main loop's).

#include <string>
#include <string_view>

#include "vantor/commands/window.hpp"
#include "vantor/json/value.hpp"

namespace vantor::commands {

struct DispatchResult {
  enum class Kind { Declined, Ok, Failed };
  Kind kind = Kind::Declined;
  json::Value value;  // Ok: a string (load_state), a boolean (is_mcp_registered) or null
  std::string error;  // Failed: the command's error text, or the argument text

  bool declined() const { return kind == Kind::Declined; }
  bool ok() const { return kind == Kind::Ok; }
};

// `args` should be an object; anything else is treated as an object with no
// members (so every command that takes arguments refuses the call).
DispatchResult dispatch(std::string_view command, const json::Value& args, AppHandle& app);

// True for the eight command names.
bool is_command(std::string_view command);

// "unknown command `NAME`"
std::string unknown_command_text(std::string_view command);
// "invalid args `KEY` for command `NAME`: expected a string"
std::string invalid_arg_text(std::string_view command, std::string_view key);

// dispatch() with a declined call turned into unknown_command_text().
ErrorOr<json::Value> call_command(std::string_view command, const json::Value& args, AppHandle& app);

}  // namespace vantor::commands
