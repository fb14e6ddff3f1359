#pragma once
// The state file as the shell moves it between the page and the disk: the
// data directory shared with the tool server, and loading and saving the
// state document as opaque text.
//
// Error texts are a fixed prefix followed by the system's description, e.g.
// "Failed to write temp file: No space left on device (os error 28)".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/io/os.hpp"
#include "vantor/state/state_file.hpp"
#include "vantor/sync/event_emitter.hpp"
#include "vantor/sync/readable.hpp"
#include "vantor/sync/session.hpp"

namespace vantor::sync {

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
ErrorOr<void> ensure_dir(std::string_view path, io::Os& os);

inline constexpr std::string_view kStateChangedOutsideText = "State file changed outside: reloaded";

// The step (Error::context) of a failed copy of an unreadable state file.
inline constexpr std::string_view kKeepAsideStep = "keep aside";

// The state file's text, or the four characters "null" when its metadata
// cannot be read (no file, no directory, a dangling link, ...). The answer is
// noted in `session` as handed to the page, and becomes its base `load`
// (none when there is no file).
// Error: "Failed to read state file: " + description (also for non-UTF-8).
ErrorOr<std::string> load_state(StateSession& session, std::string_view data_dir, io::Os& os);

// Under the state-file lock shared with the tool server: refuses with
// kStateChangedOutsideText when state.json no longer holds the text the
// session last handed to the page or wrote, or when `seen` (the last
// delivery the page had taken in when it built `state_json`; nullopt: the
// page does not say) is older than the delivery that handed that text out
// (and emits the file's text as "state-file-changed" through `events`, at
// once); otherwise writes
// `state_json` byte for byte to state.json.tmp (fsynced), sets the own-write
// deadline to now + 1000 and renames it over state.json. A state.json that
// the page could not have read and that is not the session's own last text
// is copied aside to state.json.unreadable-<ms since epoch> before the
// rename replaces it (whether the page could read it is worked out while the
// new text is written). `os` carries every file-system call.
// Errors: ensure_dir's text; "Failed to write temp file: " or
// "Failed to rename temp file: " + description; also "Failed to lock state
// file: " and "Failed to keep unreadable state file: " + description (which
// comes first when both the copy and the temporary file fail). Every error
// keeps the errno of the call that failed; the copy's carry the step
// kKeepAsideStep, none of the state file's own.
// `state_json` is read where it lies, never copied: a state text runs to
// megabytes. A save that went through drops the session's base; a refused
// or failed one keeps it.
// A save that went through leaves the file it wrote open in the session
// (take_written_file), for the caller to make it the next base.
ErrorOr<void> save_state(StateSession& session, EventEmitter& events, std::string_view data_dir,
                         std::string_view state_json, std::optional<uint64_t> seen, io::Os& os);
// The same with the text written piece by piece, as the pieces lie.
ErrorOr<void> save_state(StateSession& session, EventEmitter& events, std::string_view data_dir,
                         const TextPieces& state_json, std::optional<uint64_t> seen, io::Os& os);

}  // namespace vantor::sync
