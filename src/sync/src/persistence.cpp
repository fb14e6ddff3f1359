#include "vantor/sync/persistence.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <system_error>
#include <thread>

#include "vantor/io/file.hpp"
#include "vantor/io/memory.hpp"
#include "vantor/json/value.hpp"
#include "vantor/state/state_file.hpp"
#include "vantor/sync/watcher.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::sync {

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

ErrorOr<void> ensure_dir(std::string_view path, io::Os& os) {
  if (auto made = io::ensure_dir(std::string(path), os); made.is_error()) return with_prefix(made.release_error());
  return {};
}

ErrorOr<std::string> load_state(StateSession& session, std::string_view data_dir, io::Os& os) {
  const std::string path = state_file_path(data_dir);
  if (!io::exists(path, os)) {
    session.handed_out(path, std::nullopt);
    session.set_base(nullptr);
    return std::string("null");
  }
  // Read through the descriptor the base then keeps: whoever renames a new
  // file over the name meanwhile, the base is the file whose text this is.
  auto fd = io::open(path, O_RDONLY, 0, state::Step::Read, os);
  if (fd.is_error()) return with_prefix(fd.release_error());
  auto text = io::read_rest(fd->get(), os);
  if (text.is_error()) return with_prefix(text.release_error());
  if (!text::is_valid_utf8(*text))
    return with_prefix(Error::from_string(std::string(io::kInvalidUtf8Text), state::Step::Read));
  // One copy beside the answer, shared by the walk of whether the page can
  // read it and by the walk of the base; both let go of it once done, and
  // the base keeps only the open file.
  auto held = std::make_shared<std::string>();
  io::reserve_text(*held, text->size());
  held->append(*text);
  std::shared_ptr<const std::string> shared = std::move(held);
  session.handed_out(path, shared, 0);
  session.set_written_file(nullptr);
  // The base's file stays open past this call, so only through an Os that
  // lasts as long (not a test's own).
  session.set_base(os.lives_as_long_as_process()
                       ? StateBase::of_load(BaseFile::of(fd.release_value(), io::digest_of(*shared), os), shared)
                       : nullptr);
  return text;
}

namespace {

constexpr std::string_view kKeepAsidePrefix = "Failed to keep unreadable state file: ";

// A state file the page could not read is kept for the user instead of being
// replaced by the page's defaults: its bytes are copied to
// state.json.unreadable-<ms> before the rename. The copy (not a move) leaves
// state.json in place should the save then fail. Answers the copy's path, or
// an error text that stops the save.
ErrorOr<std::string> keep_aside(const std::string& data_dir, const std::string& text, mode_t mode, io::Os& os) {
  int64_t stamp = now_ms();
  for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
    std::string aside = join_path(data_dir, "state.json.unreadable-" + std::to_string(stamp));
    // O_EXCL: never overwrite an earlier copy kept in the same millisecond.
    auto fd = io::open(aside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 0666, kKeepAsideStep, os);
    if (fd.is_error() && fd.error().code == EEXIST) continue;
    if (fd.is_error()) return fd.release_error().with_prefix(kKeepAsidePrefix);
    auto kept = io::write_all(fd->get(), text, kKeepAsideStep, os);
    if (!kept.is_error() && io::retry_eintr([&] { return os.fsync(fd->get()); }) != 0)
      kept = Error::from_syscall(kKeepAsideStep, errno);
    if (!kept.is_error()) kept = fd->close(kKeepAsideStep);
    if (kept.is_error()) {
      os.unlink(aside.c_str());
      return kept.release_error().with_prefix(kKeepAsidePrefix);
    }
    return aside;
  }
  return Error::from_syscall(kKeepAsideStep, EEXIST).with_prefix(kKeepAsidePrefix);
}

// What must be kept aside of the file a save replaces, and the copy once
// made. The copy is due once the temporary file is complete and before the
// rename; it is undone when the file stayed after all.
class KeepAside {
 public:
  KeepAside(const std::string& data_dir, FileAtSave& file, Answer readable, io::Os& os)
      : data_dir_(data_dir), path_(file.path()), mode_(file.mode()), readable_(std::move(readable)), os_(os) {
    // The old bytes stay only while they may still have to be kept; a file
    // that matched what the page holds is read again only when it must be
    // kept.
    old_ = readable_ ? std::shared_ptr<const std::string>(file.take_bytes()) : nullptr;
    (void)file.take_bytes();
  }

  // Makes the copy when the page could not have read the file.
  ErrorOr<void> now() {
    checked_ = true;
    if (readable_ && !*readable_) {
      if (!old_) {
        auto bytes = io::read_file(path_, os_);
        if (bytes.is_error()) {
          // The read is a step of the copy here, not of the state file.
          Error e = bytes.release_error();
          e.context = kKeepAsideStep;
          return std::move(e).with_prefix(kKeepAsidePrefix);
        }
        old_ = std::make_shared<const std::string>(bytes.release_value());
      }
      kept_ = TRY(keep_aside(data_dir_, *old_, mode_, os_));
    }
    old_.reset();
    return {};
  }
  bool checked() const { return checked_; }
  // The copy would only pile up with every retry of the page.
  void undo() {
    if (!kept_.empty()) os_.unlink(kept_.c_str());
  }

