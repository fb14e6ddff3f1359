#include "vantor/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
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

// Whether any of the eight bytes in w is below 0x20, a quotation mark or a
// backslash (it may also say so for a byte of 0x80 or more next to one of
// those; the caller then looks at the bytes one by one).
inline bool may_need_escape(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  uint64_t q = w ^ (ones * '"');
  uint64_t b = w ^ (ones * '\\');
  return (below_space | ((q - ones) & ~q & highs) | ((b - ones) & ~b & highs)) != 0;
}

// The escaped text of s, without the quotation marks, handed to
// put(const char*, size_t) run by run.
template <class Put>
inline void escape(std::string_view s, Put&& put) {
  const char* d = s.data();
  size_t n = s.size();
  size_t i = 0;
  size_t run = 0;
  while (i < n) {
    // Eight bytes at a time while none of them needs an escape.
    if (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, d + i, 8);
      if (!may_need_escape(w)) {
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (i > run) put(d + run, i - run);
    run = ++i;
    switch (c) {
      case '"': put("\\\"", 2); break;
      case '\\': put("\\\\", 2); break;
      case '\b': put("\\b", 2); break;
      case '\t': put("\\t", 2); break;
      case '\n': put("\\n", 2); break;
      case '\f': put("\\f", 2); break;
      case '\r': put("\\r", 2); break;
      default: {
        static const char hex[] = "0123456789abcdef";
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        put(u, 6);
      }
    }
  }
  if (n > run) put(d + run, n - run);
}

// Whole numbers below 2^53 (instants, minutes, orders: most numbers of a
// state file) are their integer digits followed by ".0"; to_chars of the
// integer is much cheaper than finding the shortest digits. Writes at most
// 20 bytes at p and returns the end, or nullptr when d takes the general form.
inline char* whole_number(char* p, double d) {
  if (!(d == std::floor(d) && std::fabs(d) < 9007199254740992.0) || (d == 0 && std::signbit(d))) return nullptr;
  p = std::to_chars(p, p + 18, static_cast<int64_t>(d)).ptr;
  *p++ = '.';
  *p++ = '0';
  return p;
}

// A line break and up to kMaxPad spaces, so that a line break with its
// indentation is a single copy.
constexpr size_t kMaxPad = 128;
struct LineStart {
  char t[1 + kMaxPad];
  constexpr LineStart() : t() {
    t[0] = '\n';
    for (size_t i = 0; i < kMaxPad; ++i) t[1 + i] = ' ';
  }
};
constexpr LineStart kLineStart;

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  escape(s, [&](const char* d, size_t n) { out.append(d, n); });
  out.push_back('"');
}

void append_double(std::string& out, double d) {
  char buf[24];
  if (char* e = whole_number(buf, d)) {
    out.append(buf, e);
    return;
  }
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  detail::append_shortest(out, d, true);
}

Writer::Writer(Style style, size_t reserve) : style_(style), flush_at_(SIZE_MAX) {
  if (reserve) out_.resize(reserve);
  stack_.reserve(16);
}

Writer::Writer(Sink sink, Style style, size_t flush_at)
    : style_(style), sink_(std::move(sink)), flush_at_(std::max<size_t>(flush_at, 1)) {
  // The buffer passes flush_at by at most one key or value (a long string is
  // cut into pieces), so it rarely has to grow.
  size_t expect = std::min<size_t>(flush_at_, size_t{64} << 20);
  out_.resize(expect + expect / 8 + 256);
  stack_.reserve(16);
}

const std::string& Writer::str() const {
  out_.resize(len_);
  return out_;
}

std::string Writer::take() {
  out_.resize(len_);
  std::string text = std::move(out_);
  out_.clear();
  len_ = 0;
  return text;
}

void Writer::flush() {
  if (!sink_ || len_ == 0) return;
  sink_(std::string_view(out_.data(), len_));
  len_ = 0;
}

void Writer::grow(size_t n) {
  out_.resize(std::max({len_ + n, out_.size() * 2, size_t{256}}));
}

void Writer::escaped(std::string_view s) {
  escape(s, [this](const char* d, size_t n) { put(d, n); });
}

void Writer::quoted(std::string_view s) {
  put('"');
  if (s.size() <= flush_at_) {
    escaped(s);
  } else {
    // Escapes depend on one byte alone, so the text may be cut anywhere.
    while (!s.empty()) {
      size_t n = std::min(s.size(), flush_at_);
      escaped(s.substr(0, n));
      s.remove_prefix(n);
      maybe_flush();
    }
  }
  put('"');
}

void Writer::newline_indent() {
  size_t pad = stack_.size() * 2;
  if (pad <= kMaxPad) {
    put(kLineStart.t, pad + 1);
    return;
  }
  ensure(pad + 1);
  out_[len_++] = '\n';
  std::memset(out_.data() + len_, ' ', pad);
  len_ += pad;
}

void Writer::close(char c) {
  bool had = stack_.back().has_items;
  stack_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  put(c);
}

Writer& Writer::begin_object() {
  before_value();
  put('{');
  stack_.push_back({true, false});
  return *this;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  put('[');
  stack_.push_back({false, false});
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  maybe_flush();
  Level& top = stack_.back();
  separate(top.has_items);
  top.has_items = true;
  quoted(k);
  if (style_ == Style::Pretty) {
    put(": ", 2);
  } else {
    put(':');
  }
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  quoted(s);
  return *this;
}

Writer& Writer::number(double d) {
  before_value();
  ensure(24);
  if (char* e = whole_number(out_.data() + len_, d)) {
    len_ = static_cast<size_t>(e - out_.data());
    return *this;
  }
  scratch_.clear();
  append_double(scratch_, d);
  put(scratch_.data(), scratch_.size());
  return *this;
}

Writer& Writer::number(const std::optional<double>& d) {
  if (!d) return null();
  return number(*d);
}

Writer& Writer::integer(int64_t i) {
  before_value();
  ensure(24);
  len_ = static_cast<size_t>(std::to_chars(out_.data() + len_, out_.data() + len_ + 24, i).ptr - out_.data());
  return *this;
}

Writer& Writer::unsigned_integer(uint64_t u) {
  before_value();
  ensure(24);
  len_ = static_cast<size_t>(std::to_chars(out_.data() + len_, out_.data() + len_ + 24, u).ptr - out_.data());
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  if (b) {
    put("true", 4);
  } else {
    put("false", 5);
  }
  return *this;
}

Writer& Writer::null() {
  before_value();
  put("null", 4);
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
