#pragma once
// A top-level window with one web view, toolkit-free for its users. The
// Linux backend is linux/gtk.window.cpp; the web view lives in webview.hpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "vantor/error_or.hpp"

namespace vantor::platform {

struct WindowOptions {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool maximizable = true;
  bool resizable = true;
  bool focus = true;  // takes the keyboard focus when shown
  // Window icon: 8-bit RGBA rows, top to bottom, in static storage; empty
  // for none.
  std::span<const std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
};

struct Size {
  int width = 0;
  int height = 0;
};

class WebView;

class NativeWindow {
 public:
  explicit NativeWindow(const WindowOptions& options);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  const std::string& label() const;

  ErrorOr<void> show();
  ErrorOr<void> hide();
  // Raise and give the keyboard focus.
  ErrorOr<void> focus();
  bool is_visible() const;

  // Logical pixels. A size below the configured minimum is still given
  // exactly (the compact bar needs a height under the minimum); the user's
  // own resizing keeps the minimum otherwise.
  ErrorOr<void> set_size(int width, int height);
  Size size() const;

  // Moves the window with the pointer, from the button press the page just
  // received. Fails when no button is held.
  ErrorOr<void> start_dragging();
  // Maximize toggle of drag handles: refused when the window is not
  // maximizable.
  ErrorOr<void> toggle_maximize();

  // Sends the window a close request, as the window system would.
  void request_close();
  // Called for every close request; returning true refuses the close. With
  // no handler the request is refused too: the window is never destroyed.
  void on_close_request(std::function<bool()> handler);
  // Called for key presses that the window takes before the page: Ctrl+W
  // and Ctrl+Q. `key` is "w" or "q".
  void on_shortcut(std::function<void(const std::string& key)> handler);

  // Toolkit handle for the backend's web view (GtkWindow* on Linux).
  void* native_handle() const;

 // Backend state, opaque here.
  struct Impl;

 private:
  friend class WebView;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::platform
