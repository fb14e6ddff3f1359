#pragma once
// The daily Markdown summary, written into the export folder the page names.

#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/io/os.hpp"

namespace vantor::commands {

// The export folder for a page-supplied `export_dir`: "" stays "" (current
// directory), a leading "~" and the one character behind it (a whole UTF-8
// character) stand for `home`, "~" alone is `home`, anything else unchanged.
std::string resolve_export_dir(std::string_view export_dir, std::string_view home);

// Write `content` whole to `filename` inside the export folder, replacing an
// existing file. `filename` must be a plain file name (no "/", not "." or
// "..", not empty, no NUL).
// Errors: "Failed to create directory: " + description (as ensure_dir in
// vantor/sync/persistence.hpp); "Failed to write markdown: " + description.
ErrorOr<void> export_markdown(std::string_view filename, std::string_view content,
                              std::string_view export_dir, io::Os& os);

}  // namespace vantor::commands
