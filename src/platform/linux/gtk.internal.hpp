#pragma once
// Backend-private state of NativeWindow, shared by gtk.window.cpp and
// gtk.webview.cpp (the web view records button presses for window moves).

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "vantor/platform/window.hpp"

namespace vantor::platform {

struct NativeWindow::Impl {
  config::WindowConfig config;
  int min_width = 0, min_height = 0;  // config's, in whole logical pixels
  GtkWidget* window = nullptr;
  std::function<bool()> close_handler;
  std::function<void(const std::string&)> shortcut_handler;

  // The last primary/secondary button press inside the window, for
  // start_dragging(); cleared on release.
  bool pressed = false;
  guint press_button = 0;
  int press_x_root = 0;
  int press_y_root = 0;
  guint32 press_time = 0;

  void apply_min_size(int min_width, int min_height);
  void note_press(const GdkEventButton* event);
  void note_release();
};

}  // namespace vantor::platform
