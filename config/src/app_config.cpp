/*
 * Builds the application's one fixed configuration value and parses the absolute URLs it holds.
 * build_app_config fills every part from constants, the build-defined update endpoint and key, the
 * caller's asset table and the three texts in ConfigTexts. Along the way it parses those texts:
 * the development address with Url::parse, the version with semver::parse and the window pattern
 * through build_grant_table. The first parse that fails ends the build with an error naming that
 * part, and the one-argument form passes the default texts.
 */
#include "vantor/config/app_config.hpp"

#include <cctype>
#include <charconv>

namespace vantor::config {

namespace {

// The icon bytes are compiled in, and the static_assert stops the build unless the included list
// has exactly 32 × 32 × 4 = 4,096 entries, matching the width and height given to RgbaImage below.
constexpr unsigned char kDefaultIcon[] = {
#include "default_icon.inc"
};
static_assert(sizeof kDefaultIcon == 32 * 32 * 4, "the default icon is 32 x 32 RGBA");


#ifndef VANTOR_UPDATE_ENDPOINT
#error "VANTOR_UPDATE_ENDPOINT must be defined by the build"
#endif
#ifndef VANTOR_UPDATE_PUBKEY
#error "VANTOR_UPDATE_PUBKEY must be defined by the build"
#endif

// The cast to unsigned char keeps negative char values away from std::isalpha. is_digit takes only
// the ASCII digits, whatever the locale.
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

}  // namespace

ErrorOr<Url> Url::parse(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return fail("invalid URL `" + std::string(text) + "`: " + std::string(why));
  };
  size_t colon = text.find("://");
  // The first "://" ends the scheme. A leading "://" is refused as a missing scheme because the
  // scheme must begin with a letter.
  if (colon == std::string_view::npos || colon == 0) return bad("missing scheme");
  Url u;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = i == 0 ? is_alpha(c) : (is_alnum(c) || c == '+' || c == '-' || c == '.');
    if (!ok) return bad("invalid scheme");
    u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = text.substr(colon + 3);
  size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  if (authority.find('@') != std::string_view::npos) return bad("user information is not supported");
  // The last colon starts the port. "h:" passes with no port set, and signs or spaces fail the
  // digit check before from_chars runs. "70000" fails as greater than 65535.
  size_t port_at = authority.rfind(':');
  std::string_view host = authority.substr(0, port_at);
  if (port_at != std::string_view::npos) {
    std::string_view port = authority.substr(port_at + 1);
    std::uint64_t n = 0;
    if (!port.empty()) {
      for (char c : port)
        if (!is_digit(c)) return bad("invalid port number");
      auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
      if (ec != std::errc() || n > 65535) return bad("invalid port number");
      u.port = static_cast<std::uint16_t>(n);
    }
  }
  if (host.empty()) return bad("empty host");
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (!is_alnum(c) && c != '-' && c != '.') return bad("invalid host");
    // A dot may not start the host or follow another dot. A trailing dot, as in "a.", passes.
    if (c == '.' && (i == 0 || host[i - 1] == '.')) return bad("invalid host");
  }
  for (char c : host) u.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Control bytes, space and DEL are refused in the path. Bytes above 0x7f pass.
  for (char c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad("invalid character in path");
  u.path = path.empty() ? "/" : std::string(path);
  return u;
}

// The port is written only when parse found one. The path is appended as stored, so a parsed value
// round-trips with its path, query or fragment.
std::string Url::to_string() const {
  std::string s = scheme + "://" + host;
  if (port) s += ":" + std::to_string(*port);
  return s + path;
}

std::string_view update_endpoint() { return VANTOR_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return VANTOR_UPDATE_PUBKEY; }

ErrorOr<AppConfig> build_app_config(const AssetTable& assets) {
  return build_app_config(assets, ConfigTexts{});
}

// The parses are spread through the build: the development address first, then the version, then
// the grant table. Each error gets a prefix naming its part, and no partly built value is
// returned.
ErrorOr<AppConfig> build_app_config(const AssetTable& assets, const ConfigTexts& texts) {
  AppConfig c;

  c.identity.product_name = "Vantor";
  c.identity.version = std::string(texts.version);
  c.identity.identifier = "app.vantor.desktop";

  WindowConfig& w = c.window;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = "Vantor";
  w.width = 356;
  w.height = 516;
  w.min_width = 300;
  w.min_height = 200;
  w.center = false;
  // The window is created hidden, undecorated, transparent and always on top. Maximizing is off,
  // but it stays resizable down to 300 × 200.
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.maximizable = false;
  w.resizable = true;
  w.minimizable = true;
  w.closable = true;
  w.focus = true;
  w.focusable = true;
  w.shadow = true;
  w.fullscreen = false;
  w.maximized = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.hidden_title = false;
  w.accept_first_mouse = false;
  w.title_bar_style = TitleBarStyle::Visible;
  w.drag_drop_enabled = true;
  w.allow_link_preview = true;
  w.incognito = false;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.javascript_disabled = false;

  c.switches.macos_private_api = true;
  c.switches.global_script_interface = false;

  // Security: no content security policy, nothing frozen, no asset protocol.
  c.security = SecurityConfig{};

  auto dev = Url::parse(texts.dev_url);
  if (dev.is_error()) return fail("development server address: " + dev.message());
  c.build.dev_url = std::move(dev.value());
  c.build.frontend_dist = "../dist";

  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.bundle.external_bins = {"binaries/vantor-mcp"};

  json::Object updater;
  // The updater entry holds "endpoints" as an array of one text and "pubkey" as a text, both taken
  // from the build definitions through the two functions above.
  updater["endpoints"] = json::Value(json::Array{json::Value(std::string(update_endpoint()))});
  updater["pubkey"] = json::Value(std::string(update_pubkey()));
  c.plugins["updater"] = json::Value(std::move(updater));

  auto version = semver::parse(texts.version);
  if (version.is_error()) return fail("package version: " + version.message());
  c.package.name = "Vantor";
  c.package.version = std::move(version.value());
  c.package.description = "Vantor - Always-on-top floating task manager";
  c.package.authors = {"The Vantor developers"};
  c.package.program_name = "vantor";

  c.default_icon = RgbaImage{32, 32, std::span<const std::uint8_t>(kDefaultIcon, sizeof kDefaultIcon)};
  // The table only views static byte arrays, so this copy duplicates the vectors of views and not
  // the compressed page files.
  c.assets = assets;

  auto grants = build_grant_table(texts.window_pattern);
  if (grants.is_error()) return fail("permissions: " + grants.message());
  c.permissions = std::move(grants.value());
  return c;
}

}  // namespace vantor::config
