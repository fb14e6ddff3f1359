#include "state.hpp"

#include <time.h>

#include <cerrno>

#include "vantor/json/decoder.hpp"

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

// The pretty form, written straight into one buffer with the record keys in
// their fixed order.
class PrettyOut {
 public:
  explicit PrettyOut(std::string& s) : s_(s) {}

  void begin(char open) {
    s_.push_back(open);
    ++depth_;
    first_ = true;
  }
  void end(char close) {
    --depth_;
    if (!first_) newline();
    s_.push_back(close);
    first_ = false;
  }
  void key(std::string_view k) {
    member();
    str(k);
    s_.append(": ");
  }
  void member() {
    if (!first_) s_.push_back(',');
    newline();
    first_ = false;
  }
  void str(std::string_view t) {
    static const char hex[] = "0123456789abcdef";
    s_.push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(t[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      s_.append(t.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': s_.append("\\\""); break;
        case '\\': s_.append("\\\\"); break;
        case '\b': s_.append("\\b"); break;
        case '\t': s_.append("\\t"); break;
        case '\n': s_.append("\\n"); break;
        case '\f': s_.append("\\f"); break;
        case '\r': s_.append("\\r"); break;
        default:
          s_.append("\\u00");
          s_.push_back(hex[c >> 4]);
          s_.push_back(hex[c & 15]);
      }
    }
    s_.append(t.data() + run, t.size() - run);
    s_.push_back('"');
  }
  void boolean(bool b) { s_.append(b ? "true" : "false"); }
  void num(double d) { s_.append(json::format_double(d)); }
  void opt_num(const std::optional<double>& d) {
    if (d) num(*d);
    else s_.append("null");
  }
  // A generic value written at the current depth: the library's pretty text,
  // with every line after the first indented to this depth (strings hold no
  // raw line breaks, so every '\n' is a line break of the layout).
  void generic(const json::Value& v) {
    std::string text = json::write_pretty(v);
    std::string pad(static_cast<size_t>(depth_) * 2, ' ');
    for (char c : text) {
      s_.push_back(c);
      if (c == '\n') s_.append(pad);
    }
  }

 private:
  void newline() {
    s_.push_back('\n');
    s_.append(static_cast<size_t>(depth_) * 2, ' ');
  }
  std::string& s_;
  int depth_ = 0;
  bool first_ = true;
};

void write_segments(PrettyOut& o, const std::vector<TimeSegment>& segs) {
  o.begin('[');
  for (const auto& s : segs) {
    o.member();
    o.begin('{');
    o.key("start");
    o.num(s.start);
    o.key("end");
    o.opt_num(s.end);
    o.end('}');
  }
  o.end(']');
}

void write_task(PrettyOut& o, const Task& t) {
  o.begin('{');
  o.key("id");
  o.str(t.id);
  o.key("title");
  o.str(t.title);
  o.key("status");
  o.str(t.status);
  o.key("estimateMinutes");
  o.num(t.estimateMinutes);
  o.key("segments");
  write_segments(o, t.segments);
  o.key("breakSegments");
  write_segments(o, t.breakSegments);
  o.key("checklist");
  o.begin('[');
  for (const auto& c : t.checklist) {
    o.member();
    o.begin('{');
    o.key("id");
    o.str(c.id);
    o.key("text");
    o.str(c.text);
    o.key("done");
    o.boolean(c.done);
    o.end('}');
  }
  o.end(']');
  o.key("notes");
  o.str(t.notes);
  o.key("url");
  o.str(t.url);
  o.key("createdAt");
  o.num(t.createdAt);
  o.key("completedAt");
  o.opt_num(t.completedAt);
  o.key("order");
  o.num(t.order);
  o.key("listId");
  o.str(t.listId);
  o.end('}');
}

}  // namespace

std::string write_state(const AppState& st) {
  std::string s;
  // Roughly 1.5 KB a task with its segments; a guess that saves regrowing.
  s.reserve(4096 + st.tasks.size() * 1536 + st.days.size() * 256);
  PrettyOut o(s);
  o.begin('{');
  o.key("tasks");
  o.begin('{');
  for (const auto& [id, task] : st.tasks) {
    o.key(id);
    write_task(o, task);
  }
  o.end('}');
  o.key("days");
  o.begin('{');
  for (const auto& [date, day] : st.days) {
    o.key(date);
    o.begin('{');
    o.key("date");
    o.str(day.date);
    o.key("taskIds");
    o.begin('[');
    for (const auto& id : day.taskIds) {
      o.member();
      o.str(id);
    }
    o.end(']');
    o.end('}');
  }
  o.end('}');
  o.key("settings");
  o.generic(st.settings);
  o.key("currentDate");
  o.str(st.currentDate);
  o.key("lists");
  o.begin('[');
  for (const auto& l : st.lists) {
    o.member();
    o.begin('{');
    o.key("id");
    o.str(l.id);
    o.key("name");
    o.str(l.name);
    o.key("type");
    o.str(l.type);
    o.key("sortOrder");
    o.num(l.sortOrder);
    o.end('}');
  }
  o.end(']');
  o.key("activeListId");
  o.str(st.activeListId);
  o.end('}');
  return s;
}

std::string data_dir() { return state::data_dir(); }

namespace {

ErrorOr<AppState> read_and_parse(const std::string& path) {
  AppState st;
  {
    auto r = state::read_text(path);
    if (r.error) {
      // Removed between the existence check and the read.
      if (r.error->os_error == ENOENT) return fail("State file does not exist");
      return fail("Failed to read state: " + r.error->description);
    }
    auto parsed = parse_state(*r.text);
    if (!parsed) return fail("Failed to parse state: " + parsed.message());
    st = std::move(parsed.value());
  }  // the text is gone before the caller builds the output
  return st;
}

}  // namespace

ErrorOr<AppState> load_state() {
  std::string path = state::state_path(data_dir());
  if (!state::exists(path)) return fail("State file does not exist");
  return read_and_parse(path);
}

ErrorOr<AppState> load_state_locked(state::StateLock& lock) {
  std::string dir = data_dir();
  std::string path = state::state_path(dir);
  // Checked before locking so that a missing file leaves nothing behind,
  // not even the lock file.
  if (!state::exists(path)) return fail("State file does not exist");
  if (auto e = state::StateLock::acquire(dir, lock))
    return fail("Failed to lock state: " + e->description);
  return read_and_parse(path);
}

ErrorOr<void> save_state(const AppState& st, state::StateLock* lock) {
  std::string dir = data_dir();
  if (auto e = state::ensure_dir(dir)) return fail("Failed to create dir: " + e->description);
  std::string text = write_state(st);
  state::StateLock own;
  if (!lock || !lock->held() || lock->dir() != dir) {
    if (auto e = state::StateLock::acquire(dir, own))
      return fail("Failed to lock state: " + e->description);
    lock = &own;
  }
  if (auto e = state::replace_locked(*lock, text)) {
    switch (e->step) {
      case state::Step::WriteTemp: return fail("Failed to write temp: " + e->description);
      default: return fail("Failed to rename: " + e->description);
    }
  }
  return {};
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
