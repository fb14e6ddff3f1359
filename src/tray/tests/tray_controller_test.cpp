/*
 * Tests TrayController against fakes that write every show, focus, hide and emit into one shared
 * Log, so each test compares the exact order of effects across window and application. Fixture
 * joins a TestApp to a TrayController whose quit callback records each status it receives. The
 * parameterised cases give, for each id, the expected log and quit status. Those cases are run
 * with the window present, with it absent, and with every step failing. Separate tests check the
 * menu constants, icon clicks and the header bytes of the stored icon PNG.
 */
#include "vantor/tray/controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace vantor::tray {
namespace {

// A window and application that record what is done to them, in one log.
struct Log {
  // One list for both fakes, so the order of window steps relative to emits can be checked.
  std::vector<std::string> entries;
};

class TestWindow : public commands::Window {
 public:
  explicit TestWindow(Log& log) : log_(log) {}
  // Each fake logs before it fails, so a failed call still shows in the log; that is how the error
  // test sees that later steps ran.
  bool fail_show = false;
  bool fail_focus = false;
  ErrorOr<void> show() override {
    log_.entries.push_back("show");
    if (fail_show) return fail("show failed");
    return {};
  }
  ErrorOr<void> set_focus() override {
    log_.entries.push_back("focus");
    if (fail_focus) return fail("focus failed");
    return {};
  }
  ErrorOr<void> hide() override {
    log_.entries.push_back("hide");
    return {};
  }
  ErrorOr<bool> is_visible() override { return false; }

 private:
  Log& log_;
};

class TestApp : public commands::AppHandle {
 public:
  explicit TestApp(Log& log) : log_(log), window_(log) {}
  bool has_main = true;
  bool fail_emit = false;
  // Counts every find_window call, whatever the label, so a test can prove quit never looks up a
  // window.
  int lookups = 0;
  TestWindow& window() { return window_; }

  commands::Window* find_window(std::string_view label) override {
    ++lookups;
    // Only "main" finds the window, and only while has_main is set; any other label behaves as a
    // missing window.
    if (has_main && label == "main") return &window_;
    return nullptr;
  }
  ErrorOr<void> emit(std::string_view event, const json::Value& payload) override {
    // The payload is logged as " null" or " ?", so expected entries like "emit show-settings null"
    // also assert a null payload.
    log_.entries.push_back("emit " + std::string(event) + (payload.is_null() ? " null" : " ?"));
    if (fail_emit) return fail("emit failed");
    return {};
  }

