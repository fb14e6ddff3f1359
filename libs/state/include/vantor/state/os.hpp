#pragma once
// The system calls behind the state file, as one small interface, so tests can
// make a single call fail (a full disk, a failed rename, an interrupted write)
// without touching the real file system's behaviour for the others.
//
// Every method returns what the C call returns and leaves errno as the C call
// leaves it; callers retry EINTR themselves.

#include <sys/stat.h>
#include <sys/types.h>

namespace vantor::state {

class Os {
 public:
  virtual ~Os() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buf, size_t n);
  virtual ssize_t write(int fd, const void* buf, size_t n);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int stat(const char* path, struct ::stat* st);
  virtual int flock(int fd, int op);
};

// The process-wide real implementation.
Os& real_os();

}  // namespace vantor::state
