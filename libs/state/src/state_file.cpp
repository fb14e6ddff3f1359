#include "vantor/state/state_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantor::state {

namespace {

template <typename F>
auto retry_eintr(F f) {
  for (;;) {
    auto r = f();
    if (r >= 0 || errno != EINTR) return r;
  }
}

FileError os_failure(Step step, int err) { return FileError{step, err, os_error_text(err)}; }

// Closes an fd when leaving a scope unless released.
class Fd {
 public:
  Fd(Os& os, int fd) : os_(os), fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) os_.close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's own error (0 when fine).
  int close_now() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 ? 0 : os_.close(fd);
  }

 private:
  Os& os_;
  int fd_;
};

std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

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

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

bool exists(const std::string& path, Os& os) {
  struct ::stat st;
  return retry_eintr([&] { return os.stat(path.c_str(), &st); }) == 0;
}

namespace {

// mkdir -p: try the whole path first (one call when only the last part is
// missing), make the parent when that fails with ENOENT, then retry.
int make_dirs(const std::string& dir, Os& os, int depth) {
  if (retry_eintr([&] { return os.mkdir(dir.c_str(), 0777); }) == 0) return 0;
  int err = errno;
  if (err == EEXIST) {
    struct ::stat st;
    if (os.stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return EEXIST;
  }
  if (err != ENOENT || depth > 4096) return err;
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.find_last_of('/');
  if (slash == std::string::npos) return err;
  parent.resize(slash);
  if (!parent.empty()) {
    if (int e = make_dirs(parent, os, depth + 1)) return e;
  }
  if (retry_eintr([&] { return os.mkdir(dir.c_str(), 0777); }) == 0) return 0;
  err = errno;
  struct ::stat st;
  if (err == EEXIST && os.stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

}  // namespace

std::optional<FileError> ensure_dir(const std::string& dir, Os& os) {
  if (dir.empty()) return std::nullopt;
  if (int err = make_dirs(dir, os, 0)) return os_failure(Step::CreateDir, err);
  return std::nullopt;
}

ReadResult read_text(const std::string& path, Os& os) {
  ReadResult out;
  int fd = retry_eintr([&] { return os.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
  if (fd < 0) {
    out.error = os_failure(Step::Read, errno);
    return out;
  }
  Fd guard(os, fd);
  // Size the buffer from the file's size so a whole file takes one read
  // and no regrowth (doubling a 30 MB buffer would double the peak memory);
  // grow only when the file turns out longer than it was.
  std::string text;
  struct ::stat st;
  size_t chunk = 65536;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) chunk = static_cast<size_t>(st.st_size) + 1;
  size_t used = 0;
  for (;;) {
    if (text.size() == used) text.resize(used + chunk);
    ssize_t n = retry_eintr([&] { return os.read(fd, text.data() + used, text.size() - used); });
    if (n < 0) {
      out.error = os_failure(Step::Read, errno);
      return out;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    chunk = std::max<size_t>(65536, used / 2);
  }
  text.resize(used);
  if (!is_valid_utf8(text)) {
    out.error = FileError{Step::Read, 0, std::string(kInvalidUtf8Text)};
    return out;
  }
  out.text = std::move(text);
  return out;
}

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

std::optional<FileError> StateLock::acquire(const std::string& dir, StateLock& out, Os& os) {
  out.release();
  std::string path = lock_path(dir);
  int fd = retry_eintr([&] { return os.open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
  if (fd < 0) {
    int err = errno;
    // A lock file that we may not write (another user's, or on a read-only
    // file system) still takes the lock: flock needs no write access. The
    // save then fails where the writing itself fails, with that step's text.
    if (err == EACCES || err == EPERM || err == EROFS)
      fd = retry_eintr([&] { return os.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
    if (fd < 0) return os_failure(Step::Lock, err);
  }
  if (retry_eintr([&] { return os.flock(fd, LOCK_EX); }) != 0) {
    int err = errno;
    os.close(fd);
    return os_failure(Step::Lock, err);
  }
  out.fd_ = fd;
  out.dir_ = dir;
  out.os_ = &os;
  return std::nullopt;
}

bool TempWriter::write(std::string_view data) {
  if (error_) return false;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = retry_eintr([&] { return os_.write(fd_, p, left); });
    if (n <= 0) {
      error_ = os_failure(Step::WriteTemp, n < 0 ? errno : EIO);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<FileError> replace_locked_streamed(const StateLock& lock,
                                                 const std::function<void(TempWriter&)>& produce,
                                                 const BeforeRename& before_rename, Os& os) {
  const std::string& dir = lock.dir();
  std::string tmp = temp_path(dir);
  std::string dst = state_path(dir);
  {
    int fd = retry_eintr([&] {
      return os.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    });
    if (fd < 0) return os_failure(Step::WriteTemp, errno);
    Fd guard(os, fd);
    TempWriter writer(os, fd);
    produce(writer);
    if (writer.error_) return writer.error_;
    // The data must be on disk before the rename makes it the state file, or
    // a crash can leave an empty state.json behind.
    if (retry_eintr([&] { return os.fsync(fd); }) != 0) return os_failure(Step::WriteTemp, errno);
    if (guard.close_now() != 0 && errno != EINTR) return os_failure(Step::WriteTemp, errno);
  }
  if (before_rename) before_rename();
  if (retry_eintr([&] { return os.rename(tmp.c_str(), dst.c_str()); }) != 0)
    return os_failure(Step::Rename, errno);
  // Make the rename itself durable.
  std::string parent = dir.empty() ? std::string(".") : parent_of(dst);
  int dfd = retry_eintr([&] { return os.open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (dfd < 0) {
    // A directory that we may write but not read cannot be opened to sync it;
    // the rename has replaced the file all the same, so the save succeeded.
    if (errno == EACCES) return std::nullopt;
    return os_failure(Step::SyncDir, errno);
  }
  Fd dguard(os, dfd);
  if (retry_eintr([&] { return os.fsync(dfd); }) != 0) {
    int err = errno;
    // Some file systems cannot sync a directory; the rename stands.
    if (err != EINVAL && err != ENOTSUP) return os_failure(Step::SyncDir, err);
  }
  return std::nullopt;
}

std::optional<FileError> replace_locked(const StateLock& lock, std::string_view text,
                                        const BeforeRename& before_rename, Os& os) {
  return replace_locked_streamed(
      lock, [&](TempWriter& w) { w.write(text); }, before_rename, os);
}

std::optional<FileError> replace_state(const std::string& dir, std::string_view text,
                                       const BeforeRename& before_rename, Os& os) {
  if (auto e = ensure_dir(dir, os)) return e;
  StateLock lock;
  if (auto e = StateLock::acquire(dir, lock, os)) return e;
  return replace_locked(lock, text, before_rename, os);
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Fast path over ASCII, eight bytes at a time.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i <= n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

}  // namespace vantor::state
