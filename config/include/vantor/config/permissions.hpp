#pragma once
// The grant table: which framework and plugin operations the page may call.
// The shell's own eight commands never come here; every other bridge method
// (named `service.operation`, see config/README.md for the list) passes
// through admit() before it runs, and nothing happens natively when it is
// refused.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/config/glob.hpp"
#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::config {

// The scheme of the application's own page ("vantor://localhost/...").
inline constexpr std::string_view kAppScheme = "vantor";

struct Grant {
  bool local_origin_only = true;   // only the application's own page
  std::vector<Glob> windows;       // patterns for the calling window's label
  std::vector<Glob> webviews;      // none in this application
};

// One service-wide scope: allow and deny patterns.
struct Scope {
  std::vector<Glob> allow;
  std::vector<Glob> deny;
};

struct GrantTable {
  // Operation name -> its grants (one or more).
  std::map<std::string, std::vector<Grant>, std::less<>> entries;
  // Operations refused whatever the grants say; empty here.
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  // Off: the application declares no permissions for its own commands, so
  // they pass without a check.
  bool app_commands_declared = false;
  // Service-wide scopes. The opener's patterns apply to the URL (the
  // configured value of each allow entry is the object {"url": pattern});
  // the file system's apply to paths, and its allow list is empty.
  Scope opener;
  Scope fs;

  std::size_t grant_count() const;
};

// Builds the table, parsing the window pattern once for each grant; that
// can fail only for a pattern other than the fixed "main".
ErrorOr<GrantTable> build_grant_table(std::string_view window_pattern = "main");

// Names of the granted operations, in table order (121 entries including
// the two file-system scope-set entries). For documentation and tests.
std::vector<std::string_view> granted_operation_names();

// One call from the page.
struct Call {
  std::string_view operation;     // "opener.open_url"
  std::string_view window_label;  // label of the calling window: "main"
  std::string_view origin;        // URI of the calling frame: "vantor://localhost/index.html"
  const json::Value* params = nullptr;  // the call's params object, if any
};

// True when the URI belongs to the application's own page (its scheme is
// `vantor`, compared without regard to case as URI schemes are).
bool is_local_origin(std::string_view uri);

// Admission, in this order: the operation is in the table; a grant fits the
// origin and the window label; the service-wide scope admits the call's
// target (opener.open_url: params "url"; fs.*: params "path").
// Refusal texts:
//   "NAME is not a known operation"
//   "NAME not allowed from this origin"
//   "NAME not allowed on window `LABEL`"
//   "URL `URL` is not allowed by the opener scope"   (also a missing url)
//   "path `PATH` is not allowed by the file system scope"
ErrorOr<void> admit(const GrantTable& table, const Call& call);

// The opener's scope alone; the opener calls this again right before it
// launches anything.
ErrorOr<void> check_opener_scope(const GrantTable& table, std::string_view url);
ErrorOr<void> check_fs_scope(const GrantTable& table, std::string_view path);

}  // namespace vantor::config
