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
  ErrorOr<json::Value> (*run)(const Args& a, AppHandle& app);
};

ErrorOr<json::Value> null_or(ErrorOr<void> r) {
  if (!r.ok()) return r.error();
  return json::Value(nullptr);
}

const Command kCommands[] = {
    {"load_state", {},
     [](const Args&, AppHandle&) -> ErrorOr<json::Value> {
       auto r = load_state();
       if (!r.ok()) return r.error();
       return json::Value(std::move(*r));
     }},
    {"save_state", {"stateJson"},
     [](const Args& a, AppHandle&) { return null_or(save_state(*a[0])); }},
    {"export_markdown", {"filename", "content", "exportDir"},
     [](const Args& a, AppHandle&) { return null_or(export_markdown(*a[0], *a[1], *a[2])); }},
    {"show_window", {}, [](const Args&, AppHandle& app) { return null_or(show_window(app)); }},
    {"toggle_window", {}, [](const Args&, AppHandle& app) { return null_or(toggle_window(app)); }},
    {"register_mcp", {"agent"},
     [](const Args& a, AppHandle&) { return null_or(register_mcp(*a[0])); }},
    {"unregister_mcp", {"agent"},
     [](const Args& a, AppHandle&) { return null_or(unregister_mcp(*a[0])); }},
    {"is_mcp_registered", {"agent"},
     [](const Args& a, AppHandle&) -> ErrorOr<json::Value> {
       auto r = is_mcp_registered(*a[0]);
       if (!r.ok()) return r.error();
       return json::Value(*r);
     }},
};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

bool is_command(std::string_view command) { return find_command(command) != nullptr; }

std::string unknown_command_text(std::string_view command) {
  return "unknown command `" + std::string(command) + "`";
}

std::string invalid_arg_text(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected a string";
}

DispatchResult dispatch(std::string_view command, const json::Value& args, AppHandle& app) {
  DispatchResult out;
  const Command* c = find_command(command);
  if (!c) return out;  // declined

  Args values{};
  for (size_t i = 0; i < c->keys.size() && !c->keys[i].empty(); ++i) {
    const json::Value* v = args.is_object() ? args.find(c->keys[i]) : nullptr;
    if (!v || !v->is_string()) {
      out.kind = DispatchResult::Kind::Failed;
      out.error = invalid_arg_text(c->name, c->keys[i]);
      return out;
    }
    values[i] = &v->as_string();
  }

  auto r = c->run(values, app);
  if (r.ok()) {
    out.kind = DispatchResult::Kind::Ok;
    out.value = std::move(r).value();
  } else {
    out.kind = DispatchResult::Kind::Failed;
    out.error = r.message();
  }
  return out;
}

ErrorOr<json::Value> call_command(std::string_view command, const json::Value& args, AppHandle& app) {
  auto r = dispatch(command, args, app);
  if (r.declined()) return fail(unknown_command_text(command));
  if (!r.ok()) return fail(std::move(r.error));
  return std::move(r.value);
}

}  // namespace vantor::commands
