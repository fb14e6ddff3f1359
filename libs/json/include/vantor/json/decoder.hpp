#pragma once
// Typed reading of JSON text, decoded while the text is read.
//
// A Decoder walks one JSON text from left to right and fills C++ values
// directly, without building a generic Value first. Every failure is reported
// with the place where reading stopped, so a wrong value deep inside a large
// document is reported at that value ("invalid type: string \"x\", expected
// f64 at line 12 column 30"), a missing key at the closing brace of its
// record.
//
// Input: the text is expected to be UTF-8 (both programs check that before
// parsing). Bytes that are not UTF-8 inside a string that is kept are refused
// with "invalid unicode code point" (at the end of that string); inside a
// value that is read past and dropped they are not examined.
//
// Usage, for a record with a required number and an optional number, and a
// record holding a sequence of those:
//
//   struct TimeSegment { double start = 0; std::optional<double> end; };
//   bool decode(vantor::json::Decoder& d, TimeSegment& s) {
//     return d.read_record("TimeSegment",
//                          {d.field("start", s.start), d.field("end", s.end)});
//   }
//   struct Task { std::string id; std::vector<TimeSegment> segments; };
//   bool decode(vantor::json::Decoder& d, Task& t) {
//     return d.read_record("Task", {d.field("id", t.id),
//                                   d.field("segments", t.segments)});
//   }
//   vantor::ErrorOr<Task> t = vantor::json::read_as<Task>(text);
//
// `decode(Decoder&, T&)` is found by argument-dependent lookup; Decoder::read
// knows std::string, double, bool, Value, std::optional<T>, std::vector<T>
// and maps from std::string (std::map, std::unordered_map) by itself.
// A record is read from an object (unknown keys are validated and dropped, a
// repeated key fails with "duplicate field", a missing key without a
// std::optional target fails with "missing field") or from an array holding
// all its values in field order.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::json {

class Decoder;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T, class = void>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<T, std::void_t<typename T::key_type, typename T::mapped_type>>
    : std::bool_constant<std::is_same_v<typename T::key_type, std::string>> {};
}  // namespace detail

class Decoder {
 public:
  explicit Decoder(std::string_view text);

  // One place of a record: its key and where its value goes. A target of
  // type std::optional<T> makes the key optional (absent reads as empty).
  struct Field {
    std::string_view name;
    void* target;
    bool (*read)(Decoder&, void*);
    void (*clear)(void*);  // nullptr: the key is required
  };
  template <class T>
  static Field field(std::string_view name, T& target);

  // Reads one record; `name` is the record's name used in failure texts
  // ("struct <name>", "struct <name> with N elements"). At most 64 fields.
  bool read_record(std::string_view name, std::initializer_list<Field> fields);

  // Readers for the places of a record. Each returns false after a failure;
  // the first failure is kept (error()) and later calls do nothing useful.
  bool read_string(std::string& out);
  bool read_f64(double& out);
  bool read_bool(bool& out);
  bool read_value(Value& out);  // any JSON value, generic
  bool skip_value();            // any JSON value, validated and dropped
  template <class T>
  bool read_optional(std::optional<T>& out);  // null, or a T
  template <class T, class A>
  bool read_seq(std::vector<T, A>& out);  // array of T
  template <class M>
  bool read_map(M& out);  // object of T; a repeated key keeps its last value

  // Dispatches on the type: the readers above, or decode(Decoder&, T&).
  template <class T>
  bool read(T& out);

  // After the value: only white space may follow ("trailing characters").
  bool finish();

  bool failed() const { return failed_; }
  // The first failure, with its line and column.
  ParseError error() const;

 private:
  struct Number {
    enum Kind { U64, I64, F64 } kind = U64;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;
  };