 private:
  const std::string& data_dir_;
  std::string path_;
  mode_t mode_;
  Answer readable_;
  io::Os& os_;
  std::shared_ptr<const std::string> old_;
  std::string kept_;
  bool checked_ = false;
};

// A text's fingerprint, taken on a thread of its own while the caller goes
// on (here and now when no thread is to be had).
class FingerprintBeside {
 public:
  explicit FingerprintBeside(std::span<const std::string_view> text) {
    try {
      thread_ = std::thread([this, text] { digest_ = io::digest_of(text); });
    } catch (const std::system_error&) {
      digest_ = io::digest_of(text);
    }
  }
  ~FingerprintBeside() { (void)get(); }
  const io::Digest& get() {
    if (thread_.joinable()) thread_.join();
    return digest_;
  }

 private:
  io::Digest digest_{};
  std::thread thread_;
};

}  // namespace

ErrorOr<void> save_state(StateSession& session, EventEmitter& events, std::string_view data_dir,
                         std::string_view state_json, std::optional<uint64_t> seen, io::Os& os) {
  TextPieces whole;
  whole.pieces.push_back(state_json);
  whole.size = state_json.size();
  return save_state(session, events, data_dir, whole, seen, os);
}

ErrorOr<void> save_state(StateSession& session, EventEmitter& events, std::string_view data_dir_view,
                         const TextPieces& state_json, std::optional<uint64_t> seen, io::Os& os) {
  const std::string data_dir(data_dir_view);
  if (auto made = io::ensure_dir(data_dir, os); made.is_error()) return with_prefix(made.release_error());
  // The tool server takes the same lock for its saves, so the two never
  // share the temporary file and nothing lands between our check and rename.
  // A lock still held for the page's turn after a refusal is this save's.
  state::StateLock lock = session.take_page_turn(data_dir);
  // The window waits for this save: it tries for the lock every millisecond,
  // ahead of tool servers that wait longer between their tries.
  if (!lock.held()) {
    if (auto locked = state::StateLock::acquire(data_dir, lock, os, state::kLockTimeout, std::chrono::milliseconds(1));
        locked.is_error())
      return with_prefix(locked.release_error());
  }

  FileAtSave file(state_file_path(data_dir), os);
  file.compare_with(session.held_text(file.path()));
  SaveVerdict verdict = session.judge_save(file, seen);
  if (verdict.refused()) {
    (void)events.emit_text(kStateFileChangedEvent, std::move(*verdict.deliver));
    // The thread that lets the lock go may outlive this call: a lock taken
    // through an Os that does not last as long (a test's) goes at once.
    if (os.lives_as_long_as_process()) session.give_page_turn(std::move(lock));
    return fail(std::string(kStateChangedOutsideText));
  }

  // Whether the page could read the file may still be on its way: the new
  // text is written and synced meanwhile, and only the rename waits for it.
  KeepAside keep(data_dir, file, std::move(verdict.readable), os);
  FingerprintBeside written(state_json.pieces);
  std::optional<Error> not_kept;
  // The file about to be renamed into place, open to be the next base.
  std::optional<io::Fd> written_file;
  auto produce = [&](state::TempWriter& w) {
    for (std::string_view piece : state_json.pieces)
      if (!w.write(piece)) return;
  };
  auto saved = state::replace_locked_streamed(lock, produce, [&]() -> ErrorOr<void> {
    if (auto k = keep.now(); k.is_error()) return *(not_kept = k.release_error());  // no rename
    // It stays open past this call, so only through an Os that lasts as
    // long (not a test's own).
    if (os.lives_as_long_as_process()) {
      if (auto fd = io::open(temp_file_path(data_dir), O_RDONLY, 0, state::Step::Read, os); !fd.is_error())
        written_file.emplace(fd.release_value());
    }
    // The temporary file is complete: the coming rename's notices are ours,
    // and so is the text they find.
    session.expect_own_write(file.path(), written.get(), now_ms() + 1000);
    return {};
  }, os);
  const io::Digest digest = written.get();
  if (not_kept) return std::move(*not_kept);  // state.json as it was, and no temporary file
  if (saved.is_error() && saved.error().context == state::Step::WriteTemp && !keep.checked()) {
    // The temporary file failed before the file was to be kept: a copy that
    // cannot be made either is the first thing to say, and then nothing of
    // this save stays behind, as when the copy came first.
    if (auto k = keep.now(); k.is_error()) {
      os.unlink(temp_file_path(data_dir).c_str());
      return k.release_error();
    }
  }
  // In place also when only the sync of the folder failed, after the rename.
  const bool in_place = !saved.is_error() || (saved.error().context != state::Step::WriteTemp &&
                                       saved.error().context != state::Step::Rename);
  if (in_place) session.put_in_place(file.path(), digest);
  if (!saved.is_error()) {
    // The page holds no base from here on unless it named this text as one
    // (which the caller then sets, from this file).
    session.set_base(nullptr);
    session.set_written_file(written_file ? BaseFile::of(std::move(*written_file), digest, os) : nullptr);
    return {};
  }
  // state.json stayed as it was (and so did the record of what it holds).
  if (!in_place) keep.undo();
  return with_prefix(saved.release_error());
}

}  // namespace vantor::sync
