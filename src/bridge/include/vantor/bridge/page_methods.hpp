#pragma once
// Every platform operation the page can call, in one table: its name, where
// it runs and what it does. The shell's eight commands are bound by the
// router itself (commands/dispatch.hpp); the grant table admits the rest
// (config/permissions.hpp). What the operations reach of the window, the
// updater and the desktop is behind PagePlatform, which the application
// implements over the window layer; the table itself needs no toolkit.

#include <string>

#include "vantor/bridge/bridge.hpp"
#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::bridge {

class PagePlatform {
 public:
  virtual ~PagePlatform() = default;
  // The window `main`, in logical pixels.
  virtual ErrorOr<void> set_window_size(int width, int height) = 0;
  virtual ErrorOr<void> hide_window() = 0;
  virtual ErrorOr<void> start_dragging() = 0;
  // Does nothing for a window that is not maximizable.
  virtual void toggle_maximize() = 0;
  // Only what the opener's scope admits is opened.
  virtual ErrorOr<void> open_url(const std::string& url) = 0;
  // Both block (network, disk): they run on a thread of their own.
  // null when no newer version is published, else {"version", "notes", "date"}.
  virtual ErrorOr<json::Value> check_for_update() = 0;
  virtual ErrorOr<void> download_and_install_update() = 0;
  // Answers only on failure: on success the process image is replaced.
  virtual void restart(BridgeReply reply) = 0;
  virtual ErrorOr<void> set_autostart(bool enabled) = 0;
  virtual ErrorOr<bool> autostart_enabled() = 0;
};

struct AppInfo {
  std::string name;     // "Vantor"
  std::string version;  // "0.1.0"
};

// Binds every platform operation on the router; fails when a name is bound
// already. `subs` and `platform` must outlive the router.
ErrorOr<void> bind_page_operations(BridgeRouter& router, EventSubscriptions& subs, PagePlatform& platform,
                                   AppInfo info);

}  // namespace vantor::bridge
