#pragma once
// An Os that records the calls of interest and can make one kind of call
// fail, or be interrupted, a given number of times, after letting a given
// number of such calls through; everything else reaches the real file system.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vantor/io/os.hpp"

namespace vantor::testing {

class FaultyOs : public io::Os {
 public:
  enum Call { kOpen, kWrite, kFsync, kRename, kFlock, kMkdir, kRead, kUnlink };
  struct Fault {
    Call call;
    int err;
    int times;      // how many calls fail before they succeed again
    int after = 0;  // how many calls of that kind succeed before the first failure
  };
  std::vector<Fault> faults;
  std::vector<std::string> log;
  // write() moves at most this many bytes per call, to exercise short writes;
  // read() likewise, for short reads.
  size_t max_write = SIZE_MAX;
  size_t max_read = SIZE_MAX;

  int open(const char* path, int flags, mode_t mode) override {
    if (inject(kOpen)) return -1;
    log.push_back(std::string("open ") + std::filesystem::path(path).filename().string());
    return Os::open(path, flags, mode);
  }
  ssize_t read(int fd, void* buf, size_t n) override {
    if (inject(kRead)) return -1;
    return Os::read(fd, buf, std::min(n, max_read));
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    if (inject(kWrite)) return -1;
    log.push_back("write");
    return Os::write(fd, buf, std::min(n, max_write));
  }
  int fsync(int fd) override {
    if (inject(kFsync)) return -1;
    log.push_back("fsync");
    return Os::fsync(fd);
  }
  int rename(const char* a, const char* b) override {
    if (inject(kRename)) return -1;
    log.push_back("rename");
    return Os::rename(a, b);
  }
  int unlink(const char* p) override {
    if (inject(kUnlink)) return -1;
    return Os::unlink(p);
  }
  int mkdir(const char* p, mode_t m) override {
    if (inject(kMkdir)) return -1;
    return Os::mkdir(p, m);
  }
  int flock(int fd, int op) override {
    if (inject(kFlock)) return -1;
    log.push_back("flock");
    return Os::flock(fd, op);
  }

 private:
  bool inject(Call c) {
    for (auto& f : faults) {
      if (f.call == c && f.times > 0) {
        if (f.after > 0) {
          --f.after;
          return false;
        }
        --f.times;
        errno = f.err;
        log.push_back("fault");
        return true;
      }
    }
    return false;
  }
};

}  // namespace vantor::testing
