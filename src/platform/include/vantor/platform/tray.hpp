#pragma once
// The tray icon with the controller's four menu items, toolkit-free for its
// users. The Linux backend is linux/gtk.tray.cpp: an Ayatana AppIndicator
// (StatusNotifierItem). The indicator takes an icon by name and
// theme folder, so the stored PNG is written to a per-user runtime folder
// first. Without a tray host the indicator stays silent (or shows its
// fallback status icon); the application starts all the same.
//
// Call on the main thread after gtk_init; keep the returned object alive for
// the life of the process.

#include <filesystem>
#include <memory>
#include <optional>

#include "vantor/error_or.hpp"
#include "vantor/tray/controller.hpp"

namespace vantor::platform {

struct TrayOptions {
  // Where the icon PNG is written; empty: $XDG_RUNTIME_DIR/vantor (or the
  // user cache folder when there is no runtime folder).
  std::filesystem::path icon_dir;
};

class Tray {
 public:
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Fails with a text when there is no display, the icon cannot be decoded
  // or written, or the indicator or its menu cannot be built.
  static ErrorOr<std::unique_ptr<Tray>> create(tray::TrayController& controller,
                                               const TrayOptions& options = {});

  // The written icon file.
  const std::filesystem::path& icon_file() const;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// setup_tray of the setup step: builds the tray for `controller`.
inline ErrorOr<std::unique_ptr<Tray>> setup_tray(tray::TrayController& controller) {
  return Tray::create(controller);
}

}  // namespace vantor::platform
