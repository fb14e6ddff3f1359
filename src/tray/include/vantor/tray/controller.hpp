#pragma once
// What the tray menu does, apart from any tray library: the four items, in
// order, and the handlers that act on the window `main` and emit events to
// the page. The tray (vantor/platform/tray.hpp) builds its menu
// from kMenuItems and forwards every activation here, on the main thread.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "vantor/commands/window.hpp"

namespace vantor::tray {

struct MenuItem {
  std::string_view id;
  std::string_view label;
};

// Fixed order; no separators, submenus, check marks or accelerators.
inline constexpr std::array<MenuItem, 4> kMenuItems{{
    {"show", "Show Vantor"},
    {"weekly_summary", "Weekly Summary"},
    {"settings", "Settings"},
    {"quit", "Quit"},
}};

inline constexpr std::string_view kTooltip = "Vantor";
inline constexpr std::string_view kShowSettingsEvent = "show-settings";
inline constexpr std::string_view kShowWeeklySummaryEvent = "show-weekly-summary";

class TrayController {
 public:
  // `quit` is asked to end the application with the given status (0).
  using QuitFn = std::function<void(int status)>;

  TrayController(commands::AppHandle& app, QuitFn quit);

  // A menu item was chosen; ids are compared exactly, unknown ids do nothing.
  // Errors of showing, focusing and emitting are dropped without a message.
  void on_menu_item(std::string_view id);

  // A click on the icon itself, whatever the button: show and focus `main`.
  void on_icon_click();

 private:
  // Show, then focus, the window `main`; false when there is no such window.
  bool show_main();

  commands::AppHandle& app_;
  QuitFn quit_;
};

// The tray icon: a PNG of 44 x 38 pixels, 8-bit RGBA, black on transparent
// (only the alpha carries the shape, so a panel may tint it).
std::span<const std::uint8_t> tray_icon_png();
inline constexpr std::uint32_t kTrayIconWidth = 44;
inline constexpr std::uint32_t kTrayIconHeight = 38;

}  // namespace vantor::tray
