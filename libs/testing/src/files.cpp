/*
 * Plain POSIX helpers for the tests: whole-file writing and reading, stat checks, a sorted
 * directory listing, guards that change HOME or the working directory until they are destroyed,
 * polling with a deadline, and child processes for a shell script or under a file-size limit. Each
 * guard restores exactly what its constructor found.
 */
#include "vantor/testing/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "vantor/testing/testing.hpp"

namespace vantor::testing {

void write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at `done`; an interrupted call is
  // retried.
  while (done < bytes.size()) {
    ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw std::runtime_error("write failed: " + path);
    }
    done += static_cast<size_t>(k);
  }
  ::close(fd);
}

// The tests' one whole-file reader. It stays apart from libs/io on purpose:
// what the code under test wrote is read back by other code than its own.
std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a failed open gives nullopt: an empty file gives "", and a read error other than EINTR
  // ends the loop with the bytes read so far.
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    out.append(buf, static_cast<size_t>(k));
  }
  ::close(fd);
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow a final symlink, so a dangling link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps the permission bits plus set-user-ID, set-group-ID and sticky; 0 when stat fails.
  return st.st_mode & 07777;
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (!d) return names;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  // Empty when the directory cannot be opened; sorted so tests need not depend on readdir's order.
  std::sort(names.begin(), names.end());
  return names;
}

HomeGuard::HomeGuard(std::optional<std::string> home) {
  // saved_ stays empty when HOME was unset, so the destructor unsets it again instead of setting
  // it to "".
  if (const char* h = std::getenv("HOME")) saved_ = h;
  if (home) ::setenv("HOME", home->c_str(), 1);
  else ::unsetenv("HOME");
}

HomeGuard::~HomeGuard() {
  if (saved_) ::setenv("HOME", saved_->c_str(), 1);
  else ::unsetenv("HOME");
}

CwdGuard::CwdGuard(const std::string& dir) {
  saved_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

CwdGuard::~CwdGuard() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the saved directory is gone.
  std::filesystem::current_path(saved_, ec);
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The predicate is tried once before the deadline test, so a zero limit still gives it one
    // try; between tries the thread sleeps 10 ms.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int run_shell(const std::string& script) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // -1 for a child ended by a signal, as for a failed fork; 127 when /bin/sh could not be run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string in_child_with_file_size_limit(size_t max_bytes, const std::function<std::string()>& fn) {
  return in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ is ignored first, so a write past the limit fails with EFBIG instead of killing
        // the child; a failed setrlimit makes in_child return "<child failed>".
        struct rlimit lim = {static_cast<rlim_t>(max_bytes), static_cast<rlim_t>(max_bytes)};
        return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
      },
      fn);
}

}  // namespace vantor::testing
