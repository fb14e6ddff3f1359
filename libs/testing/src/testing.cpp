/*
 * Real temporary directories and child processes for tests. in_child forks, runs prepare and then
 * fn in the child and passes fn's text back through a pipe; as_unprivileged builds on it after
 * handing the directory to kNobody.
 */
#include "vantor/testing/testing.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "vantor/testing/files.hpp"

namespace vantor::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp fills in the XXXXXX in place.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantor-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // The real path, so that paths the system reports back (a program's own
  // image, a resolved link) compare equal to the ones built from it.
  path_ = std::filesystem::canonical(tmpl).string();
}

TempDir::~TempDir() {
  // Give back permissions tests took away, so the removal can go through.
  std::error_code ec;
  ::chmod(path_.c_str(), 0700);
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Each directory is opened up before the iterator steps into it, so its content can be listed
    // and removed; links are left alone so chmod reaches nothing outside.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string slurp(const std::string& path) { return read_file(path).value_or(std::string()); }

void spit(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string in_child(const std::function<bool()>& prepare, const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "<child failed>";
  pid_t pid = ::fork();
  if (pid < 0) return "<child failed>";
  if (pid == 0) {
    ::close(fds[0]);
    // A failed prepare exits with status 3, reported by the parent as "<child failed>"; _exit
    // skips the exit handlers and destructors copied from the parent.
    if (!prepare()) ::_exit(3);
    std::string out = fn();
    size_t done = 0;
    while (done < out.size()) {
      ssize_t k = ::write(fds[1], out.data() + done, out.size() - done);
      if (k <= 0) break;
      done += static_cast<size_t>(k);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  // The parent closed its write end, so read sees end of file once the child exits; reading all of
  // it before waitpid keeps a child with more than a pipe's worth of output from blocking.
  for (;;) {
    ssize_t k = ::read(fds[0], buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    result.append(buf, static_cast<size_t>(k));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal or exiting non-zero counts as failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return result;
}

std::optional<std::string> as_unprivileged(const std::string& dir, const std::function<std::string()>& fn) {
  // Without root, fn runs in this process, with no child.
  if (!running_as_root()) return fn();
  constexpr uid_t kNobody = 65534;
  std::error_code ec;
  ::chown(dir.c_str(), kNobody, kNobody);
  // lchown changes the links themselves, not their targets.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    ::lchown(it->path().c_str(), kNobody, kNobody);
  // Supplementary groups and the group are dropped before the user, since a process that is no
  // longer root could not change them.
  std::string r = in_child(
      [&] {
        // The folder must be reachable for that user (a TMPDIR inside a
        // private folder is not): otherwise the caller skips.
        return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
               ::setresuid(kNobody, kNobody, kNobody) == 0 && ::access(dir.c_str(), R_OK | W_OK | X_OK) == 0;
      },
      fn);
  if (r == "<child failed>") return std::nullopt;
  return r;
}

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace vantor::testing
