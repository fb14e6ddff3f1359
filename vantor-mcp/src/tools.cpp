/*
 * Carries out the agent's task tools on the state document. Each tool reads its arguments by kind
 * and loads the state: the reading tools without the lock, the changing tools under a lock that
 * stays held from load_state_locked to save_state. A changing tool then edits one Task and answers
 * with a task_summary of it. One table, tool_table, feeds both the catalogue that tool_definitions
 * returns and the dispatch in handle_tool, so a tool is declared in one place. Times are stored in
 * milliseconds from now_ms, summaries report whole minutes, and new_uuid makes the ids of tasks
 * and checklist items.
 */
#include "vantor/mcp/tools.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "vantor/io/file.hpp"

namespace vantor::mcp {

using json::Array;
using json::Object;
using json::Value;

namespace {

// Arguments are read as the kind they must have; anything else, null
// included, counts as absent. Arguments that are not an object hold nothing.
const Value* arg(const Value& args, std::string_view key) { return args.find(key); }

// Only a JSON string counts, so a title given as the number 5 reads as absent and add_task answers
// "title is required".
std::optional<std::string> text_arg(const Value& args, std::string_view key) {
  const Value* v = arg(args, key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

// Any JSON number is taken as a double, so estimate_minutes 15 becomes 15.0 and a fraction is kept
// as it is.
std::optional<double> number_arg(const Value& args, std::string_view key) {
  const Value* v = arg(args, key);
  if (v && v->is_number()) return v->as_double();
  return std::nullopt;
}

// Whole minutes, halves away from zero.
double minutes(double ms) { return std::round(ms / 60000.0); }

// Only an open last segment is closed. A task with no segments, or whose last one already ended,
// is left as it was, so pausing twice keeps the first end time.
void close_last_segment(Task& t, double now) {
  if (!t.segments.empty() && !t.segments.back().end) t.segments.back().end = now;
}

// The page shows its built-in lists when the file holds none.
constexpr std::string_view kBuiltInLists[] = {"today", "this-week", "backlog"};

// The ids of the lists the page shows for this document, in the file's order.
std::vector<std::string_view> shown_list_ids(const AppState& st) {
  // The views point into the static built-in array or into st.lists, so the returned ids must not
  // outlive st.
  if (st.lists.empty()) return {std::begin(kBuiltInLists), std::end(kBuiltInLists)};
  std::vector<std::string_view> ids;
  ids.reserve(st.lists.size());
  for (const auto& l : st.lists) ids.emplace_back(l.id);
  return ids;
}

// A task filed under a list the page does not show is stored but never seen,
// so the agent is told which lists it may use instead.
ErrorOr<void> check_list(const AppState& st, std::string_view list_id) {
  auto ids = shown_list_ids(st);
  if (std::find(ids.begin(), ids.end(), list_id) != ids.end()) return {};
  // For a file without lists and the id "work" the error reads "Unknown list: work (lists: today,
  // this-week, backlog)".
  std::string text = "Unknown list: " + std::string(list_id) + " (lists: ";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) text += ", ";
    text += ids[i];
  }
  text += ")";
  return fail(std::move(text));
}

}  // namespace

// Elapsed and break minutes are worked out at call time, and an open segment counts up to now. For
// example, the segment 1000..61000 gives 60000 ms, which is 1 minute. completedAt is null when
// unset.
Value task_summary(const Task& t) {
  Array checklist;
  checklist.reserve(t.checklist.size());
  for (const auto& c : t.checklist) checklist.push_back(Object{{"done", c.done}, {"text", c.text}});
  return Object{
      {"breakMinutes", minutes(compute_elapsed_ms(t.breakSegments))},
      {"checklist", std::move(checklist)},
      {"completedAt", t.completedAt ? Value(*t.completedAt) : Value()},
      {"createdAt", t.createdAt},
      {"elapsedMinutes", minutes(compute_elapsed_ms(t.segments))},
      {"estimateMinutes", t.estimateMinutes},
      {"id", t.id},
      {"listId", t.listId},
      {"notes", t.notes},
      {"order", t.order},
      {"status", t.status},
      {"title", t.title},
      {"url", t.url},
  };
}

ErrorOr<Value> get_active_task(io::Os& os) {
  AppState st = TRY(load_state(os));
  // Only the first active or paused task in the map's iteration order is reported; any others are
  // not mentioned.
  for (const auto& [id, task] : st.tasks)
    if (task.status == "active" || task.status == "paused") return task_summary(task);
  return Value(Object{{"message", "No active task"}});
}

ErrorOr<Value> list_tasks(const Value& args, io::Os& os) {
  AppState st = TRY(load_state(os));
  auto list_id = text_arg(args, "list_id");
  auto status = text_arg(args, "status");
  auto date = text_arg(args, "date");

  std::vector<const Task*> picked;
  // With a date, only the tasks named in that day's record are picked. Ids with no stored task are
  // skipped, and an unknown day yields count 0. The list and status filters apply afterwards in
  // both cases.
  if (date) {
    if (const DayRecord* day = st.days.find(*date)) {
      for (const auto& id : day->taskIds)
        if (const Task* t = st.tasks.find(id)) picked.push_back(t);
    }
  } else {
    for (const auto& [id, task] : st.tasks) picked.push_back(&task);
  }
  std::erase_if(picked, [&](const Task* t) {
    return (list_id && t->listId != *list_id) || (status && t->status != *status);
  });
  // A stable sort keeps the map's order among tasks with equal order values.
  std::stable_sort(picked.begin(), picked.end(),
                   [](const Task* a, const Task* b) { return a->order < b->order; });
  Array tasks;
  tasks.reserve(picked.size());
  for (const Task* t : picked) tasks.push_back(task_summary(*t));
  uint64_t count = tasks.size();
  return Value(Object{{"count", count}, {"tasks", std::move(tasks)}});
}

ErrorOr<Value> add_task(const Value& args, io::Os& os) {
  auto title = text_arg(args, "title");
  if (!title) return fail("title is required");
  // A missing estimate is 0, which the schema describes as no estimate; a missing list means
  // "today".
  double estimate = number_arg(args, "estimate_minutes").value_or(0);
  std::string list_id = text_arg(args, "list_id").value_or("today");
  std::string notes = text_arg(args, "notes").value_or("");
  std::string url = text_arg(args, "url").value_or("");

  state::StateLock lock;
  AppState st = TRY(load_state_locked(lock, os));
  // An unknown list fails before anything is built, so nothing is saved.
  TRY(check_list(st, list_id));

  // The new task's order is the number of pending tasks already in its list. With two pending in
  // "today" it gets 2.
  double order = 0;
  for (const auto& [id, t] : st.tasks)
    if (t.status == "pending" && t.listId == list_id) order += 1;

  Task task;
  task.id = new_uuid(os);
  double now = now_ms();
  // Only string members become items; other members are dropped. Each item gets its own uuid and
  // starts undone.
  if (const Value* items = arg(args, "checklist"); items && items->is_array()) {
    for (const auto& item : items->as_array())
      if (item.is_string()) task.checklist.push_back(ChecklistItem{new_uuid(os), item.as_string(), false});
  }
  task.title = std::move(*title);
  task.status = "pending";
  task.estimateMinutes = estimate;
  task.notes = std::move(notes);
  task.url = std::move(url);
  task.createdAt = now;
  task.completedAt = std::nullopt;
  task.order = order;
  task.listId = std::move(list_id);

  // The task is filed under the document's currentDate, or today's local date when that is empty.
  // The day's record is created if missing, and the id is appended to it.
  std::string day = st.currentDate.empty() ? today_date() : st.currentDate;
  DayRecord* record = st.days.find(day);
  if (!record) record = &st.days.insert_or_assign(day, DayRecord{day, {}});
  record->taskIds.push_back(task.id);

  // The summary is taken and the id copied before the task is moved into the map.
  Value summary = task_summary(task);
  std::string id = task.id;
  st.tasks.insert_or_assign(std::move(id), std::move(task));
  // The save uses the lock taken at load, so no other writer can change the file between this read
  // and this write.
  TRY(save_state(st, os, &lock));
  return Value(Object{{"created", std::move(summary)}});
}

ErrorOr<Value> complete_task(const Value& args, io::Os& os) {
  auto task_id = text_arg(args, "task_id");
  if (!task_id) return fail("task_id is required");
  state::StateLock lock;
  AppState st = TRY(load_state_locked(lock, os));
  Task* task = st.tasks.find(*task_id);
  if (!task) return fail("Task not found: " + *task_id);
  double now = now_ms();
  // The open segment and completedAt share the same now.
  close_last_segment(*task, now);
  task->status = "completed";
  task->completedAt = now;
  Value summary = task_summary(*task);
  TRY(save_state(st, os, &lock));
  return Value(Object{{"completed", std::move(summary)}});
}

ErrorOr<Value> update_task(const Value& args, io::Os& os) {
  auto task_id = text_arg(args, "task_id");
  if (!task_id) return fail("task_id is required");
  state::StateLock lock;
  AppState st = TRY(load_state_locked(lock, os));
  Task* task = st.tasks.find(*task_id);
  if (!task) return fail("Task not found: " + *task_id);

  // Only the fields present as the right kind replace stored ones; absent fields stay as they are.
  if (auto v = text_arg(args, "title")) task->title = std::move(*v);
  if (auto v = text_arg(args, "notes")) task->notes = std::move(*v);
  if (auto v = text_arg(args, "url")) task->url = std::move(*v);
  if (auto v = number_arg(args, "estimate_minutes")) task->estimateMinutes = *v;

  if (auto status = text_arg(args, "status")) {
    double now = now_ms();
    // Starting opens a new segment at now. Pausing, pending, completing or skipping closes it.
    if (*status == "active") {
      task->status = "active";
      task->segments.push_back(TimeSegment{now, std::nullopt});
    } else if (*status == "paused" || *status == "pending") {
      close_last_segment(*task, now);
      task->status = *status;
    } else if (*status == "completed") {
      close_last_segment(*task, now);
      task->status = "completed";
      task->completedAt = now;
    } else if (*status == "skipped") {
      // Skipping returns the task to its list; "skipped" is never stored.
      close_last_segment(*task, now);
      task->status = "pending";
      task->completedAt = std::nullopt;
    } else {
      // The function returns before saving, so the title or other edits made above are not written
      // either.
      return fail("Invalid status: " + *status);
    }
  }
  Value summary = task_summary(*task);
  TRY(save_state(st, os, &lock));
  return Value(Object{{"updated", std::move(summary)}});
}

namespace {

// One argument of a tool as its schema describes it.
struct Argument {
  std::string_view name;
  std::string_view type;
  std::string_view description;
  // True puts the name into the schema's required array.
  bool required = false;
  std::string_view items = {};  // the type of an array's members
};

struct Tool {
  std::string_view name;
  std::string_view description;
  std::vector<Argument> arguments;
  // Receives the raw arguments value as the client sent it, not yet checked against the schema.
  ErrorOr<Value> (*run)(const Value& args, io::Os& os);
};

// Every tool once, in the catalogue's order: the catalogue and the
// dispatcher are both read from here.
const std::vector<Tool>& tool_table() {
  // Built once, on the first call, and shared by the catalogue and the dispatcher afterwards.
  static const std::vector<Tool> table = {
      {"get_active_task",
       "Get the currently active or paused task with computed elapsed time in minutes",
       {},
       [](const Value&, io::Os& os) { return get_active_task(os); }},
      {"list_tasks",
       "List tasks, optionally filtered by list ID, status, or date",
       {{"date", "string", "Filter by date (YYYY-MM-DD). Returns tasks from that day's record"},
        {"list_id", "string", "Filter by list ID: today, this-week, backlog, or a custom list ID"},
        {"status", "string", "Filter by status: pending, active, paused, completed, skipped"}},
       list_tasks},
      {"add_task",
       "Create a new task",
       {{.name = "checklist",
         .type = "array",
         .description = "Checklist items as an array of strings",
         .items = "string"},
        {"estimate_minutes", "number", "Estimated minutes (default: 0 for no estimate)"},
        {"list_id", "string", "List to add to: today (default), this-week, backlog, or custom list ID"},
        {"notes", "string", "Notes for the task"},
        {.name = "title", .type = "string", .description = "Task title", .required = true},
        {"url", "string", "URL associated with the task"}},
       add_task},
      {"complete_task",
       "Mark a task as complete by ID",
       {{.name = "task_id", .type = "string", .description = "The task ID to complete", .required = true}},
       complete_task},
      {"update_task",
       "Update task fields by ID",
       {{"estimate_minutes", "number", "New estimate in minutes"},
        {"notes", "string", "New notes"},
        {"status", "string", "New status: pending, active, paused, completed, skipped"},
        {.name = "task_id", .type = "string", .description = "The task ID to update", .required = true},
        {"title", "string", "New title"},
        {"url", "string", "New URL"}},
       update_task},
  };
  return table;
}

// Each argument becomes one property of an object schema. For example, checklist gives
// {"description": ..., "items": {"type": "string"}, "type": "array"}. A tool without required
// arguments gets an empty required array.
Value describe(const Tool& tool) {
  Object properties;
  Array required;
  for (const Argument& a : tool.arguments) {
    Object schema{{"description", a.description}, {"type", a.type}};
    if (!a.items.empty()) schema.emplace("items", Object{{"type", a.items}});
    properties.emplace(std::string(a.name), std::move(schema));
    if (a.required) required.emplace_back(a.name);
  }
  return Object{{"description", tool.description},
                {"inputSchema", Object{{"properties", std::move(properties)},
                                       {"required", std::move(required)},
                                       {"type", "object"}}},
                {"name", tool.name}};
}

}  // namespace

Value tool_definitions() {
  Array tools;
  for (const Tool& tool : tool_table()) tools.push_back(describe(tool));
  return tools;
}

// An unknown name fails with "Unknown tool: name", which tools_call sends back as error content
// rather than as a JSON-RPC error.
ErrorOr<Value> handle_tool(std::string_view name, const Value& args, io::Os& os) {
  for (const Tool& tool : tool_table())
    if (tool.name == name) return tool.run(args, os);
  return fail("Unknown tool: " + std::string(name));
}

std::string new_uuid(io::Os& os) {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    // getrandom may return fewer bytes than asked, so the loop keeps filling from where it
    // stopped.
    ssize_t n = io::retry_eintr([&] { return getrandom(b + got, sizeof b - got, 0); });
    if (n < 0) {
      // No getrandom (an old kernel or a filter): the device gives the same.
      auto device = io::open("/dev/urandom", O_RDONLY, 0, io::kRead, os);
      while (!device.is_error() && got < sizeof b) {
        // Reading from the device resumes at byte got, so bytes already obtained from getrandom
        // are kept.
        ssize_t r = io::retry_eintr([&] { return os.read(device->get(), b + got, sizeof b - got); });
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      break;
    }
    got += static_cast<size_t>(n);
  }
  // These set the version nibble to 4 and the top variant bits to 10, the layout of a random
  // version 4 UUID.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex groups, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 15]);
  }
  return s;
}

}  // namespace vantor::mcp
