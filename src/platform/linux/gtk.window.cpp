// GTK 3 backend of NativeWindow.

#include <algorithm>
#include <cmath>

#include "gtk.internal.hpp"

namespace vantor::platform {

// Each side is raised to at least 1, so a 0 or negative minimum becomes 1 pixel; each call
// replaces the hint set by the previous one.
void NativeWindow::Impl::apply_min_size(int min_width, int min_height) {
  GdkGeometry geometry{};
  geometry.min_width = std::max(1, min_width);
  geometry.min_height = std::max(1, min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// Root coordinates, button and time are kept for start_dragging; only a single press counts, so
// double clicks leave the recorded press as it was.
void NativeWindow::Impl::note_press(const GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS) return;
  pressed = true;
  press_button = event->button;
  press_x_root = static_cast<int>(event->x_root);
  press_y_root = static_cast<int>(event->y_root);
  press_time = event->time;
}

// Once the button is up start_dragging fails, so no drag starts from a stale press.
void NativeWindow::Impl::note_release() { pressed = false; }

namespace {

// Rounds to the nearest integer, halves away from zero: 799.5 gives 800, 799.4 gives 799.
int whole_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// Returning TRUE stops GTK's default delete handling; a true result from the handler keeps the
// window, false lets GTK proceed. request_close arrives here as well.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<NativeWindow::Impl*>(data);
  // The window is never destroyed: a missing handler refuses as well.
  if (!impl->close_handler) return TRUE;
  return impl->close_handler() ? TRUE : FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* impl = static_cast<NativeWindow::Impl*>(data);
  // Bits outside the default accelerator mask, such as Num Lock, are dropped; the exact comparison
  // then rejects Ctrl+Shift or Ctrl+Alt.
  GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods != GDK_CONTROL_MASK) return FALSE;
  // Lowercasing matches Ctrl+W when Caps Lock makes the keyval uppercase.
  guint key = gdk_keyval_to_lower(event->keyval);
  if (key != GDK_KEY_w && key != GDK_KEY_q) return FALSE;
  // TRUE is returned even without a handler, so these two shortcuts never reach child widgets.
  if (impl->shortcut_handler) impl->shortcut_handler(key == GDK_KEY_w ? "w" : "q");
  return TRUE;
}

// The functions hint needs a GdkWindow, which exists only once the widget is realized.
void on_realize(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<NativeWindow::Impl*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  if (!impl->config.maximizable) {
    // Motif functions without "maximize": window managers then offer no
    // zoom for it.
    int functions = GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE;
    // A window neither resizable nor maximizable offers only move, minimize and close.
    if (impl->config.resizable) functions |= GDK_FUNC_RESIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
  }
}

// Any maximize that still arrives for a non-maximizable window is undone; FALSE lets other
// handlers see the event.
gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* impl = static_cast<NativeWindow::Impl*>(data);
  if (!impl->config.maximizable && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)) {
    gtk_window_unmaximize(GTK_WINDOW(widget));
  }
  return FALSE;
}

}  // namespace

