#include "vantor/commands/dispatch.hpp"

#include <array>

#include "vantor/commands/mcp_registration.hpp"
#include "vantor/commands/persistence.hpp"

namespace vantor::commands {

namespace {

using Args = std::array<const std::string*, 3>;

struct Command {
  std::string_view name;
  std::array<std::string_view, 3> keys;  // read in this order; empty = unused
  ErrorOr<json::Value> (*run)(const Args& a, AppHandle& app, StateSession& session);
};

ErrorOr<json::Value> null_or(ErrorOr<void> r) {
  TRY(std::move(r));
  return json::Value(nullptr);
}

const Command kCommands[] = {
    {"load_state", {},
     [](const Args&, AppHandle&, StateSession& session) -> ErrorOr<json::Value> {
       return json::Value(TRY(load_state(session, get_data_dir())));
     }},
    {"save_state", {"stateJson"},
     [](const Args& a, AppHandle& app, StateSession& session) {
       return null_or(save_state(session, app, get_data_dir(), *a[0]));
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
  Args values{};
  for (size_t i = 0; i < c.keys.size() && !c.keys[i].empty(); ++i) {
    const json::Value* v = args.is_object() ? args.find(c.keys[i]) : nullptr;
    if (!v || !v->is_string()) return fail(invalid_arg_text(c.name, c.keys[i]));
    values[i] = &v->as_string();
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
  routes_.insert_or_assign(std::move(name), Route{true, std::move(handler)});
}

const Route* RouteTable::find(std::string_view name) const {
  auto it = routes_.find(name);
  return it == routes_.end() ? nullptr : &it->second;
}

std::string unknown_command_text(std::string_view command) {
  return "unknown command `" + std::string(command) + "`";
}

std::string invalid_arg_text(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected a string";
}

}  // namespace vantor::commands
