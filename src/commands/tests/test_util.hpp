#pragma once
// Helpers for the command library's tests (beside vantor/testing): whole-file
// reads and writes, polling with generous limits, and small
// in-memory implementations of the window and emitter interfaces.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vantor/commands/window.hpp"
#include "vantor/testing/testing.hpp"

namespace vantor::test {

void write_file(const std::string& path, std::string_view bytes);
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);       // lstat
bool is_directory(const std::string& path);  // stat
mode_t mode_of(const std::string& path);     // permission bits
void make_dirs(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted names

// A home folder of its own for each test of the agent registrations, and a
// shell executable's folder with vantor-mcp beside it, as in a bundle.
class AgentHome : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string home = tmp / "home";
  std::string exe = tmp / "bin/vantor";
  std::string mcp = tmp / "bin/vantor-mcp";

  void SetUp() override;
  // Registers, unregisters and asks for `agent` as an unprivileged user; the
  // three outcomes ("ok", "true"/"false" or the error text) joined by "|".
  // nullopt when the user cannot be switched.
  std::optional<std::string> each_switch_unprivileged(std::string_view agent) const;
};

// Sets (or unsets, with nullopt) HOME for the life of the guard.
class HomeGuard {
 public:
  explicit HomeGuard(std::optional<std::string> home);
  ~HomeGuard();

 private:
  std::optional<std::string> saved_;
};

// Changes the working directory for the life of the guard.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir);
  ~CwdGuard();

 private:
  std::string saved_;
};

// Polls `pred` every 10 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs a shell command line in a child process (/bin/sh -c) and waits for it.
// Returns its exit status.
int run_shell(const std::string& script);

// ... in a child whose files may not grow beyond `max_bytes` (writes past it
// fail with EFBIG, as on a full disk).
std::string in_child_with_file_size_limit(size_t max_bytes, const std::function<std::string()>& fn);

struct Emission {
  std::string event;
  json::Value payload;
  std::chrono::steady_clock::time_point at;
};

// Records every emission; callable from any thread.
class RecordingEmitter : public commands::EventEmitter {
 public:
  ErrorOr<void> emit(std::string_view event, const json::Value& payload) override;
  std::vector<Emission> snapshot() const;
  size_t count() const;
  // Waits until at least n emissions arrived.
  bool wait_for_count(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Emission> emissions_;
};

// A window that records the calls made on it, in order, and fails a call
// with a given text when told to.
class TestWindow : public commands::Window {
 public:
  bool visible = false;
  bool focused = false;
  std::map<std::string, std::string> fail_with;  // call name -> error text
  std::vector<std::string> calls;

  ErrorOr<void> show() override;
  ErrorOr<void> set_focus() override;
  ErrorOr<void> hide() override;
  ErrorOr<bool> is_visible() override;
};

class TestApp : public commands::AppHandle {
 public:
  std::map<std::string, TestWindow*, std::less<>> windows;
  RecordingEmitter events;
  commands::Window* find_window(std::string_view label) override;
  ErrorOr<void> emit(std::string_view event, const json::Value& payload) override {
    return events.emit(event, payload);
  }
};

}  // namespace vantor::test
