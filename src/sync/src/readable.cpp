#include "vantor/sync/readable.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "vantor/io/file.hpp"
#include "vantor/json/decoder.hpp"
#include "vantor/json/value.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::sync {

// The page's reader (ui/src/sync/document.ts) starts from its defaults for
// text that is not JSON and for JSON it cannot hold as a document: a
// top-level value that is not an object, `tasks` or `days` that is not an
// object, a task entry that is not an object. A value that counts as false
// (null, false, 0, "") and the texts "" and "null" mean "no document" and
// hold nothing worth keeping. The check walks the text once and builds
// nothing but the keys it reads past.
namespace {

// A map-like target for Decoder::read_map that keeps only the member being
// read: an object whose members are read as `Member` and dropped.
template <class Member>
struct Members {
  using key_type = std::string;
  using mapped_type = Member;
  std::pair<std::string, Member> slot;
  struct Ref {
    std::pair<std::string, Member>* p;
    std::pair<std::string, Member>* operator->() const { return p; }
  };
  void clear() {}
  std::pair<Ref, bool> try_emplace(std::string key) {
    slot.first = std::move(key);
    slot.second = Member{&slot.first};
    return {Ref{&slot}, true};
  }
};

struct SkipAny {
  const std::string* key = nullptr;
};
bool decode(json::Decoder& d, SkipAny&) { return d.skip_value(); }

struct AnyObject {  // an object, whatever it holds
  const std::string* key = nullptr;
};
bool decode(json::Decoder& d, AnyObject&) {
  Members<SkipAny> m;
  return d.read_map(m);
}

struct TaskEntries {  // an object of objects
  const std::string* key = nullptr;
};
bool decode(json::Decoder& d, TaskEntries&) {
  Members<AnyObject> m;
  return d.read_map(m);
}

struct TopMember {
  const std::string* key = nullptr;
};
bool decode(json::Decoder& d, TopMember& m) {
  if (*m.key == "tasks") {
    std::optional<TaskEntries> tasks;
    return d.read_optional(tasks);
  }
  if (*m.key == "days") {
    std::optional<AnyObject> days;
    return d.read_optional(days);
  }
  return d.skip_value();
}

bool counts_as_false(const json::Value& v) {
  return v.is_null() || (v.is_bool() && !v.as_bool()) || (v.is_number() && v.as_double() == 0.0) ||
         (v.is_string() && v.as_string().empty());
}

}  // namespace

bool page_can_read(std::string_view text) {
  // One leading byte order mark is passed over, as the page's reader does.
  text = vantor::text::without_byte_order_mark(text);
  if (text.empty() || text == "null") return true;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') {
    json::Decoder d(text);
    Members<TopMember> top;
    return d.read_map(top) && d.finish();
  }
  // Not an object: readable only as a value that counts as false.
  auto doc = json::parse(text);
  return !doc.is_error() && counts_as_false(*doc);
}

// The walk over a large text takes milliseconds: it runs beside whatever the
// page does with the text (or the save does meanwhile), and whoever needs its
// answer finds it ready. `utf8_unknown`: the text may not even be UTF-8,
// which no page could read either.
std::shared_future<bool> readability_of(std::shared_ptr<const std::string> text, bool utf8_unknown) {
  // The task's function lives in the answer's shared state, which the
  // session keeps until the page is handed another text or saves: the text
  // goes as soon as it is judged, or a whole state file would stay beside
  // the answer all that time.
  auto decide = [text, utf8_unknown]() mutable {
    const bool readable = (!utf8_unknown || vantor::text::is_valid_utf8(*text)) && page_can_read(*text);
    text.reset();
    return readable;
  };
  std::packaged_task<bool()> walk(decide);
  std::shared_future<bool> answer = walk.get_future().share();
  try {
    std::thread(std::move(walk)).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the answer is worked out here and now.
    std::promise<bool> now;
    now.set_value(decide());
    return now.get_future().share();
  }
  return answer;
}

}  // namespace vantor::sync
