#include "vantor/commands/persistence.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "vantor/commands/fs_util.hpp"
#include "vantor/commands/watcher.hpp"
#include "vantor/io/file.hpp"
#include "vantor/json/value.hpp"
#include "vantor/state/state_file.hpp"

namespace vantor::commands {

int64_t now_ms() {
  struct timespec ts;
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string get_data_dir() { return state::data_dir(); }
std::string state_file_path(std::string_view data_dir) { return state::state_path(data_dir); }
std::string temp_file_path(std::string_view data_dir) { return state::temp_path(data_dir); }

// The shell's words for each step of the state file (see
// vantor/state/state_file.hpp), put in front once, here.
static Error with_prefix(Error e) {
  std::string_view prefix = "Failed to rename temp file: ";  // Rename, and SyncDir after it
  if (e.context == state::Step::CreateDir) prefix = "Failed to create directory: ";
  else if (e.context == state::Step::Lock) prefix = "Failed to lock state file: ";
  else if (e.context == state::Step::WriteTemp) prefix = "Failed to write temp file: ";
  else if (e.context == state::Step::Read) prefix = "Failed to read state file: ";
  e.message.insert(0, prefix);
  return e;
}

ErrorOr<void> ensure_dir(std::string_view path) {
  if (auto made = io::ensure_dir(std::string(path)); made.is_error()) return with_prefix(made.release_error());
  return {};
}

ErrorOr<std::string> load_state() { return load_state_from(get_data_dir()); }

ErrorOr<std::string> load_state_from(std::string_view data_dir) {
  const std::string path = state_file_path(data_dir);
  if (!io::exists(path)) return std::string("null");
  auto text = io::read_text(path);
  if (text.is_error()) return with_prefix(text.release_error());
  return text;
}

// What this process last put in place as a state file, so that its own
// save is recognised by content (watcher echo, unreadable-file rule).
namespace {
struct LastWritten {
  std::mutex mu;
  std::string path;
  std::string text;
  bool valid = false;
};
LastWritten& last_written() {
  static LastWritten lw;
  return lw;
}
}  // namespace

bool is_last_written(std::string_view state_file, std::string_view text) {
  auto& lw = last_written();
  std::lock_guard<std::mutex> lock(lw.mu);
  return lw.valid && lw.text.size() == text.size() && detail::same_path(lw.path, state_file) &&
         lw.text == text;
}

// A state file the page could not read is kept for the user instead of being
// replaced by the page's defaults: its bytes are copied to
// state.json.unreadable-<ms> before the save. The copy (not a move) leaves
// state.json in place should the save then fail. Answers the copy's path
// ("" when nothing needed keeping), or an error text that stops the save.
// The page starts from its defaults not only for text that is not JSON but
// also for JSON it cannot hold as a document: a top-level value that is not
// an object, `tasks` or `days` that is not an object, or a task entry that is
// not an object (null, false and 0 count as "no document" and hold nothing
// worth keeping). Such a file is kept too, or the page's first save would
// destroy the tasks it still holds.
static bool page_can_read(const json::Value& doc) {
  auto falsy = [](const json::Value& v) {
    return v.is_null() || (v.is_bool() && !v.as_bool()) || (v.is_number() && v.as_double() == 0.0) ||
           (v.is_string() && v.as_string().empty());
  };
  if (falsy(doc)) return true;
  if (!doc.is_object()) return false;
  if (const json::Value* tasks = doc.find("tasks"); tasks && !tasks->is_null()) {
    if (!tasks->is_object()) return false;
    for (const auto& [id, task] : tasks->as_object())
      if (!task.is_object()) return false;
  }
  if (const json::Value* days = doc.find("days"); days && !days->is_null() && !days->is_object()) return false;
  return true;
}

static ErrorOr<std::string> keep_unreadable_state(const std::string& data_dir, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  auto current = io::read_file(path);
  if (!current.ok()) return std::string();  // nothing we could keep anyway
  const std::string& text = *current;
  if (text.empty()) return std::string();  // nothing to keep
  // The usual case: the file still holds our last save; no parse needed.
  if (is_last_written(path, text)) return std::string();
  if (io::is_valid_utf8(text)) {
    auto doc = json::parse(text);
    if (doc.ok() && page_can_read(*doc)) return std::string();
  }

  int64_t stamp = now_ms();
  for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
    std::string aside = join_path(data_dir, "state.json.unreadable-" + std::to_string(stamp));
    // O_EXCL: never overwrite an earlier copy kept in the same millisecond.
    auto fd = io::open(aside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 0666, {});
    if (fd.is_error() && fd.error().code == EEXIST) continue;
    if (fd.is_error()) return fail("Failed to keep unreadable state file: " + fd.message());
    auto kept = io::write_all(fd->get(), text, {});
    if (kept.ok() && io::retry_eintr([&] { return io::real_os().fsync(fd->get()); }) != 0)
      kept = Error::from_syscall({}, errno);
    if (kept.ok()) kept = fd->close({});
    if (kept.is_error()) {
      ::unlink(aside.c_str());
      return fail("Failed to keep unreadable state file: " + kept.message());
    }
    return aside;
  }
  return fail("Failed to keep unreadable state file: " + os_error_text(EEXIST));
}

ErrorOr<void> save_state(std::string_view state_json) { return save_state_to(get_data_dir(), state_json); }

ErrorOr<void> save_state_to(std::string_view data_dir_view, std::string_view state_json) {
  const std::string data_dir(data_dir_view);
  if (auto r = ensure_dir(data_dir); !r.ok()) return r;
  const std::string path = state_file_path(data_dir);

  // The tool server takes the same lock for its saves, so the two never
  // share the temporary file and nothing lands between our check and rename.
  state::StateLock lock;
  if (auto locked = state::StateLock::acquire(data_dir, lock); locked.is_error())
    return with_prefix(locked.release_error());

  auto kept = keep_unreadable_state(data_dir, path);
  if (!kept.ok()) return kept.error();

  std::string previous_path, previous_text;
  bool previous_valid = false;
  auto mark_own_write = [&] {
    // The temporary file is complete: the coming rename's notices are ours.
    SELF_WRITE_UNTIL.store(now_ms() + 1000, std::memory_order_seq_cst);
    auto& lw = last_written();
    std::lock_guard<std::mutex> guard(lw.mu);
    previous_path = std::move(lw.path);
    previous_text = std::move(lw.text);
    previous_valid = lw.valid;
    lw.path = path;
    lw.text.assign(state_json);
    lw.valid = true;
  };
  auto saved = state::replace_locked(lock, state_json, mark_own_write);
  if (saved.ok()) return {};
  const auto step = saved.error().context;
  // state.json stayed as it was; the copy kept aside would only pile up
  // with every retry of the page. (Syncing the folder failed after the
  // rename took place otherwise.)
  if (step == state::Step::WriteTemp || step == state::Step::Rename) {
    if (!kept->empty()) ::unlink(kept->c_str());
  }
  if (step == state::Step::Rename) {
    // The old file is still in place, and so is the record of what it holds.
    auto& lw = last_written();
    std::lock_guard<std::mutex> guard(lw.mu);
    lw.path = std::move(previous_path);
    lw.text = std::move(previous_text);
    lw.valid = previous_valid;
  }
  return with_prefix(saved.release_error());
}

std::string resolve_export_dir(std::string_view export_dir, std::string_view home) {
  if (export_dir.empty()) return std::string();
  if (export_dir.front() != '~') return std::string(export_dir);
  if (export_dir.size() == 1) return std::string(home);
  // Drop the "~" and the whole character behind it.
  unsigned char c = static_cast<unsigned char>(export_dir[1]);
  size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  size_t rest = 1 + len;
  if (rest > export_dir.size()) rest = export_dir.size();
  return join_path(home, export_dir.substr(rest));
}

// The export writes into one folder: a name that could reach elsewhere is
// refused before anything is created.
static const char* bad_file_name_reason(std::string_view name) {
  if (name.empty()) return "file name is empty";
  if (name == "." || name == "..") return "file name must not be \".\" or \"..\"";
  if (name.find('/') != std::string_view::npos) return "file name must not contain \"/\"";
  if (name.find('\0') != std::string_view::npos) return "file name must not contain a NUL character";
  return nullptr;
}

ErrorOr<void> export_markdown(std::string_view filename, std::string_view content,
                              std::string_view export_dir) {
  if (const char* reason = bad_file_name_reason(filename))
    return fail(std::string("Failed to write markdown: ") + reason);
  const std::string dir = resolve_export_dir(export_dir, home_dir());
  if (auto r = ensure_dir(dir); !r.ok()) return r;
  const std::string path = join_path(dir, filename);
  if (auto written = io::write_in_place(path, content); written.is_error())
    return fail("Failed to write markdown: " + written.message());
  return {};
}

}  // namespace vantor::commands
