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
//
// With a sink the text is handed out in pieces instead, so a large document
// never has to exist as one text: whenever the buffer holds `flush_at` bytes
// or more before the next key or value, it goes to the sink, and `flush()`
// hands over the rest once the document is complete. A string longer than
// `flush_at` is passed on in pieces of about that size.
//
//   Writer w([&](std::string_view chunk) { file.write(chunk); }, Writer::Style::Pretty);
//   ... same calls as above ...
//   w.flush();

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/json/value.hpp"

namespace vantor::json {

class Writer {
 public:
  enum class Style { Compact, Pretty };

  using Sink = std::function<void(std::string_view)>;
  static constexpr size_t kDefaultFlushAt = size_t{1} << 20;

  explicit Writer(Style style = Style::Compact, size_t reserve = 0);
  Writer(Sink sink, Style style, size_t flush_at = kDefaultFlushAt);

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

  // Without a sink: the text written so far. With one: what has not yet
  // been handed to the sink. (It trims the internal buffer to the text, so
  // it is not for use from several threads at once, though const.)
  const std::string& str() const;
  std::string take();
  // Hands what is buffered to the sink (nothing without a sink, or when the
  // buffer is empty).
  void flush();

 private:
  void maybe_flush() {
    if (len_ >= flush_at_) flush();
  }
  void ensure(size_t n) {
    if (out_.size() - len_ < n) grow(n);
  }
  void grow(size_t n);
  void put(char c) {
    ensure(1);
    out_[len_++] = c;
  }
  void put(const char* d, size_t n) {
    ensure(n);
    std::memcpy(out_.data() + len_, d, n);
    len_ += n;
  }
  void escaped(std::string_view s);
  void quoted(std::string_view s);
  // Before a member or element: the comma after a previous one, then in the
  // pretty form the line break and indentation.
  void separate(bool comma) {
    if (comma) put(',');
    if (style_ == Style::Pretty) newline_indent();
  }
  void newline_indent();
  void close(char c);
  void before_value() {
    maybe_flush();
    if (stack_.empty()) return;
    Level& top = stack_.back();
    if (top.object) return;  // the key wrote the separator
    separate(top.has_items);
    top.has_items = true;
  }
  void write_value(const Value& v);

  struct Level {
    bool object;
    bool has_items;
  };
  Style style_;
  Sink sink_;
  size_t flush_at_;  // never reached without a sink
  // The text is the first len_ bytes of out_; the rest is room to write
  // into, so that a write is a bounds check and a copy.
  mutable std::string out_;
  size_t len_ = 0;
  std::string scratch_;  // for numbers in the general form
  std::vector<Level> stack_;
};

// Appends the JSON string literal of s (quotes included) to out.
void append_quoted(std::string& out, std::string_view s);
// Appends the number form of d to out.
void append_double(std::string& out, double d);

}  // namespace vantor::json
