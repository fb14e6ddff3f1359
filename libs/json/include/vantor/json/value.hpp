#pragma once
// The generic JSON value shared by both programs, the strict reader and the
// two writers. Objects keep each key once and always enumerate their keys in
// ascending byte order, so a generic value is written the same way whatever
// order it was read or built in.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantor/error_or.hpp"

namespace vantor::json {

class Value;
using Array = std::vector<Value>;
// std::less<> on std::string compares bytes as unsigned char, which is the
// ascending byte order of the key text.
using Object = std::map<std::string, Value, std::less<>>;

struct Null {
  bool operator==(const Null&) const = default;
};

// GCC 12 takes the moves and destructions of the variant below, once
// inlined, for reads of its other alternatives' storage and warns
// "may be used uninitialized" wherever a Value is moved; the variant only
// ever touches the alternative its index names. The warning stays on for
// every other code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
class Value {
 public:
  enum class Kind { Null, Bool, Int, UInt, Double, String, Array, Object };

  Value() : v_(Null{}) {}
  Value(std::nullptr_t) : v_(Null{}) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
  Value(int64_t i) : v_(i) {}
  Value(uint64_t u) : v_(u) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  // Integers: non-negative integers read from text are UInt, negative ones
  // Int (as a 64-bit reader keeps them); is_integer covers both.
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_number() const { return is_integer() || kind() == Kind::Double; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  // Any number as a double.
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object member lookup; nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  bool operator==(const Value&) const = default;

 private:
  std::variant<Null, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A reading failure: the reason ("expected value", "missing field `id`", ...)
// and where reading stopped. to_string() gives
// "<reason> at line <line> column <column>".
struct ParseError {
  std::string reason;
  size_t line = 1;    // from 1
  size_t column = 0;  // bytes of that line up to where reading stopped
  std::string to_string() const;
};

template <typename T>
using ParseResult = std::variant<T, ParseError>;

// Strict RFC 8259 reading of one whole text into a generic value.
// The text is expected to be UTF-8 (check it with text::is_valid_utf8 first
// where it comes from outside); bytes that are not UTF-8 inside a string are refused
// with "invalid unicode code point".
ErrorOr<Value> parse(std::string_view text);  // error message = ParseError::to_string()
ParseResult<Value> parse_detailed(std::string_view text);

// Writers. Compact: no white space. Pretty: two-space indent, ": ", {} and []
// for empty containers, no final line break.
std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);

// The number form of a double (25.0, 0.00001, 1e+16, -0.0; non-finite: null).
std::string format_double(double d);
// A JSON string literal, quotes included.
std::string quote(std::string_view s);

}  // namespace vantor::json
