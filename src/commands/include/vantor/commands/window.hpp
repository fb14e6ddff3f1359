#pragma once
// What the commands need from the window layer: a window they can show,
// focus, hide and ask about, an application handle that finds windows by
// label, and event emission to the page. The GTK layer implements these; the
// tests implement them with small in-memory windows.

#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"
#include "vantor/sync/event_emitter.hpp"

namespace vantor::commands {

// The label of the one application window.
inline constexpr std::string_view kMainWindowLabel = "main";

// Texts the window commands answer with besides the window layer's own.
inline constexpr std::string_view kWindowNotFound = "Window not found";

class Window {
 public:
  virtual ~Window() = default;
  // Each call returns the window layer's description of a failure unchanged.
  virtual ErrorOr<void> show() = 0;
  // Give the window the keyboard focus and bring it to the front.
  virtual ErrorOr<void> set_focus() = 0;
  virtual ErrorOr<void> hide() = 0;
  virtual ErrorOr<bool> is_visible() = 0;
};

// Emission of a named event with a JSON payload to the whole application,
// from any thread (vantor/sync/event_emitter.hpp).
using sync::EventEmitter;

// A handle of the running application.
class AppHandle : public EventEmitter {
 public:
  // The window with this label, or nullptr when there is none. The pointer
  // stays valid while the application runs (windows are never destroyed).
  virtual Window* find_window(std::string_view label) = 0;
};

// Show the window `main` and give it the focus.
// "Window not found" when it does not exist; otherwise the window layer's text
// of the first failing step (a shown window stays shown when focusing fails).
ErrorOr<void> show_window(AppHandle& app);

// Hide the window `main` when it is visible, else show and focus it.
// A failing visibility query counts as hidden.
ErrorOr<void> toggle_window(AppHandle& app);

}  // namespace vantor::commands
