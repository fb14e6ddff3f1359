#include "vantor/state/state_file.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <thread>

namespace vantor::state {

std::string join_path(std::string_view base, std::string_view part) {
  if (!part.empty() && part.front() == '/') return std::string(part);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(part);
  return out;
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string(".");
}

std::string data_dir() { return join_path(home_dir(), ".vantor"); }
std::string state_path(std::string_view dir) { return join_path(dir, kStateFileName); }
std::string temp_path(std::string_view dir) { return join_path(dir, kTempFileName); }
std::string lock_path(std::string_view dir) { return join_path(dir, kLockFileName); }

StateLock::StateLock(StateLock&& other) noexcept
    : fd_(other.fd_), dir_(std::move(other.dir_)), os_(other.os_) {
  other.fd_ = -1;
}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    dir_ = std::move(other.dir_);
    os_ = other.os_;
    other.fd_ = -1;
  }
  return *this;
}

StateLock::~StateLock() { release(); }

void StateLock::release() {
  // Closing the descriptor drops the flock.
  if (fd_ >= 0) os_->close(fd_);
  fd_ = -1;
}

namespace {

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// A stopped or hung holder must not hang every writer: the lock is tried
// without blocking, with short pauses, until the time is up.
int flock_within(Os& os, int fd, std::chrono::milliseconds timeout, std::chrono::milliseconds longest_pause) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::min(std::chrono::milliseconds(1), longest_pause);
  for (;;) {
    if (io::retry_eintr([&] { return os.flock(fd, LOCK_EX | LOCK_NB); }) == 0) return 0;
    if (errno != EWOULDBLOCK) return errno;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, longest_pause);
  }
}

}  // namespace

ErrorOr<void> StateLock::acquire(const std::string& dir, StateLock& out, Os& os,
                                 std::chrono::milliseconds timeout, std::chrono::milliseconds longest_pause) {
  out.release();
  std::string path = lock_path(dir);
  int fd = io::retry_eintr([&] { return os.open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
  if (fd < 0) {
    int err = errno;
    // A lock file that we may not write (another user's, or on a read-only
    // file system) still takes the lock: flock needs no write access. The
    // save then fails where the writing itself fails, with that step's text.
    if (err == EACCES || err == EPERM || err == EROFS)
      fd = io::retry_eintr([&] { return os.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
    if (fd < 0) return Error::from_syscall(Step::Lock, err);
  }
  if (int err = flock_within(os, fd, timeout, longest_pause)) {
    os.close(fd);
    if (err == ETIMEDOUT) return Error{"timed out after " + duration_text(timeout), ETIMEDOUT, Step::Lock};
    return Error::from_syscall(Step::Lock, err);
  }
  out.fd_ = fd;
  out.dir_ = dir;
  out.os_ = &os;
  return {};
}

ErrorOr<void> replace_locked_streamed(const StateLock& lock, const std::function<void(TempWriter&)>& produce,
                                      const BeforeRename& before_rename, Os& os) {
  // The lock keeps every other writer of both programs away from the fixed
  // temporary name, so whatever is found there may be removed.
  io::DurableOptions options;
  options.temp_name = std::string(kTempFileName);
  options.keep_temp_on_failure = true;
  options.before_rename = before_rename;
  return io::write_durably(state_path(lock.dir()), produce, options, os);
}

ErrorOr<void> replace_locked(const StateLock& lock, std::string_view text, const BeforeRename& before_rename,
                             Os& os) {
  return replace_locked_streamed(lock, [&](TempWriter& w) { w.write(text); }, before_rename, os);
}

}  // namespace vantor::state
