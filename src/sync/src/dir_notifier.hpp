#pragma once
// The platform's change notifier for one directory, as the state-file
// watcher uses it. Linux: inotify (dir_notifier_inotify.cpp). Another
// platform provides create_dir_notifier() over its own service.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "vantor/error_or.hpp"

namespace vantor::sync::detail {

enum class NoticeKind {
  Error,   // the notifier lost or could not deliver notices
  Create,  // an entry came into being
  Modify,  // content, metadata, or a name change onto the entry
  Remove,  // an entry went away (also renamed away)
  Other,
};

struct Notice {
  NoticeKind kind = NoticeKind::Other;
  std::vector<std::string> paths;  // the affected entries, as watched-dir + name
};

class DirNotifier {
 public:
  virtual ~DirNotifier() = default;
  // Watch the entries directly in `dir` (not its subdirectories).
  // Error: the system's description.
  virtual ErrorOr<void> watch(const std::string& dir) = 0;
  // Blocks until notices are queued and moves them, in order, to `out`.
  // false once a stop was requested (or the notifier broke down).
  virtual bool next(std::vector<Notice>& out) = 0;
  // Moves every queued notice, in order, to `out` without blocking.
  virtual void drain(std::vector<Notice>& out) = 0;
  // Sleeps for `d`; false when a stop was requested meanwhile.
  virtual bool sleep_for(std::chrono::milliseconds d) = 0;
  // Callable from any thread: next() and sleep_for() return false from now on.
  virtual void request_stop() = 0;
};

// Error: the system's description.
ErrorOr<std::unique_ptr<DirNotifier>> create_dir_notifier();

}  // namespace vantor::sync::detail
