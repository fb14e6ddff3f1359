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
// ("Unknown tool: <name>", "title is required", ...).
ErrorOr<json::Value> handle_tool(std::string_view name, const json::Value& args);

// The thirteen-key summary of a task that every tool answers with.
json::Value task_summary(const Task& task);

ErrorOr<json::Value> get_active_task();
ErrorOr<json::Value> list_tasks(const json::Value& args);
ErrorOr<json::Value> add_task(const json::Value& args);
ErrorOr<json::Value> complete_task(const json::Value& args);
ErrorOr<json::Value> update_task(const json::Value& args);

// A random version-4 UUID, 36 lower-case characters with hyphens.
std::string new_uuid();

}  // namespace vantor::mcp