  size_t index() const { return static_cast<size_t>(p_ - begin_); }
  int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  // Skips white space; returns the next byte (not consumed) or -1 at the end.
  int skip_ws() {
    while (p_ < end_) {
      char c = *p_;
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++p_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }

  // Failures: at the current index, or including the byte looked at.
  bool fail_here(std::string_view reason);
  bool fail_peek(std::string_view reason);
  // A failure whose position is the index at the end of the enclosing
  // record (set by fix_position).
  bool fail_unplaced(std::string reason);
  void fix_position();

  bool enter_nested();  // checks the nesting limit, before the bracket is eaten
  void leave_nested() { ++remaining_depth_; }

  // The punctuation of lists and objects, the one walk of them that every
  // reader uses. `kept` false is the walk of a value that is dropped: after
  // a comma it wants only the next value or key, so a trailing comma reads
  // as a missing value ("expected value") or key ("key must be a string").
  // 1: an element follows, 0: the list ended (`]` not eaten), -1: failure.
  int next_element(bool& first, bool kept = true);
  // 1: a key was read into `key` (not the colon), 0: the object ended,
  // -1: failure.
  int next_member(bool& first, std::string_view& key, bool kept = true);
  // A failed step of that walk, placed after the byte looked at.
  int walk_failed(std::string_view reason) {
    fail_peek(reason);
    return -1;
  }
  bool object_colon();
  bool end_seq();
  bool end_map();

  // Whether `bracket` opens the value that comes next; otherwise fails as a
  // value of the wrong type at a place that expected `expected`.
  bool at_open(char bracket, std::string_view expected);
  struct AnyEnd {
    bool operator()(size_t) const { return true; }
  };
  // The elements of the list at `[` (at most `limit` of them): each(i)
  // reads element i; at_end(i) judges a list that ended after i elements.
  template <class Each, class AtEnd = AnyEnd>
  bool walk_list(Each&& each, AtEnd&& at_end = {}, size_t limit = SIZE_MAX);
  // The members of the object at `{`: each(key) reads the colon and the
  // value; at_end(0) judges an object that ended.
  template <class Each, class AtEnd = AnyEnd>
  bool walk_object(Each&& each, AtEnd&& at_end = {});
  bool finish_seq(bool ok);  // `]` and the depth
  bool finish_map(bool ok);

  // One token at the byte `c` (peeked, not eaten): a scalar is read whole,
  // a bracket is left where it is.
  enum class Token { Fail, Null, True, False, Number, String, List, Object };
  // `Keep` false reads past a value that is dropped: its strings are neither
  // decoded nor checked as UTF-8, its numbers neither converted nor checked
  // for range, and a number that ends early is an "invalid number".
  template <bool Keep>
  Token scan_token(int c, Number& num, std::string_view& str);
  bool parse_ident(const char* rest);
  // After the opening quote. `out` points into the text or into scratch_.
  template <bool Keep>
  bool scan_str(std::string_view& out);
  template <bool Keep>
  bool scan_escape();
  bool parse_unicode_escape();
  bool decode_hex_escape(uint16_t& out);
  // At the first digit; `positive` false when the minus sign was eaten.
  template <bool Keep>
  bool scan_number(bool positive, Number& out);
  // A value of the wrong kind at a typed place: reads it and fails with
  // "invalid type: <found>, expected <expected>".
  bool invalid_type(std::string_view expected);
  bool read_number_into(double& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_ = 128;
  std::string scratch_;
  bool failed_ = false;
  bool placed_ = true;
  size_t err_index_ = 0;
  std::string err_reason_;
};

// Reads one whole text as a T (default-constructible, read with
// Decoder::read); the error message is ParseError::to_string().
template <class T>
ErrorOr<T> read_as(std::string_view text);
template <class T>
ParseResult<T> read_as_detailed(std::string_view text);

// ---- implementation of the templates ----

template <class T>
Decoder::Field Decoder::field(std::string_view name, T& target) {
  Field f{name, &target, [](Decoder& d, void* t) { return d.read(*static_cast<T*>(t)); },
          nullptr};
  if constexpr (detail::is_optional<T>::value) {
    f.clear = [](void* t) { static_cast<T*>(t)->reset(); };
  }
  return f;
}

template <class T>
bool Decoder::read(T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(out);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(out);
  } else if constexpr (std::is_same_v<T, Value>) {
    return read_value(out);
  } else if constexpr (detail::is_optional<T>::value) {
    return read_optional(out);
  } else if constexpr (detail::is_vector<T>::value) {
    return read_seq(out);
  } else if constexpr (detail::is_string_map<T>::value) {
    return read_map(out);
  } else {
    return decode(*this, out);
  }
}

template <class T>
bool Decoder::read_optional(std::optional<T>& out) {
  if (skip_ws() == 'n') {
    ++p_;
    if (!parse_ident("ull")) return false;
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return read(*out);
}

template <class Each, class AtEnd>
bool Decoder::walk_list(Each&& each, AtEnd&& at_end, size_t limit) {
  if (!enter_nested()) return false;
  ++p_;
  bool first = true;
  bool ok = true;
  for (size_t i = 0; ok && i < limit; ++i) {
    int r = next_element(first);
    if (r <= 0) {
      ok = r == 0 && at_end(i);
      break;
    }
    ok = each(i);
  }
  return finish_seq(ok);
}

template <class Each, class AtEnd>
bool Decoder::walk_object(Each&& each, AtEnd&& at_end) {
  if (!enter_nested()) return false;
  ++p_;
  bool first = true;
  bool ok = true;
  while (ok) {
    std::string_view key;
    int r = next_member(first, key);
    if (r <= 0) {
      ok = r == 0 && at_end(0);
      break;
    }
    ok = each(key);
  }
  return finish_map(ok);
}

template <class T, class A>
bool Decoder::read_seq(std::vector<T, A>& out) {
  if (!at_open('[', "a sequence")) return false;
  out.clear();
  return walk_list([&](size_t) {
    out.emplace_back();
    return read(out.back());
  });
}

template <class M>
bool Decoder::read_map(M& out) {
  if (!at_open('{', "a map")) return false;
  out.clear();
  return walk_object([&](std::string_view key) {
    auto [it, inserted] = out.try_emplace(std::string(key));
    // A repeated key keeps its last value: start that value afresh.
    if (!inserted) it->second = typename M::mapped_type{};
    return object_colon() && read(it->second);
  });
}

template <class T>
ParseResult<T> read_as_detailed(std::string_view text) {
  Decoder d(text);
  T value{};
  if (!d.read(value) || !d.finish()) return d.error();
  return value;
}

template <class T>
ErrorOr<T> read_as(std::string_view text) {
  Decoder d(text);
  T value{};
  if (!d.read(value) || !d.finish()) return vantor::fail(d.error().to_string());
  return value;
}

}  // namespace vantor::json
