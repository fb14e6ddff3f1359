/*
 * Looks up the main window by its label and shows and focuses it, or, for a toggle, hides it when
 * it is visible; a missing window fails before any window call.
 */
#include "vantor/commands/window.hpp"

namespace vantor::commands {

namespace {
ErrorOr<void> show_and_focus(Window& w) {
  if (auto r = w.show(); r.is_error()) return r;
  return w.set_focus();
}
}  // namespace

ErrorOr<void> show_window(AppHandle& app) {
  Window* w = app.find_window(kMainWindowLabel);
  if (!w) return fail(std::string(kWindowNotFound));
  return show_and_focus(*w);
}

ErrorOr<void> toggle_window(AppHandle& app) {
  Window* w = app.find_window(kMainWindowLabel);
  if (!w) return fail(std::string(kWindowNotFound));
  auto visible = w->is_visible();
  // A failed visibility query counts as hidden, so the window is then shown and focused.
  if (!visible.is_error() && *visible) return w->hide();
  return show_and_focus(*w);
}

}  // namespace vantor::commands
