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
#include <system_error>
#include <thread>

#include "vantor/commands/fs_util.hpp"
#include "vantor/commands/watcher.hpp"
#include "vantor/io/file.hpp"
#include "vantor/json/decoder.hpp"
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

ErrorOr<std::string> load_state(StateSession& session, std::string_view data_dir) {
  const std::string path = state_file_path(data_dir);
  if (!io::exists(path)) {
    session.handed_out(path, std::nullopt);
    return std::string("null");
  }
  auto text = io::read_text(path);
  if (text.is_error()) return with_prefix(text.release_error());
  session.handed_out(path, *text);
  return text;
}

StateSession::Answer& StateSession::Answer::operator=(bool value) {
  std::promise<bool> now;
  now.set_value(value);
  value_ = now.get_future().share();
  return *this;
}

namespace {

// The walk over a large text takes milliseconds: it runs beside whatever the
// page does with the text (or the save does meanwhile), and whoever needs its
// answer finds it ready. `utf8_unknown`: the text may not even be UTF-8,
// which no page could read either.
std::shared_future<bool> readability_of(std::shared_ptr<const std::string> text, bool utf8_unknown = false) {
  auto decide = [text, utf8_unknown] { return (!utf8_unknown || io::is_valid_utf8(*text)) && page_can_read(*text); };
  std::packaged_task<bool()> walk(decide);
  std::shared_future<bool> answer = walk.get_future().share();
  try {
    std::thread(std::move(walk)).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the answer is worked out here and now.
    std::promise<bool> now;
    now.set_value(decide());
    return now.get_future().share();
  }
  return answer;
}

}  // namespace

bool StateSession::is_last_written(std::string_view state_file, std::string_view text) const {
  const io::Digest digest = io::digest_of(text);
  std::lock_guard<std::mutex> lock(mu_);
  return written_text_ && *written_text_ == digest && detail::same_path(path_, state_file);
}

void StateSession::handed_out(std::string_view state_file, std::optional<std::string> text, uint64_t delivery) {
  const std::optional<io::Digest> digest = text ? std::optional<io::Digest>(io::digest_of(*text)) : std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  if (!detail::same_path(path_, state_file)) {
    path_ = std::string(state_file);
    written_text_.reset();
  }
  if (!text) {
    known_ = Known::NoFile;
    known_readable_.reset();
    known_delivery_ = delivery;
    return;
  }
  if (known_ == Known::Text && known_text_ == *digest) {
    // The same text again: taking in its first delivery is enough, unless
    // a load started the numbering afresh.
    if (delivery == 0) known_delivery_ = 0;
    return;
  }
  known_delivery_ = delivery;
  known_ = Known::Text;
  known_text_ = *digest;
  if (written_text_ && *written_text_ == *digest) {
    // The page got back what the shell wrote, which the page made.
    known_readable_ = true;
  } else {
    // The walk's thread keeps the text until it has its answer; the session
    // keeps none.
    auto held = std::make_shared<const std::string>(std::move(*text));
    known_readable_ = readability_of(std::move(held));
  }
}

// The page's reader (ui/src/sync/document.ts) starts from its defaults for
// text that is not JSON and for JSON it cannot hold as a document: a
// top-level value that is not an object, `tasks` or `days` that is not an
// object, a task entry that is not an object. A value that counts as false
// (null, false, 0, "") and the texts "" and "null" mean "no document" and
// hold nothing worth keeping. The check walks the text once and builds
// nothing but the keys it reads past.
namespace {

// A map-like target for Decoder::read_map that keeps only the member being
// read: an object whose members are read as `Member` and dropped.
template <class Member>
struct Members {
  using key_type = std::string;
  using mapped_type = Member;
  std::pair<std::string, Member> slot;
  struct Ref {
    std::pair<std::string, Member>* p;
    std::pair<std::string, Member>* operator->() const { return p; }
  };
  void clear() {}
  std::pair<Ref, bool> try_emplace(std::string key) {
    slot.first = std::move(key);
    slot.second = Member{&slot.first};
    return {Ref{&slot}, true};
  }
};

struct SkipAny {
  const std::string* key = nullptr;
};
bool decode(json::Decoder& d, SkipAny&) { return d.skip_value(); }

struct AnyObject {  // an object, whatever it holds
  const std::string* key = nullptr;
};
bool decode(json::Decoder& d, AnyObject&) {
  Members<SkipAny> m;
  return d.read_map(m);
}

struct TaskEntries {  // an object of objects
  const std::string* key = nullptr;
};
bool decode(json::Decoder& d, TaskEntries&) {
  Members<AnyObject> m;
  return d.read_map(m);
}

struct TopMember {
  const std::string* key = nullptr;
};
bool decode(json::Decoder& d, TopMember& m) {
  if (*m.key == "tasks") {
    std::optional<TaskEntries> tasks;
    return d.read_optional(tasks);
  }
  if (*m.key == "days") {
    std::optional<AnyObject> days;
    return d.read_optional(days);
  }
  return d.skip_value();
}

bool counts_as_false(const json::Value& v) {
  return v.is_null() || (v.is_bool() && !v.as_bool()) || (v.is_number() && v.as_double() == 0.0) ||
         (v.is_string() && v.as_string().empty());
}

}  // namespace

