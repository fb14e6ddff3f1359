#pragma once
// The file side of the shell: the data directory shared with the tool
// server, loading and saving the state document as opaque text, and writing
// the daily Markdown summary into the export folder.
//
// Error texts are a fixed prefix followed by the system's description, e.g.
// "Failed to write temp file: No space left on device (os error 28)".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vantor/commands/window.hpp"

#include "vantor/error_or.hpp"
#include "vantor/io/digest.hpp"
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

// What the shell knows of the state file during one run, shared by the
// commands (main thread) and the watcher thread. One per application, owned
// by the shell.
//
//   - The own-write deadline: milliseconds since the epoch until which
//     notices of the state file are presumed to be the shell's own save.
//   - The text the shell itself put in place last (its own save's echo is
//     recognised by content).
//   - The text last handed to the page (load_state's answer, a delivered
//     `state-file-changed`) or written: a save replaces the file only while
//     it still holds exactly that, so another program's change that the page
//     has not seen is never overwritten.
//   Both texts are held as fingerprints (length and 128-bit hash, see
//   vantor/io/digest.hpp), not as copies: only their equality is ever asked,
//   and a copy of a large state file would stay resident all the while.
//   - Which delivery handed that text out: an event reaches the page some
//     time after the shell sends it, so a save the page built before taking
//     it in names an older delivery and must not replace the text either.
class StateSession {
 public:
  StateSession() = default;
  StateSession(const StateSession&) = delete;
  StateSession& operator=(const StateSession&) = delete;

  int64_t own_write_until() const { return own_write_until_.load(std::memory_order_seq_cst); }
  void set_own_write_until(int64_t ms) { own_write_until_.store(ms, std::memory_order_seq_cst); }

  // True when `text` is exactly what this session last put in place as the
  // state file at `state_file`.
  bool is_last_written(std::string_view state_file, std::string_view text) const;

  // The page now holds `text` as the content of `state_file`; nullopt: it
  // was told there is no file. `delivery` is the number of the
  // `state-file-changed` that carries it, 0 for load_state's answer (a load
  // starts the page's numbering afresh).
  void handed_out(std::string_view state_file, std::optional<std::string> text, uint64_t delivery = 0);

  // The number for the next `state-file-changed` sent to the page: 1, 2, ...,
  // never reused while the shell runs.
  uint64_t next_delivery() { return deliveries_.fetch_add(1, std::memory_order_relaxed) + 1; }

 private:
  friend ErrorOr<void> save_state(StateSession&, EventEmitter&, std::string_view, std::string,
                                  std::optional<uint64_t>, io::Os&);
  using Text = std::shared_ptr<const std::string>;
  enum class Known { Nothing, NoFile, Text };

  std::atomic<int64_t> own_write_until_{0};
  mutable std::mutex mu_;
  std::string path_;
  Known known_ = Known::Nothing;
  io::Digest known_text_;  // when known_ is Known::Text
  // A yes or no that may still be worked out on another thread: reading it
  // waits for the answer. Empty until given one.
  class Answer {
   public:
    Answer& operator=(bool value);
    Answer& operator=(std::shared_future<bool> later) {
      value_ = std::move(later);
      return *this;
    }
    void reset() { value_ = {}; }
    explicit operator bool() const { return value_.valid(); }
    bool operator*() const { return value_.get(); }

   private:
    std::shared_future<bool> value_;
  };
  // Whether the page could read known_text_: set off on a thread of its own
  // (which holds the text until it is done) as the text is handed out, so
  // neither the hand-out nor the next save waits for the walk.
  Answer known_readable_;
  std::optional<io::Digest> written_text_;  // the shell's own last write at path_
  // The delivery that handed out known_text_ (0: load_state's answer or none).
  uint64_t known_delivery_ = 0;
  std::atomic<uint64_t> deliveries_{0};

 public:
  // After a save is refused for another program's change, the state-file
  // lock stays held for the page's next save, at most this long: that save,
  // made over the file sent with the refusal, finds the file as it was sent
  // instead of losing the race to writers that never pause, and those wait
  // for the lock no longer than this.
  static constexpr std::chrono::milliseconds kPageTurn{1000};

  // The lock held for the page's turn, shared with the thread that lets it
  // go when the turn runs out unused (that thread may outlive the session).
  struct PageTurn {
    std::mutex mu;
    state::StateLock lock;
    uint64_t turn = 0;  // counts the turns given, so a late release spares a newer one
  };

 private:
  std::shared_ptr<PageTurn> page_turn_ = std::make_shared<PageTurn>();
};

inline constexpr std::string_view kStateChangedOutsideText = "State file changed outside: reloaded";

// The state file's text, or the four characters "null" when its metadata
// cannot be read (no file, no directory, a dangling link, ...). The answer is
// noted in `session` as handed to the page.
// Error: "Failed to read state file: " + description (also for non-UTF-8).
ErrorOr<std::string> load_state(StateSession& session, std::string_view data_dir);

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
// comes first when both the copy and the temporary file fail).
ErrorOr<void> save_state(StateSession& session, EventEmitter& events, std::string_view data_dir,
                         std::string state_json, std::optional<uint64_t> seen = std::nullopt,
                         io::Os& os = io::real_os());

// Whether the page's reader takes `text` as a document or as "no document"
// (true), or fails on it and starts from its defaults (false).
bool page_can_read(std::string_view text);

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
