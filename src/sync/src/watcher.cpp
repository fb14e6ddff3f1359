#include "vantor/sync/watcher.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "dir_notifier.hpp"
#include "vantor/io/file.hpp"
#include "vantor/sync/paths.hpp"
#include "vantor/sync/persistence.hpp"

namespace vantor::sync {

struct StateWatcher::Impl {
  EventEmitter* emitter = nullptr;
  const StateSession* session = nullptr;
  io::Os* os = nullptr;
  std::string data_dir;
  std::string state_path;
  WatcherOptions options;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::atomic<bool> watching{false};

  // The notifier lives on the watcher thread; stop() reaches it through here.
  std::mutex mu;
  detail::DirNotifier* active_notifier = nullptr;
  bool stop_requested = false;
  bool joined = false;

  void run();
  bool counts(const detail::Notice& n) const;
  bool any_counts(const std::vector<detail::Notice>& batch) const;
};

namespace {
void write_stderr(const std::string& line) {
  // One write, so the line is not interleaved with other threads' output.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

bool StateWatcher::Impl::counts(const detail::Notice& n) const {
  if (n.kind != detail::NoticeKind::Create && n.kind != detail::NoticeKind::Modify) return false;
  for (const auto& p : n.paths)
    if (detail::same_path(p, state_path)) return true;
  return false;
}

bool StateWatcher::Impl::any_counts(const std::vector<detail::Notice>& batch) const {
  for (const auto& n : batch)
    if (n.kind == detail::NoticeKind::Error || counts(n)) return true;
  return false;
}

void StateWatcher::Impl::run() {
  struct Done {
    Impl* self;
    ~Done() {
      self->watching.store(false);
      self->finished.store(true);
    }
  } done{this};

  auto created = detail::create_dir_notifier();
  if (created.is_error()) {
    write_stderr("Failed to create file watcher: " + created.message() + "\n");
    return;
  }
  std::unique_ptr<detail::DirNotifier> notifier = std::move(created).value();
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stop_requested) return;
    active_notifier = notifier.get();
  }
  // Declared after the notifier, so stop() loses sight of it before it goes.
  struct Unpublish {
    Impl* self;
    ~Unpublish() {
      std::lock_guard<std::mutex> lock(self->mu);
      self->active_notifier = nullptr;
    }
  } unpublish{this};

  if (auto w = notifier->watch(data_dir); w.is_error()) {
    write_stderr("Failed to watch directory: " + w.message() + "\n");
    return;
  }
  watching.store(true);

  std::vector<detail::Notice> batch;
  for (;;) {
    batch.clear();
    if (!notifier->next(batch)) break;
    // Notices in order; the first that counts starts a report, and the rest
    // of the batch was "queued meanwhile".
    bool counted = false;
    bool own_window = false;
    for (const auto& n : batch) {
      if (n.kind == detail::NoticeKind::Error || !counts(n)) continue;
      own_window = now_ms() < session->own_write_until();
      counted = true;
      break;
    }
    if (!counted) continue;
    const auto settled = std::chrono::steady_clock::now() + options.settle_delay;

    // Inside the own-write window only the echo of our own save is held
    // back: anything else another writer put there is news to the page.
    auto is_news = [&](const std::string& text) { return !(own_window && session->is_last_written(state_path, text)); };
    // The file is read now, while the change settles, and news is given to
    // the emitter at once, to be made ready meanwhile. When no notice came
    // by the settle's end the file still holds what was read, and it goes
    // out then: a writer done by its first notice (a rename onto the file)
    // is the common case. After any notice the file is read again.
    std::unique_ptr<HeldEmission> early;
    bool read_early = false;
    if (auto first = io::read_text(state_path, *os); !first.is_error()) {
      read_early = true;
      if (is_news(*first)) early = emitter->emit_text_held(kStateFileChangedEvent, first.release_value());
    }

    const auto left = std::chrono::ceil<std::chrono::milliseconds>(settled - std::chrono::steady_clock::now());
    if (!notifier->sleep_for(std::max(left, std::chrono::milliseconds(0)))) break;
    batch.clear();
    notifier->drain(batch);
    if (read_early && !any_counts(batch)) {
      if (early) early->release();
      continue;
    }
    early.reset();
    auto text = io::read_text(state_path, *os);
    if (text.is_error() || !is_news(*text)) continue;
    (void)emitter->emit_text(kStateFileChangedEvent, text.release_value());
  }
}

StateWatcher::StateWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ErrorOr<std::unique_ptr<StateWatcher>> StateWatcher::start(EventEmitter& emitter, const StateSession& session,
                                                           std::string data_dir, io::Os& os,
                                                           WatcherOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->emitter = &emitter;
  impl->session = &session;
  impl->os = &os;
  impl->state_path = state_file_path(data_dir);
  impl->data_dir = std::move(data_dir);
  impl->options = options;

  struct stat st;
  if (os.stat(impl->data_dir.c_str(), &st) != 0) (void)sync::ensure_dir(impl->data_dir, os);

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
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stop_requested = true;
    if (impl_->active_notifier) impl_->active_notifier->request_stop();
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->joined = true;
}

bool StateWatcher::finished() const { return impl_->finished.load(); }
bool StateWatcher::watching() const { return impl_->watching.load(); }

ErrorOr<void> start_watcher(EventEmitter& emitter, const StateSession& session, io::Os& os) {
  auto w = TRY(StateWatcher::start(emitter, session, get_data_dir(), os));
  // Lives as long as the process: nothing stops the application's watcher.
  (void)w.release();
  return {};
}

}  // namespace vantor::sync
