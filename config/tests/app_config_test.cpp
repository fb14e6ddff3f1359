/*
 * Tests the application configuration that build_app_config produces against fixed expected
 * values. These cover window settings through a parameterized table, identity and package fields,
 * switches, security, build and bundle settings, the updater entry, the default icon, and the
 * asset table passed in. One configuration is built on first use and shared through config();
 * tests that need other inputs call build_app_config themselves. The file also checks that failing
 * text parses surface as errors, and tables Url::parse cases with their expected round-trip text.
 */
#include "vantor/config/app_config.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace vantor::config {
namespace {

const AppConfig& config() {
  // The lambda runs once, on first use. If the build fails, the failure is recorded and an empty
  // AppConfig is returned, so later tests report wrong values instead of reading an error result.
  static const AppConfig c = [] {
    auto r = build_app_config(AssetTable{});
    if (r.is_error()) {
      ADD_FAILURE() << r.message();
      return AppConfig{};
    }
    return std::move(r).value();
  }();
  return c;
}

// One row of the window table: the key, what the built value holds, and what
// it must hold. Unset optionals read as std::monostate.
using Setting = std::variant<std::monostate, bool, double, std::string, TitleBarStyle>;
struct WindowRow {
  const char* key;
  // get reads one field and wraps it as a Setting. expected must hold the same alternative,
  // because variants holding different alternatives never compare equal.
  std::function<Setting(const WindowConfig&)> get;
  Setting expected;
};

template <typename T>
Setting opt(const std::optional<T>& o) {
  if (!o) return std::monostate{};
  return Setting(*o);
}

// Lets gtest print a failing row by its key.
std::ostream& operator<<(std::ostream& os, const WindowRow& r) { return os << r.key; }

class WindowSetting : public ::testing::TestWithParam<WindowRow> {};

TEST_P(WindowSetting, HasItsValue) {
  const WindowRow& row = GetParam();
  EXPECT_EQ(row.get(config().window), row.expected) << row.key;
}

// expr refers to w, the lambda's parameter. value is converted to Setting, so sizes are written as
// 356.0 to hold a double.
#define ROW(key, expr, value) \
  WindowRow { key, [](const WindowConfig& w) -> Setting { return expr; }, Setting(value) }

// Each key also becomes the test-case name, so keys must stay unique and use only characters gtest
// accepts in names.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowSetting,
    ::testing::Values(
        ROW("label", w.label, std::string("main")), ROW("create", w.create, true),
        ROW("url", w.url, std::string("index.html")), ROW("title", w.title, std::string("Vantor")),
        ROW("width", w.width, 356.0), ROW("height", w.height, 516.0),
        ROW("minWidth", w.min_width, 300.0), ROW("minHeight", w.min_height, 200.0),
        ROW("maxWidth", opt(w.max_width), std::monostate{}),
        ROW("maxHeight", opt(w.max_height), std::monostate{}),
        ROW("x", opt(w.x), std::monostate{}), ROW("y", opt(w.y), std::monostate{}),
        ROW("center", w.center, false), ROW("visible", w.visible, false),
        ROW("decorations", w.decorations, false), ROW("transparent", w.transparent, true),
        ROW("alwaysOnTop", w.always_on_top, true), ROW("maximizable", w.maximizable, false),
        ROW("resizable", w.resizable, true), ROW("minimizable", w.minimizable, true),
        ROW("closable", w.closable, true), ROW("focus", w.focus, true),
        ROW("focusable", w.focusable, true), ROW("shadow", w.shadow, true),
        ROW("fullscreen", w.fullscreen, false), ROW("maximized", w.maximized, false),
        ROW("alwaysOnBottom", w.always_on_bottom, false),
        ROW("visibleOnAllWorkspaces", w.visible_on_all_workspaces, false),
        ROW("contentProtected", w.content_protected, false),
        ROW("skipTaskbar", w.skip_taskbar, false), ROW("hiddenTitle", w.hidden_title, false),
        ROW("acceptFirstMouse", w.accept_first_mouse, false),
        ROW("titleBarStyle", w.title_bar_style, TitleBarStyle::Visible),
        ROW("theme", opt(w.theme), std::monostate{}),
        ROW("dragDropEnabled", w.drag_drop_enabled, true),
        ROW("allowLinkPreview", w.allow_link_preview, true),
        ROW("incognito", w.incognito, false),
        ROW("zoomHotkeysEnabled", w.zoom_hotkeys_enabled, false),
        ROW("browserExtensionsEnabled", w.browser_extensions_enabled, false),
        ROW("useHttpsScheme", w.use_https_scheme, false),
        ROW("javascriptDisabled", w.javascript_disabled, false),
        ROW("devtools", opt(w.devtools), std::monostate{}),
        ROW("userAgent", opt(w.user_agent), std::monostate{}),
        ROW("backgroundColor", opt(w.background_color), std::monostate{})),
    [](const auto& info) { return std::string(info.param.key); });

