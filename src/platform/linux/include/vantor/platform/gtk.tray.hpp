#pragma once
// The tray icon on Linux: an Ayatana AppIndicator (StatusNotifierItem) with
// the controller's four menu items. The indicator takes an icon by name and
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

struct GtkTrayOptions {
  // Where the icon PNG is written; empty: $XDG_RUNTIME_DIR/vantor (or the
  // user cache folder when there is no runtime folder).
  std::filesystem::path icon_dir;
};

class GtkTray {
 public:
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // Fails with a text when there is no display, the icon cannot be decoded
  // or written, or the indicator or its menu cannot be built.
  static ErrorOr<std::unique_ptr<GtkTray>> create(tray::TrayController& controller,
                                                   const GtkTrayOptions& options = {});

  // The written icon file.
  const std::filesystem::path& icon_file() const;

  struct Impl;

 private:
  explicit GtkTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// setup_tray of the setup step: builds the tray for `controller`.
inline ErrorOr<std::unique_ptr<GtkTray>> setup_tray(tray::TrayController& controller) {
  return GtkTray::create(controller);
}

}  // namespace vantor::platform
