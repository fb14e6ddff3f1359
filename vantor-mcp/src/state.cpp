#include "state.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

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

// The pretty form with the record keys in their fixed order, written into a
// fixed buffer that is handed to `flush_` whenever it fills, so the whole
// document never has to exist as one text.
class PrettyOut {
 public:
  explicit PrettyOut(std::function<void(std::string_view)> flush)
      : buf_(new char[kSize]), p_(buf_.get()), end_(buf_.get() + kSize), flush_(std::move(flush)) {}
  ~PrettyOut() { flush(); }

  void flush() {
    if (p_ != buf_.get()) flush_(std::string_view(buf_.get(), static_cast<size_t>(p_ - buf_.get())));
    p_ = buf_.get();
  }

  void begin(char open) {
    put(open);
    ++depth_;
    first_ = true;
  }
  void end(char close) {
    --depth_;
    if (!first_) newline();
    put(close);
    first_ = false;
  }
  void key(std::string_view k) {
    member();
    str(k);
    put(": ", 2);
  }
  void member() {
    if (!first_) put(',');
    newline();
    first_ = false;
  }
  void str(std::string_view t) {
    put('"');
    const char* d = t.data();
    size_t n = t.size();
    size_t i = 0;
    size_t run = 0;
    while (i < n) {
      // Eight bytes at a time while none of them needs an escape.
      if (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, d + i, 8);
        if (!may_need_escape(w)) {
          i += 8;
          continue;
        }
      }
      unsigned char c = static_cast<unsigned char>(d[i]);
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      put(d + run, i - run);
      run = ++i;
      escape(c);
    }
    put(d + run, n - run);
    put('"');
  }
  void boolean(bool b) { b ? put("true", 4) : put("false", 5); }
  void num(double d) {
    // Whole numbers below 2^53 (instants, minutes, orders) are their integer
    // digits in the number form; anything else takes the general writer.
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0 && !(d == 0 && std::signbit(d))) {
      ensure(24);
      p_ = std::to_chars(p_, end_, static_cast<int64_t>(d)).ptr;
      *p_++ = '.';
      *p_++ = '0';
      return;
    }
    std::string text = json::format_double(d);
    put(text.data(), text.size());
  }
  void opt_num(const std::optional<double>& d) {
    if (d) num(*d);
    else put("null", 4);
  }
  // A generic value written at the current depth: the library's pretty text,
  // with every line after the first indented to this depth (strings hold no
  // raw line breaks, so every '\n' is a line break of the layout).
  void generic(const json::Value& v) {
    std::string text = json::write_pretty(v);
    size_t pad = static_cast<size_t>(depth_) * 2;
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\n') continue;
      put(text.data() + run, i + 1 - run);
      run = i + 1;
      ensure(pad);
      std::memset(p_, ' ', pad);
      p_ += pad;
    }
    put(text.data() + run, text.size() - run);
  }

 private:
  static constexpr size_t kSize = 1 << 20;

  static bool may_need_escape(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    uint64_t q = w ^ (ones * '"');
    uint64_t b = w ^ (ones * '\\');
    return (below_space | ((q - ones) & ~q & highs) | ((b - ones) & ~b & highs)) != 0;
  }
  void escape(unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    switch (c) {
      case '"': put("\\\"", 2); break;
      case '\\': put("\\\\", 2); break;
      case '\b': put("\\b", 2); break;
      case '\t': put("\\t", 2); break;
      case '\n': put("\\n", 2); break;
      case '\f': put("\\f", 2); break;
      case '\r': put("\\r", 2); break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        put(u, 6);
      }
    }
  }
  void ensure(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) flush();
  }
  void put(char c) {
    if (p_ == end_) flush();
    *p_++ = c;
  }
  void put(const char* d, size_t n) {
    while (n > 0) {
      if (p_ == end_) flush();
      size_t k = std::min(n, static_cast<size_t>(end_ - p_));
      std::memcpy(p_, d, k);
      p_ += k;
      d += k;
      n -= k;
    }
  }
  void newline() {
    size_t pad = static_cast<size_t>(depth_) * 2;
    ensure(pad + 1);
    *p_++ = '\n';
    std::memset(p_, ' ', pad);
    p_ += pad;
  }

  std::unique_ptr<char[]> buf_;
  char* p_;
  char* end_;
  std::function<void(std::string_view)> flush_;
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

namespace {

void write_document(PrettyOut& o, const AppState& st) {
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
}

}  // namespace

std::string write_state(const AppState& st) {
  std::string s;
  {
    PrettyOut o([&](std::string_view chunk) { s.append(chunk); });
    write_document(o, st);
  }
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
  // Reading needs no lock. When it cannot be had, the task is still looked up
  // and checked, and save_state reports the failure in its own place.
  (void)state::StateLock::acquire(dir, lock);
  return read_and_parse(path);
}

namespace {

// A lock file that cannot be created for lack of write permission means the
// temporary file beside it cannot be written either: the save fails as a
// failed write of the temporary file.
std::string lock_failure(const state::FileError& e) {
  bool not_writable = e.os_error == EACCES || e.os_error == EPERM || e.os_error == EROFS;
  return (not_writable ? "Failed to write temp: " : "Failed to lock state: ") + e.description;
}

}  // namespace

ErrorOr<void> save_state(const AppState& st, state::StateLock* lock) {
  std::string dir = data_dir();
  if (auto e = state::ensure_dir(dir)) return fail("Failed to create dir: " + e->description);
  state::StateLock own;
  if (!lock || !lock->held() || lock->dir() != dir) {
    if (auto e = state::StateLock::acquire(dir, own)) return fail(lock_failure(*e));
    lock = &own;
  }
  auto e = state::replace_locked_streamed(*lock, [&](state::TempWriter& w) {
    PrettyOut o([&](std::string_view chunk) { w.write(chunk); });
    write_document(o, st);
  });
  if (e) {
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
