#include "vantor/io/file.hpp"
#include "vantor/io/memory.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vantor/text/utf8.hpp"

namespace vantor::io {

namespace {

// The folder of a path: "a/b" -> "a", "b" -> ".", "/b" -> "/".
std::string folder_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string beside(const std::string& path, const std::string& name) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// mkdir -p: try the whole path first (one call when only the last part is
// missing), make the parent when that fails with ENOENT, then retry.
int make_dirs(const std::string& dir, Os& os, int depth) {
  auto is_dir = [&] {
    struct ::stat st;
    return os.stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (retry_eintr([&] { return os.mkdir(dir.c_str(), 0777); }) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return is_dir() ? 0 : EEXIST;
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
  if (err == EEXIST && is_dir()) return 0;
  return err;
}

// fsync of a folder, so a rename in it lasts. A folder that may be written but
// not read, and a file system that cannot sync folders, are no failure.
ErrorOr<void> sync_dir(const std::string& dir, Os& os) {
  int fd = retry_eintr([&] { return os.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) {
    // A folder that we may write but not read cannot be opened to sync it;
    // the rename has replaced the file all the same.
    if (errno == EACCES) return {};
    return Error::from_syscall(kSyncDir, errno);
  }
  Fd guard(os, fd);
  if (retry_eintr([&] { return os.fsync(fd); }) != 0) {
    // Some file systems cannot sync a folder; the rename stands.
    if (errno != EINVAL && errno != ENOTSUP) return Error::from_syscall(kSyncDir, errno);
  }
  return {};
}

// The file a chain of symbolic links ends at (the path itself when it is no
// link); a dangling link gives its missing target.
ErrorOr<std::string> resolve_links(const std::string& path, Os& os) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct ::stat st;
    if (os.lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    char buf[PATH_MAX];
    ssize_t n = os.readlink(cur.c_str(), buf, sizeof buf);
    if (n < 0) return Error::from_syscall(kWriteTemp, errno);
    std::string target(buf, static_cast<size_t>(n));
    cur = target.front() == '/' ? std::move(target) : beside(cur, target);
  }
  return Error::from_syscall(kWriteTemp, ELOOP);
}

}  // namespace

ErrorOr<void> Fd::close(std::string_view context) {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && os_->close(fd) != 0 && errno != EINTR) return Error::from_syscall(context, errno);
  return {};
}

bool exists(const std::string& path, Os& os) {
  struct ::stat st;
  return retry_eintr([&] { return os.stat(path.c_str(), &st); }) == 0;
}

ErrorOr<Fd> open(const std::string& path, int flags, mode_t mode, std::string_view context, Os& os) {
  int fd = retry_eintr([&] { return os.open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return Error::from_syscall(context, errno);
  return Fd(os, fd);
}

ErrorOr<void> write_all(int fd, std::string_view bytes, std::string_view context, Os& os) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = retry_eintr([&] { return os.write(fd, p, left); });
    if (n <= 0) return Error::from_syscall(context, n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

ErrorOr<void> ensure_dir(const std::string& dir, Os& os) {
  if (dir.empty()) return {};
  if (int err = make_dirs(dir, os, 0)) return Error::from_syscall(kCreateDir, err);
  return {};
}

ErrorOr<std::string> read_link(const std::string& path, Os& os) {
  // Linux keeps no link target longer than PATH_MAX.
  char buf[PATH_MAX];
  ssize_t n = os.readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return Error::from_syscall(kRead, errno);
  return std::string(buf, static_cast<size_t>(n));
}

ErrorOr<std::string> read_file(const std::string& path, Os& os) {
  Fd fd = TRY(open(path, O_RDONLY, 0, kRead, os));
  return read_rest(fd.get(), os);
}

ErrorOr<std::string> read_rest(int fd, Os& os) {
  // Size the buffer from the file's size so a whole file takes one read
  // and no regrowth (doubling a 30 MB buffer would double the peak memory);
  // grow only when the file turns out longer than it was.
  std::string text;
  struct ::stat st;
  size_t chunk = 65536;
  if (os.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    chunk = static_cast<size_t>(st.st_size) + 1;
  size_t used = 0;
  reserve_text(text, chunk);
  for (;;) {
    if (text.size() == used) text.resize(used + chunk);
    ssize_t n = retry_eintr([&] { return os.read(fd, text.data() + used, text.size() - used); });
    if (n < 0) return Error::from_syscall(kRead, errno);
    if (n == 0) break;
    used += static_cast<size_t>(n);
    chunk = std::max<size_t>(65536, used / 2);
  }
  text.resize(used);
  return text;
}

ErrorOr<std::string> read_text(const std::string& path, Os& os) {
  std::string text = TRY(read_file(path, os));
  if (!text::is_valid_utf8(text)) return Error::from_string(std::string(kInvalidUtf8Text), kRead);
  return text;
}

ErrorOr<bool> file_holds(const std::string& path, std::string_view bytes, Os& os) {
  Fd fd = TRY(open(path, O_RDONLY, 0, kRead, os));
  // Below the allocator's threshold for a mapping of its own, so the buffer
  // comes from (and goes back to) the heap instead of fresh pages each time.
  constexpr size_t kPiece = 64 * 1024;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  size_t done = 0;
  for (;;) {
    // One byte more than is left, so a longer file shows in the same read.
    const size_t want = std::min(kPiece, bytes.size() - done + 1);
    ssize_t n = retry_eintr([&] { return os.read(fd.get(), buf.get(), want); });
    if (n < 0) return Error::from_syscall(kRead, errno);
    if (n == 0) return done == bytes.size();
    const size_t got = static_cast<size_t>(n);
    if (got > bytes.size() - done || std::memcmp(buf.get(), bytes.data() + done, got) != 0) return false;
    done += got;
  }
}

ErrorOr<void> write_in_place(const std::string& path, std::string_view bytes, Os& os) {
  Fd fd = TRY(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, kWrite, os));
  TRY(write_all(fd.get(), bytes, kWrite, os));
  return fd.close(kWrite);
}

std::string unique_temp_path(const std::string& path, unsigned n) {
  std::string name = "." + name_of(path) + ".vantor-" + std::to_string(::getpid());
  if (n > 0) name += "-" + std::to_string(n);
  return beside(path, name + ".tmp");
}

bool Sink::write(std::string_view data) {
  if (error_.is_error()) return false;
  error_ = write_all(fd_, data, kWriteTemp, os_);
  return !error_.is_error();
}

ErrorOr<void> write_durably(const std::string& path, const std::function<void(Sink&)>& produce,
                            const DurableOptions& opt, Os& os) {
  const std::string dest = opt.through_symlink ? TRY(resolve_links(path, os)) : path;
  struct ::stat st;
  const bool existed = opt.keep_mode && os.stat(dest.c_str(), &st) == 0;
  // A file the user cannot write stays as it is, as it would with a direct write.
  if (existed && os.access(dest.c_str(), W_OK) != 0) return Error::from_syscall(kWriteTemp, errno);

  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  std::string tmp;
  int fd = -1;
  if (!opt.temp_name.empty()) {
    tmp = beside(dest, opt.temp_name);
    // Whatever is there (a leftover, or a link planted to redirect the
    // write) goes; unlink never follows a link.
    int unlink_err = retry_eintr([&] { return os.unlink(tmp.c_str()); }) == 0 ? 0 : errno;
    fd = retry_eintr([&] { return os.open(tmp.c_str(), kCreate, opt.mode); });
    if (fd < 0 && errno == EEXIST && unlink_err != 0 && unlink_err != ENOENT) errno = unlink_err;
  } else {
    for (unsigned n = 0; n < 100; ++n) {
      tmp = unique_temp_path(dest, n);
      fd = retry_eintr([&] { return os.open(tmp.c_str(), kCreate, opt.mode); });
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    int err = errno;
    // No room for a temporary file in the folder (a folder the user may not
    // write into, holding a file they may): write the file in place.
    if (opt.in_place_if_folder_denied && (err == EACCES || err == EPERM)) {
      Fd out = TRY(open(dest, O_WRONLY | O_CREAT | O_TRUNC, opt.mode, kWriteTemp, os));
      Sink sink(os, out.get());
      produce(sink);
      TRY(std::move(sink.error_));
      return out.close(kWriteTemp);
    }
    return Error::from_syscall(kWriteTemp, err);
  }

  bool refused = false;  // by the hook before the rename
  auto written = [&]() -> ErrorOr<void> {
    Fd guard(os, fd);
    if (existed && os.fchmod(fd, st.st_mode & 07777) != 0) return Error::from_syscall(kWriteTemp, errno);
    Sink sink(os, fd);
    produce(sink);
    TRY(std::move(sink.error_));
    // The data must be on disk before the rename makes it the file, or a
    // crash can leave an empty file behind.
    if (retry_eintr([&] { return os.fsync(fd); }) != 0) return Error::from_syscall(kWriteTemp, errno);
    TRY(guard.close(kWriteTemp));
    if (opt.before_rename) {
      auto go_on = opt.before_rename();
      refused = go_on.is_error();
      if (refused) return go_on;
    }
    if (retry_eintr([&] { return os.rename(tmp.c_str(), dest.c_str()); }) != 0)
      return Error::from_syscall(kRename, errno);
    return {};
  }();
  if (written.is_error()) {
    if (!opt.keep_temp_on_failure || refused) os.unlink(tmp.c_str());
    return written;
  }
  auto synced = sync_dir(folder_of(dest), os);
  if (synced.is_error() && !opt.folder_sync_best_effort) return synced;
  return {};
}

ErrorOr<void> write_durably(const std::string& path, std::string_view bytes, const DurableOptions& opt,
                            Os& os) {
  return write_durably(path, [&](Sink& s) { s.write(bytes); }, opt, os);
}

}  // namespace vantor::io
