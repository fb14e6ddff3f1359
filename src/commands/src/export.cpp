/*
 * Writes one markdown file into an export folder. The folder is resolved by expanding a leading
 * "~" to the home folder, the file name is checked so it cannot point outside that folder, the
 * folder is created if needed, and the text is written, with failures reported under "Failed to
 * write markdown".
 */
#include "vantor/commands/export.hpp"

#include "vantor/io/file.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::commands {

using sync::home_dir;
using sync::join_path;

// Examples: "" gives "", "~" gives home, "~/notes" gives join_path(home, "notes") and "docs" comes
// back unchanged.
std::string resolve_export_dir(std::string_view export_dir, std::string_view home) {
  if (export_dir.empty()) return std::string();
  if (export_dir.front() != '~') return std::string(export_dir);
  if (export_dir.size() == 1) return std::string(home);
  // Drop the "~" and the whole character behind it.
  size_t rest = 1 + text::sequence_length(static_cast<unsigned char>(export_dir[1]));
  if (rest > export_dir.size()) rest = export_dir.size();
  return join_path(home, export_dir.substr(rest));
}

// The export writes into one folder: a name that could reach elsewhere is
// refused before anything is created.
static const char* bad_file_name_reason(std::string_view name) {
  if (name.empty()) return "file name is empty";
  if (name == "." || name == "..") return "file name must not be \".\" or \"..\"";
  if (name.find('/') != std::string_view::npos) return "file name must not contain \"/\"";
  if (name.find('\0') != std::string_view::npos) return "file name must not contain a NUL character";
  return nullptr;
}

ErrorOr<void> export_markdown(std::string_view filename, std::string_view content,
                              std::string_view export_dir, io::Os& os) {
  if (const char* reason = bad_file_name_reason(filename))
    return fail(std::string("Failed to write markdown: ") + reason);
  const std::string dir = resolve_export_dir(export_dir, home_dir());
  // A failure to create the folder is returned as is, without the markdown prefix.
  if (auto r = sync::ensure_dir(dir, os); r.is_error()) return r;
  const std::string path = join_path(dir, filename);
  if (auto written = io::write_in_place(path, content, os); written.is_error())
    return written.release_error().with_prefix("Failed to write markdown: ");
  return {};
}

}  // namespace vantor::commands
