#include "vantor/mcp/state.hpp"

#include <time.h>

#include <cerrno>

#include "vantor/json/decoder.hpp"
#include "vantor/json/writer.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::mcp {

bool decode(json::Decoder& d, TimeSegment& v) {
  return d.read_record("TimeSegment", {d.field("start", v.start), d.field("end", v.end)});
}

bool decode(json::Decoder& d, ChecklistItem& v) {
  return d.read_record("ChecklistItem",
                       {d.field("id", v.id), d.field("text", v.text), d.field("done", v.done)});
}

bool decode(json::Decoder& d, Task& v) {
  return d.read_record("Task", {d.field("id", v.id), d.field("title", v.title),
                                d.field("status", v.status),
                                d.field("estimateMinutes", v.estimateMinutes),
                                d.field("segments", v.segments),
                                d.field("breakSegments", v.breakSegments),
                                d.field("checklist", v.checklist), d.field("notes", v.notes),
                                d.field("url", v.url), d.field("createdAt", v.createdAt),
                                d.field("completedAt", v.completedAt), d.field("order", v.order),
                                d.field("listId", v.listId)});
}

bool decode(json::Decoder& d, DayRecord& v) {
  return d.read_record("DayRecord", {d.field("date", v.date), d.field("taskIds", v.taskIds)});
}

bool decode(json::Decoder& d, TaskList& v) {
  return d.read_record("TaskList", {d.field("id", v.id), d.field("name", v.name),
                                    d.field("type", v.type), d.field("sortOrder", v.sortOrder)});
}

bool decode(json::Decoder& d, AppState& v) {
  return d.read_record("AppState",
                       {d.field("tasks", v.tasks), d.field("days", v.days),
                        d.field("settings", v.settings), d.field("currentDate", v.currentDate),
                        d.field("lists", v.lists), d.field("activeListId", v.activeListId)});
}

ErrorOr<AppState> parse_state(std::string_view text) { return json::read_as<AppState>(text); }

namespace {

void write_segments(json::Writer& w, const std::vector<TimeSegment>& segs) {
  w.begin_array();
  for (const auto& s : segs) {
    w.begin_object();
    w.key("start").number(s.start);
    w.key("end").number(s.end);
    w.end_object();
  }
  w.end_array();
}

void write_task(json::Writer& w, const Task& t) {
  w.begin_object();
  w.key("id").string(t.id);
  w.key("title").string(t.title);
  w.key("status").string(t.status);
  w.key("estimateMinutes").number(t.estimateMinutes);
  w.key("segments");
  write_segments(w, t.segments);
  w.key("breakSegments");
  write_segments(w, t.breakSegments);
  w.key("checklist").begin_array();
  for (const auto& c : t.checklist) {
    w.begin_object();
    w.key("id").string(c.id);
    w.key("text").string(c.text);
    w.key("done").boolean(c.done);
    w.end_object();
  }
  w.end_array();
  w.key("notes").string(t.notes);
  w.key("url").string(t.url);
  w.key("createdAt").number(t.createdAt);
  w.key("completedAt").number(t.completedAt);
  w.key("order").number(t.order);
  w.key("listId").string(t.listId);
  w.end_object();
}

// The pretty form with the record keys in their fixed order; `settings` is
// a generic value and so writes its keys in ascending order.
void write_document(json::Writer& w, const AppState& st) {
  w.begin_object();
  w.key("tasks").begin_object();
  for (const auto& [id, task] : st.tasks) {
    w.key(id);
    write_task(w, task);
  }
  w.end_object();
  w.key("days").begin_object();
  for (const auto& [date, day] : st.days) {
    w.key(date).begin_object();
    w.key("date").string(day.date);
    w.key("taskIds").begin_array();
    for (const auto& id : day.taskIds) w.string(id);
    w.end_array();
    w.end_object();
  }
  w.end_object();
  w.key("settings").value(st.settings);
  w.key("currentDate").string(st.currentDate);
  w.key("lists").begin_array();
  for (const auto& l : st.lists) {
    w.begin_object();
    w.key("id").string(l.id);
    w.key("name").string(l.name);
    w.key("type").string(l.type);
    w.key("sortOrder").number(l.sortOrder);
    w.end_object();
  }
  w.end_array();
  w.key("activeListId").string(st.activeListId);
  w.end_object();
}

}  // namespace

