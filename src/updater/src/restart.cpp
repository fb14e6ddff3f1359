#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "report.hpp"
#include "vantor/updater/updater.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <climits>
#include <cstdlib>
#endif

#if defined(__linux__)
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

namespace vantor::updater {
namespace {

std::filesystem::path resolve_own_executable() {
#if defined(__linux__)
  // An update renames a new file over this path; /proc/self/exe then names
  // the old, deleted file, so the path has to be taken now.
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
#elif defined(__APPLE__)
  char buf[PATH_MAX];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) != 0) return {};
  char real[PATH_MAX];
  if (!::realpath(buf, real)) return {};
  return real;
#else
  return {};
#endif
}

// Taken while the program starts, before anything can replace the file.
const bool g_resolved_at_start = (startup_executable(), true);

}  // namespace

const std::filesystem::path& startup_executable() {
  static const std::filesystem::path path = resolve_own_executable();
  return path;
}

namespace {

ErrorOr<void> exec_installed() {
  (void)g_resolved_at_start;
  const auto& exe = startup_executable();
  if (exe.empty()) return fail_with("the program's own path is unknown");
  if (::access(exe.c_str(), X_OK) != 0) return fail("cannot run " + exe.string() + ": " + os_error_text(errno));

  std::fflush(nullptr);  // buffered output would be lost with the image
  // The new image must not inherit our descriptors (sockets, the state
  // watcher, the display connection); marking them close-on-exec keeps them
  // usable should execv fail.
#if defined(__linux__) && defined(SYS_close_range)
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
#endif
  // A blocked signal mask and ignored SIGPIPE/SIGCHLD survive execv; the
  // new program should start as from a shell.
  sigset_t none, previous;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &previous);
  struct sigaction dfl {}, old_pipe {}, old_chld {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old_pipe);
  sigaction(SIGCHLD, &dfl, &old_chld);

  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  const int err = errno;

  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGCHLD, &old_chld, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return fail("cannot run " + path + ": " + os_error_text(err));
}

}  // namespace

ErrorOr<void> restart_process() { return reported("restart failed", exec_installed()); }

}  // namespace vantor::updater
