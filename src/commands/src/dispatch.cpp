/*
 * Binds a fixed list of page commands into a table of named methods and runs them with their
 * arguments checked. Each Command lists the string keys it reads, in order; bind_commands wraps it
 * in a Method that captures a Context (window, state session, file seam) and turns its result into
 * the reply. Method::call pulls every listed key out of the params object before the command runs,
 * so run functions index the strings by position. Commands with no result reply JSON null, and the
 * table refuses a second method of the same name.
 */
#include "vantor/commands/dispatch.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "vantor/commands/export.hpp"
#include "vantor/commands/mcp_registration.hpp"
#include "vantor/sync/persistence.hpp"

namespace vantor::commands {

using sync::get_data_dir;

namespace {

// What the commands reach: the window, the state session and the seam that
// carries every file access.
struct Context {
  AppHandle& app;
  StateSession& session;
  io::Os& os;
};

struct Command {
  std::string_view name;
  // The order fixes the positions: for export_markdown, a[0] is filename, a[1] content and a[2]
  // exportDir.
  std::vector<std::string> keys;  // read in this order
  ErrorOr<json::Value> (*run)(const Args& a, const Context& c);
};

// An error passes through TRY unchanged; a success with no value becomes JSON null for the reply.
ErrorOr<json::Value> null_or(ErrorOr<void> r) {
  TRY(std::move(r));
  return json::Value(nullptr);
}

// save_state's optional `seen`: the last `state-file-changed` delivery the
// page had taken in when it built its text. Absent or null: the page does
// not say (an older page), and the save is judged by the file's text alone.
ErrorOr<std::optional<uint64_t>> seen_param(const json::Value& args) {
  const json::Value* v = args.is_object() ? args.find("seen") : nullptr;
  if (!v || v->is_null()) return std::optional<uint64_t>();
  // UInt is taken as is; Int only when at least 0, so -1 fails with seen_arg_text, and so does any
  // other kind such as a string.
  if (v->kind() == json::Value::Kind::UInt) return std::optional<uint64_t>(v->as_uint());
  if (v->kind() == json::Value::Kind::Int && v->as_int() >= 0)
    return std::optional<uint64_t>(static_cast<uint64_t>(v->as_int()));
  return fail(seen_arg_text());
}

const Command kCommands[] = {
    {"load_state", {},
     [](const Args&, const Context& c) -> ErrorOr<json::Value> {
       return json::Value(TRY(load_state(c.session, get_data_dir(), c.os)));
     }},
    {"save_state", {"stateJson"},
     [](const Args& a, const Context& c) -> ErrorOr<json::Value> {
       // A bad `seen` ends the save here, before either save path runs; both paths then get the
       // same value.
       auto seen = TRY(seen_param(a.params));
       // A delta made whole by the bridge is written from its pieces.
       if (const sync::TextPieces* pieces = c.session.staged_save_text())
         return null_or(save_state(c.session, c.app, get_data_dir(), *pieces, seen, c.os));
       return null_or(save_state(c.session, c.app, get_data_dir(), a[0], seen, c.os));
     }},
    {"export_markdown", {"filename", "content", "exportDir"},
     [](const Args& a, const Context& c) { return null_or(export_markdown(a[0], a[1], a[2], c.os)); }},
    {"show_window", {}, [](const Args&, const Context& c) { return null_or(show_window(c.app)); }},
    {"toggle_window", {}, [](const Args&, const Context& c) { return null_or(toggle_window(c.app)); }},
    {"register_mcp", {"agent"}, [](const Args& a, const Context& c) { return null_or(register_mcp(a[0], c.os)); }},
    {"unregister_mcp", {"agent"},
     [](const Args& a, const Context& c) { return null_or(unregister_mcp(a[0], c.os)); }},
    {"is_mcp_registered", {"agent"},
     [](const Args& a, const Context& c) -> ErrorOr<json::Value> {
       return json::Value(TRY(is_mcp_registered(a[0], c.os)));
     }},
};

}  // namespace

void Method::call(const json::Value& params, Reply reply) const {
  Args args{params, {}};
  args.strings.reserve(strings.size());
  for (const std::string& key : strings) {
    const json::Value* v = params.is_object() ? params.find(key) : nullptr;
    // Stops at the first bad key: with filename missing for export_markdown the reply is "invalid
    // args `filename` ..." and run is never called. Non-object params make every key missing,
    // while commands with no keys still run.
    if (!v || !v->is_string()) return reply(fail(invalid_arg_text(name, key)));
    args.strings.push_back(&v->as_string());
  }
  run(args, std::move(reply));
}

ErrorOr<void> MethodTable::bind(Method method) {
  if (methods_.count(method.name) != 0) return fail(bound_twice_text(method.name));
  // The name is copied out first because method is moved into the map in the same call.
  std::string name = method.name;
  methods_.emplace(std::move(name), std::move(method));
  return {};
}

// Unknown names give nullptr.
const Method* MethodTable::find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

std::vector<std::string> MethodTable::names() const {
  std::vector<std::string> out;
  out.reserve(methods_.size());
  for (const auto& [name, method] : methods_) out.push_back(name);
  return out;
}

ErrorOr<void> bind_commands(MethodTable& table, AppHandle& app, StateSession& session, io::Os& os) {
  const Context context{app, session, os};
  for (const Command& c : kCommands) {
    // c refers to an entry of the static kCommands array, so it outlives this loop; context is
    // copied into each closure, carrying the same three references. A duplicate name stops the
    // loop with earlier commands still bound.
    TRY(table.bind(Method{std::string(c.name), c.keys, Admission::Open, RunsOn::MainLoop,
                          [&c, context](const Args& args, Reply reply) { reply(c.run(args, context)); }}));
  }
  return {};
}

std::string unknown_command_text(std::string_view command) {
  return "unknown command `" + std::string(command) + "`";
}

std::string invalid_arg_text(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected a string";
}

std::string seen_arg_text() {
  return "invalid args `seen` for command `save_state`: expected a whole number of at least 0";
}

std::string bound_twice_text(std::string_view name) {
  return "method `" + std::string(name) + "` is bound twice";
}

}  // namespace vantor::commands
