// The reader. Its failure texts and positions follow one fixed convention so
// that callers and peers can rely on them: a failure found while looking at a
// byte (without taking it) is placed after that byte ("peek" failures), one
// found after taking bytes is placed where reading stopped; failures of
// typed records (missing or duplicate key, wrong length) are placed where
// their record's closing bracket was read.

#include "vantor/json/decoder.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <climits>
#include <cstring>

#include "number_form.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::json {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: the quote, the backslash and the
// control characters.
struct StopTable {
  // One flag per byte value; a true flag marks a byte that ends a plain run of a string.
  bool t[256];
  // The `t()` initializer sets every flag to false first, so only the bytes set below stop a run;
  // being constexpr, kStop is built at compile time.
  constexpr StopTable() : t() {
    for (int i = 0; i < 0x20; ++i) t[i] = true;
    t[static_cast<unsigned char>('"')] = true;
    t[static_cast<unsigned char>('\\')] = true;
  }
};
// Used only by the byte-at-a-time tail of skip_plain, once fewer than eight bytes remain.
constexpr StopTable kStop;

// Advances p over the plain bytes of a string (anything but the quote, the
// backslash and control characters), eight at a time; ORs the bytes passed
// into `seen` so the caller knows whether any was non-ASCII.
inline const char* skip_plain(const char* p, const char* end, unsigned char& seen) {
  // kOnes times a byte repeats that byte in all eight lanes of a word, so one subtraction tests
  // eight bytes at once.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t acc = 0;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // (w minus 0x20 in each lane) & ~w gives a lane its high bit when that byte is below 0x20; a
    // borrow can only add flags in lanes above a true one.
    uint64_t ctrl = (w - kOnes * 0x20) & ~w;
    uint64_t q = w ^ (kOnes * '"');
    // The XOR turns each quote byte into zero, and (q - kOnes) & ~q flags zero lanes; the
    // backslash test below works the same way.
    uint64_t quote = (q - kOnes) & ~q;
    uint64_t b = w ^ (kOnes * '\\');
    uint64_t backslash = (b - kOnes) & ~b;
    // Only the high bit of each lane is kept, so a nonzero stop means a stop byte lies among these
    // eight.
    uint64_t stop = (ctrl | quote | backslash) & kHighs;
    acc |= w;  // may include bytes after the stop: only makes the check stricter
    if (stop) {
      // The trailing-zero count over eight is the offset of the first flagged byte; for example, a
      // quote at p[3] first sets bit 31, and 31 / 8 = 3.
      p += __builtin_ctzll(stop) / 8;  // the lowest flagged byte is always a true stop
      // Only the high bit matters to callers: 0x80 in `seen` means a byte of 0x80 or above may
      // have been passed.
      seen |= (acc & kHighs) ? 0x80 : 0;
      return p;
    }
    p += 8;
  }
  // The words taken whole are folded into `seen` before the tail is read byte by byte.
  seen |= (acc & kHighs) ? 0x80 : 0;
  while (p < end && !kStop.t[static_cast<unsigned char>(*p)]) {
    // ORing the whole byte keeps 0x80 set for any byte at or above 0x80.
    seen |= static_cast<unsigned char>(*p);
    ++p;
  }
  return p;
}

// Returns -1 for any byte that is not a hex digit; decode_hex_escape tests for it and still masks
// the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters written as \u{..} when a text is shown inside a failure text:
// control characters, and a few invisible or combining ones.
bool shown_escaped(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xAD) return true;
  if (cp >= 0x300 && cp <= 0x36F) return true;  // combining marks
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x2064) return true;
  if (cp == 0xFEFF) return true;
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;  // private use
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
  if (cp == 0xFFFE || cp == 0xFFFF) return true;
  return false;
}

