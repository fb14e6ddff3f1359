#pragma once
// The file side of the shell: the data directory shared with the tool
// server, loading and saving the state document as opaque text, and writing
// the daily Markdown summary into the export folder.
//
// Error texts are a fixed prefix followed by the system's description, e.g.
// "Failed to write temp file: No space left on device (os error 28)".

#include <cstdint>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/state/state_file.hpp"

namespace vantor::commands {

// The value of HOME as raw bytes; "." when unset; "" when set but empty.
using state::home_dir;

// A second part beginning with "/" replaces the first; otherwise one "/"
// joins them unless the first is empty or already ends with "/".
using state::join_path;

// Whole milliseconds since the Unix epoch; 0 before the epoch.
int64_t now_ms();

// "<strerror text> (os error N)"
using vantor::os_error_text;

// home_dir() joined with ".vantor", computed afresh on every call.
std::string get_data_dir();
// Paths inside a data directory.
std::string state_file_path(std::string_view data_dir);
std::string temp_file_path(std::string_view data_dir);

// Create a directory with its missing parents (0777 & ~umask). An empty path
// and an existing directory are success.
// Error: "Failed to create directory: " + description.
ErrorOr<void> ensure_dir(std::string_view path);

// The state file's text, or the four characters "null" when its metadata
// cannot be read (no file, no directory, a dangling link, ...).
// Error: "Failed to read state file: " + description (also for non-UTF-8).
ErrorOr<std::string> load_state();
ErrorOr<std::string> load_state_from(std::string_view data_dir);

// Write `state_json` byte for byte to state.json.tmp (under the state-file
// lock shared with the tool server, fsynced), set SELF_WRITE_UNTIL to
// now + 1000, then rename it over state.json. A state.json that is not valid
// UTF-8 JSON and is not the text this process wrote last is first copied
// aside to state.json.unreadable-<ms since epoch>.
// Errors: ensure_dir's text; "Failed to write temp file: " or
// "Failed to rename temp file: " + description; also "Failed to lock state
// file: " and "Failed to keep unreadable state file: " + description.
ErrorOr<void> save_state(std::string_view state_json);
ErrorOr<void> save_state_to(std::string_view data_dir, std::string_view state_json);

// True when `text` is exactly what this process last put in place as the
// state file at `state_file` (the watcher uses it to recognise the echo of
// its own save).
bool is_last_written(std::string_view state_file, std::string_view text);

// The export folder for a page-supplied `export_dir`: "" stays "" (current
// directory), a leading "~" and the one character behind it (a whole UTF-8
// character) stand for `home`, "~" alone is `home`, anything else unchanged.
std::string resolve_export_dir(std::string_view export_dir, std::string_view home);

// Write `content` whole to `filename` inside the export folder, replacing an
// existing file. `filename` must be a plain file name (no "/", not "." or
// "..", not empty, no NUL).
// Errors: ensure_dir's text; "Failed to write markdown: " + description.
ErrorOr<void> export_markdown(std::string_view filename, std::string_view content,
                              std::string_view export_dir);

}  // namespace vantor::commands
