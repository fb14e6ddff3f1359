// The walks over state texts against a base, on any text: as an outside
// change's file, a delta made of it and read back against the page's save
// is the file's document; as a save's delta, it is made whole or refused,
// and a whole text's members are where a walk of it finds them.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vantor/json/value.hpp"
#include "vantor/sync/state_delta.hpp"
#include "vantor/testing/json_text.hpp"
#include "vantor/text/utf8.hpp"

namespace json = vantor::json;
namespace vs = vantor::sync;

namespace {

const std::string& base_text() {
  static const std::string text =
      R"({"tasks":{"a":{"id":"a","n":1,"t":["x"]},"b":{"id":"b","n":2.5},"c":{}},"days":{"2026-01-01":{"done":[]}},"v":1})";
  return text;
}

// The base's text in a file of its own, whose name is let go at once.
std::shared_ptr<const vs::BaseFile> base_file() {
  char path[] = "/tmp/vantor-fuzz-base-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, base_text().data(), base_text().size()) != static_cast<ssize_t>(base_text().size()))
    __builtin_trap();
  ::close(fd);
  auto file = vs::BaseFile::open(path, vantor::io::digest_of(base_text()), vantor::io::real_os());
  ::unlink(path);
  if (!file) __builtin_trap();
  return file;
}

using vantor::testing::same_document;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::shared_ptr<const vs::StateBase> base =
      vs::StateBase::of_save("s-1", base_file(), std::nullopt);

  if (auto shape = vs::walk_state(text, vs::Keys::AsParsed)) (void)vs::members_as_page_writes(text, *shape);

  if (auto delta = vs::event_delta(text, *base)) {
    auto read = vs::expand_save(*delta, *base);
    if (!read) __builtin_trap();  // a delta of the shell's own making always reads
    auto file = json::parse(vantor::text::without_byte_order_mark(text));
    auto got = json::parse(read->text.whole());
    if (file.is_error() != got.is_error()) __builtin_trap();
    if (!file.is_error() && !same_document(*file, *got)) __builtin_trap();
  }

  if (auto whole = vs::expand_save(text, *base)) {
    const std::string made = whole->text.whole();
    auto walked = vs::walk_state(made, vs::Keys::AsWritten);
    if (walked) {
      for (bool tasks : {true, false}) {
        const auto& a = walked->map(tasks);
        const auto& b = whole->shape.map(tasks);
        if (a.has_value() != b.has_value()) __builtin_trap();
        if (!a) continue;
        if (a->members.size() != b->members.size()) __builtin_trap();
        for (size_t k = 0; k < a->members.size(); ++k)
          if (a->members[k].begin != b->members[k].begin || a->members[k].end != b->members[k].end) __builtin_trap();
      }
    }
  }
  return 0;
}
