/*
 * Gives each test a fresh temporary HOME holding the ".vantor" data directory and its state.json.
 * It also builds state documents from a few parameters: task records, day records, and a whole
 * document with three built-in lists and fixed settings. Tests describe each task with TaskSpec,
 * turn it into a record with make_task, combine records into a document with make_doc, and write
 * that document through TempHome. They then read the file back as text or as a parsed value.
 */
#pragma once
// Shared helpers of the tool server's tests: a temporary HOME with a data
// directory, and small builders for state documents.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vantor/json/value.hpp"
#include "vantor/testing/testing.hpp"

namespace vantor::mcp::testing_support {

namespace fs = std::filesystem;
using json::Array;
using json::Object;
using json::Value;

using vantor::testing::slurp;

// Truncates any existing file, so each write replaces the whole content.
inline void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh directory used as HOME for the life of the object; `set_env`
// also points this process's HOME at it.
class TempHome {
 public:
  // home_ is constructed before this body runs, so its path already exists when HOME is set. The
  // setenv overwrites HOME for the whole test process.
  explicit TempHome(bool set_env = true) {
    if (set_env) setenv("HOME", home().c_str(), 1);
  }
  const std::string& home() const { return home_.path(); }
  std::string dir() const { return home_ / ".vantor"; }
  std::string state_file() const { return dir() + "/state.json"; }
  void write_state(const char* text) const { write_state(std::string(text)); }
  void write_state(const std::string& text) const {
    // The data directory is created on demand, so the first write into a fresh home works.
    fs::create_directories(dir());
    spit(state_file(), text);
  }
  void write_state(const Value& doc) const { write_state(json::write_compact(doc)); }
  std::string read_state() const { return slurp(state_file()); }
  // The caller expects the file to hold valid JSON, because the parse result is unwrapped
  // directly.
  Value state_value() const { return json::parse(read_state()).value(); }

 private:
  testing::TempDir home_;
};

// Pass nullptr as the end to describe a segment that is still open.
inline Value segment(double start, Value end) { return Object{{"start", start}, {"end", std::move(end)}}; }

// Tests fill this with designated initializers. Only id has no default, so an empty TaskSpec gives
// a pending task in the "today" list with order 0.
struct TaskSpec {
  std::string id;
  std::string status = "pending";
  double order = 0;
  std::string list = "today";
  Array segments = {};
  Array breaks = {};
  std::string title = "";
};

// An empty title becomes "Task <id>". The single checklist item gets the id "c-<id>", and
// createdAt and the estimate are fixed, so tests can match the written text exactly.
inline Value make_task(const TaskSpec& s) {
  return Object{{"id", s.id},
                {"title", s.title.empty() ? "Task " + s.id : s.title},
                {"status", s.status},
                {"estimateMinutes", int64_t{25}},
                {"segments", s.segments},
                {"breakSegments", s.breaks},
                {"checklist", Array{Object{{"id", "c-" + s.id}, {"text", "step"}, {"done", false}}}},
                {"notes", "notes of " + s.id},
                {"url", ""},
                {"createdAt", int64_t{1700000000000}},
                {"completedAt", nullptr},
                {"order", s.order},
                {"listId", s.list}};
}

// Records are keyed by task id. The three built-in lists carry sortOrder 0, 1 and 2. current_date
// defaults to "2026-12-15", the date that several tests use for their day records.
inline Value make_doc(const std::vector<TaskSpec>& tasks, Object days = {},
                      std::string current_date = "2026-12-15") {
  Object t;
  for (const auto& s : tasks) t.emplace(s.id, make_task(s));
  return Object{{"tasks", std::move(t)},
                {"days", std::move(days)},
                {"settings", Object{{"theme", "system"},
                                    {"pomodoro", Object{{"enabled", false}, {"focusMinutes", int64_t{25}}}},
                                    {"windowOpacity", 0.85}}},
                {"currentDate", std::move(current_date)},
                {"lists", Array{Object{{"id", "today"}, {"name", "Today"}, {"type", "default"}, {"sortOrder", int64_t{0}}},
                                Object{{"id", "this-week"}, {"name", "This Week"}, {"type", "default"}, {"sortOrder", int64_t{1}}},
                                Object{{"id", "backlog"}, {"name", "Backlog"}, {"type", "default"}, {"sortOrder", int64_t{2}}}}},
                {"activeListId", "today"}};
}

// Builds a day record whose date field repeats its key, together with the ordered ids of the tasks
// filed that day.
inline Value day(const std::string& date, Array ids) { return Object{{"date", date}, {"taskIds", std::move(ids)}}; }

}  // namespace vantor::mcp::testing_support
