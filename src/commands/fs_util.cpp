#include "commands/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "commands/persistence.hpp"
#include "vantor/state/state_file.hpp"

namespace vantor::commands::detail {

bool is_valid_utf8(std::string_view s) { return state::is_valid_utf8(s); }

bool metadata_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

static SysError sys_error(int err) { return SysError{err, os_error_text(err)}; }

SysResult<std::string> read_file_bytes(const std::string& path) {
  SysResult<std::string> r;
  int fd;
  do { fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); } while (fd < 0 && errno == EINTR);
  if (fd < 0) { r.error = sys_error(errno); return r; }
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[65536];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      r.error = sys_error(err);
      return r;
    }
    if (k == 0) break;
    out.append(buf, static_cast<size_t>(k));
  }
  ::close(fd);
  r.value = std::move(out);
  return r;
}

SysResult<std::string> read_file_utf8(const std::string& path) {
  auto r = read_file_bytes(path);
  if (r.ok() && !is_valid_utf8(*r.value)) {
    r.value.reset();
    r.error = SysError{0, std::string(kInvalidUtf8)};
  }
  return r;
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t k = ::write(fd, p, left);
    if (k < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += k;
    left -= static_cast<size_t>(k);
  }
  return 0;
}

SysError write_file_direct(const std::string& path, std::string_view bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return sys_error(errno);
  int err = write_all(fd, bytes);
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) return sys_error(err);
  return {};
}

void sync_directory(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::optional<std::string> parent_path(std::string_view path) {
  // Trailing separators do not make a component.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return std::string();
  std::string_view head = path.substr(0, pos);
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  if (head.empty()) return std::string("/");
  return std::string(head);
}

std::string file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

static std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.emplace_back("/");
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // Only a leading "." of a relative path is kept, as a path's components are.
    if (!c.empty() && !(c == "." && !(out.empty() && i == 0))) out.push_back(c);
    i = j + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

}  // namespace vantor::commands::detail
