#pragma once
// The system calls behind every file the programs read or write, as one small
// interface, so tests can make a single call fail (a full disk, a failed
// rename, an interrupted write) without touching the real file system's
// behaviour for the others.
//
// Every method returns what the C call returns and leaves errno as the C call
// leaves it; the helpers of file.hpp retry EINTR, in one place.

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace vantor::io {

class Os {
 public:
  virtual ~Os() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buf, size_t n);
  virtual ssize_t pread(int fd, void* buf, size_t n, off_t offset);
  virtual ssize_t write(int fd, const void* buf, size_t n);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int stat(const char* path, struct ::stat* st);
  virtual int lstat(const char* path, struct ::stat* st);
  virtual int fstat(int fd, struct ::stat* st);
  virtual int fchmod(int fd, mode_t mode);
  virtual int flock(int fd, int op);
  virtual int access(const char* path, int mode);
  virtual ssize_t readlink(const char* path, char* buf, size_t n);
  virtual void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset);
  virtual int munmap(void* addr, size_t n);
  virtual int madvise(void* addr, size_t n, int advice);

  // Whether this Os lives until the process ends, so a detached thread may
  // still call it after its caller returned: true only for real_os(), never
  // for an Os a test builds on its stack.
  virtual bool lives_as_long_as_process() const { return false; }
};

// The process-wide real implementation. A program takes it once, at its
// start-up, and hands it down to everything that touches files; no function
// falls back to it by default, so a caller that forgets the seam does not
// compile. Tests pass it (or an Os of their own) explicitly.
Os& real_os();

// Calls `f` again for as long as it fails with EINTR.
template <typename F>
auto retry_eintr(F f) {
  for (;;) {
    auto r = f();
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace vantor::io
