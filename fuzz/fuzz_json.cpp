// The JSON reader and writers on any text: what the reader accepts, both
// writers write back as text that reads as the same value, and the chunked
// writer hands out exactly the text the one-buffer writer builds; the UTF-8
// check of a whole text agrees with the decoder of one code point.
#include <cstdint>
#include <string>
#include <string_view>

#include "vantor/json/value.hpp"
#include "vantor/json/writer.hpp"
#include "vantor/text/utf8.hpp"

using vantor::json::Value;
using vantor::json::Writer;

namespace {

// The whole-text check and the decoder of one code point are written apart:
// a text is UTF-8 exactly when the decoder walks through all of it.
bool decodes_whole(std::string_view text) {
  char32_t cp;
  for (size_t i = 0; i < text.size();) {
    size_t len = vantor::text::decode_utf8(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string chunked(const Value& v, Writer::Style style) {
  std::string out;
  Writer w([&](std::string_view chunk) { out.append(chunk); }, style, 7);
  w.value(v);
  w.flush();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (vantor::text::is_valid_utf8(text) != decodes_whole(text)) __builtin_trap();
  auto parsed = vantor::json::parse(text);
  if (parsed.is_error()) return 0;
  const std::string compact = vantor::json::write_compact(*parsed);
  const std::string pretty = vantor::json::write_pretty(*parsed);
  auto again = vantor::json::parse(compact);
  if (again.is_error() || !(*again == *parsed)) __builtin_trap();
  auto from_pretty = vantor::json::parse(pretty);
  if (from_pretty.is_error() || !(*from_pretty == *parsed)) __builtin_trap();
  if (vantor::json::write_compact(*again) != compact) __builtin_trap();
  if (chunked(*parsed, Writer::Style::Compact) != compact) __builtin_trap();
  if (chunked(*parsed, Writer::Style::Pretty) != pretty) __builtin_trap();
  return 0;
}
