/*
 * Checks the permission grant table that build_grant_table produces and the admit decision made
 * against it. The tests cover the table's size and shape, its operation names per service, and
 * that the README lists exactly those names. They run call cases through admit and compare each
 * one's exact refusal text, check opener URLs against the scope, and check is_local_origin. Every
 * test reads the same table through table(), which builds it once.
 */
#include "vantor/config/permissions.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "vantor/io/file.hpp"

namespace vantor::config {
namespace {

constexpr std::string_view kPage = "vantor://localhost/index.html";

const GrantTable& table() {
  // A function-local static, so the table is built on the first call and then shared by every
  // test.
  static const GrantTable t = [] {
    auto r = build_grant_table();
    // A failed build is reported as a failure in whichever test asks first, and an empty table is
    // kept, so later tests fail on their expectations instead of calling value() on an error.
    if (r.is_error()) ADD_FAILURE() << r.message();
    return r.is_error() ? GrantTable{} : std::move(r).value();
  }();
  return t;
}

// Builds the JSON object a call passes as its parameters, e.g. params({{"width", 356}, {"height",
// 64}}) for window.set_size.
json::Value params(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (auto& [k, v] : members) o[k] = v;
  return json::Value(std::move(o));
}

TEST(GrantTable, HoldsTheCountedEntriesAndGrants) {
  const GrantTable& t = table();
  EXPECT_EQ(t.entries.size(), 121u);
  EXPECT_EQ(t.grant_count(), 151u);
  int doubled = 0;
  for (const auto& [name, grants] : t.entries) {
    // ASSERT stops at the first entry with no grant or more than two, before the inner loop reads
    // it.
    ASSERT_TRUE(grants.size() == 1 || grants.size() == 2) << name;
    if (grants.size() == 2) ++doubled;
    for (const Grant& g : grants) {
      EXPECT_TRUE(g.local_origin_only) << name;
      // Each grant has one window pattern, "main", which the WindowPrefix and WindowCase cases
      // show is matched whole and with case.
      ASSERT_EQ(g.windows.size(), 1u) << name;
      EXPECT_EQ(g.windows[0].pattern(), "main") << name;
      EXPECT_TRUE(g.webviews.empty()) << name;
    }
  }
  EXPECT_EQ(doubled, 30);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.app_commands_declared);
  EXPECT_TRUE(t.fs.allow.empty());
  EXPECT_TRUE(t.fs.deny.empty());
  EXPECT_TRUE(t.opener.deny.empty());
  std::vector<std::string> opener;
  for (const Glob& g : t.opener.allow) opener.push_back(g.pattern());
  // A vector, not a set, so the four patterns must also appear in this order.
  EXPECT_EQ(opener, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(GrantTable, CountsPerService) {
  std::map<std::string, int> per_service;
  std::set<std::string> names;
  // Each name must appear only once. Its service is the text before the first '.', and a name with
  // no dot counts whole as its own service, since substr(0, npos) takes all of it.
  for (std::string_view n : granted_operation_names()) {
    EXPECT_TRUE(names.insert(std::string(n)).second) << "listed twice: " << n;
    per_service[std::string(n.substr(0, n.find('.')))]++;
  }
  const std::map<std::string, int> expected = {
      {"app", 7},  {"event", 4}, {"window", 35},         {"webview", 4}, {"menu", 22},
      {"tray", 11}, {"image", 5}, {"path", 8},           {"resources", 1}, {"fs", 12},
      {"global_shortcut", 2}, {"opener", 2}, {"process", 1}, {"updater", 4}, {"autostart", 3}};
  EXPECT_EQ(per_service, expected);
}

TEST(GrantTable, ReadmeListsExactlyTheGrantedOperations) {
  // VANTOR_CONFIG_DIR comes from the build, so the test reads the README in the source tree.
  auto readme = vantor::io::read_file(std::string(VANTOR_CONFIG_DIR) + "/README.md", vantor::io::real_os());
  ASSERT_FALSE(readme.is_error()) << "config/README.md: " << readme.message();
  std::istringstream ss(readme.release_value());
  // Operation names appear in the rows of the README's table as
  // `service.operation`.
  std::set<std::string> documented;
  // Group 1 is the backticked name: a lowercase service, a dot, and an operation that may also
  // hold '-'.
  std::regex name("`([a-z_]+\\.[a-z_-]+)`");
  std::string line;
  while (std::getline(ss, line)) {
    // Only lines starting with "| " are table rows, so backticked names in the README's prose are
    // not counted.
    if (line.rfind("| ", 0) != 0) continue;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), name);
         it != std::sregex_iterator(); ++it)
      documented.insert((*it)[1]);
  }
  std::set<std::string> granted;
  for (std::string_view n : granted_operation_names()) granted.insert(std::string(n));
  // Both directions are checked, so the two sets must be equal, and each failure names the single
  // operation that differs.
  for (const std::string& n : granted) EXPECT_EQ(documented.count(n), 1u) << "undocumented: " << n;
  for (const std::string& n : documented)
    EXPECT_EQ(granted.count(n), 1u) << "documented but not granted: " << n;
}

