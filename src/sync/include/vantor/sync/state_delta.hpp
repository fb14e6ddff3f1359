#pragma once
// Texts against a base: with ten thousand tasks the state text is megabytes,
// and carrying it whole between the engine's processes costs more than the
// rest of a save or an outside change. So the page and the shell both hold
// one text, the base, and pass only what differs from it: inside the
// top-level maps `tasks` and `days` an item may be a run `@I+N`, standing for
// the base's members I..I+N-1 of the same map, keys and all (docs/bridge.md,
// "Only what changed").
//
// Everything here is a walk over the text's structure, not a parse: strings
// are skipped with memchr, and values are cut out by their brackets.

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/io/digest.hpp"
#include "vantor/io/file.hpp"
#include "vantor/io/os.hpp"

namespace vantor::sync {

// One member of `tasks` or `days`, as offsets into its text: from the key's
// opening quote to the end of the value.
struct MemberExtent {
  size_t begin = 0;    // the key's opening quote
  size_t key_end = 0;  // just after the key's closing quote
  size_t value = 0;    // the value's first byte
  size_t end = 0;      // just after the value's last byte
};

struct MapShape {
  std::vector<MemberExtent> members;  // in text order
  // Every member follows the one before after exactly one comma: a run of
  // members is one slice of the text.
  bool packed = true;
};

// Where the members of `tasks` and `days` lie in a state text. A map that is
// missing or whose value is not an object is nullopt.
struct StateShape {
  std::optional<MapShape> tasks;
  std::optional<MapShape> days;

  const std::optional<MapShape>& map(bool tasks_map) const { return tasks_map ? tasks : days; }
};

// How far a walk trusts the keys of `tasks` and `days`.
enum class Keys {
  // The page wrote the text: its maps are in the order it holds them.
  AsWritten,
  // Another writer's text, read by the page's JSON.parse: a key written with
  // a backslash or a control character (its value is not its text), a key
  // `__proto__`, a key of digits only (the engine puts those first) or a key
  // twice in one map would make the page's order or keys differ from the
  // text's, and the text is not followed.
  AsParsed,
};

// The shape of `text` (a top-level JSON object, without a byte order mark);
// nullopt when the walk cannot follow it: not an object, unbalanced, a
// top-level key written with a backslash, `tasks` or `days` twice, keys
// breaking the rules of `keys`, or anything but white space after it.
std::optional<StateShape> walk_state(std::string_view text, Keys keys);

// Whether every member of `shape`'s maps is exactly what JSON.stringify
// writes for its value, and the members follow one another packed: the
// members of such a text can stand in for the page's records byte for byte.
// Conservative: a text it accepts is in that form, one it refuses may be.
bool members_as_page_writes(std::string_view text, const StateShape& shape);

// The port of the page's comparison of a record's text with the record it
// holds (ui/src/sync/reuse.ts, sameValueEnd): where the value at `at` in
// `text` ends when it is the value written in `compact` from `from` to its
// end (the same tokens, white space between tokens, a whole number followed
// by ".0"); npos for any other text.
size_t same_value_end(std::string_view text, size_t at, std::string_view compact, size_t from);

// The file a base's text lies in, held open rather than read: the text
// itself stays out of memory while nothing asks for it, and the open file is
// still the one written or loaded when another writer renames a new file
// over its name. Known by its size and fingerprint, which any use checks,
// since an editor may rewrite the file in place.
class BaseFile {
 public:
  // nullptr when `fd` is not a regular file of `digest`'s size.
  static std::shared_ptr<const BaseFile> of(io::Fd fd, const io::Digest& digest, io::Os& os);
  // The file at `path`, opened; nullptr as above, or when it cannot be opened.
  static std::shared_ptr<const BaseFile> open(const std::string& path, const io::Digest& digest, io::Os& os);

  const io::Digest& digest() const { return digest_; }
  int fd() const { return fd_.get(); }
  io::Os& os() const { return os_; }

  BaseFile(io::Fd fd, const io::Digest& digest, io::Os& os) : fd_(std::move(fd)), digest_(digest), os_(os) {}

