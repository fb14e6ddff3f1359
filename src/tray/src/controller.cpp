#include "vantor/tray/controller.hpp"

#include <utility>

namespace vantor::tray {

namespace {

constexpr std::uint8_t kTrayIconPng[] = {
#include "tray_icon.inc"
};

}  // namespace

std::span<const std::uint8_t> tray_icon_png() { return {kTrayIconPng, sizeof kTrayIconPng}; }

TrayController::TrayController(commands::AppHandle& app, QuitFn quit)
    : app_(app), quit_(std::move(quit)) {}

bool TrayController::show_main() {
  commands::Window* w = app_.find_window(commands::kMainWindowLabel);
  if (w == nullptr) return false;
  // Errors are dropped: the tray has nobody to tell, and focusing is still
  // worth trying when showing reported a failure.
  (void)w->show();
  (void)w->set_focus();
  return true;
}

void TrayController::on_menu_item(std::string_view id) {
  if (id == "show") {
    show_main();
  } else if (id == "weekly_summary" || id == "settings") {
    if (!show_main()) return;
    std::string_view event = id == "settings" ? kShowSettingsEvent : kShowWeeklySummaryEvent;
    (void)app_.emit(event, json::Value());
  } else if (id == "quit") {
    if (quit_) quit_(0);
  }
}

void TrayController::on_icon_click() { show_main(); }

}  // namespace vantor::tray