bool page_can_read(std::string_view text) {
  // One leading byte order mark is passed over, as the page's reader does.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.empty() || text == "null") return true;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') {
    json::Decoder d(text);
    Members<TopMember> top;
    return d.read_map(top) && d.finish();
  }
  // Not an object: readable only as a value that counts as false.
  auto doc = json::parse(text);
  return doc.ok() && counts_as_false(*doc);
}

// A state file the page could not read is kept for the user instead of being
// replaced by the page's defaults: its bytes are copied to
// state.json.unreadable-<ms> before the rename. The copy (not a move) leaves
// state.json in place should the save then fail. Answers the copy's path, or
// an error text that stops the save.
static ErrorOr<std::string> keep_aside(const std::string& data_dir, const std::string& text, mode_t mode,
                                       io::Os& os) {
  int64_t stamp = now_ms();
  for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
    std::string aside = join_path(data_dir, "state.json.unreadable-" + std::to_string(stamp));
    // O_EXCL: never overwrite an earlier copy kept in the same millisecond.
    auto fd = io::open(aside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 0666, {}, os);
    if (fd.is_error() && fd.error().code == EEXIST) continue;
    if (fd.is_error()) return fail("Failed to keep unreadable state file: " + fd.message());
    auto kept = io::write_all(fd->get(), text, {}, os);
    if (kept.ok() && io::retry_eintr([&] { return os.fsync(fd->get()); }) != 0)
      kept = Error::from_syscall({}, errno);
    if (kept.ok()) kept = fd->close({});
    if (kept.is_error()) {
      os.unlink(aside.c_str());
      return fail("Failed to keep unreadable state file: " + kept.message());
    }
    return aside;
  }
  return fail("Failed to keep unreadable state file: " + os_error_text(EEXIST));
}

