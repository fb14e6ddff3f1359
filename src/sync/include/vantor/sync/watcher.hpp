#pragma once
// The state-file watcher: a thread that watches the data directory (not its
// subdirectories) and sends the state file's new text to the page as the
// event "state-file-changed" when someone else changes it.
//
// A burst of notices is folded into one report: after the first notice that
// counts, the thread sleeps the settle delay (500 ms), discards every notice
// queued meanwhile, reads the file and emits its text. The file is read
// once already at that first notice and given to the emitter held
// (EventEmitter::emit_text_held), so that the text is ready when the settle
// ends; when a notice that counts came meanwhile, that text is dropped and
// the file read again. Creation and
// modification of state.json count (a rename onto it included); removal and
// everything else do not.
//
// Echo of the shell's own save: save_state sets the session's own-write
// deadline to now + 1000 ms before its rename, and tells the session the
// text it is about to rename into place. A notice handled before that
// moment is dropped only if the file holds exactly the text the shell wrote
// when the settle ends; any other content (the tool server writing just
// after a save of ours) is reported.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/io/os.hpp"
#include "vantor/sync/event_emitter.hpp"

namespace vantor::sync {

class StateSession;

inline constexpr std::string_view kStateFileChangedEvent = "state-file-changed";

struct WatcherOptions {
  std::chrono::milliseconds settle_delay{500};
};

class StateWatcher {
 public:
  // Creates `data_dir` when it is missing (a failure is ignored: the watch
  // then fails and says so on standard error) and starts the thread.
  // Fails only when the thread cannot be started: "failed to spawn thread".
  // `emitter`, `session` (the one the shell's saves use) and `os` (which
  // carries the thread's file-system calls) must outlive the watcher.
  static ErrorOr<std::unique_ptr<StateWatcher>> start(EventEmitter& emitter, const StateSession& session,
                                                      std::string data_dir, io::Os& os,
                                                      WatcherOptions options = {});
  ~StateWatcher();  // stop()

  StateWatcher(const StateWatcher&) = delete;
  StateWatcher& operator=(const StateWatcher&) = delete;

  // Wakes the thread and waits for it to end. Idempotent.
  void stop();
  // The thread has ended: after stop(), or after it failed to create the
  // notifier or to watch the directory (with its message on standard error).
  bool finished() const;
  // The watch is established and notices are being taken.
  bool watching() const;

  struct Impl;

 private:
  explicit StateWatcher(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The application's watcher: watches get_data_dir() for the life of the
// process (the thread is never stopped), so `os` must last as long. Call
// once from the setup step. Error: "failed to spawn thread".
ErrorOr<void> start_watcher(EventEmitter& emitter, const StateSession& session, io::Os& os);

}  // namespace vantor::sync
