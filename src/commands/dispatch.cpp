/*
 * Routes the page's named calls to the shell's handlers. kCommands lists each command with up to
 * three string argument keys and the function that runs it, and RouteTable's constructor registers
 * every entry as a route marked false whose handler passes the call through run_command and
 * answers the reply at once. run_command reads the string arguments by key, in order, and refuses
 * a missing or non-string one before the command runs. Routes added with add_operation are marked
 * true and replace any route of the same name.
 */
#include "vantor/commands/dispatch.hpp"

#include <array>
#include <optional>

#include "vantor/commands/export.hpp"
#include "vantor/commands/mcp_registration.hpp"
#include "vantor/sync/persistence.hpp"

namespace vantor::commands {

using sync::get_data_dir;

namespace {

// The string arguments by key, in the command's order, and the whole
// argument object for the optional members.
struct Args {
  // Each pointer points into the caller's argument object, so an Args is usable only while that
  // object lives; unused slots stay null.
  std::array<const std::string*, 3> strings{};
  const json::Value* params = nullptr;
  const std::string* operator[](size_t i) const { return strings[i]; }
};

struct Command {
  std::string_view name;
  std::array<std::string_view, 3> keys;  // read in this order; empty = unused
  ErrorOr<json::Value> (*run)(const Args& a, AppHandle& app, StateSession& session);
};

// Gives a command that succeeds without a value a JSON null for its reply, and passes an error
// through unchanged.
ErrorOr<json::Value> null_or(ErrorOr<void> r) {
  TRY(std::move(r));
  return json::Value(nullptr);
}

// save_state's optional `seen`: the last `state-file-changed` delivery the
// page had taken in when it built its text. Absent or null: the page does
// not say (an older page), and the save is judged by the file's text alone.
ErrorOr<std::optional<uint64_t>> seen_param(const json::Value& args) {
  // A non-object argument counts as having no `seen`.
  const json::Value* v = args.is_object() ? args.find("seen") : nullptr;
  if (!v || v->is_null()) return std::optional<uint64_t>();
  if (v->kind() == json::Value::Kind::UInt) return std::optional<uint64_t>(v->as_uint());
  // A negative Int such as -1 is refused below, as are strings and any other kind.
  if (v->kind() == json::Value::Kind::Int && v->as_int() >= 0)
    return std::optional<uint64_t>(static_cast<uint64_t>(v->as_int()));
  return fail(seen_arg_text());
}

const Command kCommands[] = {
    {"load_state", {},
     [](const Args&, AppHandle&, StateSession& session) -> ErrorOr<json::Value> {
       return json::Value(TRY(load_state(session, get_data_dir())));
     }},
    {"save_state", {"stateJson"},
     [](const Args& a, AppHandle& app, StateSession& session) -> ErrorOr<json::Value> {
       // `seen` is checked before the save, so a bad `seen` refuses the call without writing
       // anything.
       auto seen = TRY(seen_param(*a.params));
       return null_or(save_state(session, app, get_data_dir(), *a[0], seen));
     }},
    {"export_markdown", {"filename", "content", "exportDir"},
     [](const Args& a, AppHandle&, StateSession&) { return null_or(export_markdown(*a[0], *a[1], *a[2])); }},
    {"show_window", {}, [](const Args&, AppHandle& app, StateSession&) { return null_or(show_window(app)); }},
    {"toggle_window", {}, [](const Args&, AppHandle& app, StateSession&) { return null_or(toggle_window(app)); }},
    {"register_mcp", {"agent"},
     [](const Args& a, AppHandle&, StateSession&) { return null_or(register_mcp(*a[0])); }},
    {"unregister_mcp", {"agent"},
     [](const Args& a, AppHandle&, StateSession&) { return null_or(unregister_mcp(*a[0])); }},
    {"is_mcp_registered", {"agent"},
     [](const Args& a, AppHandle&, StateSession&) -> ErrorOr<json::Value> {
       return json::Value(TRY(is_mcp_registered(*a[0])));
     }},
};

// Reads the command's arguments by key, in order, and runs it.
ErrorOr<json::Value> run_command(const Command& c, const json::Value& args, AppHandle& app, StateSession& session) {
  Args values;
  values.params = &args;
  // Reading stops at the first empty key: load_state reads nothing, export_markdown reads all
  // three keys.
  for (size_t i = 0; i < c.keys.size() && !c.keys[i].empty(); ++i) {
    const json::Value* v = args.is_object() ? args.find(c.keys[i]) : nullptr;
    // The first bad key refuses the call and names only that key.
    if (!v || !v->is_string()) return fail(invalid_arg_text(c.name, c.keys[i]));
    values.strings[i] = &v->as_string();
  }
  return c.run(values, app, session);
}

}  // namespace

RouteTable::RouteTable(AppHandle& app, StateSession& session) {
  for (const Command& c : kCommands) {
    routes_.emplace(std::string(c.name),
                    Route{false, [&c, &app, &session](const json::Value& params, Reply reply) {
                            reply(run_command(c, params, app, session));
                          }});
  }
}

void RouteTable::add_operation(std::string name, Handler handler) {
  // Replaces any existing route of this name, including one of the shell's commands.
  routes_.insert_or_assign(std::move(name), Route{true, std::move(handler)});
}

const Route* RouteTable::find(std::string_view name) const {
  auto it = routes_.find(name);
  // The pointer stays valid until add_operation replaces that name's route.
  return it == routes_.end() ? nullptr : &it->second;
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

}  // namespace vantor::commands
