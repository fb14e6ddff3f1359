#pragma once
// Small POSIX file helpers shared by the command modules. Every failure
// carries the errno value so callers can add their own prefix.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantor::commands::detail {

struct SysError {
  int err = 0;                // errno, or 0 for a content error
  std::string description;    // "<text> (os error N)" or a content description
};

template <typename T>
struct SysResult {
  std::optional<T> value;
  SysError error;
  bool ok() const { return value.has_value(); }
};

inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

bool is_valid_utf8(std::string_view s);

// stat() following symbolic links succeeds.
bool metadata_readable(const std::string& path);

// The whole file as bytes (EINTR retried).
SysResult<std::string> read_file_bytes(const std::string& path);
// The whole file, which must be valid UTF-8.
SysResult<std::string> read_file_utf8(const std::string& path);

// Create or truncate, then write everything (0666 & ~umask for a new file).
SysError write_file_direct(const std::string& path, std::string_view bytes);

// write() until done, retrying EINTR; returns errno or 0.
int write_all(int fd, std::string_view bytes);

// fsync the directory holding entries (best effort; errors ignored).
void sync_directory(const std::string& dir);

// The folder part of a path the way path parents work: "a/b" -> "a",
// "b" -> "" , "/b" -> "/", "/" and "" -> none.
std::optional<std::string> parent_path(std::string_view path);
std::string file_name(std::string_view path);

// Paths compared component by component, bytes exactly: repeated separators
// and "." components inside a path do not count; links are not resolved.
bool same_path(std::string_view a, std::string_view b);

}  // namespace vantor::commands::detail