// One call given to admit. An empty refusal means it must be admitted; otherwise the error text
// must equal refusal exactly.
struct AdmitCase {
  const char* name;  // test name
  std::string operation;
  std::string window;
  std::string origin;
  json::Value params;
  std::string refusal;  // empty: admitted
};

// Lets gtest print a failing case by its name instead of its bytes.
std::ostream& operator<<(std::ostream& os, const AdmitCase& c) { return os << c.name; }

class Admission : public ::testing::TestWithParam<AdmitCase> {};

TEST_P(Admission, AdmitsOrRefuses) {
  const AdmitCase& c = GetParam();
  // Call holds a pointer to c.params, which lives in the test parameter for the whole call.
  auto r = admit(table(), Call{c.operation, c.window, c.origin, &c.params});
  if (c.refusal.empty()) {
    EXPECT_FALSE(r.is_error()) << r.message();
  } else {
    // ASSERT, because message() reads error(), which asserts that the result is an error.
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.message(), c.refusal);
  }
}

// AdmitCase::origin is a std::string, which a string_view does not convert to implicitly, so the
// cases use this copy.
const std::string page(kPage);

// The refusal texts show the order of checks: an unknown operation comes first, then the origin,
// then the window. RemoteOriginOtherWindow fails on its origin even though its window also has no
// grant. A path or URL that is missing or not text is reported as an empty one.
INSTANTIATE_TEST_SUITE_P(
    Calls, Admission,
    ::testing::Values(
        // What the page itself calls.
        AdmitCase{"SetSize", "window.set_size", "main", page, params({{"width", 356}, {"height", 64}}), ""},
        AdmitCase{"Hide", "window.hide", "main", page, json::Value(), ""},
        AdmitCase{"StartDragging", "window.start_dragging", "main", page, json::Value(), ""},
        AdmitCase{"ToggleMaximize", "window.toggle_maximize", "main", page, json::Value(), ""},
        AdmitCase{"Listen", "event.listen", "main", page, params({{"event", "show-settings"}}), ""},
        AdmitCase{"Unlisten", "event.unlisten", "main", page, params({{"event", "x"}, {"id", 1}}), ""},
        AdmitCase{"AutostartEnable", "autostart.enable", "main", page, json::Value(), ""},
        AdmitCase{"AutostartDisable", "autostart.disable", "main", page, json::Value(), ""},
        AdmitCase{"UpdaterCheck", "updater.check", "main", page, json::Value(), ""},
        AdmitCase{"UpdaterInstall", "updater.download_and_install", "main", page, json::Value(), ""},
        AdmitCase{"Restart", "process.restart", "main", page, json::Value(), ""},
        AdmitCase{"OriginSchemeCase", "window.hide", "main", "VANTOR://localhost/", json::Value(), ""},
        // Granted but never called by the page.
        AdmitCase{"WindowQuery", "window.is_visible", "main", page, json::Value(), ""},
        AdmitCase{"PathJoin", "path.join", "main", page, json::Value(), ""},
        // Not granted.
        AdmitCase{"ProcessExit", "process.exit", "main", page, json::Value(),
                  "process.exit is not a known operation"},
        AdmitCase{"Minimize", "window.minimize", "main", page, json::Value(),
                  "window.minimize is not a known operation"},
        AdmitCase{"Maximize", "window.maximize", "main", page, json::Value(),
                  "window.maximize is not a known operation"},
        AdmitCase{"SetTitle", "window.set_title", "main", page, json::Value(),
                  "window.set_title is not a known operation"},
        AdmitCase{"WrongCase", "Window.Hide", "main", page, json::Value(),
                  "Window.Hide is not a known operation"},
        AdmitCase{"ShellCommand", "load_state", "main", page, json::Value(),
                  "load_state is not a known operation"},
        AdmitCase{"Empty", "", "main", page, json::Value(), " is not a known operation"},
        // Other windows and other origins.
        AdmitCase{"OtherWindow", "window.hide", "settings", page, json::Value(),
                  "window.hide not allowed on window `settings`"},
        AdmitCase{"WindowPrefix", "window.hide", "main2", page, json::Value(),
                  "window.hide not allowed on window `main2`"},
        AdmitCase{"WindowCase", "window.hide", "Main", page, json::Value(),
                  "window.hide not allowed on window `Main`"},
        AdmitCase{"NoWindow", "window.hide", "", page, json::Value(),
                  "window.hide not allowed on window ``"},
        AdmitCase{"RemoteOrigin", "window.hide", "main", "https://evil.example/", json::Value(),
                  "window.hide not allowed from this origin"},
        AdmitCase{"DevServerOrigin", "window.hide", "main", "http://localhost:1420/", json::Value(),
                  "window.hide not allowed from this origin"},
        AdmitCase{"SchemeLookalike", "window.hide", "main", "vantorx://localhost/", json::Value(),
                  "window.hide not allowed from this origin"},
        AdmitCase{"NoOrigin", "window.hide", "main", "", json::Value(),
                  "window.hide not allowed from this origin"},
        AdmitCase{"RemoteOriginOtherWindow", "window.hide", "other", "https://evil.example/",
                  json::Value(), "window.hide not allowed from this origin"},
        // File system: granted, yet no path is in scope.
        AdmitCase{"FsReadFile", "fs.read_text_file", "main", page,
                  params({{"path", "/home/user/.vantor/state.json"}}),
                  "path `/home/user/.vantor/state.json` is not allowed by the file system scope"},
        AdmitCase{"FsExistsEmptyPath", "fs.exists", "main", page, params({{"path", ""}}),
                  "path `` is not allowed by the file system scope"},
        AdmitCase{"FsPathNotText", "fs.write_file", "main", page, params({{"path", 5}}),
                  "path `` is not allowed by the file system scope"},
        AdmitCase{"RevealItem", "opener.reveal_item", "main", page, params({{"path", "/etc"}}),
                  "path `/etc` is not allowed by the opener scope"},
        // The opener without a URL.
        AdmitCase{"OpenUrlMissing", "opener.open_url", "main", page, json::Value(),
                  "URL `` is not allowed by the opener scope"},
        AdmitCase{"OpenUrlNotText", "opener.open_url", "main", page, params({{"url", 1}}),
                  "URL `` is not allowed by the opener scope"}),
    [](const auto& info) { return std::string(info.param.name); });