TEST(AppConfig, IdentityAndPackageInformation) {
  const AppConfig& c = config();
  EXPECT_EQ(c.identity.product_name, "Vantor");
  EXPECT_EQ(c.identity.version, "0.1.0");
  // Three lower-case labels joined by dots.
  const std::string& id = c.identity.identifier;
  // Every character other than a dot must be a lower-case letter or digit. Exactly two dots, none
  // at either end and none adjacent, leave three non-empty labels.
  int dots = 0;
  for (char ch : id) {
    if (ch == '.') ++dots;
    else EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) << id;
  }
  EXPECT_EQ(dots, 2) << id;
  EXPECT_EQ(id.front() != '.' && id.back() != '.' && id.find("..") == std::string::npos, true) << id;

  EXPECT_EQ(c.package.name, "Vantor");
  EXPECT_EQ(c.package.version, (semver::Version{0, 1, 0, {}, ""}));
  EXPECT_EQ(c.package.description, "Vantor - Always-on-top floating task manager");
  // The byte length is pinned too, so changing the description means changing both expectations.
  EXPECT_EQ(c.package.description.size(), 44u);
  EXPECT_FALSE(c.package.authors.empty());
  EXPECT_EQ(c.package.program_name, "vantor");
}

TEST(AppConfig, SwitchesSecurityBuildAndBundle) {
  const AppConfig& c = config();
  EXPECT_TRUE(c.switches.macos_private_api);
  EXPECT_FALSE(c.switches.global_script_interface);
  EXPECT_FALSE(c.security.csp.has_value());
  EXPECT_FALSE(c.security.dev_csp.has_value());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty());
  EXPECT_FALSE(c.security.isolation_frame);
  EXPECT_TRUE(c.security.headers.empty());

  EXPECT_EQ(c.build.dev_url.scheme, "http");
  EXPECT_EQ(c.build.dev_url.host, "localhost");
  // Compared as an engaged optional, so an absent port fails even though to_string is checked
  // separately.
  EXPECT_EQ(c.build.dev_url.port, std::optional<std::uint16_t>(1420));
  EXPECT_EQ(c.build.dev_url.path, "/");
  EXPECT_EQ(c.build.dev_url.to_string(), "http://localhost:1420/");
  EXPECT_EQ(c.build.frontend_dist, "../dist");

  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.icns",
                                                       "icons/icon.ico"}));
  EXPECT_EQ(c.bundle.external_bins, std::vector<std::string>{"binaries/vantor-mcp"});
}

TEST(AppConfig, BundleIconsExistInTheTree) {
  for (const std::string& icon : config().bundle.icons) {
    // Icon paths are relative to VANTOR_CONFIG_DIR; each file only has to open for reading.
    std::string path = std::string(VANTOR_CONFIG_DIR) + "/" + icon;
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (f) std::fclose(f);
  }
}

// Decodes standard Base64 (no line breaks); nullopt on a bad character.
std::optional<std::string> base64_decode(std::string_view in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  // Each character adds 6 bits to buf, and once 8 or more are pending the top 8 are emitted. Four
  // characters give 24 bits, which is three bytes. Two characters give one byte, and the 4 bits
  // left over are dropped at the end. Bits shifted out of the top of buf wrap away harmlessly,
  // since at most 13 low bits are ever read.
  for (char ch : in) {
    // Padding ends the input; anything after the first = is ignored.
    if (ch == '=') break;
    size_t v = alphabet.find(ch);
    if (v == std::string::npos) return std::nullopt;
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xff);
    }
  }
  return out;
}

