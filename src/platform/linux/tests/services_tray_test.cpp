#include "vantor/platform/tray.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "vantor/io/os.hpp"
#include "vantor/testing/testing.hpp"

extern char** environ;

namespace vantor::platform {
namespace {

class NoWindowApp : public commands::AppHandle {
 public:
  commands::Window* find_window(std::string_view) override { return nullptr; }
  ErrorOr<void> emit(std::string_view, const json::Value&) override { return {}; }
};

TEST(GtkTray, WithoutADisplayCreatingFailsWithAnError) {
  // GTK is never initialised in this process, so there is no display.
  NoWindowApp app;
  int quits = 0;
  tray::TrayController controller(app, [&](int) { ++quits; });
  auto t = Tray::create(controller, io::real_os());
  ASSERT_TRUE(t.is_error());
  EXPECT_NE(t.message().find("no display"), std::string::npos) << t.message();
  EXPECT_EQ(quits, 0);
}

TEST(GtkTray, StoredIconDecodesToABlackShapeOnTransparency) {
  auto png = tray::tray_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_NE(loader, nullptr);
  GError* err = nullptr;
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &err)) << (err ? err->message : "");
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(pb, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(pb), 44);
  ASSERT_EQ(gdk_pixbuf_get_height(pb), 38);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pb));
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pb), 4);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  auto at = [&](int x, int y) { return px + y * stride + x * 4; };
  int opaque = 0, coloured = 0;
  for (int y = 0; y < 38; ++y)
    for (int x = 0; x < 44; ++x) {
      const guchar* p = at(x, y);
      if (p[3] > 0 && (p[0] || p[1] || p[2])) ++coloured;
      if (p[3] == 255) ++opaque;
    }
  EXPECT_EQ(coloured, 0) << "only the alpha may carry the shape";
  EXPECT_GT(opaque, 200);
  // Transparent ground: the corners and the middle of the window outline.
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(0, 37)[3], 0);
  EXPECT_EQ(at(43, 37)[3], 0);
  EXPECT_EQ(at(15, 25)[3], 0);
  // The outline's left edge and the floating card's middle are solid.
  EXPECT_EQ(at(3, 25)[3], 255);
  EXPECT_EQ(at(31, 10)[3], 255);
  g_object_unref(loader);
}

// ---------------------------------------------------------------------------
// The real tray under a private X server and session bus: the menu is
// published over D-Bus (as a panel would read it) and activating its items
// there runs the controller's handlers.

// A child process started without a shell; stopped by its pid only.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts argv; `out_fd` (if >= 0) is the child end of a pipe that the
  // child keeps open (its number is in argv already).
  bool start(const std::vector<std::string>& argv, int keep_fd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&fa, devnull, 1);
    posix_spawn_file_actions_adddup2(&fa, devnull, 2);
    if (keep_fd >= 0) {
      // dup2 onto itself clears close-on-exec.
      int flags = fcntl(keep_fd, F_GETFD);
      fcntl(keep_fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(devnull);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// Reads one line from fd, waiting up to 30 s.
std::string read_line(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

bool on_path(const char* program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Starts Xvfb on a display number of its own choosing; sets DISPLAY.
bool start_xvfb(Child& xvfb) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  bool ok = xvfb.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                        "-screen", "0", "640x480x24"},
                       fds[1]);
  ::close(fds[1]);
  std::string display = ok ? read_line(fds[0]) : "";
  ::close(fds[0]);
  if (display.empty()) return false;
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  return true;
}

// GTK keeps its display connection for the life of the process, so the X
// server it talks to must outlive every test in it; it is stopped when the
// process ends.
bool ensure_xvfb() {
  static Child* xvfb = nullptr;
  static bool ok = false;
  if (xvfb == nullptr) {
    xvfb = new Child();
    ok = start_xvfb(*xvfb);
    std::atexit([] { xvfb->stop(); });
  }
  return ok;
}

// GTK is set up once per process; a test that needs a fresh one skips when
// another test in the same process has set it up already (ctest runs each
// test in a process of its own).
bool gtk_used_already() { return gdk_display_get_default() != nullptr; }

// Starts a private session bus; sets DBUS_SESSION_BUS_ADDRESS.
bool start_session_bus(Child& bus) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  bool ok = bus.start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                       "--print-address=" + std::to_string(fds[1])},
                      fds[1]);
  ::close(fds[1]);
  std::string address = ok ? read_line(fds[0]) : "";
  ::close(fds[0]);
  if (address.empty()) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

class RecordingWindow : public commands::Window {
 public:
  explicit RecordingWindow(std::vector<std::string>& log) : log_(log) {}
  ErrorOr<void> show() override { log_.push_back("show"); return {}; }
  ErrorOr<void> set_focus() override { log_.push_back("focus"); return {}; }
  ErrorOr<void> hide() override { log_.push_back("hide"); return {}; }
  ErrorOr<bool> is_visible() override { return false; }

 private:
  std::vector<std::string>& log_;
};

class RecordingApp : public commands::AppHandle {
 public:
  std::vector<std::string> log;
  RecordingWindow window{log};
  commands::Window* find_window(std::string_view label) override {
    return label == "main" ? &window : nullptr;
  }
  ErrorOr<void> emit(std::string_view event, const json::Value&) override {
    log.push_back("emit " + std::string(event));
    return {};
  }
};

// Runs the main loop until `done` or 30 s have passed.
template <typename F>
bool iterate_until(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10 * 1000);
  }
  return true;
}

