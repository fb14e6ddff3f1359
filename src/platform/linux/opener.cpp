#include "vantor/platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vantor::platform {

ErrorOr<void> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return fail("failed to launch: no program given");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts in a session of its own, so signals meant for vantor's
  // terminal do not reach the browser it starts, and with default signal
  // handling whatever vantor has blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return fail("failed to launch " + argv[0] + ": " + os_error_text(rc));
  // Reap the child whenever it ends; a handler may stay in the foreground.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

ErrorOr<void> open_url(const config::GrantTable& table, std::string_view url,
                       const OpenerOptions& options) {
  if (auto scope = config::check_opener_scope(table, url); scope.is_error()) return scope;
  // The URL is one argument vector element: no shell ever sees it. It
  // begins with an allowed scheme, so it cannot be taken for an option.
  return spawn_detached({options.program, std::string(url)});
}

}  // namespace vantor::platform
