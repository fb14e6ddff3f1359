#pragma once
// What the shell knows of the state file during one run, and the questions
// a save and the watcher ask of it. One StateSession per application, owned
// by the shell, shared by the commands (main thread) and the watcher thread.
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
//   - The base (state_delta.hpp): the one text held whole, because the page
//     holds its records too and saves and outside changes then carry only
//     what differs from it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vantor/io/digest.hpp"
#include "vantor/io/os.hpp"
#include "vantor/state/state_file.hpp"
#include "vantor/sync/state_delta.hpp"

namespace vantor::sync {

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

// The state file as one save finds it, under the state-file lock: compared
// with the text the page holds where it lies, without a copy, as long as
// that is all that is asked; its bytes are read only when an answer needs
// them.
class FileAtSave {
 public:
  FileAtSave(std::string path, io::Os& os);

  // Compares the file with `held` (the text the page holds, when it holds
  // one) by fingerprint; a file that does not match is read.
  void compare_with(const std::optional<io::Digest>& held);
  // Reads the file's bytes; false when it cannot be read.
  bool read();
  // The match no longer counts: the file's bytes are read instead.
  void read_instead_of_match();

  const std::string& path() const { return path_; }
  mode_t mode() const { return mode_; }
  const std::optional<io::Digest>& matched() const { return matched_; }
  const std::shared_ptr<std::string>& bytes() const { return bytes_; }
  std::shared_ptr<std::string> take_bytes() { return std::move(bytes_); }
  // There is a file whose bytes were matched or read.
  bool exists() const { return matched_ || bytes_; }
  uint64_t size() const { return matched_ ? matched_->size : bytes_ ? bytes_->size() : 0; }

 private:
  std::string path_;
  io::Os& os_;
  bool is_file_ = false;
  mode_t mode_ = 0;
  std::optional<io::Digest> matched_;
  std::shared_ptr<std::string> bytes_;
};

// A save's answer to "may this text replace the file?"
struct SaveVerdict {
  // Set: no. The file holds another program's text that the page has not
  // taken in; it goes to the page, and the file stays.
  std::shared_ptr<std::string> deliver;
  // Otherwise yes, and this says what must be kept aside first: whether the
  // page could read the text about to be replaced (false: it is kept).
  // Empty when nothing there needs keeping.
  Answer readable;

  bool refused() const { return deliver != nullptr; }
};

class StateSession {
 public:
  StateSession() = default;
  StateSession(const StateSession&) = delete;
  StateSession& operator=(const StateSession&) = delete;

  int64_t own_write_until() const { return own_write_until_.load(std::memory_order_seq_cst); }
  void set_own_write_until(int64_t ms) { own_write_until_.store(ms, std::memory_order_seq_cst); }
  // A save is about to rename `text` into place as `state_file`: the
  // notices until `until_ms` are most likely its own, and the text counts as
  // written already. The watcher reads the file at the rename's notice,
  // before the save has synced the folder and ended.
  void expect_own_write(std::string_view state_file, const io::Digest& text, int64_t until_ms);

  // True when `text` is exactly what this session last put in place as the
  // state file at `state_file`, or is about to: a notice in the own-write
  // window that finds it is the echo of our own save.
  bool is_last_written(std::string_view state_file, std::string_view text) const;

  // The page now holds `text` as the content of `state_file`; nullopt: it
  // was told there is no file. `delivery` is the number of the
  // `state-file-changed` that carries it, 0 for load_state's answer (a load
  // starts the page's numbering afresh).
  void handed_out(std::string_view state_file, std::optional<std::string> text, uint64_t delivery = 0);
  // The same with the text shared (nullptr: no file); the walk of whether
  // the page could read it holds it until done, and keeps no copy.
  void handed_out(std::string_view state_file, std::shared_ptr<const std::string> text, uint64_t delivery);

  // The text the page and the shell both hold, under its name, which saves
  // and outside changes are made against (nullptr: none). Any thread.
  // A base whose file no longer holds its text is dropped here.
  std::shared_ptr<const StateBase> base() const;
  void set_base(std::shared_ptr<const StateBase> base);

  // The file the last save that went through wrote, still open (nullptr: the
  // save could not keep it open), for the caller that makes it the next base.
  void set_written_file(std::shared_ptr<const BaseFile> file);
  std::shared_ptr<const BaseFile> take_written_file();

  // A save's text given as pieces (a delta made whole against the base) for
  // the save_state call under way on this thread; the caller stages it right
  // before that call and clears it right after (nullptr), and the call saves
  // it in place of its `stateJson`.
  void stage_save_text(const TextPieces* text) { staged_save_ = text; }
  const TextPieces* staged_save_text() const { return staged_save_; }

  // The number for the next `state-file-changed` sent to the page: 1, 2, ...,
  // never reused while the shell runs.
  uint64_t next_delivery() { return deliveries_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // The fingerprint of the text the page holds as `state_file`, if any.
  std::optional<io::Digest> held_text(std::string_view state_file) const;

  // May a save of the page, built having taken in delivery `seen` (nullopt:
  // the page does not say), replace `file`? Reads the file's bytes where
  // the answer needs them.
  SaveVerdict judge_save(FileAtSave& file, std::optional<uint64_t> seen);

  // A save put the text with fingerprint `text` in place at `state_file`:
  // the page holds it, and it is the session's own.
  void put_in_place(std::string_view state_file, const io::Digest& text);

  // After a save is refused for another program's change, the state-file
  // lock stays held for the page's next save, at most this long: that save,
  // made over the file sent with the refusal, finds the file as it was sent
  // instead of losing the race to writers that never pause, and those wait
  // for the lock no longer than this.
  static constexpr std::chrono::milliseconds kPageTurn{1000};

  // Keeps `lock` (of the folder `data_dir`) for the page's next save, and
  // lets it go when that save has not come within kPageTurn. Without a
  // thread to spare the lock goes at once.
  void give_page_turn(state::StateLock lock);
  // The lock kept for the page's turn in `data_dir`, if one is still held;
  // any other turn ends here.
  state::StateLock take_page_turn(std::string_view data_dir);

 private:
  enum class Known { Nothing, NoFile, Text };

  // The lock held for the page's turn, shared with the thread that lets it
  // go when the turn runs out unused (that thread may outlive the session).
  struct PageTurn {
    std::mutex mu;
    state::StateLock lock;
    uint64_t turn = 0;  // counts the turns given, so a late release spares a newer one
  };
  std::shared_ptr<PageTurn> page_turn_ = std::make_shared<PageTurn>();

  std::atomic<int64_t> own_write_until_{0};
  mutable std::mutex mu_;
  std::string path_;
  Known known_ = Known::Nothing;
  io::Digest known_text_;  // when known_ is Known::Text
  // Whether the page could read known_text_: set off on a thread of its own
  // (which holds the text until it is done) as the text is handed out, so
  // neither the hand-out nor the next save waits for the walk.
  Answer known_readable_;
  std::optional<io::Digest> written_text_;  // the shell's own last write at path_
  std::string expected_path_;                // and the one about to be renamed there
  std::optional<io::Digest> expected_text_;
  // The delivery that handed out known_text_ (0: load_state's answer or none).
  uint64_t known_delivery_ = 0;
  std::atomic<uint64_t> deliveries_{0};
  // The newest base (load_state's text, or a save's named by the page); the
  // outside change's thread reads it while the main loop replaces it.
  mutable std::mutex base_mu_;
  mutable std::shared_ptr<const StateBase> base_;
  std::shared_ptr<const BaseFile> written_file_;  // under base_mu_
  const TextPieces* staged_save_ = nullptr;
};

}  // namespace vantor::sync
