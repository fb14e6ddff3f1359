#include "vantor/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "number_form.hpp"

namespace vantor::json {

namespace detail {

void append_shortest(std::string& out, double d, bool plus_sign) {
  if (std::signbit(d)) {
    out.push_back('-');
    d = -d;
  }
  // Scientific form gives the shortest round-trip digits and the exponent:
  // "d[.ddd]e[+-]XX".
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* s = buf;
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', res.ptr - buf));
  char digits[24];
  int n = 0;
  for (const char* q = s; q < e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, exp);

  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      int int_digits = exp + 1;
      if (n <= int_digits) {
        out.append(digits, n);
        out.append(static_cast<size_t>(int_digits - n), '0');
        out.append(".0");
      } else {
        out.append(digits, int_digits);
        out.push_back('.');
        out.append(digits + int_digits, n - int_digits);
      }
    } else {
      out.append("0.");
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else if (plus_sign) {
    out.push_back('+');
  }
  char eb[8];
  auto er = std::to_chars(eb, eb + sizeof eb, exp);
  out.append(eb, er.ptr);
}

}  // namespace detail

namespace {

// Bytes that cannot be written as they are inside a string.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

struct EscapeTable {
  bool t[256];
  constexpr EscapeTable() : t() {
    for (int i = 0; i < 256; ++i) t[i] = needs_escape(static_cast<unsigned char>(i));
  }
};
constexpr EscapeTable kEscape;

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!kEscape.t[c]) {
      ++p;
      continue;
    }
    out.append(run, p);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        static const char hex[] = "0123456789abcdef";
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, 6);
      }
    }
    ++p;
    run = p;
  }
  out.append(run, p);
  out.push_back('"');
}

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  detail::append_shortest(out, d, true);
}

Writer::Writer(Style style, size_t reserve) : style_(style) {
  if (reserve) out_.reserve(reserve);
  stack_.reserve(16);
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.object) return;  // the key wrote the separator
  if (top.has_items) out_.push_back(',');
  top.has_items = true;
  if (style_ == Style::Pretty) newline_indent();
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, false});
  return *this;
}

Writer& Writer::end_object() {
  bool had = stack_.back().has_items;
  stack_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, false});
  return *this;
}

Writer& Writer::end_array() {
  bool had = stack_.back().has_items;
  stack_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  Level& top = stack_.back();
  if (top.has_items) out_.push_back(',');
  top.has_items = true;
  if (style_ == Style::Pretty) newline_indent();
  append_quoted(out_, k);
  if (style_ == Style::Pretty) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
  return *this;
}

Writer& Writer::number(double d) {
  before_value();
  append_double(out_, d);
  return *this;
}

Writer& Writer::number(const std::optional<double>& d) {
  if (!d) return null();
  return number(*d);
}

Writer& Writer::integer(int64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::unsigned_integer(uint64_t u) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

void Writer::write_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); break;
    case Value::Kind::Bool: boolean(v.as_bool()); break;
    case Value::Kind::Int: integer(v.as_int()); break;
    case Value::Kind::UInt: unsigned_integer(v.as_uint()); break;
    case Value::Kind::Double: number(v.as_double()); break;
    case Value::Kind::String: string(v.as_string()); break;
    case Value::Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) write_value(e);
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        write_value(e);
      }
      end_object();
      break;
  }
}

Writer& Writer::value(const Value& v) {
  write_value(v);
  return *this;
}

}  // namespace vantor::json
