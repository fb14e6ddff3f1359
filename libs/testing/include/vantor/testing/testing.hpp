#pragma once
// Helpers shared by the test suites: real temporary directories and child
// processes (to hold a lock, to drop privileges, to limit file sizes).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with its content, also
// when a test took permissions away inside it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A whole file's bytes ("" when it cannot be read; read_file of files.hpp,
// not the code under test, reads it), and a file made to hold exactly
// `text`, through the standard streams.
std::string slurp(const std::string& path);
void spit(const std::string& path, std::string_view text);

// Runs `fn` in a forked child after `prepare` (also in the child) and
// returns what `fn` returned, or "<child failed>".
std::string in_child(const std::function<bool()>& prepare, const std::function<std::string()>& fn);

// ... as an unprivileged user, so that permission bits are enforced even when
// the tests run as root: `dir` and everything in it is handed to that user
// first. nullopt when the user cannot be switched.
std::optional<std::string> as_unprivileged(const std::string& dir, const std::function<std::string()>& fn);

// Permission checks mean nothing to root, which reads and writes anything.
bool running_as_root();

}  // namespace vantor::testing
