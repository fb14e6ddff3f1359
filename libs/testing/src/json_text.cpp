/*
 * Re-indents compact JSON as the tool server writes it, and compares two parsed documents taking
 * each number by its double value.
 */
#include "vantor/testing/json_text.hpp"

#include <algorithm>

namespace vantor::testing {

namespace {
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string indented_json(std::string_view compact, Indent options) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  auto at = [&](size_t i) { return i < compact.size() ? compact[i] : '\0'; };
  auto line = [&] { out += "\n" + std::string(2 * depth, ' '); };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      // After a backslash the next character is copied too, so an escaped quote does not end the
      // string.
      if (c == '\\') out += at(++i);
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
    } else if (c == '{' || c == '[') {
      out += c;
      // An empty object or array stays on one line: "{}" opens no level, and the close sees its
      // opener just before it and adds no line. Example: {"a":1} becomes "{", "  \"a\": 1", "}".
      if (at(i + 1) != '}' && at(i + 1) != ']') ++depth, line();
    } else if (c == '}' || c == ']') {
      if (i == 0 || (compact[i - 1] != '{' && compact[i - 1] != '[')) --depth, line();
      out += c;
    } else if (c == ',') {
      out += c;
      line();
    } else if (c == ':') {
      out += ": ";
    } else if (options.fraction_on_digits && is_digit(c) && !is_digit(at(i + 1)) && at(i + 1) != '.' &&
               !(i > 0 && (compact[i - 1] == '.' || is_digit(compact[i - 1])))) {
      // Only a lone digit gets ".0": [7,10,2.5] becomes [7.0, 10, 2.5], since the digits of 10 and
      // 2.5 each neighbour a digit or a dot.
      out += c;
      out += ".0";
    } else {
      out += c;
    }
  }
  return out + "\n";
}

bool same_document(const json::Value& a, const json::Value& b) {
  // Numbers are compared before kinds, so two numbers match by value whatever kind each holds.
  if (a.is_number() && b.is_number()) return a.as_double() == b.as_double();
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same_document);
  }
  if (a.is_object()) {
    const auto& x = a.as_object();
    const auto& y = b.as_object();
    // Objects match pair by pair in iteration order: same keys in the same order.
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
             return p.first == q.first && same_document(p.second, q.second);
           });
  }
  return a == b;
}

}  // namespace vantor::testing
