#pragma once
// UTF-8 as both programs read and write it: well-formed means no overlong
// form, no surrogate (U+D800 to U+DFFF) and nothing above U+10FFFF, the rules
// of the Unicode standard (table 3-7). The decoding of one code point is
// inline: the JSON reader and the bridge's escaping run it over texts of
// many megabytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::text {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;
inline constexpr char32_t kReplacementCharacter = 0xFFFD;
// U+FEFF as the first bytes of a file: some editors start a file with it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text behind one leading byte order mark (the text itself when it has
// none): both programs read a file's document past the mark.
constexpr std::string_view without_byte_order_mark(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

constexpr bool is_ascii(unsigned char byte) { return byte < 0x80; }
// A byte that continues a sequence (10xxxxxx).
constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes a sequence starting with `lead` takes, judged from that byte
// alone: 1 for ASCII and for a byte that cannot start a sequence below 0xC0,
// 4 for every byte from 0xF0. For stepping over a character of a text that
// is known to be UTF-8; decode_utf8 is the one that checks.
constexpr std::size_t sequence_length(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Decodes the sequence at s (n > 0 bytes there): its length, with the code
// point in cp, or 0 when the bytes there are not one well-formed sequence
// (an overlong form, a surrogate, above U+10FFFF, a stray continuation byte,
// or cut short by the end).
inline std::size_t decode_utf8(const unsigned char* s, std::size_t n, char32_t& cp) {
  const unsigned char c = s[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_continuation(s[i])) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < min || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The same for the character at s[i] (i < s.size()).
inline std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  return decode_utf8(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, cp);
}

// Whether the whole of s is well-formed UTF-8 (the empty text is).
bool is_valid_utf8(std::string_view s);

// Appends cp as UTF-8: one to four bytes. Meant for a code point up to
// U+10FFFF that is no surrogate; anything else is written by the same bit
// pattern, which is not UTF-8, so a caller that takes code points from
// outside checks them first.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

// UTF-16 surrogates, as JSON's \uXXXX escapes spell a code point above
// U+FFFF: a leading unit (U+D800 to U+DBFF) and a trailing one (U+DC00 to
// U+DFFF).
constexpr bool is_leading_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_trailing_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr char32_t from_surrogates(char32_t leading, char32_t trailing) {
  return (((leading - 0xD800) << 10) | (trailing - 0xDC00)) + 0x10000;
}
struct SurrogatePair {
  char32_t leading, trailing;
};
// For a code point from U+10000 to U+10FFFF.
constexpr SurrogatePair to_surrogates(char32_t cp) {
  return {0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF)};
}

}  // namespace vantor::text
