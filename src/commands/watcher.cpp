#include "commands/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "commands/fs_util.hpp"
#include "commands/persistence.hpp"

namespace vantor::commands {

std::atomic<int64_t> SELF_WRITE_UNTIL{0};

struct StateWatcher::Impl {
  EventEmitter* emitter = nullptr;
  std::string data_dir;
  std::string state_path;
  WatcherOptions options;
  int wake_fd = -1;  // eventfd: stop() writes it
  std::thread thread;
  std::atomic<bool> finished{false};
  std::atomic<bool> watching{false};
  std::atomic<bool> stopping{false};
  bool joined = false;

  ~Impl() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void run();
  // Waits until the inotify descriptor is readable (true), or the watcher is
  // asked to stop (false). timeout_ms < 0 blocks.
  bool wait_readable(int fd, int timeout_ms, bool* timed_out);
  bool sleep_interruptible(std::chrono::milliseconds d);
  void report();
};

namespace {

// Notice kinds that mean the entry was created or modified (content,
// metadata, or a rename onto it). Removal and renames away do not count.
constexpr uint32_t kCountingMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB;
constexpr uint32_t kWatchMask = kCountingMask | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

void write_stderr(const std::string& line) {
  // One write, so the message is not interleaved with other threads' output.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool StateWatcher::Impl::wait_readable(int fd, int timeout_ms, bool* timed_out) {
  if (timed_out) *timed_out = false;
  for (;;) {
    if (stopping.load()) return false;
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0 || stopping.load()) return false;
    if (n == 0) {
      if (timed_out) *timed_out = true;
      return true;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    return true;
  }
}

bool StateWatcher::Impl::sleep_interruptible(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return !stopping.load();
    struct pollfd pfd = {wake_fd, POLLIN, 0};
    int n = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
    if (n > 0 || stopping.load()) return false;
    if (n < 0 && errno != EINTR) return false;
  }
}

void StateWatcher::Impl::run() {
  struct Done {
    Impl* self;
    ~Done() { self->watching.store(false); self->finished.store(true); }
  } done{this};

  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    write_stderr("Failed to create file watcher: " + os_error_text(errno) + "\n");
    return;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (::inotify_add_watch(fd, data_dir.c_str(), kWatchMask | IN_ONLYDIR) < 0) {
    write_stderr("Failed to watch directory: " + os_error_text(errno) + "\n");
    return;
  }
  watching.store(true);

  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    if (!wait_readable(fd, -1, nullptr)) return;
    ssize_t len = ::read(fd, buf, sizeof buf);
    if (len < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;  // the notifier is gone
    }
    // Take notices in order; the first one that counts starts a report, and
    // the rest of this batch is already "queued meanwhile".
    bool counted = false;
    bool own_window = false;
    for (ssize_t off = 0; off < len;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) continue;  // an error notice
      if (!(ev->mask & kCountingMask)) continue;
      std::string path = ev->len > 0 ? join_path(data_dir, std::string(ev->name)) : data_dir;
      if (!detail::same_path(path, state_path)) continue;
      own_window = now_ms() < SELF_WRITE_UNTIL.load(std::memory_order_seq_cst);
      counted = true;
      break;
    }
    if (!counted) continue;

    if (!sleep_interruptible(options.settle_delay)) return;
    // Drain whatever came in meanwhile, whatever it names.
    for (;;) {
      ssize_t k = ::read(fd, buf, sizeof buf);
      if (k > 0) continue;
      if (k < 0 && errno == EINTR) continue;
      break;
    }
    auto text = detail::read_file_utf8(state_path);
    if (!text.ok()) continue;
    // Inside the own-write window only the echo of our own save is held
    // back: anything else another writer put there is news to the page.
    if (own_window && is_last_written(state_path, *text.value)) continue;
    (void)emitter->emit(kStateFileChangedEvent, json::Value(std::move(*text.value)));
  }
}

StateWatcher::StateWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ErrorOr<std::unique_ptr<StateWatcher>> StateWatcher::start(EventEmitter& emitter, std::string data_dir,
                                                           WatcherOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->emitter = &emitter;
  impl->state_path = state_file_path(data_dir);
  impl->data_dir = std::move(data_dir);
  impl->options = options;
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail("failed to spawn thread");

  struct stat st;
  if (::stat(impl->data_dir.c_str(), &st) != 0) (void)ensure_dir(impl->data_dir);

  try {
    impl->thread = std::thread([impl] { impl->run(); });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return std::unique_ptr<StateWatcher>(new StateWatcher(std::move(impl)));
}

StateWatcher::~StateWatcher() { stop(); }

void StateWatcher::stop() {
  if (!impl_ || impl_->joined) return;
  impl_->stopping.store(true);
  uint64_t one = 1;
  (void)!::write(impl_->wake_fd, &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->joined = true;
}

bool StateWatcher::finished() const { return impl_->finished.load(); }
bool StateWatcher::watching() const { return impl_->watching.load(); }

ErrorOr<void> start_watcher(EventEmitter& emitter) {
  auto w = StateWatcher::start(emitter, get_data_dir());
  if (!w.ok()) return w.error();
  // Lives as long as the process: nothing stops the application's watcher.
  (void)std::move(w).value().release();
  return {};
}

}  // namespace vantor::commands