TEST(AppConfig, UpdaterEntryHasExactlyEndpointsAndPubkey) {
  const AppConfig& c = config();
  // The plugin map must hold exactly the updater entry, and that entry exactly its two keys, so
  // any extra key fails.
  ASSERT_EQ(c.plugins.size(), 1u);
  auto it = c.plugins.find("updater");
  ASSERT_NE(it, c.plugins.end());
  ASSERT_TRUE(it->second.is_object());
  const json::Object& u = it->second.as_object();
  ASSERT_EQ(u.size(), 2u);
  ASSERT_EQ(u.count("endpoints"), 1u);
  ASSERT_EQ(u.count("pubkey"), 1u);

  const json::Value& endpoints = u.at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.as_array().size(), 1u);
  ASSERT_TRUE(endpoints.as_array()[0].is_string());
  const std::string& endpoint = endpoints.as_array()[0].as_string();
  // The same feed and key the updater library is built with.
  EXPECT_EQ(endpoint, VANTOR_EXPECTED_ENDPOINT);
  // rfind at position 0 only finds a match at the start, so this is a prefix test; the same idiom
  // appears below.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
  const std::string suffix = "/releases/latest.json";
  // Guards the substr below, whose start would otherwise wrap around for a short endpoint.
  ASSERT_GE(endpoint.size(), suffix.size());
  EXPECT_EQ(endpoint.substr(endpoint.size() - suffix.size()), suffix);

  ASSERT_TRUE(u.at("pubkey").is_string());
  const std::string& pubkey = u.at("pubkey").as_string();
  EXPECT_EQ(pubkey, VANTOR_EXPECTED_PUBKEY);
}

TEST(AppConfig, UpdaterKeyIsAMinisignPublicKeyFile) {
  const std::string pubkey =
      config().plugins.at("updater").as_object().at("pubkey").as_string();
  // The Base64 text of the two-line key file: comment, then the key line
  // (Base64 of "Ed", an 8-byte key id and the 32-byte key).
  EXPECT_EQ(pubkey.size(), 152u);
  auto file = base64_decode(pubkey);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->rfind("untrusted comment: ", 0), 0u) << *file;
  size_t nl = file->find('\n');
  ASSERT_NE(nl, std::string::npos);
  // Everything after the first newline is the key line. Trailing CR and LF are trimmed because
  // base64_decode rejects them.
  std::string key_line = file->substr(nl + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r'))
    key_line.pop_back();
  auto key = base64_decode(key_line);
  ASSERT_TRUE(key.has_value()) << key_line;
  // 2 + 8 + 32 = 42 bytes.
  EXPECT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
}

TEST(AppConfig, DefaultIconIsTheDecoded32x32Png) {
  const RgbaImage& icon = config().default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);

  GError* err = nullptr;
  std::string path = std::string(VANTOR_CONFIG_DIR) + "/icons/32x32.png";
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &err);
  ASSERT_NE(pb, nullptr) << (err ? err->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 32);
  // Alpha with 8-bit samples gives 4 bytes per pixel, the same layout as icon.rgba, which the byte
  // comparison below relies on.
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pb));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pb), 8);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  int differing_rows = 0;
  for (int y = 0; y < 32; ++y)
    if (std::memcmp(px + y * stride, icon.rgba.data() + y * 128, 128) != 0) ++differing_rows;
  EXPECT_EQ(differing_rows, 0) << "config/src/default_icon.inc is out of step with icons/32x32.png";
  g_object_unref(pb);
}