// Keeps `lock` for the page's next save, and lets it go when that save has
// not come within the turn. Without a thread to spare the lock goes at once.
static void give_page_turn(const std::shared_ptr<StateSession::PageTurn>& turn, state::StateLock lock) {
  uint64_t mine;
  {
    std::lock_guard<std::mutex> g(turn->mu);
    turn->lock = std::move(lock);
    mine = ++turn->turn;
  }
  try {
    std::thread([turn, mine] {
      std::this_thread::sleep_for(StateSession::kPageTurn);
      std::lock_guard<std::mutex> g(turn->mu);
      if (turn->turn == mine) turn->lock.release();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> g(turn->mu);
    if (turn->turn == mine) turn->lock.release();
  }
}

ErrorOr<void> save_state(StateSession& session, EventEmitter& events, std::string_view data_dir_view,
                         std::string state_json, std::optional<uint64_t> seen, io::Os& os) {
  const std::string data_dir(data_dir_view);
  if (auto made = io::ensure_dir(data_dir, os); made.is_error()) return with_prefix(made.release_error());
  const std::string path = state_file_path(data_dir);

  // The tool server takes the same lock for its saves, so the two never
  // share the temporary file and nothing lands between our check and rename.
  // A lock still held for the page's turn after a refusal is this save's.
  state::StateLock lock;
  {
    std::lock_guard<std::mutex> g(session.page_turn_->mu);
    if (session.page_turn_->lock.held() && session.page_turn_->lock.dir() == data_dir)
      lock = std::move(session.page_turn_->lock);
    session.page_turn_->lock.release();
    ++session.page_turn_->turn;
  }
  // The window waits for this save: it tries for the lock every millisecond,
  // ahead of tool servers that wait longer between their tries.
  if (!lock.held()) {
    if (auto locked = state::StateLock::acquire(data_dir, lock, os, state::kLockTimeout, std::chrono::milliseconds(1));
        locked.is_error())
      return with_prefix(locked.release_error());
  }

  // What is there now, compared with what the page holds. A file that still
  // holds exactly that is compared by its fingerprint where it lies and not
  // copied: `found` is then set, else `copied` holds its bytes.
  using Known = StateSession::Known;
  using Text = StateSession::Text;
  struct stat st;
  std::shared_ptr<std::string> copied;
  std::optional<io::Digest> found;
  const bool is_file = os.stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  auto read_bytes = [&] {
    if (auto bytes = io::read_file(path, os); bytes.ok()) copied = std::make_shared<std::string>(bytes.release_value());
    return copied != nullptr;
  };
  if (is_file) {
    std::optional<io::Digest> held;
    {
      std::lock_guard<std::mutex> g(session.mu_);
      if (session.known_ == Known::Text && detail::same_path(session.path_, path)) held = session.known_text_;
    }
    ErrorOr<bool> same = held ? io::file_has_digest(path, *held, os) : ErrorOr<bool>(false);
    if (same.ok() && *same) found = held;
    else read_bytes();
  }

  std::unique_lock<std::mutex> guard(session.mu_);
  const bool same_file = detail::same_path(session.path_, path);
  const Known known = same_file ? session.known_ : Known::Nothing;
  // A page that built its text before taking in the last delivery lacks
  // what that delivery brought, whatever the file holds now.
  const bool behind = same_file && seen && *seen < session.known_delivery_;
  if (found && (known != Known::Text || session.known_text_ != *found || behind)) {
    // The page was handed another text meanwhile (the file holds the one
    // before), or is behind: what follows needs the file's bytes.
    found.reset();
    read_bytes();
  }
  const bool exists_now = found || copied;
  // The file's fingerprint, taken only when there is one to compare it with
  // (a run that saw nothing and wrote nothing has none).
  const bool compared = known == Known::Text || (same_file && session.written_text_);
  const io::Digest current = found ? *found : copied && compared ? io::digest_of(*copied) : io::Digest{};
  const bool unchanged = !behind && known == Known::Text && exists_now && current == session.known_text_;

  if (known != Known::Nothing && copied && !unchanged && io::is_valid_utf8(*copied)) {
    // Another program changed the file after the page last saw it: its
    // change reaches the page now, and the page saves again over it. (When
    // the page is behind, the file may still be the very text it was
    // handed last: it is sent again.)
    guard.unlock();
    (void)events.emit(kStateFileChangedEvent, json::Value(std::move(*copied)));
    // A lock taken through another Os (a test's) goes at once: the thread
    // that lets it go may outlive that Os.
    if (&os == &io::real_os()) give_page_turn(session.page_turn_, std::move(lock));
    return fail(std::string(kStateChangedOutsideText));
  }

  // Whether the page could read the file about to be replaced; empty when
  // nothing there needs keeping. The answer may still be on its way (from
  // the hand-out's thread, or one started here): the new text is written and
  // synced meanwhile, and only the rename waits for it.
  StateSession::Answer readable;
  if (exists_now && (found ? found->size : copied->size()) > 0) {
    if (unchanged) {
      if (!session.known_readable_ && (copied || read_bytes())) {
        session.known_readable_ = readability_of(copied);
      }
      readable = session.known_readable_;
    } else if (!(compared && same_file && session.written_text_ && *session.written_text_ == current)) {
      readable = readability_of(copied, true);
    }
  }
  guard.unlock();
  // The old bytes stay only while they may still have to be kept; a file
  // that matched what the page holds is read again only when it must be kept.
  Text old = readable ? Text(copied) : nullptr;
  copied.reset();

  std::string kept;
  bool kept_checked = false;
  auto keep_if_unreadable = [&]() -> ErrorOr<void> {
    kept_checked = true;
    if (readable && !*readable) {
      if (!old) {
        auto bytes = io::read_file(path, os);
        if (bytes.is_error()) return fail("Failed to keep unreadable state file: " + bytes.message());
        old = std::make_shared<const std::string>(bytes.release_value());
      }
      kept = TRY(keep_aside(data_dir, *old, st.st_mode, os));
    }
    old.reset();
    return {};
  };
  std::optional<Error> not_kept;
  auto before_rename = [&]() -> ErrorOr<void> {
    if (auto k = keep_if_unreadable(); k.is_error()) {
      not_kept = k.release_error();
      return *not_kept;  // no rename
    }
    // The temporary file is complete: the coming rename's notices are ours.
    session.set_own_write_until(now_ms() + 1000);
    return {};
  };
  // The new text's fingerprint is taken while the temporary file is synced.
  io::Digest written{};
  struct Joined {
    std::thread thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } fingerprinter;
  try {
    fingerprinter.thread = std::thread([&written, &state_json] { written = io::digest_of(state_json); });
  } catch (const std::system_error&) {
    written = io::digest_of(state_json);  // no thread to spare: taken here
  }
  auto saved = state::replace_locked(lock, state_json, before_rename, os);
  if (fingerprinter.thread.joinable()) fingerprinter.thread.join();
  if (not_kept) return std::move(*not_kept);  // state.json as it was, and no temporary file
  if (saved.is_error() && saved.error().context == state::Step::WriteTemp && !kept_checked) {
    // The temporary file failed before the file was to be kept: a copy that
    // cannot be made either is the first thing to say, and then nothing of
    // this save stays behind, as when the copy came first.
    if (auto k = keep_if_unreadable(); k.is_error()) {
      os.unlink(temp_file_path(data_dir).c_str());
      return k.release_error();
    }
  }
  const bool in_place = saved.ok() || (saved.error().context != state::Step::WriteTemp &&
                                       saved.error().context != state::Step::Rename);
  if (in_place) {
    // In place (a failure to sync the folder comes after the rename).
    std::lock_guard<std::mutex> g(session.mu_);
    session.path_ = path;
    session.written_text_ = written;
    session.known_ = Known::Text;
    session.known_text_ = written;
    session.known_readable_ = true;
  }
  if (saved.ok()) return {};
  // state.json stayed as it was (and so did the record of what it holds);
  // the copy kept aside would only pile up with every retry of the page.
  if (!in_place && !kept.empty()) os.unlink(kept.c_str());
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
