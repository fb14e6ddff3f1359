/*
 * Holds the fixed list of operations a page may call, builds a grant table from it, and decides
 * whether each call is admitted. build_grant_table gives every listed name one or two grants. Each
 * grant is limited to the app's own origin and to windows matching one pattern. It also fills the
 * opener scope with URL patterns. admit then checks a call in order: explicit denial, known name,
 * origin, window label, and finally URL or path arguments against the opener or file-system scope.
 */
#include "vantor/config/permissions.hpp"

#include <array>
#include <cctype>

namespace vantor::config {

namespace {

// Across kEntries the counts add up to 151 grants over 121 names, the total the app-config test
// expects from grant_count.
struct Entry {
  std::string_view name;
  int grants;  // how many (identical) grants the entry holds
};

// Operations the page may call, by service. Some entries are granted twice
// (once through the service's default set and once by name); the second
// grant admits nothing the first does not. Keep config/README.md in step.
constexpr std::array kEntries = std::to_array<Entry>({
    // application information (7)
    {"app.bundle_type", 1},
    {"app.identifier", 1},
    {"app.name", 1},
    {"app.version", 1},
    {"app.framework_version", 1},
    {"app.register_listener", 1},
    {"app.remove_listener", 1},
    // events (4)
    {"event.emit", 2},
    {"event.emit_to", 2},
    {"event.listen", 2},
    {"event.unlisten", 2},
    // window (35): 10 actions, 25 queries
    {"window.show", 1},
    {"window.hide", 1},
    {"window.close", 1},
    {"window.center", 1},
    {"window.set_focus", 1},
    {"window.set_position", 1},
    {"window.set_size", 1},
    {"window.set_always_on_top", 1},
    {"window.start_dragging", 1},
    {"window.toggle_maximize", 1},
    {"window.get_all_windows", 2},
    {"window.available_monitors", 2},
    {"window.current_monitor", 2},
    {"window.primary_monitor", 2},
    {"window.monitor_from_point", 2},
    {"window.cursor_position", 2},
    {"window.inner_position", 2},
    {"window.outer_position", 2},
    {"window.inner_size", 2},
    {"window.outer_size", 2},
    {"window.scale_factor", 2},
    {"window.title", 2},
    {"window.theme", 2},
    {"window.is_always_on_top", 2},
    {"window.is_closable", 2},
    {"window.is_decorated", 2},
    {"window.is_enabled", 2},
    {"window.is_focused", 2},
    {"window.is_fullscreen", 2},
    {"window.is_maximizable", 2},
    {"window.is_maximized", 2},
    {"window.is_minimizable", 2},
    {"window.is_minimized", 2},
    {"window.is_resizable", 2},
    {"window.is_visible", 2},
    // web view (4)
    {"webview.get_all_webviews", 1},
    {"webview.position", 1},
    {"webview.size", 1},
    {"webview.toggle_devtools", 1},
    // menu (22)
    {"menu.new", 1},
    {"menu.create_default", 1},
    {"menu.append", 1},
    {"menu.prepend", 1},
    {"menu.insert", 1},
    {"menu.remove", 1},
    {"menu.remove_at", 1},
    {"menu.items", 1},
    {"menu.get", 1},
    {"menu.text", 1},
    {"menu.set_text", 1},
    {"menu.is_enabled", 1},
    {"menu.set_enabled", 1},
    {"menu.is_checked", 1},
    {"menu.set_checked", 1},
    {"menu.set_accelerator", 1},
    {"menu.set_icon", 1},
    {"menu.set_as_app_menu", 1},
    {"menu.set_as_window_menu", 1},
    {"menu.set_as_windows_menu", 1},
    {"menu.set_as_help_menu", 1},
    {"menu.popup", 1},
    // tray (11)
    {"tray.new", 1},
    {"tray.get_by_id", 1},
    {"tray.remove_by_id", 1},
    {"tray.set_icon", 1},
    {"tray.set_icon_as_template", 1},
    {"tray.set_menu", 1},
    {"tray.set_show_menu_on_left_click", 1},
    {"tray.set_temp_dir_path", 1},
    {"tray.set_title", 1},
    {"tray.set_tooltip", 1},
    {"tray.set_visible", 1},
    // image (5)
    {"image.from_rgba", 1},
    {"image.from_bytes", 1},
    {"image.from_path", 1},
    {"image.rgba", 1},
    {"image.size", 1},
    // path (8)
    {"path.resolve_directory", 1},
    {"path.resolve", 1},
    {"path.normalize", 1},
    {"path.join", 1},
    {"path.dirname", 1},
    {"path.extname", 1},
    {"path.basename", 1},
    {"path.is_absolute", 1},
    // resources (1)
    {"resources.close", 1},
    // file system (10 operations + 2 scope-set entries, whose hyphenated
    // names no operation bears, so they admit nothing)
    {"fs.exists", 1},
    {"fs.mkdir", 1},
    {"fs.open", 1},
    {"fs.read_dir", 1},
    {"fs.read_file", 1},
    {"fs.read_text_file", 1},
    {"fs.read_text_file_lines", 1},
    {"fs.read_text_file_lines_next", 1},
    {"fs.write", 1},
    {"fs.write_file", 1},
    {"fs.scope-app-index", 1},
    {"fs.scope-app-recursive", 1},
    // global shortcuts (2)
    {"global_shortcut.register", 1},
    {"global_shortcut.unregister", 1},
    // URL opener (2)
    {"opener.open_url", 2},
    {"opener.reveal_item", 1},
    // process (1): restart only; ending the process is not granted
    {"process.restart", 1},
    // self-update (4)
    {"updater.check", 1},
    {"updater.download", 1},
    {"updater.install", 1},
    {"updater.download_and_install", 1},
    // start at login (3)
    {"autostart.enable", 1},
    {"autostart.disable", 1},
    {"autostart.is_enabled", 1},
});

// The only URLs open_url accepts are texts starting with one of these prefixes. The trailing *
// also accepts an empty remainder.
constexpr std::array<std::string_view, 4> kOpenerAllow = {"mailto:*", "tel:*", "http://*",
                                                          "https://*"};

// Returns null when params is absent, is not an object, or lacks the key. Callers treat null as a
// missing argument.
const json::Value* member(const json::Value* params, std::string_view key) {
  if (params == nullptr || !params->is_object()) return nullptr;
  const json::Object& o = params->as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Deny patterns win over allow patterns, and a target matching no allow pattern is refused. So a
// scope with an empty allow list admits nothing.
bool scope_admits(const Scope& scope, std::string_view target) {
  for (const Glob& d : scope.deny)
    if (d.matches(target)) return false;
  for (const Glob& a : scope.allow)
    if (a.matches(target)) return true;
  return false;
}

}  // namespace

std::size_t GrantTable::grant_count() const {
  std::size_t n = 0;
  for (const auto& [name, grants] : entries) n += grants.size();
  return n;
}

ErrorOr<GrantTable> build_grant_table(std::string_view window_pattern) {
  GrantTable table;
  for (const Entry& e : kEntries) {
    // operator[] creates the entry before any grant is added, so every listed name becomes a known
    // operation.
    std::vector<Grant>& grants = table.entries[std::string(e.name)];
    for (int i = 0; i < e.grants; ++i) {
      // Each grant parses its own window pattern.
      auto pattern = Glob::parse(window_pattern);
      if (pattern.is_error()) return fail("permission `" + std::string(e.name) + "`: " + pattern.message());
      Grant g;
      // Every grant built here requires the app's own origin, so a call from any other origin
      // fails with the origin message.
      g.local_origin_only = true;
      g.windows.push_back(std::move(pattern.value()));
      grants.push_back(std::move(g));
    }
  }
  for (std::string_view p : kOpenerAllow) {
    auto g = Glob::parse(p);
    if (g.is_error()) return fail("opener scope: " + g.message());
    table.opener.allow.push_back(std::move(g.value()));
  }
  return table;
}

std::vector<std::string_view> granted_operation_names() {
  std::vector<std::string_view> names;
  for (const Entry& e : kEntries) names.push_back(e.name);
  return names;
}

// The length test guarantees the :// slice exists. Each input scheme byte is lower-cased before it
// is compared with the matching byte of kAppScheme.
bool is_local_origin(std::string_view uri) {
  // "vantor://..."; the scheme is compared case-insensitively.
  if (uri.size() < kAppScheme.size() + 3 || uri.substr(kAppScheme.size(), 3) != "://") return false;
  for (size_t i = 0; i < kAppScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kAppScheme[i]) return false;
  return true;
}

ErrorOr<void> check_opener_scope(const GrantTable& table, std::string_view url) {
  if (scope_admits(table.opener, url)) return {};
  return fail("URL `" + std::string(url) + "` is not allowed by the opener scope");
}

ErrorOr<void> check_fs_scope(const GrantTable& table, std::string_view path) {
  if (scope_admits(table.fs, path)) return {};
  return fail("path `" + std::string(path) + "` is not allowed by the file system scope");
}

// Denial is checked before the name lookup, and a denied call is reported with the window message.
ErrorOr<void> admit(const GrantTable& table, const Call& call) {
  const std::string name(call.operation);
  if (table.denied.count(call.operation) != 0)
    return fail(name + " not allowed on window `" + std::string(call.window_label) + "`");
  auto it = table.entries.find(call.operation);
  if (it == table.entries.end()) return fail(name + " is not a known operation");

  // origin_fits records whether any grant accepts the caller's origin. fits records whether one of
  // those grants also matches the window label. The two flags let the error name the check that
  // failed: a call from another origin skips every grant built here and leaves origin_fits false.
  const bool local = is_local_origin(call.origin);
  bool origin_fits = false;
  bool fits = false;
  for (const Grant& g : it->second) {
    if (g.local_origin_only && !local) continue;
    origin_fits = true;
    for (const Glob& w : g.windows)
      if (w.matches(call.window_label)) fits = true;
    if (fits) break;
  }
  if (!origin_fits) return fail(name + " not allowed from this origin");
  if (!fits) return fail(name + " not allowed on window `" + std::string(call.window_label) + "`");

  // open_url needs a string url argument inside the opener scope. A missing or non-string url is
  // refused, with an empty URL shown in the message.
  if (call.operation == "opener.open_url") {
    const json::Value* url = member(call.params, "url");
    if (url == nullptr || !url->is_string())
      return fail("URL `` is not allowed by the opener scope");
    return check_opener_scope(table, url->as_string());
  }
  if (call.operation == "opener.reveal_item") {
    // The opener's scope lists URLs only, so no path may be revealed.
    const json::Value* p = member(call.params, "path");
    std::string shown = (p != nullptr && p->is_string()) ? p->as_string() : std::string();
    // reveal_item is refused even after origin and window pass. The message shows the path only
    // when one was given as a string.
    return fail("path `" + shown + "` is not allowed by the opener scope");
  }
  if (starts_with(call.operation, "fs.")) {
    // Every file-system operation that names a path is held to the scope;
    // the others act on handles that only a path could have produced.
    for (std::string_view key : {"path", "oldPath", "newPath", "fromPath", "toPath"}) {
      const json::Value* p = member(call.params, key);
      if (p == nullptr) continue;
      if (!p->is_string()) return fail("path `` is not allowed by the file system scope");
      auto r = check_fs_scope(table, p->as_string());
      if (r.is_error()) return r;
    }
  }
  // Operations outside the opener and fs families need nothing beyond the origin and window
  // checks.
  return {};
}

}  // namespace vantor::config
