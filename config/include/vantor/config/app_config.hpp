#pragma once
// The application configuration: one constant value, fixed at build time,
// that start-up builds once (on its own thread) and hands to the window
// layer. Nothing in it is read from disk or changed while the program runs.
//
//   auto config = vantor::config::build_app_config(embedded_assets());
//   if (!config) { print config.message(); exit 101; }

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/config/assets.hpp"
#include "vantor/config/permissions.hpp"
#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"
#include "vantor/semver/version.hpp"
#include "vantor/version.hpp"

namespace vantor::config {

// An absolute URL split into its parts. parse() accepts scheme "://" host
// [":" port] [path], with an alphanumeric host name or an IPv4 address, and
// fills in "/" for an empty path.
struct Url {
  std::string scheme;  // lower case
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;

  static ErrorOr<Url> parse(std::string_view text);
  std::string to_string() const;  // "http://localhost:1420/"
};

struct Identity {
  std::string product_name;  // "Vantor"
  std::string version;       // "0.1.0"
  std::string identifier;    // reverse-domain bundle identifier
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// The one window and its web view. Unset optionals are "not set": the
// window layer leaves the platform's choice.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;    // page in the asset table
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool maximizable = true;
  bool resizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<std::string> theme;  // not set: follow the system
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools;  // not set: the layer's default
  std::optional<std::string> user_agent;
  std::optional<std::string> background_color;
};

struct AppSwitches {
  bool macos_private_api = true;       // the transparent window needs it on macOS
  bool global_script_interface = false;  // the page brings its own bridge client
};

struct SecurityConfig {
  std::optional<std::string> csp;      // none: pages are served without a policy
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;  // empty
  bool isolation_frame = false;        // the page talks to the bridge directly
  std::vector<std::pair<std::string, std::string>> headers;  // none added
};

struct BuildConfig {
  Url dev_url;                // development builds only; release builds never contact it
  std::string frontend_dist;  // "../dist"
};

struct BundleConfig {
  std::vector<std::string> icons;          // in order
  std::vector<std::string> external_bins;  // "binaries/vantor-mcp"
};

struct PackageInfo {
  std::string name;         // "Vantor"
  semver::Version version;  // 0.1.0
  std::string description;  // "Vantor - Always-on-top floating task manager"
  std::vector<std::string> authors;
  std::string program_name;  // "vantor"
};

// An 8-bit RGBA image, rows top to bottom, in static storage.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppConfig {
  Identity identity;
  WindowConfig window;  // label "main"
  AppSwitches switches;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  // Plugin configuration by plugin name; exactly one entry, "updater", an
  // object with exactly the keys "endpoints" (array of one URL text) and
  // "pubkey" (Base64 text of a minisign public key file).
  json::Object plugins;
  PackageInfo package;
  RgbaImage default_icon;  // 32 x 32, 4,096 bytes
  AssetTable assets;
  GrantTable permissions;
};

// Builds the whole value. Fails only when one of the fixed texts does not
// parse: the development server address (URL), the package version
// (semantic version) or a window pattern of the grant table (glob). The
// error text names what failed; start-up prints it and exits with 101.
ErrorOr<AppConfig> build_app_config(const AssetTable& assets);

// The fixed texts that building parses. Only tests pass others, to see a
// failing parse surface as an error.
struct ConfigTexts {
  std::string_view dev_url = "http://localhost:1420/";
  std::string_view version = vantor::version;
  std::string_view window_pattern = "main";
};
ErrorOr<AppConfig> build_app_config(const AssetTable& assets, const ConfigTexts& texts);

// The update feed and key (build settings), as the "updater" entry holds them.
std::string_view update_endpoint();
std::string_view update_pubkey();

}  // namespace vantor::config
