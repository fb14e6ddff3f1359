#pragma once
// Streaming JSON writer: builds compact or pretty text in one growing buffer,
// in the order the caller gives (typed records keep their own key order;
// generic values write their keys in ascending byte order).
//
//   Writer w(Writer::Style::Pretty);
//   w.begin_object();
//   w.key("start").number(1000.0);
//   w.key("end").null();
//   w.end_object();
//   std::string text = w.take();   // {\n  "start": 1000.0,\n  "end": null\n}
//
// The caller keeps the structure balanced (every key inside an object is
// followed by exactly one value); the writer does not check it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/json/value.hpp"

namespace vantor::json {

class Writer {
 public:
  enum class Style { Compact, Pretty };

  explicit Writer(Style style = Style::Compact, size_t reserve = 0);

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& string(std::string_view s);
  Writer& number(double d);  // number form: 25.0, 1e+16, null when not finite
  Writer& number(const std::optional<double>& d);  // null when empty
  Writer& integer(int64_t i);
  Writer& unsigned_integer(uint64_t u);
  Writer& boolean(bool b);
  Writer& null();
  Writer& value(const Value& v);  // a generic value, keys in ascending order

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  void write_value(const Value& v);

  struct Level {
    bool object;
    bool has_items;
  };
  Style style_;
  std::string out_;
  std::vector<Level> stack_;
};

// Appends the JSON string literal of s (quotes included) to out.
void append_quoted(std::string& out, std::string_view s);
// Appends the number form of d to out.
void append_double(std::string& out, double d);

}  // namespace vantor::json