// A text in double quotation marks, as failure texts show it.
std::string shown_string(std::string_view s) {
  std::string out;
  // Room for the bytes and both quotes; escapes may still make the string grow.
  out.reserve(s.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    char32_t cp;
    // decode_utf8 gives the number of bytes it took, or zero for a malformed sequence.
    size_t len = text::decode_utf8(p + i, n - i, cp);
    if (len == 0) {  // not reached for read strings, which are UTF-8
      // A malformed byte is shown as U+FFFD and stepped over one byte at a time.
      cp = text::kReplacementCharacter;
      len = 1;
    }
    switch (cp) {
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      case '\n': out.append("\\n"); break;
      case '\\': out.append("\\\\"); break;
      case '"': out.append("\\\""); break;
      case 0: out.append("\\0"); break;
      default:
        if (shown_escaped(cp)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp), 16);
          out.append("\\u{");
          out.append(buf, r.ptr);
          out.push_back('}');
        } else if (cp == 0xFFFD && len == 1) {
          out.append("\xEF\xBF\xBD");
        } else {
          // Every other character is copied as its original bytes.
          out.append(s.data() + i, len);
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// Whether a number text refused by from_chars as out of range is too large
// (rather than too small): the power of ten of its first significant digit.
bool too_large(std::string_view num) {
  // Example: "12e400" gives lead 1 and exp 400, so the sum 401 means too large; "0.05e-400" gives
  // lead -2 and exp -400, so it is too small.
  size_t i = 0;
  if (i < num.size() && num[i] == '-') ++i;
  long long lead = 0;  // power of ten of the first significant digit
  bool found = false;
  long long int_digits = 0;
  // Integer digits are counted from the first nonzero one, so leading zeros do not raise the
  // power.
  while (i < num.size() && is_digit(num[i])) {
    if (!found && num[i] != '0') found = true;
    if (found) ++int_digits;
    ++i;
  }
  if (found) {
    lead = int_digits - 1;
  } else if (i < num.size() && num[i] == '.') {
    ++i;
    long long zeros = 0;
    while (i < num.size() && num[i] == '0') {
      ++zeros;
      ++i;
    }
    lead = -(zeros + 1);
  }
  while (i < num.size() && num[i] != 'e' && num[i] != 'E') ++i;
  long long exp = 0;
  if (i < num.size()) {
    ++i;
    bool neg = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) neg = num[i++] == '-';
    while (i < num.size() && is_digit(num[i])) {
      // The exponent stops growing once it reaches 10^12, so it cannot overflow, while its
      // remaining digits are still taken.
      if (exp < 1000000000000LL) exp = exp * 10 + (num[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  // The value is at least 10^(lead+exp), so a power of zero or more can only fall outside the
  // double range as too large.
  return lead + exp >= 0;
}

}  // namespace

// begin_ anchors failure positions, p_ is the read cursor and end_ lies one past the last byte;
// kept strings may be views into this text.
Decoder::Decoder(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// ---- failures ----

bool Decoder::fail_here(std::string_view reason) {
  // Only the first failure is recorded; later calls leave its reason and position alone, so
  // callers can unwind through any number of failing steps.
  if (!failed_) {
    failed_ = true;
    placed_ = true;
    err_index_ = index();
    err_reason_.assign(reason);
  }
  // Always false, so that a reader can write `return fail_here(...)`.
  return false;
}

bool Decoder::fail_peek(std::string_view reason) {
  if (!failed_) {
    failed_ = true;
    placed_ = true;
    // Placed one past the byte that was looked at, clamped to the text length for a peek at the
    // end.
    err_index_ = std::min(static_cast<size_t>(end_ - begin_), index() + 1);
    err_reason_.assign(reason);
  }
  return false;
}

// The reason is fixed now and the position later: fix_position places it wherever reading stands
// when it is called.
bool Decoder::fail_unplaced(std::string reason) {
  if (!failed_) {
    failed_ = true;
    placed_ = false;
    err_reason_ = std::move(reason);
  }
  return false;
}

// Only a failure that is still unplaced gets the current index; a placed failure keeps its
// position.
void Decoder::fix_position() {
  if (failed_ && !placed_) {
    placed_ = true;
    err_index_ = index();
  }
}

ParseError Decoder::error() const {
  ParseError e;
  e.reason = err_reason_;
  size_t line = 1;
  size_t start = 0;
  for (size_t k = 0; k < err_index_; ++k) {
    if (begin_[k] == '\n') {
      ++line;
      start = k + 1;
    }
  }
  e.line = line;
  e.column = err_index_ - start;
  return e;
}


// ---- structure ----

bool Decoder::enter_nested() {
  // The remaining budget drops by one for each bracket entered, and reaching zero fails as a peek
  // at that bracket.
  if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

// Returns 0 at a closing bracket without taking it, 1 when an element follows, and otherwise the
// result of walk_failed; `first` is true before the first element. Only a kept list checks for a
// trailing comma or end after the comma here; in a dropped list, scan_token reports it next.
int Decoder::next_element(bool& first, bool kept) {
  int c = skip_ws();
  if (c == ']') return 0;
  if (c < 0) return walk_failed("EOF while parsing a list");
  if (!first) {
    if (c != ',') return walk_failed("expected `,` or `]`");
    ++p_;
    c = skip_ws();
    if (kept && c == ']') return walk_failed("trailing comma");
    if (kept && c < 0) return walk_failed("EOF while parsing a value");
  }
  first = false;
  return 1;
}

// Like next_element, but it then reads the member's key; `key` is set only when kept, while a
// dropped key is scanned but not copied.
int Decoder::next_member(bool& first, std::string_view& key, bool kept) {
  int c = skip_ws();
  if (c == '}') return 0;
  if (c < 0) return walk_failed("EOF while parsing an object");
  if (!first) {
    if (c != ',') return walk_failed("expected `,` or `}`");
    ++p_;
    c = skip_ws();
    if (kept && c == '}') return walk_failed("trailing comma");
    if (kept && c < 0) return walk_failed("EOF while parsing a value");
  }
  first = false;
  // Even after a comma, reaching the end here still reads as an unfinished object.
  if (c != '"') return walk_failed(c < 0 ? "EOF while parsing an object" : "key must be a string");
  ++p_;
  // -1 means the key string failed.
  return (kept ? scan_str<true>(key) : scan_str<false>(key)) ? 1 : -1;
}

// Takes the colon between a key and its value; anything else fails as a peek at that byte.
bool Decoder::object_colon() {
  int c = skip_ws();
  if (c == ':') {
    ++p_;
    return true;
  }
  if (c >= 0) return fail_peek("expected `:`");
  return fail_peek("EOF while parsing an object");
}

// Expects the closing bracket next; after a comma it looks one step further to tell a trailing
// comma apart from more content, with both placed after the comma.
bool Decoder::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    ++p_;
    return true;
  }
  if (c == ',') {
    ++p_;
    if (skip_ws() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c >= 0) return fail_peek("trailing characters");
  return fail_peek("EOF while parsing a list");
}

bool Decoder::end_map() {
  int c = skip_ws();
  if (c == '}') {
    ++p_;
    return true;
  }
  // Unlike end_seq, a comma here is reported as a trailing comma without looking past it.
  if (c == ',') return fail_peek("trailing comma");
  if (c >= 0) return fail_peek("trailing characters");
  return fail_peek("EOF while parsing an object");
}

// True only when the next byte is the bracket; any other value goes to invalid_type, which always
// returns false after naming that value.
bool Decoder::at_open(char bracket, std::string_view expected) {
  int c = skip_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  return c == bracket || invalid_type(expected);
}

bool Decoder::finish_seq(bool ok) {
  leave_nested();
  // `ok` carries the result of the elements; if a failure was already recorded, a failing close
  // cannot replace it, because only the first failure is kept.
  bool closed = end_seq();  // also after a failure, as the position of an
                            // unplaced failure is the index after it
  fix_position();
  return ok && closed;
}

bool Decoder::finish_map(bool ok) {
  leave_nested();
  bool closed = end_map();
  fix_position();
  return ok && closed;
}

// Used once the top-level value is read: only whitespace may follow it, and an earlier failure
// stays the result.
bool Decoder::finish() {
  if (failed_) return false;
  if (skip_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

// ---- tokens ----

// Inlined: it stands where each reader's own switch on the first byte stood.
template <bool Keep>
[[gnu::always_inline]] inline Decoder::Token Decoder::scan_token(int c, Number& num, std::string_view& str) {
  // Literals, strings and the minus sign have their first byte taken here, and digits are left for
  // scan_number. Brackets are not taken, so the caller chooses how to enter them.
  switch (c) {
    case 'n':
      ++p_;
      return parse_ident("ull") ? Token::Null : Token::Fail;
    case 't':
      ++p_;
      return parse_ident("rue") ? Token::True : Token::Fail;
    case 'f':
      ++p_;
      return parse_ident("alse") ? Token::False : Token::Fail;
    case '-':
      ++p_;
      return scan_number<Keep>(false, num) ? Token::Number : Token::Fail;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return scan_number<Keep>(true, num) ? Token::Number : Token::Fail;
    case '"':
      ++p_;
      return scan_str<Keep>(str) ? Token::String : Token::Fail;
    case '[': return Token::List;
    case '{': return Token::Object;
    // -1 is how skip_ws reports the end of the text.
    case -1: fail_peek("EOF while parsing a value"); return Token::Fail;
    default: fail_peek("expected value"); return Token::Fail;
  }
}

// Matches the rest of a literal after its first byte; each byte is taken before it is compared, so
// "nulx" is placed after the x.
bool Decoder::parse_ident(const char* rest) {
  for (; *rest; ++rest) {
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (*p_++ != *rest) return fail_here("expected ident");
  }
  return true;
}

// Entered after the opening quote. A kept string with no escapes is a view into the text; with
// escapes it is built in scratch_, so `out` lasts only until scratch_ is next used.
template <bool Keep>
bool Decoder::scan_str(std::string_view& out) {
  const char* start = p_;
  bool copied = false;
  // Collects the plain bytes passed; its high bit is what triggers the UTF-8 check.
  unsigned char high = 0;
  for (;;) {
    p_ = skip_plain(p_, end_, high);
    if (p_ == end_) return fail_here("EOF while parsing a string");
    char c = *p_;
    if (c == '"') {
      if constexpr (Keep) {
        if (!copied) {
          out = std::string_view(start, static_cast<size_t>(p_ - start));
        } else {
          // After the last escape, the final plain run is added to scratch_.
          scratch_.append(start, p_);
          out = scratch_;
        }
      }
      ++p_;
      // Checked only for kept strings and only when some plain byte had its high bit set; the
      // check comes after the quote is taken, so a failure is placed after it.
      if (Keep && (high & 0x80) && !text::is_valid_utf8(out)) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      if constexpr (Keep) {
        if (!copied) {
          scratch_.clear();
          copied = true;
        }
        // The plain run before the backslash goes in first; the escape then appends its own
        // character.
        scratch_.append(start, p_);
      }
      ++p_;
      if (!scan_escape<Keep>()) return false;
      start = p_;
      continue;
    }
    // A control character: a kept string is read up to and including it.
    if constexpr (Keep) ++p_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

template <bool Keep>
[[gnu::always_inline]] inline bool Decoder::scan_escape() {
  if (p_ == end_) return fail_here("EOF while parsing a string");
  char c = *p_++;
  char plain;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u':
      if constexpr (Keep) {
        return parse_unicode_escape();
      } else {
        uint16_t unused;
        return decode_hex_escape(unused);
      }
    default: return fail_here("invalid escape");
  }
  if constexpr (Keep) scratch_.push_back(plain);
  return true;
}

bool Decoder::decode_hex_escape(uint16_t& out) {
  // With fewer than four bytes left, the cursor moves to the end so the failure lands there.
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail_here("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  // All four bytes are read even after a bad one, so a failure is placed after the fourth; `h &
  // 15` keeps v well defined when h is -1.
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(p_[i]);
    if (h < 0) ok = false;
    v = (v << 4) | (h & 15);
  }
  p_ += 4;
  if (!ok) return fail_here("invalid escape");
  out = static_cast<uint16_t>(v);
  return true;
}

bool Decoder::parse_unicode_escape() {
  uint16_t n;
  if (!decode_hex_escape(n)) return false;
  // A trailing surrogate with no leading one before it is refused, and a code point outside the
  // surrogates is appended directly.
  if (text::is_trailing_surrogate(n)) return fail_here("lone leading surrogate in hex escape");
  if (!text::is_leading_surrogate(n)) {
    text::append_utf8(scratch_, n);
    return true;
  }
  // A leading surrogate: a trailing one must follow as the next escape.
  if (p_ == end_) return fail_here("EOF while parsing a string");
  // The byte that should have been the backslash is taken before failing, so the failure is placed
  // after it.
  if (*p_ != '\\') {
    ++p_;
    return fail_here("unexpected end of hex escape");
  }
  ++p_;
  if (p_ == end_) return fail_here("EOF while parsing a string");
  if (*p_ != 'u') {
    ++p_;
    return fail_here("unexpected end of hex escape");
  }
  ++p_;
  uint16_t n2;
  if (!decode_hex_escape(n2)) return false;
  if (!text::is_trailing_surrogate(n2)) return fail_here("lone leading surrogate in hex escape");
  text::append_utf8(scratch_, text::from_surrogates(n, n2));
  return true;
}

template <bool Keep>
bool Decoder::scan_number(bool positive, Number& out) {
  // A dropped number says "invalid number" also where a kept one reaches the end.
  constexpr const char* kEnd = Keep ? "EOF while parsing a value" : "invalid number";
  // For a negative number the minus sign was already taken, so start steps back to include it for
  // from_chars.
  const char* start = positive ? p_ : p_ - 1;
  if (p_ == end_) return fail_here(kEnd);
  char c = *p_++;
  uint64_t sig = 0;
  bool is_float = false;
  bool nonzero = false;
  // Digits of the mantissa and its power of ten, while they fit exactly.
  bool exact = true;
  uint64_t mant = 0;
  int frac_digits = 0;
  int32_t exp10 = 0;
  int exp10_sign = 1;
  if (c == '0') {
    // A leading zero must not be followed by a digit: "01" fails as a peek at the 1.
    if (p_ < end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9' && !Keep) {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<uint64_t>(c - '0');
    nonzero = true;
    while (p_ < end_ && is_digit(*p_)) {
      uint64_t d = static_cast<uint64_t>(*p_ - '0');
      // sig * 10 + d overflows 64 bits exactly when sig is above UINT64_MAX / 10, or equal to it
      // with d above UINT64_MAX % 10; "18446744073709551616" therefore becomes a double.
      if (sig >= UINT64_MAX / 10 && (sig > UINT64_MAX / 10 || d > UINT64_MAX % 10)) {
        // Beyond 64 bits: read as a double.
        is_float = true;
        exact = false;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        break;
      }
      ++p_;
      sig = sig * 10 + d;
    }
  } else {
    return fail_here("invalid number");
  }

  // mant starts from the integer part and takes fraction digits while it stays exact.
  mant = sig;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    is_float = true;
    const char* digits = p_;
    while (p_ < end_ && is_digit(*p_)) {
      if (*p_ != '0') nonzero = true;
      if (Keep && exact) {
        // Keeping mant below 2^53 means it converts to a double exactly; one more fraction digit
        // makes the value inexact and sends it to from_chars.
        if (mant < (uint64_t{1} << 53) / 10) {
          mant = mant * 10 + static_cast<uint64_t>(*p_ - '0');
          ++frac_digits;
        } else {
          exact = false;
        }
      }
      ++p_;
    }
    // A point needs at least one digit after it; "1.x" fails after the x, and "1." at the end uses
    // kEnd.
    if (p_ == digits) return fail_peek(p_ < end_ ? "invalid number" : kEnd);
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    is_float = true;
    bool positive_exp = true;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) positive_exp = *p_++ == '+';
    // A sign with nothing after it fails at the end of the text.
    if (p_ == end_) return fail_here(kEnd);
    char e = *p_++;
    if (!is_digit(e)) return fail_here("invalid number");
    if constexpr (!Keep) {
      while (p_ < end_ && is_digit(*p_)) ++p_;
      return true;
    }
    int32_t exp = e - '0';
    exp10_sign = positive_exp ? 1 : -1;
    while (p_ < end_ && is_digit(*p_)) {
      int32_t d = *p_++ - '0';
      if (exp >= INT32_MAX / 10 && (exp > INT32_MAX / 10 || d > INT32_MAX % 10)) {
        // An exponent beyond 32 bits: infinite unless the value is zero or
        // the exponent negative.
        if (nonzero && positive_exp) return fail_here("number out of range");
        while (p_ < end_ && is_digit(*p_)) ++p_;
        // A zero value, or a huge negative exponent, gives zero carrying the number's sign.
        out.kind = Number::F64;
        out.d = positive ? 0.0 : -0.0;
        return true;
      }
      exp = exp * 10 + d;
    }
    exp10 = exp;
  }

  if constexpr (!Keep) return true;
  if (!is_float) {
    if (positive) {
      out.kind = Number::U64;
      out.u = sig;
    } else {
      // Two's-complement negation: for sig 5 this gives -5, and for sig 2^63 it gives INT64_MIN. A
      // sig of 0 gives 0, and a sig above 2^63 wraps to a nonnegative value; both cases are stored
      // as doubles.
      int64_t neg = static_cast<int64_t>(~sig + 1);
      if (neg >= 0) {  // -0, or below the 64-bit range
        out.kind = Number::F64;
        out.d = -static_cast<double>(sig);
      } else {
        out.kind = Number::I64;
        out.i = neg;
      }
    }
    return true;
  }
  // Both the digits and the power of ten are exact doubles: one rounding,
  // so the result is the correctly rounded value.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Example: "12.5e1" gives mant 125, frac_digits 1 and exp10 1, so e10 is 0 and v is 125.0.
  // Powers up to 10^22 are exact doubles.
  if (exact && mant < (uint64_t{1} << 53)) {
    int64_t e10 = static_cast<int64_t>(exp10_sign) * exp10 - frac_digits;
    if (e10 >= -22 && e10 <= 22) {
      double m = static_cast<double>(mant);
      double v = e10 >= 0 ? m * kPow10[e10] : m / kPow10[-e10];
      out.kind = Number::F64;
      out.d = positive ? v : -v;
      return true;
    }
  }
  double v = 0;
  // Every case the fast path cannot take is parsed from the original text, sign included.
  auto r = std::from_chars(start, p_, v);
  if (r.ec == std::errc::result_out_of_range) {
    if (too_large(std::string_view(start, static_cast<size_t>(p_ - start)))) {
      return fail_here("number out of range");
    }
    // A number too small for a double becomes zero with its sign.
    v = positive ? 0.0 : -0.0;
  }
  out.kind = Number::F64;
  out.d = v;
  return true;
}

// Reads the offending value with the kept scanner so the failure text can name it, as in "invalid
// type: integer `5`, expected a string". Brackets are not taken, so a list or map is placed before
// its opening bracket.
bool Decoder::invalid_type(std::string_view expected) {
  Number n;
  std::string_view s;
  std::string found;
  switch (scan_token<true>(peek(), n, s)) {
    // A token that fails to read keeps its own failure instead.
    case Token::Fail: return false;
    case Token::Null: found = "null"; break;
    case Token::True: found = "boolean `true`"; break;
    case Token::False: found = "boolean `false`"; break;
    case Token::Number:
      if (n.kind == Number::F64) {
        found = "floating point `";
        detail::append_shortest(found, n.d, false);
        found.push_back('`');
      } else {
        found = "integer `" + (n.kind == Number::U64 ? std::to_string(n.u) : std::to_string(n.i)) + "`";
      }
      break;
    case Token::String: found = "string " + shown_string(s); break;
    case Token::List: found = "sequence"; break;
    case Token::Object: found = "map"; break;
  }
  std::string reason = "invalid type: ";
  reason += found;
  reason += ", expected ";
  reason += expected;
  return fail_here(reason);
}

// ---- typed places ----

bool Decoder::read_string(std::string& out) {
  int c = skip_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c != '"') return invalid_type("a string");
  ++p_;
  std::string_view s;
  if (!scan_str<true>(s)) return false;
  // The string is copied because s may point into the text or into scratch_.
  out.assign(s);
  return true;
}

// p_ must be at a minus sign or a digit, which read_f64 checks first; an integer above 2^53 may
// round when converted to a double.
bool Decoder::read_number_into(double& out) {
  Number n;
  bool positive = *p_ != '-';
  if (!positive) ++p_;
  if (!scan_number<true>(positive, n)) return false;
  switch (n.kind) {
    case Number::U64: out = static_cast<double>(n.u); break;
    case Number::I64: out = static_cast<double>(n.i); break;
    case Number::F64: out = n.d; break;
  }
  return true;
}

bool Decoder::read_f64(double& out) {
  int c = skip_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  // A quote, a bracket or a literal is named by invalid_type instead.
  if (c != '-' && !is_digit(static_cast<char>(c))) return invalid_type("f64");
  return read_number_into(out);
}

bool Decoder::read_bool(bool& out) {
  int c = skip_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c == 't') {
    ++p_;
    if (!parse_ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    ++p_;
    if (!parse_ident("alse")) return false;
    out = false;
    return true;
  }
  return invalid_type("a boolean");
}

bool Decoder::read_value(Value& out) {
  Number n;
  std::string_view s;
  switch (scan_token<true>(skip_ws(), n, s)) {
    case Token::Fail: return false;
    case Token::Null: out = Value(); return true;
    case Token::True: out = Value(true); return true;
    case Token::False: out = Value(false); return true;
    case Token::Number:
      switch (n.kind) {
        case Number::U64: out = Value(n.u); break;
        case Number::I64: out = Value(n.i); break;
        case Number::F64: out = Value(n.d); break;
      }
      return true;
    case Token::String: out = Value(std::string(s)); return true;
    case Token::List: {
      // The array is placed in `out` before its elements are read, so each element is read
      // straight into its final slot.
      out = Value(Array());
      Array& arr = out.as_array();
      return walk_list([&](size_t) {
        arr.emplace_back();
        return read_value(arr.back());
      });
    }
    case Token::Object: {
      out = Value(Object());
      Object& obj = out.as_object();
      return walk_object([&](std::string_view key) {
        // A repeated key keeps its last value.
        auto it = obj.try_emplace(std::string(key)).first;
        // try_emplace leaves an existing entry in place, and read_value then overwrites it.
        return object_colon() && read_value(it->second);
      });
    }
  }
  return false;
}

bool Decoder::skip_value() {
  // Without recursion and without the readers' nesting limit: a value that
  // is dropped may nest as deep as it likes.
  std::string open;  // the `[` and `{` around the place being read
  // Tells next_element or next_member whether the innermost open container has had an item yet.
  bool first = false;
  Number n;
  std::string_view s;
  for (;;) {
    switch (scan_token<false>(skip_ws(), n, s)) {
      case Token::Fail: return false;
      case Token::List:
      case Token::Object:
        // The bracket is taken and remembered; the new container has no items yet.
        open.push_back(*p_++);
        first = true;
        break;
      default: first = false; break;
    }
    // Close what ends here, up to the next value.
    for (;;) {
      if (open.empty()) return true;
      bool list = open.back() == '[';
      // Dropped keys are not copied, so s gets nothing here. Trace for "[1,{}]": push [, read 1,
      // take the comma, push {, then pop at } and again at ].
      int r = list ? next_element(first, false) : next_member(first, s, false);
      // In an object, r > 0 means a key was read, so a colon must follow before the member's
      // value.
      if (r < 0 || (r > 0 && !list && !object_colon())) return false;
      if (r > 0) break;
      // r == 0: the closing bracket is taken and popped, and the container around it now holds an
      // item.
      ++p_;
      open.pop_back();
      first = false;
    }
  }
}

// ---- records ----

bool Decoder::read_record(std::string_view name, std::initializer_list<Field> fields) {
  // A record is read either as a list of its fields in order or as an object keyed by field name.
  int c = skip_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  const Field* f = fields.begin();
  size_t n = fields.size();
  assert(n <= 64 && "a record reads at most 64 fields");
  if (c == '[') {
    // In the list form, element i is read by field i; the second callable gives the failure text
    // for a wrong length i, left unplaced so that it lands at the list's close.
    return walk_list([&](size_t i) { return f[i].read(*this, f[i].target); },
                     [&](size_t i) {
                       return fail_unplaced("invalid length " + std::to_string(i) + ", expected struct " +
                                            std::string(name) + " with " + std::to_string(n) + " elements");
                     },
                     n);
  }
  if (c != '{') return invalid_type("struct " + std::string(name));
  // Bit i is set once field i has been read; this is why a record holds at most 64 fields.
  uint64_t seen = 0;
  return walk_object(
      [&](std::string_view key) {
        // A linear search by name: for fields a, b and c, the key "c" gives i = 2 and bit 4.
        size_t i = 0;
        while (i < n && f[i].name != key) ++i;
        // Not a key of this record: validated and dropped.
        if (i == n) return object_colon() && skip_value();
        uint64_t bit = uint64_t{1} << i;
        // A second occurrence of a field's key fails, and the failure is placed later at the
        // closing bracket.
        if (seen & bit) return fail_unplaced("duplicate field `" + std::string(f[i].name) + "`");
        seen |= bit;
        return object_colon() && f[i].read(*this, f[i].target);
      },
      [&](size_t) {
        // After the close, each field not seen is cleared through its clear callback; the first
        // one without a callback, in field order, fails as missing, while the fields before it
        // stay cleared.
        for (size_t i = 0; i < n; ++i) {
          if (seen & (uint64_t{1} << i)) continue;
          if (!f[i].clear) return fail_unplaced("missing field `" + std::string(f[i].name) + "`");
          f[i].clear(f[i].target);
        }
        return true;
      });
}

}  // namespace vantor::json
