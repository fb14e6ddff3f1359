#include "vantor/sync/session.hpp"

#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "vantor/io/file.hpp"
#include "vantor/sync/paths.hpp"
#include "vantor/sync/readable.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::sync {

Answer& Answer::operator=(bool value) {
  std::promise<bool> now;
  now.set_value(value);
  value_ = now.get_future().share();
  return *this;
}

FileAtSave::FileAtSave(std::string path, io::Os& os) : path_(std::move(path)), os_(os) {
  struct stat st;
  is_file_ = os_.stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (is_file_) mode_ = st.st_mode;
}

void FileAtSave::compare_with(const std::optional<io::Digest>& held) {
  if (!is_file_) return;
  ErrorOr<bool> same = held ? io::file_has_digest(path_, *held, os_) : ErrorOr<bool>(false);
  if (!same.is_error() && *same) matched_ = held;
  else read();
}

bool FileAtSave::read() {
  if (auto bytes = io::read_file(path_, os_); !bytes.is_error()) bytes_ = std::make_shared<std::string>(bytes.release_value());
  return bytes_ != nullptr;
}

void FileAtSave::read_instead_of_match() {
  matched_.reset();
  read();
}

void StateSession::expect_own_write(std::string_view state_file, const io::Digest& text, int64_t until_ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    expected_path_ = std::string(state_file);
    expected_text_ = text;
  }
  set_own_write_until(until_ms);
}

bool StateSession::is_last_written(std::string_view state_file, std::string_view text) const {
  const io::Digest digest = io::digest_of(text);
  std::lock_guard<std::mutex> lock(mu_);
  return (written_text_ && *written_text_ == digest && detail::same_path(path_, state_file)) ||
         (expected_text_ && *expected_text_ == digest && detail::same_path(expected_path_, state_file));
}

void StateSession::handed_out(std::string_view state_file, std::optional<std::string> text, uint64_t delivery) {
  handed_out(state_file, text ? std::make_shared<const std::string>(std::move(*text)) : nullptr, delivery);
}

std::shared_ptr<const StateBase> StateSession::base() const {
  std::shared_ptr<const StateBase> spoiled;
  std::lock_guard<std::mutex> lock(base_mu_);
  if (base_ && base_->spoiled()) spoiled = std::move(base_);
  return base_;
}

void StateSession::set_written_file(std::shared_ptr<const BaseFile> file) {
  std::lock_guard<std::mutex> lock(base_mu_);
  written_file_.swap(file);
}

std::shared_ptr<const BaseFile> StateSession::take_written_file() {
  std::lock_guard<std::mutex> lock(base_mu_);
  return std::move(written_file_);
}

void StateSession::set_base(std::shared_ptr<const StateBase> base) {
  std::shared_ptr<const StateBase> old;
  std::lock_guard<std::mutex> lock(base_mu_);
  old = std::move(base_);  // let go outside the lock: it may be the last hold on megabytes
  base_ = std::move(base);
}

void StateSession::handed_out(std::string_view state_file, std::shared_ptr<const std::string> text, uint64_t delivery) {
  const std::optional<io::Digest> digest = text ? std::optional<io::Digest>(io::digest_of(*text)) : std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  if (!detail::same_path(path_, state_file)) {
    path_ = std::string(state_file);
    written_text_.reset();
  }
  if (!text) {
    known_ = Known::NoFile;
    known_readable_.reset();
    known_delivery_ = delivery;
    return;
  }
  if (known_ == Known::Text && known_text_ == *digest) {
    // The same text again: taking in its first delivery is enough, unless
    // a load started the numbering afresh.
    if (delivery == 0) known_delivery_ = 0;
    return;
  }
  known_delivery_ = delivery;
  known_ = Known::Text;
  known_text_ = *digest;
  if (written_text_ && *written_text_ == *digest) {
    // The page got back what the shell wrote, which the page made.
    known_readable_ = true;
  } else {
    // The walk's thread keeps the text until it has its answer; the session
    // keeps none.
    known_readable_ = readability_of(std::move(text));
  }
}

std::optional<io::Digest> StateSession::held_text(std::string_view state_file) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (known_ == Known::Text && detail::same_path(path_, state_file)) return known_text_;
  return std::nullopt;
}

SaveVerdict StateSession::judge_save(FileAtSave& file, std::optional<uint64_t> seen) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool same_file = detail::same_path(path_, file.path());
  const Known known = same_file ? known_ : Known::Nothing;
  // A page that built its text before taking in the last delivery lacks
  // what that delivery brought, whatever the file holds now.
  const bool behind = same_file && seen && *seen < known_delivery_;
  // The page was handed another text meanwhile (the file holds the one
  // before), or is behind: what follows needs the file's bytes.
  if (file.matched() && (known != Known::Text || known_text_ != *file.matched() || behind)) file.read_instead_of_match();
  // The file's fingerprint, taken only when there is one to compare it with
  // (a run that saw nothing and wrote nothing has none).
  const bool compared = known == Known::Text || (same_file && written_text_);
  const io::Digest current = file.matched()                ? *file.matched()
                             : file.bytes() && compared ? io::digest_of(*file.bytes())
                                                        : io::Digest{};
  const bool unchanged = !behind && known == Known::Text && file.exists() && current == known_text_;

  SaveVerdict verdict;
  if (known != Known::Nothing && file.bytes() && !unchanged && text::is_valid_utf8(*file.bytes())) {
    // Another program changed the file after the page last saw it: its
    // change reaches the page, and the page saves again over it. (When the
    // page is behind, the file may still be the very text it was handed
    // last: it is sent again.)
    verdict.deliver = file.take_bytes();
    return verdict;
  }
  // Nothing needs keeping in an empty or missing file, or in the session's
  // own last text. The answer may still be on its way (from the hand-out's
  // thread, or one started here).
  if (!file.exists() || file.size() == 0) return verdict;
  if (unchanged) {
    if (!known_readable_ && (file.bytes() || file.read())) known_readable_ = readability_of(file.bytes());
    verdict.readable = known_readable_;
  } else if (!(compared && same_file && written_text_ && *written_text_ == current)) {
    verdict.readable = readability_of(file.bytes(), true);
  }
  return verdict;
}

void StateSession::put_in_place(std::string_view state_file, const io::Digest& text) {
  std::lock_guard<std::mutex> lock(mu_);
  path_ = std::string(state_file);
  written_text_ = text;
  expected_text_.reset();
  known_ = Known::Text;
  known_text_ = text;
  known_readable_ = true;
}

void StateSession::give_page_turn(state::StateLock lock) {
  const std::shared_ptr<PageTurn> turn = page_turn_;
  uint64_t mine;
  {
    std::lock_guard<std::mutex> g(turn->mu);
    turn->lock = std::move(lock);
    mine = ++turn->turn;
  }
  try {
    std::thread([turn, mine] {
      std::this_thread::sleep_for(kPageTurn);
      std::lock_guard<std::mutex> g(turn->mu);
      if (turn->turn == mine) turn->lock.release();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> g(turn->mu);
    if (turn->turn == mine) turn->lock.release();
  }
}

state::StateLock StateSession::take_page_turn(std::string_view data_dir) {
  std::lock_guard<std::mutex> g(page_turn_->mu);
  state::StateLock lock;
  if (page_turn_->lock.held() && page_turn_->lock.dir() == data_dir) lock = std::move(page_turn_->lock);
  page_turn_->lock.release();
  ++page_turn_->turn;
  return lock;
}

}  // namespace vantor::sync
