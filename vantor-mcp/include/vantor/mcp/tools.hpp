#pragma once
// The five task tools, their catalogue and the dispatcher.

#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"
#include "vantor/mcp/state.hpp"

namespace vantor::mcp {

// The catalogue answered to "tools/list": five tool descriptions, made from
// the same table that handle_tool dispatches on.
json::Value tool_definitions();

// Runs the tool named `name` with `args`; the result value or the error text
// ("Unknown tool: <name>", "title is required", ...). The tools reach the
// state file (and the random device, when getrandom is missing) through `os`.
ErrorOr<json::Value> handle_tool(std::string_view name, const json::Value& args, io::Os& os);

// The thirteen-key summary of a task that every tool answers with.
json::Value task_summary(const Task& task);

ErrorOr<json::Value> get_active_task(io::Os& os);
ErrorOr<json::Value> list_tasks(const json::Value& args, io::Os& os);
ErrorOr<json::Value> add_task(const json::Value& args, io::Os& os);
ErrorOr<json::Value> complete_task(const json::Value& args, io::Os& os);
ErrorOr<json::Value> update_task(const json::Value& args, io::Os& os);

// A random version-4 UUID, 36 lower-case characters with hyphens, from
// getrandom, or from /dev/urandom (read through `os`) where there is none.
std::string new_uuid(io::Os& os);

}  // namespace vantor::mcp
