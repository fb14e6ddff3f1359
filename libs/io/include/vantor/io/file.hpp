#pragma once
// Reading and writing whole files, through the Os seam. Failures are Errors
// with the errno and one of the step names below as `context`; the
// description is os_error_text(errno), or kInvalidUtf8Text.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/io/os.hpp"

namespace vantor::io {

inline constexpr std::string_view kCreateDir = "create dir";
inline constexpr std::string_view kRead = "read";
inline constexpr std::string_view kWriteTemp = "write temp";
inline constexpr std::string_view kRename = "rename";
inline constexpr std::string_view kSyncDir = "sync dir";
inline constexpr std::string_view kWrite = "write";

// read_text's description of a text that is not UTF-8 (text::is_valid_utf8).
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// True when something is found at the path, following symbolic links.
bool exists(const std::string& path, Os& os);

// Closes a descriptor when leaving a scope.
class Fd {
 public:
  Fd(Os& os, int fd) : os_(&os), fd_(fd) {}
  Fd(Fd&& o) noexcept : os_(o.os_), fd_(o.fd_) { o.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) os_->close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (EINTR counts as closed).
  ErrorOr<void> close(std::string_view context);

 private:
  Os* os_;
  int fd_;
};

// open(2) with EINTR retried; O_CLOEXEC is always added.
ErrorOr<Fd> open(const std::string& path, int flags, mode_t mode, std::string_view context,
                 Os& os);

// Writes all of `bytes`, retrying EINTR and continuing short writes.
ErrorOr<void> write_all(int fd, std::string_view bytes, std::string_view context, Os& os);

// Creates the directory and its missing parents (0777 minus the umask); an
// existing directory is success; an empty path is success without a call.
ErrorOr<void> ensure_dir(const std::string& dir, Os& os);

// The whole file as bytes, or (read_text) as text that must be UTF-8.
ErrorOr<std::string> read_file(const std::string& path, Os& os);
ErrorOr<std::string> read_text(const std::string& path, Os& os);
// The rest of an open file, from where it stands. Errors: kRead.
ErrorOr<std::string> read_rest(int fd, Os& os);

// The target of a symbolic link, as written in it. Errors: kRead.
ErrorOr<std::string> read_link(const std::string& path, Os& os);

// Whether the file holds exactly `bytes`, no more and no less. Read piece by
// piece into a small buffer, so a large file that matches is never copied
// whole; the first piece that differs ends the read. Errors: kRead.
ErrorOr<bool> file_holds(const std::string& path, std::string_view bytes, Os& os);

// Creates or truncates the file (0666 minus the umask when new) and writes
// all of `bytes` in place; no temporary file. Errors: kWrite.
ErrorOr<void> write_in_place(const std::string& path, std::string_view bytes, Os& os);

struct DurableOptions;

// Receives the content of a durable write piece by piece; after the first
// failure pieces are dropped and the write stops with that failure.
class Sink {
 public:
  bool write(std::string_view data);
  bool failed() const { return error_.is_error(); }

 private:
  friend ErrorOr<void> write_durably(const std::string&, const std::function<void(Sink&)>&,
                                     const DurableOptions&, Os&);
  Sink(Os& os, int fd) : os_(os), fd_(fd) {}
  Os& os_;
  int fd_;
  ErrorOr<void> error_;
};

struct DurableOptions {
  // Name of the temporary file in the target's folder. Empty: a name no other
  // entry has, `.<name>.vantor-<pid>[-<n>].tmp`. Given: whatever is there is
  // removed first (the caller makes sure no one else writes it) and the
  // file is created anew. Either way it is created with O_EXCL|O_NOFOLLOW, so
  // nothing already there is followed or reused.
  std::string temp_name;
  mode_t mode = 0666;                  // of a new file, minus the umask
  bool keep_mode = false;              // an existing target keeps its permission bits
                                       // (and one we may not write stays untouched)
  bool through_symlink = false;        // a link at the path: replace the file it leads to
  bool in_place_if_folder_denied = false;  // no temp file allowed in the folder: write in place
  bool keep_temp_on_failure = false;   // else a failed write removes its temporary file
  bool folder_sync_best_effort = false;  // a failed folder sync is no failure
  // After the temp file is complete and synced, right before the rename. An
  // error stops the replace before the rename: it is returned as it is, and
  // the temporary file is removed (whatever keep_temp_on_failure says).
  std::function<ErrorOr<void>()> before_rename;
};

// Temp file in the same folder, whole content, fsync, rename over `path`,
// fsync of the folder. Until the rename the old file is left whole. Errors:
// kWriteTemp (temp file: open, write, fsync, close), kRename, kSyncDir (after
// the rename took place).
ErrorOr<void> write_durably(const std::string& path, const std::function<void(Sink&)>& produce,
                            const DurableOptions& options, Os& os);
ErrorOr<void> write_durably(const std::string& path, std::string_view bytes,
                            const DurableOptions& options, Os& os);

// The n-th candidate of the unique temporary name for `path` (n = 0, 1, ...).
std::string unique_temp_path(const std::string& path, unsigned n);

}  // namespace vantor::io