std::string write_state(const AppState& st) {
  json::Writer w(json::Writer::Style::Pretty);
  write_document(w, st);
  return w.take();
}

std::string data_dir() { return state::data_dir(); }

namespace {

// The tool server's words for each step of the state file (see
// vantor/state/state_file.hpp), put in front once, here.
template <typename T>
ErrorOr<T> prefixed(ErrorOr<T> r) {
  if (!r.is_error()) return r;
  Error e = r.release_error();
  std::string_view prefix = "Failed to rename: ";  // Rename, and SyncDir after it
  if (e.context == state::Step::CreateDir) prefix = "Failed to create dir: ";
  else if (e.context == state::Step::Read) prefix = "Failed to read state: ";
  else if (e.context == state::Step::WriteTemp) prefix = "Failed to write temp: ";
  else if (e.context == state::Step::Lock) {
    // A lock file that cannot be created for lack of write permission means
    // the temporary file beside it cannot be written either: the save fails
    // as a failed write of the temporary file.
    bool not_writable = e.code == EACCES || e.code == EPERM || e.code == EROFS;
    prefix = not_writable ? "Failed to write temp: " : "Failed to lock state: ";
  }
  // Removed between the existence check and the read.
  if (e.context == state::Step::Read && e.code == ENOENT) e.message = "State file does not exist";
  else e = std::move(e).with_prefix(prefix);
  return e;
}

// An editor may start the file with a byte order mark; the desktop shell
// reads past it, and so do we. The next save writes the file without it.
ErrorOr<AppState> read_and_parse(const std::string& path, io::Os& os) {
  std::string text = TRY(prefixed(state::read_text(path, os)));
  auto parsed = parse_state(vantor::text::without_byte_order_mark(text));
  if (parsed.is_error()) return parsed.release_error().with_prefix("Failed to parse state: ");
  return parsed;
}

}  // namespace

ErrorOr<AppState> load_state(io::Os& os) {
  std::string path = state::state_path(data_dir());
  if (!state::exists(path, os)) return fail("State file does not exist");
  return read_and_parse(path, os);
}

ErrorOr<AppState> load_state_locked(state::StateLock& lock, io::Os& os) {
  std::string dir = data_dir();
  std::string path = state::state_path(dir);
  // Checked before locking so that a missing file leaves nothing behind,
  // not even the lock file.
  if (!state::exists(path, os)) return fail("State file does not exist");
  // Reading needs no lock. When it cannot be had for lack of write access,
  // the task is still looked up and checked, and save_state reports the
  // failure in its own place; a holder that never lets go ends the call here.
  auto locked = prefixed(state::StateLock::acquire(dir, lock, os));
  if (locked.is_error() && locked.error().code == ETIMEDOUT) return locked.release_error();
  return read_and_parse(path, os);
}

ErrorOr<void> save_state(const AppState& st, io::Os& os, state::StateLock* lock) {
  std::string dir = data_dir();
  TRY(prefixed(state::ensure_dir(dir, os)));
  state::StateLock own;
  if (!lock || !lock->held() || lock->dir() != dir) {
    TRY(prefixed(state::StateLock::acquire(dir, own, os)));
    lock = &own;
  }
  return prefixed(state::replace_locked_streamed(*lock, [&](state::TempWriter& w) {
    // Streamed to the temporary file, so the whole text never exists at once.
    json::Writer out([&](std::string_view chunk) { w.write(chunk); }, json::Writer::Style::Pretty);
    write_document(out, st);
    out.flush();
  }, {}, os));
}

double now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

std::string today_date() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

double compute_elapsed_ms(const std::vector<TimeSegment>& segments) {
  double now = now_ms();
  double sum = 0;
  for (const auto& s : segments) sum += s.end.value_or(now) - s.start;
  return sum;
}

}  // namespace vantor::mcp
