#pragma once
// The state document as the tool server holds it: typed records read from
// and written to `state.json` in the data directory, and the clock helpers
// the tools use.
//
// Reading keeps only the keys each record names (others are dropped and so
// vanish at the next write), except inside `settings`, which is carried as a
// generic value. Every number of a record is a double and is written in the
// number form (25 comes back as 25.0).

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"
#include "vantor/state/state_file.hpp"

namespace vantor::json {
class Decoder;
}

namespace vantor::mcp {

struct TimeSegment {
  double start = 0;
  std::optional<double> end;
};

struct ChecklistItem {
  std::string id;
  std::string text;
  bool done = false;
};

struct Task {
  std::string id;
  std::string title;
  std::string status;
  double estimateMinutes = 0;
  std::vector<TimeSegment> segments;
  std::vector<TimeSegment> breakSegments;
  std::vector<ChecklistItem> checklist;
  std::string notes;
  std::string url;
  double createdAt = 0;
  std::optional<double> completedAt;
  double order = 0;
  std::string listId;
};

struct DayRecord {
  std::string date;
  std::vector<std::string> taskIds;
};

struct TaskList {
  std::string id;
  std::string name;
  std::string type;
  double sortOrder = 0;
};

// A map from text keys that yields its entries in the order they were first
// inserted; assigning an existing key keeps its place and takes the new
// value (a key repeated in the file keeps its last value).
template <class V>
class OrderedMap {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;

  void clear() {
    entries_.clear();
    index_.clear();
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  V& insert_or_assign(std::string key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return entries_[it->second].second;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.back().second;
  }
  // Inserts a default value under a new key; an existing key keeps its
  // place. Returns the entry and whether it is new.
  std::pair<typename std::deque<value_type>::iterator, bool> try_emplace(std::string key) {
    auto it = index_.find(key);
    if (it != index_.end()) return {entries_.begin() + static_cast<ptrdiff_t>(it->second), false};
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), V{});
    return {entries_.end() - 1, true};
  }
  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }

  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // A deque: entries never move while the map grows.
  std::deque<value_type> entries_;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

struct AppState {
  OrderedMap<Task> tasks;
  OrderedMap<DayRecord> days;
  json::Value settings;
  std::string currentDate;
  std::vector<TaskList> lists;
  std::string activeListId;
};

// Decoding hooks (found by argument-dependent lookup).
bool decode(json::Decoder& d, TimeSegment& v);
bool decode(json::Decoder& d, ChecklistItem& v);
bool decode(json::Decoder& d, Task& v);
bool decode(json::Decoder& d, DayRecord& v);
bool decode(json::Decoder& d, TaskList& v);
bool decode(json::Decoder& d, AppState& v);

// Parses a whole document; the error text is the reader's description
// ("missing field `listId` at line 3 column 5").
ErrorOr<AppState> parse_state(std::string_view text);
// The document in the pretty form, record keys in their fixed order.
std::string write_state(const AppState& state);

// `<HOME>/.vantor`, read anew on every call.
std::string data_dir();

// The functions below reach the state file through `os`.

// Reads and parses the state file (no lock). Errors:
// "State file does not exist", "Failed to read state: ...",
// "Failed to parse state: ...".
ErrorOr<AppState> load_state(io::Os& os);

// As load_state, but first takes the state lock, which `lock` then holds
// until the caller's save_state is done. When the file is missing the lock is
// not taken and no lock file is created. When the lock cannot be taken (a
// data directory we may not write) the document is read without it and
// `lock` stays empty; save_state then tries again and reports the failure.
ErrorOr<AppState> load_state_locked(state::StateLock& lock, io::Os& os);

// Writes the document through `state.json.tmp` and a rename. With a held
// lock it writes under that lock; otherwise it takes the lock itself.
// Errors: "Failed to create dir: ", "Failed to serialize: ",
// "Failed to lock state: ", "Failed to write temp: ", "Failed to rename: ",
// each followed by the system's description. A lock file that cannot be
// created for lack of write permission reads "Failed to write temp: ".
ErrorOr<void> save_state(const AppState& state, io::Os& os, state::StateLock* lock = nullptr);

// Whole milliseconds since the Unix epoch (fraction dropped).
double now_ms();
// Today's local date, "%Y-%m-%d".
std::string today_date();
// Sum of (end, or now when open) - start over the segments; not clamped.
double compute_elapsed_ms(const std::vector<TimeSegment>& segments);

}  // namespace vantor::mcp