TEST(AppConfig, CarriesTheAssetTableItIsGiven) {
  static const std::uint8_t bytes[] = {1, 2, 3};
  AssetTable assets{{{"/index.html", "text/html", {bytes, 3}, 391}},
                    {{CspHashKind::Script, "'sha256-x'"}}};
  auto c = build_app_config(assets);
  ASSERT_FALSE(c.is_error()) << c.message();
  const Asset* a = c->assets.find("/index.html");
  ASSERT_NE(a, nullptr);
  // Compares pointers, so the built config must reference the caller's bytes rather than a copy.
  EXPECT_EQ(a->brotli.data(), bytes);
  EXPECT_EQ(a->original_size, 391u);
  // Lookup is by exact path, so a shorter prefix finds nothing.
  EXPECT_EQ(c->assets.find("/index.htm"), nullptr);
  ASSERT_EQ(c->assets.csp_hashes.size(), 1u);
  EXPECT_EQ(c->assets.csp_hashes[0].value, "'sha256-x'");
}

TEST(AppConfig, EachFailingParseSurfacesAsAnError) {
  struct Case {
    ConfigTexts texts;
    const char* expected;  // start of the error text
  };
  // The three ConfigTexts fields here are, in order, the development server URL, the package
  // version and the window pattern, as the expected messages show.
  const Case cases[] = {
      {{"localhost:1420", "0.1.0", "main"},
       "development server address: invalid URL `localhost:1420`: missing scheme"},
      {{"http://localhost:1420/", "0.1", "main"},
       "package version: `0.1` is not a semantic version"},
      {{"http://localhost:1420/", "0.1.0", "[main"},
       "permissions: permission `app.bundle_type`: invalid glob pattern `[main`"},
  };
  for (const Case& c : cases) {
    auto r = build_app_config(AssetTable{}, c.texts);
    ASSERT_TRUE(r.is_error()) << c.expected;
    // Only the start of each message is compared, so the glob's own reason after the pattern is
    // not pinned.
    EXPECT_EQ(r.message().rfind(c.expected, 0), 0u) << r.message();
  }
  // The defaults are the fixed texts.
  auto same = build_app_config(AssetTable{}, ConfigTexts{});
  ASSERT_FALSE(same.is_error()) << same.message();
  EXPECT_EQ(same->build.dev_url.to_string(), config().build.dev_url.to_string());
  // 151 is the sum of grants over the 121 operation names, 30 of which are granted twice.
  EXPECT_EQ(same->permissions.grant_count(), 151u);
}

struct UrlCase {
  const char* text;
  bool ok;
  const char* round_trip;  // to_string() of the parsed value
};

std::ostream& operator<<(std::ostream& os, const UrlCase& c) { return os << c.text; }

class UrlParse : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParse, ParsesOrFails) {
  const UrlCase& c = GetParam();
  auto u = Url::parse(c.text);
  // Success must agree with ok. On success the normalized text is compared; on failure the message
  // must quote the input.
  ASSERT_EQ(!u.is_error(), c.ok) << c.text << (u.is_error() ? ": " + u.message() : "");
  if (!u.is_error()) EXPECT_EQ(u->to_string(), c.round_trip);
  else EXPECT_NE(u.message().find(c.text), std::string::npos) << u.message();
}

// The expected forms lower-case the scheme and host and turn an empty path into /. The failing
// cases cover a missing or empty scheme, an empty host, a port above 65535 or containing a letter,
// a space in the host, a scheme starting with a digit, and user information.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParse,
    ::testing::Values(UrlCase{"http://localhost:1420/", true, "http://localhost:1420/"},
                      UrlCase{"HTTP://LocalHost:1420", true, "http://localhost:1420/"},
                      UrlCase{"https://127.0.0.1/a/b?c", true, "https://127.0.0.1/a/b?c"},
                      UrlCase{"localhost:1420", false, ""}, UrlCase{"://x", false, ""},
                      UrlCase{"http://", false, ""}, UrlCase{"http://:1420/", false, ""},
                      UrlCase{"http://localhost:99999/", false, ""},
                      UrlCase{"http://localhost:14x0/", false, ""},
                      UrlCase{"http://local host/", false, ""},
                      UrlCase{"1http://localhost/", false, ""},
                      UrlCase{"http://user@localhost/", false, ""}));

}  // namespace
}  // namespace vantor::config
