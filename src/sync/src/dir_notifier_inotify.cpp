/*
 * Gives the state-file watcher a directory notifier built on inotify. A non-blocking inotify
 * descriptor carries the directory's events, and an eventfd carries stop requests, so a blocked
 * poll wakes when either one is readable. watch() must come first, because to_notice builds each
 * path from the directory it stores. next() blocks until notices arrive, drain() empties the queue
 * without blocking, and sleep_for() waits on the eventfd alone.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "dir_notifier.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/io/os.hpp"

namespace vantor::sync::detail {

namespace {

constexpr uint32_t kCreate = IN_CREATE;
// IN_MOVED_TO is counted as Modify, so a file renamed onto state.json is reported as changed
// content.
constexpr uint32_t kModify = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB;
constexpr uint32_t kRemove = IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyNotifier final : public DirNotifier {
 public:
  InotifyNotifier(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~InotifyNotifier() override {
    ::close(fd_);
    ::close(wake_fd_);
  }

  ErrorOr<void> watch(const std::string& dir) override {
    if (::inotify_add_watch(fd_, dir.c_str(), kCreate | kModify | kRemove | IN_ONLYDIR) < 0)
      return fail(os_error_text(errno));
    dir_ = dir;
    return {};
  }

  bool next(std::vector<Notice>& out) override {
    for (;;) {
      if (stop_.load()) return false;
      struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (io::retry_eintr([&] { return ::poll(fds, 2, -1); }) < 0) return false;
      // The eventfd is written but never read back, so once a stop is requested it stays readable
      // and every later wait returns false at once.
      if (fds[1].revents != 0 || stop_.load()) return false;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      const ssize_t len = read_some(out);
      if (len < 0) {
        // The descriptor is non-blocking, so a read that finds the queue empty fails with EAGAIN
        // and the loop polls again.
        if (errno == EAGAIN) continue;
        return false;
      }
      if (!out.empty()) return true;
    }
  }

  void drain(std::vector<Notice>& out) override {
    while (read_some(out) > 0) {
    }
  }

  bool sleep_for(std::chrono::milliseconds d) override {
    const auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
      if (stop_.load()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      // An interrupted wait goes round again with the time that is left.
      struct pollfd pfd = {wake_fd_, POLLIN, 0};
      // duration_cast truncates, so the extra millisecond keeps the timeout from falling short of
      // the time left. For example, 1.9 ms left becomes 1, and poll waits 2.
      int n = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
      if (n > 0) return false;
      if (n < 0 && errno != EINTR) return false;
    }
  }

  void request_stop() override {
    stop_.store(true);
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

 private:
  // One read of the queue (non-blocking), its notices appended to `out`.
  ssize_t read_some(std::vector<Notice>& out) {
    alignas(struct inotify_event) char buf[64 * 1024];
    const ssize_t len = io::retry_eintr([&] { return ::read(fd_, buf, sizeof buf); });
    for (ssize_t off = 0; off < len;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
      // A record is its fixed header followed by ev->len bytes of padded name, so the next record
      // starts after both.
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      out.push_back(to_notice(*ev));
    }
    return len;
  }

  Notice to_notice(const struct inotify_event& ev) const {
    Notice n;
    // A queue overflow means notices were lost, and it becomes an Error notice with no path.
    if (ev.mask & IN_Q_OVERFLOW) {
      n.kind = NoticeKind::Error;
      return n;
    }
    if (ev.mask & kCreate) n.kind = NoticeKind::Create;
    else if (ev.mask & kModify) n.kind = NoticeKind::Modify;
    else if (ev.mask & kRemove) n.kind = NoticeKind::Remove;
    else n.kind = NoticeKind::Other;
    // A zero ev.len means the event concerns the watched directory itself, so its path is the
    // directory.
    n.paths.push_back(ev.len > 0 ? join_path(dir_, std::string(ev.name)) : dir_);
    return n;
  }

  int fd_;
  int wake_fd_;
  std::string dir_;
  std::atomic<bool> stop_{false};
};

}  // namespace

ErrorOr<std::unique_ptr<DirNotifier>> create_dir_notifier() {
  // IN_NONBLOCK keeps read_some and drain from blocking; waiting happens only in poll.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // errno is saved before close runs, since close may change it.
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  return std::unique_ptr<DirNotifier>(new InotifyNotifier(fd, wake));
}

}  // namespace vantor::sync::detail
