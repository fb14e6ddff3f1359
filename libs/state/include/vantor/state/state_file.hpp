#pragma once
// The state file shared by the desktop shell and the tool server:
// `<HOME>/.vantor/state.json`, replaced whole through `state.json.tmp` and a
// rename, with every replace guarded by an exclusive flock on
// `state.json.lock` so two writers never share the temporary file.
//
// Errors come back structured (which step failed and the system's
// description) because the two programs word them differently:
//
//   step        tool server prefix          desktop shell prefix
//   CreateDir   "Failed to create dir: "    "Failed to create directory: "
//   Lock        "Failed to lock state: "    "Failed to lock state file: "
//   WriteTemp   "Failed to write temp: "    "Failed to write temp file: "
//   Rename      "Failed to rename: "        "Failed to rename temp file: "
//   SyncDir     "Failed to rename: "        "Failed to rename temp file: "
//   Read        "Failed to read state: "    "Failed to read state file: "
//
// FileError::description is the text that follows the prefix, for example
// "No such file or directory (os error 2)" or
// "stream did not contain valid UTF-8".
//
// Reading takes no lock: readers see the old or the new file whole, since the
// rename replaces it in one step.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/state/os.hpp"

namespace vantor::state {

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

enum class Step { CreateDir, Lock, WriteTemp, Rename, SyncDir, Read };

struct FileError {
  Step step;
  int os_error = 0;         // errno, 0 for the UTF-8 failure
  std::string description;  // "<strerror> (os error N)" or the UTF-8 text
};

// "<strerror(err)> (os error <err>)".
std::string os_error_text(int err);
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// True when something is found at the path, following symbolic links.
bool exists(const std::string& path, Os& os = real_os());

// Creates the directory and its missing parents (0777 minus the umask); an
// existing directory is success; an empty path is success without a call.
std::optional<FileError> ensure_dir(const std::string& dir, Os& os = real_os());

// Reads a whole file as UTF-8 text (no lock). Step::Read on failure.
struct ReadResult {
  std::optional<std::string> text;
  std::optional<FileError> error;
};
ReadResult read_text(const std::string& path, Os& os = real_os());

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

  // Blocks until the lock is held. Step::Lock on failure.
  static std::optional<FileError> acquire(const std::string& dir, StateLock& out,
                                          Os& os = real_os());

 private:
  int fd_ = -1;
  std::string dir_;
  Os* os_ = nullptr;
};

// Called after the temporary file is complete and synced, right before the
// rename (the shell marks its own-write window there).
using BeforeRename = std::function<void()>;

// Writes `state.json.tmp` in full, fsyncs it, renames it over `state.json`
// and fsyncs the directory. The caller must hold `lock` on that directory.
// On a failure before the rename `state.json` is as it was; the temporary
// file may stay behind (the next save replaces it).
std::optional<FileError> replace_locked(const StateLock& lock, std::string_view text,
                                        const BeforeRename& before_rename = {},
                                        Os& os = real_os());

// Streams the content of `state.json.tmp` instead of taking it as one text,
// so a large document never needs a second copy in memory. `produce` calls
// write() as often as it likes; after the first failure writes are dropped
// and the save stops with that failure (Step::WriteTemp).
class TempWriter {
 public:
  bool write(std::string_view data);
  bool failed() const { return error_.has_value(); }

 private:
  friend std::optional<FileError> replace_locked_streamed(const StateLock&,
                                                           const std::function<void(TempWriter&)>&,
                                                           const BeforeRename&, Os&);
  TempWriter(Os& os, int fd) : os_(os), fd_(fd) {}
  Os& os_;
  int fd_;
  std::optional<FileError> error_;
};

std::optional<FileError> replace_locked_streamed(const StateLock& lock,
                                                 const std::function<void(TempWriter&)>& produce,
                                                 const BeforeRename& before_rename = {},
                                                 Os& os = real_os());

// The whole save of the shell: ensure_dir, lock, replace_locked, unlock.
std::optional<FileError> replace_state(const std::string& dir, std::string_view text,
                                       const BeforeRename& before_rename = {},
                                       Os& os = real_os());

// UTF-8 validity (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

}  // namespace vantor::state