 private:
  io::Fd fd_;
  io::Digest digest_;
  io::Os& os_;
};

// A base's text read from its file for one use, and let go with the last
// hold on it. A copy, not a mapping of the file: another program may cut
// the file short in place meanwhile, and a mapping would then fault on the
// bytes that went. The copy sits in memory of its own, in huge pages where
// the system gives them (a fresh page costs a fault each), given back when
// the use ends.
class BaseText {
 public:
  // nullptr when the file cannot be read or no longer holds the bytes of
  // its fingerprint. `skip` leading bytes (a byte order mark) are not text.
  static std::shared_ptr<const BaseText> map(const BaseFile& file, size_t skip);
  std::string_view text() const { return std::string_view(data_, size_).substr(skip_); }

  BaseText(void* region, size_t region_size, const char* data, size_t size, size_t skip, io::Os& os)
      : region_(region), region_size_(region_size), data_(data), size_(size), skip_(skip), os_(os) {}
  BaseText(const BaseText&) = delete;
  BaseText& operator=(const BaseText&) = delete;
  ~BaseText();

 private:
  void* region_;
  size_t region_size_;
  const char* data_;
  size_t size_;
  size_t skip_;
  io::Os& os_;
};

// A text both sides hold, under its name.
class StateBase {
 public:
  struct Analysis {
    std::optional<StateShape> shape;  // nullopt: no delta is made against it
    bool for_saves = false;           // a save's runs may stand for its members
  };

  // The text load_state answered, read from `file` (its byte order mark, if
  // any, is skipped), named "load". It is walked, and checked for the
  // page's form, on a thread of its own, which holds `text` until it is done.
  static std::shared_ptr<const StateBase> of_load(std::shared_ptr<const BaseFile> file,
                                                  std::shared_ptr<const std::string> text);
  // A text the page saved under `name`, written to `file`: always in the
  // page's form. Without `shape` (a whole text was saved) it is walked on a
  // thread of its own: over `text` when given (the thread holds it until it
  // is done), else over the file.
  static std::shared_ptr<const StateBase> of_save(std::string name, std::shared_ptr<const BaseFile> file,
                                                  std::optional<StateShape> shape,
                                                  std::shared_ptr<const std::string> text = nullptr);

  const std::string& name() const { return name_; }
  // The text, read for one use; nullptr when the file no longer holds it,
  // and then the base is spoiled for good.
  std::shared_ptr<const BaseText> text() const;
  bool spoiled() const { return spoiled_.load(std::memory_order_relaxed); }
  // Waits for the walk when it is still on its way.
  const Analysis& analysis() const { return analysis_.get(); }

  StateBase(std::string name, std::shared_ptr<const BaseFile> file, size_t skip, std::shared_future<Analysis> analysis)
      : name_(std::move(name)), file_(std::move(file)), skip_(skip), analysis_(std::move(analysis)) {}

 private:
  std::string name_;
  std::shared_ptr<const BaseFile> file_;
  size_t skip_;
  std::shared_future<Analysis> analysis_;
  mutable std::atomic<bool> spoiled_{false};
};

inline constexpr std::string_view kLoadBaseName = "load";

// Whether `name` may name a base: 1 to 64 of A-Z a-z 0-9 . _ -
bool is_base_name(std::string_view name);

// A state text as the pieces it is made of, one after another.
struct TextPieces {
  std::vector<std::string_view> pieces;
  size_t size = 0;  // of them all

  std::string whole() const;
};

// A save's delta text made whole: as pieces of the delta and of the base's
// text read for it, which it holds for as long as it lasts (the delta is the
// caller's to keep).
struct ExpandedSave {
  std::shared_ptr<const BaseText> base;
  TextPieces text;
  StateShape shape;  // of the whole text: it may be the next base without a walk
};

// `delta` with each run replaced by the base's members, byte for byte;
// nullopt when it cannot be: the base is not for saves or its file no
// longer holds it, a run names a map the base lacks or reaches beyond it, or
// the delta is none the walk follows.
std::optional<ExpandedSave> expand_save(std::string_view delta, const StateBase& base);

// The delta of `file_text` (a state file's text; a leading byte order mark
// is skipped) against `base`: each member of `tasks` and `days` whose value
// is the value of the base's member under the same key is a run (members
// following each other in the base make one), every other part is the
// file's own text. nullopt when the file or the base is not one the walk
// follows, when the base's file no longer holds it, or when the file shares
// little with the base (the whole text is then the shorter road). Not yet in
// ASCII.
std::optional<std::string> event_delta(std::string_view file_text, const StateBase& base);

}  // namespace vantor::sync