 private:
  Log& log_;
  TestWindow window_;
};

struct Fixture {
  Log log;
  TestApp app{log};
  std::vector<int> quits;
  // Members are built in declaration order, so log, app and quits exist before tray binds to app
  // and captures this.
  TrayController tray{app, [this](int status) { quits.push_back(status); }};
};

TEST(TrayMenu, ItemsInOrderWithTheirLabels) {
  ASSERT_EQ(kMenuItems.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {{"show", "Show Vantor"},
                                                          {"weekly_summary", "Weekly Summary"},
                                                          {"settings", "Settings"},
                                                          {"quit", "Quit"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kMenuItems[i].id, expected[i].first);
    EXPECT_EQ(kMenuItems[i].label, expected[i].second);
  }
  EXPECT_EQ(kTooltip, "Vantor");
}

struct ItemCase {
  const char* id;
  std::vector<std::string> log;  // what happens with the window present
  std::optional<int> quit;
};

std::ostream& operator<<(std::ostream& os, const ItemCase& c) { return os << "\"" << c.id << "\""; }

class TrayItem : public ::testing::TestWithParam<ItemCase> {};

TEST_P(TrayItem, HasItsEffectInOrder) {
  const ItemCase& c = GetParam();
  Fixture f;
  f.tray.on_menu_item(c.id);
  EXPECT_EQ(f.log.entries, c.log);
  // A set quit means exactly one call with that status; unset means no call at all.
  if (c.quit) EXPECT_EQ(f.quits, std::vector<int>{*c.quit});
  else EXPECT_TRUE(f.quits.empty());
}

TEST_P(TrayItem, WithoutTheWindowOnlyQuitActs) {
  const ItemCase& c = GetParam();
  Fixture f;
  f.app.has_main = false;
  f.tray.on_menu_item(c.id);
  EXPECT_TRUE(f.log.entries.empty()) << "nothing may be shown or emitted";
  // Quit does not depend on the window, so it must still act with that status.
  if (c.quit) { EXPECT_EQ(f.quits, std::vector<int>{*c.quit}); }
}

TEST_P(TrayItem, ErrorsAreDroppedAndLaterStepsStillRun) {
  const ItemCase& c = GetParam();
  Fixture f;
  f.app.window().fail_show = true;
  f.app.window().fail_focus = true;
  f.app.fail_emit = true;
  f.tray.on_menu_item(c.id);
  // All failure flags set, yet the log equals the success log, because every step is still
  // attempted.
  EXPECT_EQ(f.log.entries, c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Items, TrayItem,
    ::testing::Values(
        ItemCase{"show", {"show", "focus"}, std::nullopt},
        ItemCase{"weekly_summary", {"show", "focus", "emit show-weekly-summary null"}, std::nullopt},
        ItemCase{"settings", {"show", "focus", "emit show-settings null"}, std::nullopt},
        ItemCase{"quit", {}, 0},
        // Ids are compared exactly.
        ItemCase{"Show", {}, std::nullopt}, ItemCase{"quit ", {}, std::nullopt},
        ItemCase{"", {}, std::nullopt}, ItemCase{"show-settings", {}, std::nullopt}),
    [](const auto& info) {
      std::string n;
      // Gtest names allow only letters, digits and underscores: "quit " at index 5 becomes
      // "quit__5", and the index keeps "Show" apart from "show".
      for (char ch : std::string(info.param.id)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n.empty() ? std::string("empty") : n + "_" + std::to_string(info.index);
    });

TEST(TrayMenu, QuitLooksUpNoWindow) {
  Fixture f;
  f.tray.on_menu_item("quit");
  EXPECT_EQ(f.app.lookups, 0);
  EXPECT_EQ(f.quits, std::vector<int>{0});
}

TEST(TrayMenu, QuitWithoutCallbackDoesNothing) {
  Log log;
  TestApp app(log);
  // nullptr yields an empty std::function, so the controller's check skips the call.
  TrayController tray(app, nullptr);
  tray.on_menu_item("quit");
  EXPECT_TRUE(log.entries.empty());
}

TEST(TrayIcon, AClickShowsAndFocuses) {
  {
    Fixture f;
    f.tray.on_icon_click();
    EXPECT_EQ(f.log.entries, (std::vector<std::string>{"show", "focus"}));
    EXPECT_TRUE(f.quits.empty());
  }
  Fixture f;
  f.app.has_main = false;
  f.tray.on_icon_click();
  EXPECT_TRUE(f.log.entries.empty());
}

TEST(TrayIcon, StoredImageIsA44x38RgbaPng) {
  auto png = tray_icon_png();
  // 33 bytes cover the 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC).
  ASSERT_GT(png.size(), 33u);
  const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(sig), std::end(sig), png.begin()));
  // PNG stores integers big-endian.
  auto be32 = [&](size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
           std::uint32_t(png[at + 2]) << 8 | png[at + 3];
  };
  // IHDR: width, height, bit depth 8, colour type 6 (RGBA), no interlace.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // The width starts at 16: 8 signature bytes, 4 length, 4 type; height at 20, then bit depth 24,
  // colour type 25, interlace 28.
  EXPECT_EQ(be32(16), kTrayIconWidth);
  EXPECT_EQ(be32(20), kTrayIconHeight);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);
  // pHYs: 2,835 pixels per metre on both axes.
  EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "pHYs");
  // The pHYs type starts at 37, after IHDR ends at 33 and 4 length bytes; 2835 pixels per metre is
  // about 72 dpi, and unit byte 1 means metre.
  EXPECT_EQ(be32(41), 2835u);
  EXPECT_EQ(be32(45), 2835u);
  EXPECT_EQ(png[49], 1);
}

}  // namespace
}  // namespace vantor::tray
