#pragma once
// Helpers for tests on the real file system and processes: whole-file reads
// and writes, folders, HOME and the working directory for a while, polling
// with generous limits, shell command lines in child processes.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::testing {

void write_file(const std::string& path, std::string_view bytes);
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);       // lstat
bool is_directory(const std::string& path);  // stat
mode_t mode_of(const std::string& path);     // permission bits
void make_dirs(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted names

// Sets (or unsets, with nullopt) HOME for the life of the guard.
class HomeGuard {
 public:
  explicit HomeGuard(std::optional<std::string> home);
  ~HomeGuard();

 private:
  std::optional<std::string> saved_;
};

// Changes the working directory for the life of the guard.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir);
  ~CwdGuard();

 private:
  std::string saved_;
};

// Polls `pred` every 10 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs a shell command line in a child process (/bin/sh -c) and waits for it.
// Returns its exit status.
int run_shell(const std::string& script);

// ... in a child whose files may not grow beyond `max_bytes` (writes past it
// fail with EFBIG, as on a full disk).
std::string in_child_with_file_size_limit(size_t max_bytes, const std::function<std::string()>& fn);

}  // namespace vantor::testing
