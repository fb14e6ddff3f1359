#include "vantor/platform/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vantor/io/file.hpp"

namespace vantor::platform {

namespace {

constexpr const char* kIndicatorId = "vantor";
constexpr const char* kIconName = "vantor-tray";

std::filesystem::path default_icon_dir() {
  // g_get_user_runtime_dir falls back to the user cache folder itself.
  return std::filesystem::path(g_get_user_runtime_dir()) / "vantor";
}

// Decodes the stored PNG, so a damaged table is an error of setup, not a
// blank icon.
ErrorOr<void> check_icon(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return fail("tray icon: no PNG decoder available");
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
            gdk_pixbuf_loader_close(loader, &err);
  std::string why = err ? err->message : "";
  if (err) g_error_free(err);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  bool size_ok = pb != nullptr && gdk_pixbuf_get_width(pb) == int(tray::kTrayIconWidth) &&
                 gdk_pixbuf_get_height(pb) == int(tray::kTrayIconHeight) &&
                 gdk_pixbuf_get_has_alpha(pb);
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  if (!ok) return fail("tray icon cannot be decoded: " + why);
  if (!size_ok) return fail("tray icon: unexpected size or format");
  return {};
}

}  // namespace

struct Tray::Impl {
  tray::TrayController* controller = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::filesystem::path icon_file;
  // One id per menu item, addressed by the items' activate handlers.
  std::vector<std::string> ids;
  // The published menu's root, watched for the panel opening the menu.
  DbusmenuMenuitem* root = nullptr;
  gint64 last_open_us = 0;

  ~Impl() {
    if (root) {
      g_signal_handlers_disconnect_by_data(root, this);
      g_object_unref(root);
    }
    if (indicator) g_object_unref(indicator);
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
};

namespace {

struct ItemData {
  Tray::Impl* impl;
  const std::string* id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  d->impl->controller->on_menu_item(*d->id);
}

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// A panel opens the menu on a press of the icon (left or right button) and
// tells the application with AboutToShow and an "opened" event; either one
// counts as a click on the icon. Panels that send both within a moment get
// one click.
void menu_opened(Tray::Impl* impl) {
  gint64 now = g_get_monotonic_time();
  if (impl->last_open_us != 0 && now - impl->last_open_us < 500 * 1000) return;
  impl->last_open_us = now;
  impl->controller->on_icon_click();
}

gboolean on_root_about_to_show(DbusmenuMenuitem*, gpointer data) {
  menu_opened(static_cast<Tray::Impl*>(data));
  return FALSE;
}

void on_root_event(DbusmenuMenuitem*, gchar* name, GVariant*, guint, gpointer data) {
  if (name != nullptr && std::strcmp(name, DBUSMENU_MENUITEM_EVENT_OPENED) == 0)
    menu_opened(static_cast<Tray::Impl*>(data));
}

}  // namespace

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

const std::filesystem::path& Tray::icon_file() const { return impl_->icon_file; }

ErrorOr<std::unique_ptr<Tray>> Tray::create(tray::TrayController& controller, io::Os& os,
                                            const TrayOptions& options) {
  if (gdk_display_get_default() == nullptr)
    return fail("tray icon cannot be built: no display (GTK is not initialised)");

  auto impl = std::make_unique<Impl>();
  impl->controller = &controller;

  // 1-2. The four items, in order, and the menu.
  impl->menu = gtk_menu_new();
  g_object_ref_sink(impl->menu);
  impl->ids.reserve(tray::kMenuItems.size());
  GtkWidget* show_item = nullptr;
  for (const tray::MenuItem& item : tray::kMenuItems) {
    impl->ids.emplace_back(item.id);
    std::string label(item.label);
    GtkWidget* w = gtk_menu_item_new_with_label(label.c_str());
    if (w == nullptr) return fail("tray menu item `" + impl->ids.back() + "` cannot be created");
    g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate),
                          new ItemData{impl.get(), &impl->ids.back()}, free_item_data,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), w);
    gtk_widget_show(w);
    if (item.id == "show") show_item = w;
  }

  // 3. The image: decoded once to be sure of it, then written where the
  // indicator (and the panel showing it) can load it by name.
  TRY(check_icon(tray::tray_icon_png()));
  std::filesystem::path dir = options.icon_dir.empty() ? default_icon_dir() : options.icon_dir;
  if (auto made = io::ensure_dir(dir.string(), os); made.is_error())
    return made.release_error().with_prefix("tray icon: cannot create " + dir.string() + ": ");
  impl->icon_file = dir / (std::string(kIconName) + ".png");
  // Replaced whole, so a panel loading it never sees half an image.
  auto png = tray::tray_icon_png();
  io::DurableOptions replace;
  replace.mode = 0644;
  replace.folder_sync_best_effort = true;
  if (auto written = io::write_durably(impl->icon_file.string(),
                                       std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                       replace, os);
      written.is_error())
    return written.release_error().with_prefix("tray icon: cannot write " + impl->icon_file.string() + ": ");

  // 4. The indicator. Panels show the title as the icon's tooltip; no label
  // text is set beside the icon. Left and right clicks open the menu on the
  // panel's side, which the application learns from the menu being opened;
  // a middle click activates "Show Vantor".
  impl->indicator = app_indicator_new_with_path(kIndicatorId, kIconName,
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                dir.c_str());
  if (impl->indicator == nullptr) return fail("tray icon cannot be built: indicator not created");
  std::string tooltip(tray::kTooltip);
  app_indicator_set_title(impl->indicator, tooltip.c_str());
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  if (show_item) app_indicator_set_secondary_activate_target(impl->indicator, show_item);
  DbusmenuServer* server = nullptr;
  g_object_get(impl->indicator, "dbus-menu-server", &server, nullptr);
  if (server != nullptr) {
    // A new reference, released with the tray.
    g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &impl->root, nullptr);
    if (impl->root) {
      g_signal_connect(impl->root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                       G_CALLBACK(on_root_about_to_show), impl.get());
      g_signal_connect(impl->root, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(on_root_event),
                       impl.get());
    }
    g_object_unref(server);
  }
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);

  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace vantor::platform