// One D-Bus call from a connection of its own (as a panel makes it),
// answered while the main loop of this process runs.
GVariant* call_menu(GDBusConnection* client, const std::string& dest, const char* method,
                    GVariant* args, std::string* error_text) {
  struct State {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } state;
  g_dbus_connection_call(
      client, dest.c_str(), "/org/ayatana/NotificationItem/vantor/Menu", "com.canonical.dbusmenu",
      method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* err = nullptr;
        s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        if (err) {
          s->error = err->message;
          g_error_free(err);
        }
        s->done = true;
      },
      &state);
  iterate_until([&] { return state.done; });
  if (error_text) *error_text = state.error;
  return state.reply;
}

TEST(GtkTrayOnABus, MenuIsPublishedInOrderAndItsItemsRunTheHandlers) {
  if (!on_path("Xvfb") || !on_path("dbus-daemon")) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
  if (gtk_used_already()) GTEST_SKIP() << "needs a process of its own";
  Child bus;
  ASSERT_TRUE(ensure_xvfb());
  ASSERT_TRUE(start_session_bus(bus));
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  RecordingApp app;
  std::vector<int> quits;
  tray::TrayController controller(app, [&](int status) { quits.push_back(status); });
  char tmpl[] = "/tmp/vantor-tray-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path icon_dir = std::filesystem::path(tmpl) / "icons";
  auto tray = Tray::create(controller, io::real_os(), TrayOptions{icon_dir});
  ASSERT_FALSE(tray.is_error()) << tray.message();

  // The icon file the panel loads by name: the stored PNG, byte for byte.
  EXPECT_EQ((*tray)->icon_file(), icon_dir / "vantor-tray.png");
  {
    auto png = tray::tray_icon_png();
    EXPECT_EQ(vantor::testing::slurp((*tray)->icon_file().string()), std::string(png.begin(), png.end()));
  }

  GError* err = nullptr;
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  ASSERT_NE(own, nullptr) << (err ? err->message : "");
  // The private bus is stopped at the end of the test; that must not end
  // the test process with it.
  g_dbus_connection_set_exit_on_close(own, FALSE);
  const std::string dest = g_dbus_connection_get_unique_name(own);
  GDBusConnection* client = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  ASSERT_NE(client, nullptr) << (err ? err->message : "");

  // The indicator exports its menu once it has its bus connection.
  GVariant* layout = nullptr;
  std::string error;
  ASSERT_TRUE(iterate_until([&] {
    layout = call_menu(client, dest, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
    return layout != nullptr;
  })) << error;

  // (u (ia{sv}av)): the root's children are the items, in order.
  std::vector<std::pair<int, std::string>> items;
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, nullptr);
    const gchar* label = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    items.emplace_back(id, label ? label : "");
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  std::vector<std::string> labels;
  for (auto& [id, label] : items) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Show Vantor", "Weekly Summary", "Settings", "Quit"}));
  ASSERT_EQ(items.size(), 4u);

  auto click = [&](int id) {
    std::string e;
    GVariant* r = call_menu(client, dest, "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &e);
    EXPECT_NE(r, nullptr) << e;
    if (r) g_variant_unref(r);
  };

  const std::pair<size_t, std::vector<std::string>> steps[] = {
      {0, {"show", "focus"}},
      {2, {"show", "focus", "emit show-settings"}},
      {1, {"show", "focus", "emit show-weekly-summary"}},
  };
  for (const auto& [index, expected] : steps) {
    app.log.clear();
    click(items[index].first);
    EXPECT_TRUE(iterate_until([&, n = expected.size()] { return app.log.size() >= n; })) << items[index].second;
    EXPECT_EQ(app.log, expected) << items[index].second;
  }
  EXPECT_TRUE(quits.empty());

  // The panel opening the menu (a left or right press on the icon) counts
  // as a click on the icon: show and focus.
  app.log.clear();
  {
    std::string e;
    GVariant* r = call_menu(client, dest, "AboutToShow", g_variant_new("(i)", 0), &e);
    EXPECT_NE(r, nullptr) << e;
    if (r) g_variant_unref(r);
  }
  EXPECT_TRUE(iterate_until([&] { return app.log.size() >= 2; }));
  EXPECT_EQ(app.log, (std::vector<std::string>{"show", "focus"}));

  app.log.clear();
  click(items[3].first);
  EXPECT_TRUE(iterate_until([&] { return !quits.empty(); }));
  EXPECT_EQ(quits, std::vector<int>{0});
  EXPECT_TRUE(app.log.empty());

  tray->reset();
  g_object_unref(client);
  g_object_unref(own);
  std::filesystem::remove_all(tmpl);
}

TEST(GtkTrayOnABus, WithoutASessionBusTheTrayStillBuilds) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "needs Xvfb";
  if (gtk_used_already()) GTEST_SKIP() << "needs a process of its own";
  ASSERT_TRUE(ensure_xvfb());
  char tmpl[] = "/tmp/vantor-tray-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // A bus address that leads nowhere.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", (std::string("unix:path=") + tmpl + "/no-bus").c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  RecordingApp app;
  tray::TrayController controller(app, [](int) {});
  auto tray = Tray::create(controller, io::real_os(), TrayOptions{std::filesystem::path(tmpl) / "icons"});
  ASSERT_FALSE(tray.is_error()) << tray.message();
  // Let the indicator try its connection and give up.
  for (int i = 0; i < 50; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10 * 1000);
  }
  EXPECT_TRUE(app.log.empty());
  tray->reset();
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace vantor::platform