NativeWindow::NativeWindow(const config::WindowConfig& window, const config::RgbaImage& icon)
    : impl_(std::make_unique<Impl>()) {
  impl_->config = window;
  impl_->min_width = whole_pixels(window.min_width);
  impl_->min_height = whole_pixels(window.min_height);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl_->window = w;
  // Impl owns a reference of its own, released by the destructor after gtk_widget_destroy.
  g_object_ref_sink(w);
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, window.title.c_str());
  gtk_window_set_decorated(win, window.decorations);
  gtk_window_set_resizable(win, window.resizable);
  gtk_window_set_keep_above(win, window.always_on_top);
  gtk_window_set_focus_on_map(win, window.focus);
  gtk_window_set_default_size(win, whole_pixels(window.width), whole_pixels(window.height));
  // When only one side is positive, apply_min_size raises the other from 0 to 1.
  if (impl_->min_width > 0 || impl_->min_height > 0) impl_->apply_min_size(impl_->min_width, impl_->min_height);
  gtk_widget_set_name(w, window.label.c_str());
  const int icon_width = static_cast<int>(icon.width), icon_height = static_cast<int>(icon.height);
  // A 32 by 32 icon needs exactly 4096 bytes; any other length leaves the window without an icon.
  if (icon_width > 0 && icon_height > 0 && icon.rgba.size() == static_cast<size_t>(icon_width) * icon_height * 4) {
    // The pixbuf wraps the bytes without copying; gtk_window_set_icon keeps its own reference, so
    // the local one is dropped at once.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_width, icon_height,
                                                 icon_width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
  }
  if (window.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w);
    // Without an RGBA visual the window stays opaque but is still app-paintable.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w, visual);
    gtk_widget_set_app_paintable(w, TRUE);
  }
  // Impl is the user data of every handler, which lets the destructor disconnect them in one call.
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), impl_.get());
  g_signal_connect(w, "key-press-event", G_CALLBACK(on_key), impl_.get());
  g_signal_connect(w, "realize", G_CALLBACK(on_realize), impl_.get());
  g_signal_connect(w, "window-state-event", G_CALLBACK(on_state), impl_.get());
  // Realizing here runs on_realize at once, so the functions hint is in place before the first
  // show.
  gtk_widget_realize(w);
}

NativeWindow::~NativeWindow() {
  if (impl_->window) {
    // Handlers go first, so none runs while gtk_widget_destroy takes the window down.
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
    g_object_unref(impl_->window);
  }
}

const std::string& NativeWindow::label() const { return impl_->config.label; }

ErrorOr<void> NativeWindow::show() {
  gtk_widget_show_all(impl_->window);
  return {};
}

ErrorOr<void> NativeWindow::hide() {
  gtk_widget_hide(impl_->window);
  return {};
}

ErrorOr<void> NativeWindow::focus() {
  if (!gtk_widget_get_visible(impl_->window)) gtk_widget_show_all(impl_->window);
  gtk_window_present_with_time(GTK_WINDOW(impl_->window), gtk_get_current_event_time());
  return {};
}

bool NativeWindow::is_visible() const { return gtk_widget_get_visible(impl_->window); }

ErrorOr<void> NativeWindow::set_size(int width, int height) {
  if (width <= 0 || height <= 0) return fail("invalid window size");
  // The configured minimum holds for the user's own resizing; a size the
  // page asks for below it lowers the minimum to that size so the window
  // system gives it exactly.
  impl_->apply_min_size(std::min(impl_->min_width, width), std::min(impl_->min_height, height));
  gtk_window_resize(GTK_WINDOW(impl_->window), width, height);
  return {};
}

Size NativeWindow::size() const {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
  return {w, h};
}

ErrorOr<void> NativeWindow::start_dragging() {
  // The press is consumed, so one press starts at most one drag.
  if (!impl_->pressed) return fail("no mouse button is pressed");
  impl_->pressed = false;
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), static_cast<gint>(impl_->press_button), impl_->press_x_root,
                             impl_->press_y_root, impl_->press_time);
  return {};
}

ErrorOr<void> NativeWindow::toggle_maximize() {
  if (!impl_->config.maximizable) return fail("the window is not maximizable");
  GtkWindow* win = GTK_WINDOW(impl_->window);
  if (gtk_window_is_maximized(win))
    gtk_window_unmaximize(win);
  else
    gtk_window_maximize(win);
  return {};
}

// Goes through delete-event, so on_delete and the close handler decide.
void NativeWindow::request_close() { gtk_window_close(GTK_WINDOW(impl_->window)); }

void NativeWindow::on_close_request(std::function<bool()> handler) { impl_->close_handler = std::move(handler); }

void NativeWindow::on_shortcut(std::function<void(const std::string&)> handler) {
  impl_->shortcut_handler = std::move(handler);
}

void* NativeWindow::native_handle() const { return impl_->window; }

}  // namespace vantor::platform
