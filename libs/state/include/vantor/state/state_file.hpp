#pragma once
// The state file shared by the desktop shell and the tool server:
// `<HOME>/.vantor/state.json`, replaced whole through `state.json.tmp` and a
// rename, with every replace guarded by an exclusive flock on
// `state.json.lock` so two writers never share the temporary file.
//
// Errors come back as vantor::Error with the step that failed as `context`
// and the system's description as `message`; each program puts its own
// prefix in front, once, where the error leaves it:
//
//   step        tool server prefix          desktop shell prefix
//   CreateDir   "Failed to create dir: "    "Failed to create directory: "
//   Lock        "Failed to lock state: "    "Failed to lock state file: "
//   WriteTemp   "Failed to write temp: "    "Failed to write temp file: "
//   Rename      "Failed to rename: "        "Failed to rename temp file: "
//   SyncDir     "Failed to rename: "        "Failed to rename temp file: "
//   Read        "Failed to read state: "    "Failed to read state file: "
//
// The message is the text that follows the prefix, for example
// "No such file or directory (os error 2)",
// "stream did not contain valid UTF-8" or "timed out after 10 s".
//
// Reading takes no lock: readers see the old or the new file whole, since the
// rename replaces it in one step.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/io/file.hpp"

namespace vantor::state {

using io::Os;
using io::real_os;
using io::exists;
using io::ensure_dir;     // Step CreateDir
using io::read_text;      // Step Read
using io::kInvalidUtf8Text;
using vantor::os_error_text;

// The steps, as the `context` of an Error.
namespace Step {
inline constexpr std::string_view CreateDir = io::kCreateDir;
inline constexpr std::string_view Lock = "lock";
inline constexpr std::string_view WriteTemp = io::kWriteTemp;
inline constexpr std::string_view Rename = io::kRename;
inline constexpr std::string_view SyncDir = io::kSyncDir;
inline constexpr std::string_view Read = io::kRead;
}  // namespace Step

// How long a save waits for another writer's lock before it gives up.
inline constexpr std::chrono::milliseconds kLockTimeout{10000};

inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kTempFileName = "state.json.tmp";
inline constexpr std::string_view kLockFileName = "state.json.lock";

// Path joining: a part that begins with "/" replaces the path before it;
// otherwise one "/" joins the two, unless the first is empty or already ends
// with "/".
std::string join_path(std::string_view base, std::string_view part);

// $HOME as raw bytes; "." when HOME is unset; "" when it is set but empty.
// Read anew on every call.
std::string home_dir();
// home_dir() joined with ".vantor" (no file-system access).
std::string data_dir();
std::string state_path(std::string_view dir);
std::string temp_path(std::string_view dir);
std::string lock_path(std::string_view dir);

// Holds the exclusive advisory lock on `state.json.lock` in one data
// directory until destroyed. The lock file is created when missing (0666
// minus the umask), never the directory, and never removed. A lock file that
// cannot be opened for writing (EACCES, EPERM, EROFS) is locked through a
// read-only descriptor when it exists.
class StateLock {
 public:
  StateLock() = default;
  StateLock(StateLock&& other) noexcept;
  StateLock& operator=(StateLock&& other) noexcept;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock();

  bool held() const { return fd_ >= 0; }
  const std::string& dir() const { return dir_; }
  void release();

  // Waits until the lock is held, at most `timeout`; Step::Lock on failure
  // ("timed out after 10 s" when the wait ran out). While it waits it tries
  // again after pauses that grow to `longest_pause`: a writer that must not
  // wait behind a crowd of others (the desktop shell, whose save holds up the
  // window) gives a short one and takes the lock first when it comes free.
  static ErrorOr<void> acquire(const std::string& dir, StateLock& out, Os& os,
                               std::chrono::milliseconds timeout = kLockTimeout,
                               std::chrono::milliseconds longest_pause = std::chrono::milliseconds(10));

 private:
  int fd_ = -1;
  std::string dir_;
  Os* os_ = nullptr;
};

// Called after the temporary file is complete and synced, right before the
// rename (the shell keeps an unreadable file aside and marks its own-write
// window there). An error stops the save: `state.json` stays as it was, the
// temporary file is removed and the error is returned as it is.
using BeforeRename = std::function<ErrorOr<void>()>;

// Writes `state.json.tmp` in full, fsyncs it, renames it over `state.json`
// and fsyncs the directory. The caller must hold `lock` on that directory;
// under it whatever is at the temporary name is removed and the file is
// created anew, never followed. On a failure before the rename `state.json`
// is as it was; the temporary file may stay behind (the next save replaces
// it).
ErrorOr<void> replace_locked(const StateLock& lock, std::string_view text,
                             const BeforeRename& before_rename, Os& os);

// Streams the content of `state.json.tmp` instead of taking it as one text,
// so a large document never needs a second copy in memory. `produce` calls
// write() as often as it likes; after the first failure writes are dropped
// and the save stops with that failure (Step::WriteTemp).
using TempWriter = io::Sink;
ErrorOr<void> replace_locked_streamed(const StateLock& lock, const std::function<void(TempWriter&)>& produce,
                                      const BeforeRename& before_rename, Os& os);

}  // namespace vantor::state
