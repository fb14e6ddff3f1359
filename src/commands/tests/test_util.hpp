#pragma once
// Helpers for the command library's tests (beside vantor/testing and the
// sync module's recording emitter): agent homes and small in-memory
// implementations of the window interfaces.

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

#include "recording_emitter.hpp"
#include "vantor/commands/window.hpp"
#include "vantor/testing/files.hpp"
#include "vantor/testing/testing.hpp"

namespace vantor::testing {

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

}  // namespace vantor::testing
