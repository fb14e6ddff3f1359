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

#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A text both sides hold, under its name.
class StateBase {
 public:
  struct Analysis {
    std::optional<StateShape> shape;  // nullopt: no delta is made against it
    bool for_saves = false;           // a save's runs may stand for its members
  };

  // The text load_state answered (its byte order mark, if any, is skipped),
  // named "load". It is walked, and checked for the page's form, on a thread
  // of its own, which holds the text until it is done.
  static std::shared_ptr<const StateBase> of_load(std::shared_ptr<const std::string> text);
  // A text the page saved under `name`: always in the page's form. Without
  // `shape` (a whole text was saved) it is walked on a thread of its own.
  static std::shared_ptr<const StateBase> of_save(std::string name, std::shared_ptr<const std::string> text,
                                                  std::optional<StateShape> shape);

  const std::string& name() const { return name_; }
  std::string_view text() const { return std::string_view(*holder_).substr(skip_); }
  // Waits for the walk when it is still on its way.
  const Analysis& analysis() const { return analysis_.get(); }

  StateBase(std::string name, std::shared_ptr<const std::string> holder, size_t skip,
            std::shared_future<Analysis> analysis)
      : name_(std::move(name)), holder_(std::move(holder)), skip_(skip), analysis_(std::move(analysis)) {}

 private:
  std::string name_;
  std::shared_ptr<const std::string> holder_;
  size_t skip_;
  std::shared_future<Analysis> analysis_;
};

inline constexpr std::string_view kLoadBaseName = "load";

// Whether `name` may name a base: 1 to 64 of A-Z a-z 0-9 . _ -
bool is_base_name(std::string_view name);

// A save's delta text made whole.
struct ExpandedSave {
  std::string text;
  StateShape shape;  // of `text`: it may be the next base without a walk
};

// `delta` with each run replaced by the base's members, byte for byte;
// nullopt when it cannot be: the base is not for saves, a run names a map
// the base lacks or reaches beyond it, or the delta is none the walk follows.
std::optional<ExpandedSave> expand_save(std::string_view delta, const StateBase& base);

// The delta of `file_text` (a state file's text; a leading byte order mark
// is skipped) against `base`: each member of `tasks` and `days` whose value
// is the value of the base's member under the same key is a run (members
// following each other in the base make one), every other part is the
// file's own text. nullopt when the file or the base is not one the walk
// follows. Not yet in ASCII.
std::optional<std::string> event_delta(std::string_view file_text, const StateBase& base);

}  // namespace vantor::sync
