#include "gtk.tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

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
  auto t = GtkTray::create(controller);
  ASSERT_FALSE(t.ok());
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

}  // namespace
}  // namespace vantor::platform
