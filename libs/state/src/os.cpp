/*
 * Each Os method passes its arguments unchanged to the POSIX call of the same name and returns
 * that call's result, with errno left as the call set it. real_os returns one function-local
 * static instance, built on first use and shared by every caller.
 */
#include "vantor/state/os.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace vantor::state {

int Os::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t Os::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t Os::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int Os::fsync(int fd) { return ::fsync(fd); }
int Os::close(int fd) { return ::close(fd); }
int Os::rename(const char* from, const char* to) { return ::rename(from, to); }
int Os::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int Os::stat(const char* path, struct ::stat* st) { return ::stat(path, st); }
int Os::flock(int fd, int op) { return ::flock(fd, op); }

Os& real_os() {
  static Os os;
  return os;
}

}  // namespace vantor::state
