/*
 * Each Os method hands its arguments unchanged to the C call of the same name and returns that
 * call's result, so errno is left as the system set it. A test overrides only the calls it wants
 * to fail. RealOs differs from the base only in reporting that it lives as long as the process.
 * real_os returns one function-local instance, built on its first call and shared by every caller
 * after.
 */
#include "vantor/io/os.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace vantor::io {

// The mode is passed on every call, and the C call uses it only when the flags create a file.
int Os::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t Os::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t Os::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
ssize_t Os::pread(int fd, void* buf, size_t n, off_t offset) { return ::pread(fd, buf, n, offset); }
int Os::fsync(int fd) { return ::fsync(fd); }
int Os::close(int fd) { return ::close(fd); }
int Os::rename(const char* from, const char* to) { return ::rename(from, to); }
int Os::unlink(const char* path) { return ::unlink(path); }
int Os::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int Os::stat(const char* path, struct ::stat* st) { return ::stat(path, st); }
int Os::lstat(const char* path, struct ::stat* st) { return ::lstat(path, st); }
int Os::fstat(int fd, struct ::stat* st) { return ::fstat(fd, st); }
int Os::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int Os::flock(int fd, int op) { return ::flock(fd, op); }
int Os::access(const char* path, int mode) { return ::access(path, mode); }
ssize_t Os::readlink(const char* path, char* buf, size_t n) { return ::readlink(path, buf, n); }
void* Os::mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {
  return ::mmap(addr, n, prot, flags, fd, offset);
}
int Os::munmap(void* addr, size_t n) { return ::munmap(addr, n); }
int Os::madvise(void* addr, size_t n, int advice) { return ::madvise(addr, n, advice); }

namespace {
// This is the only override, and it marks the one instance a detached thread may keep using after
// the code that started it has returned.
class RealOs final : public Os {
 public:
  bool lives_as_long_as_process() const override { return true; }
};
}  // namespace

Os& real_os() {
  // This is a function-local static, so it is built once, thread-safely, on the first call, and
  // outlives every caller.
  static RealOs os;
  return os;
}

}  // namespace vantor::io
