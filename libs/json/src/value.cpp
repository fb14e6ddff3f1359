/*
 * Gives Value its numeric and key lookups and wires up the text entry points. Each parse runs a
 * Decoder that must read one value and then pass finish, so any text left after the value is
 * refused. Each writer fills a Writer or an append helper and hands back the string.
 */
#include "vantor/json/value.hpp"

#include "vantor/json/decoder.hpp"
#include "vantor/json/writer.hpp"

namespace vantor::json {

// Int and UInt are widened, so integers beyond 2^53 in magnitude may round. Any non-numeric kind
// reaches std::get<double>, which throws std::bad_variant_access.
double Value::as_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(std::get<int64_t>(v_));
    case Kind::UInt: return static_cast<double>(std::get<uint64_t>(v_));
    default: return std::get<double>(v_);
  }
}

// Returns null for a non-object as well as for an absent key.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = std::get<Object>(v_);
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

std::string ParseError::to_string() const {
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

ParseResult<Value> parse_detailed(std::string_view text) {
  Decoder d(text);
  Value v;
  if (!d.read_value(v) || !d.finish()) return d.error();
  return v;
}

ErrorOr<Value> parse(std::string_view text) {
  Decoder d(text);
  Value v;
  if (!d.read_value(v) || !d.finish()) return vantor::fail(d.error().to_string());
  return v;
}

std::string write_compact(const Value& v) {
  Writer w(Writer::Style::Compact);
  w.value(v);
  return w.take();
}

std::string write_pretty(const Value& v) {
  Writer w(Writer::Style::Pretty);
  w.value(v);
  return w.take();
}

std::string format_double(double d) {
  std::string s;
  append_double(s, d);
  return s;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

}  // namespace vantor::json