// A URL for opener.open_url and whether the opener scope should admit it.
struct ScopeCase {
  const char* url;
  bool allowed;
};

std::ostream& operator<<(std::ostream& os, const ScopeCase& c) { return os << c.url; }

class OpenerScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(OpenerScope, AdmitsOnlyTheFourSchemes) {
  const ScopeCase& c = GetParam();
  json::Value p = params({{"url", c.url}});
  // Goes through the full admit path with a local origin and the granted window, so only the scope
  // can refuse.
  auto r = admit(table(), Call{"opener.open_url", "main", kPage, &p});
  EXPECT_EQ(!r.is_error(), c.allowed) << c.url;
  if (!c.allowed && r.is_error()) {
    EXPECT_EQ(r.message(), "URL `" + std::string(c.url) + "` is not allowed by the opener scope");
  }
  // The scope check called on its own must reach the same verdict as admit.
  EXPECT_EQ(!check_opener_scope(table(), c.url).is_error(), c.allowed) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, OpenerScope,
    ::testing::Values(ScopeCase{"https://example.com/path?q=1#frag", true},
                      ScopeCase{"http://example.com", true}, ScopeCase{"mailto:me@example.com", true},
                      ScopeCase{"tel:+15551234", true}, ScopeCase{"https://", true},
                      ScopeCase{"https://x.example/a b;$(rm -rf ~)", true},
                      ScopeCase{"file:///etc/passwd", false}, ScopeCase{"ftp://example.com", false},
                      ScopeCase{"javascript:alert(1)", false},
                      // The patterns are matched as globs, byte for byte.
                      ScopeCase{"HTTPS://example.com", false}, ScopeCase{"Mailto:x@y", false},
                      ScopeCase{" https://example.com", false}, ScopeCase{"https:example.com", false},
                      ScopeCase{"example.com", false}, ScopeCase{"", false},
                      ScopeCase{"-https://x", false}, ScopeCase{"data:text/html,x", false},
                      ScopeCase{"vantor://localhost/index.html", false}));

TEST(LocalOrigin, OnlyTheApplicationScheme) {
  // The scheme is compared without case ("Vantor" passes), but a bare "vantor" or "vantor:", or
  // the name appearing only in the host, is refused.
  EXPECT_TRUE(is_local_origin("vantor://localhost/index.html"));
  EXPECT_TRUE(is_local_origin("Vantor://localhost/"));
  EXPECT_FALSE(is_local_origin("vantor"));
  EXPECT_FALSE(is_local_origin("vantor:"));
  EXPECT_FALSE(is_local_origin("https://vantor/"));
  EXPECT_FALSE(is_local_origin("about:blank"));
}

}  // namespace
}  // namespace vantor::config
