/*
 * Tests of the UTF-8 helpers: a table of texts checked by both is_valid_utf8 and decode_utf8, an
 * exhaustive comparison of the two on short sequences, a round trip of every scalar value, and the
 * surrogate-pair arithmetic.
 */
#include "vantor/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vantor/testing/print.hpp"

namespace vantor::text {
namespace {

// One text each: whether it is UTF-8 and what decoding its first byte gives
// (length 0: not one well-formed sequence).
struct Row {
  // Used as the instance name, so it must be unique and made of letters, digits and underscores.
  const char* name;
  std::string bytes;
  bool valid;
  // 0 where decoding at offset 0 fails, and for the empty text, which is not decoded.
  std::size_t first_length;
  char32_t first_cp;
};
// PrintToString escapes the bytes, so rows with non-printable bytes show readably in failure
// messages.
VANTOR_PRINT_ROW(Row, c.name, " ", ::testing::PrintToString(c.bytes))

const Row kRows[] = {
    {"empty", "", true, 0, 0},
    {"ascii_longer_than_eight_bytes", "plain ascii text that is longer than eight bytes", true, 1, 'p'},
    {"nul_inside", std::string("a\0b", 3), true, 1, 'a'},
    {"two_bytes", "\xC3\xA9", true, 2, 0xE9},
    {"two_bytes_after_ascii", "caf\xC3\xA9", true, 1, 'c'},
    {"smallest_two_bytes", "\xC2\x80", true, 2, 0x80},
    {"three_bytes", "\xE2\x82\xAC euro", true, 3, 0x20AC},
    {"smallest_three_bytes", "\xE0\xA0\x80", true, 3, 0x800},
    {"last_before_surrogates", "\xED\x9F\xBF", true, 3, 0xD7FF},
    {"first_after_surrogates", "\xEE\x80\x80", true, 3, 0xE000},
    {"byte_order_mark", "\xEF\xBB\xBF{}", true, 3, 0xFEFF},
    {"four_bytes", "\xF0\x9F\x98\x80", true, 4, 0x1F600},
    {"smallest_four_bytes", "\xF0\x90\x80\x80", true, 4, 0x10000},
    {"largest_code_point", "\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
    {"mixed", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true, 1, 'c'},
    {"overlong_two_bytes_c0", "\xC0\xAF", false, 0, 0},
    {"overlong_two_bytes_c1", "\xC1\xBF", false, 0, 0},
    {"overlong_three_bytes", "\xE0\x80\xAF", false, 0, 0},
    {"overlong_three_bytes_largest", "\xE0\x9F\xBF", false, 0, 0},
    {"overlong_four_bytes", "\xF0\x8F\xBF\xBF", false, 0, 0},
    {"leading_surrogate", "\xED\xA0\x80", false, 0, 0},
    {"trailing_surrogate", "\xED\xBF\xBF", false, 0, 0},
    {"encoded_surrogate_pair", "\xED\xA0\xBD\xED\xB8\x80", false, 0, 0},
    {"above_largest_code_point", "\xF4\x90\x80\x80", false, 0, 0},
    {"lead_byte_f5", "\xF5\x80\x80\x80", false, 0, 0},
    {"byte_ff", "\xFF", false, 0, 0},
    {"byte_fe", "\xFE\xFF", false, 0, 0},
    {"lone_continuation", "\x80", false, 0, 0},
    {"lone_continuation_after_eight_ascii", "abcdefgh\x80", false, 1, 'a'},
    {"truncated_two_bytes", "\xC3", false, 0, 0},
    {"truncated_after_ascii", "abc\xC3", false, 1, 'a'},
    {"truncated_after_eight_ascii", "abcdefgh\xC3", false, 1, 'a'},
    {"truncated_three_bytes", "\xE2\x82", false, 0, 0},
    {"truncated_four_bytes", "\xF0\x9F\x98", false, 0, 0},
    {"continuation_missing", "\xE2\x28\xA1", false, 0, 0},
    {"last_continuation_missing", "\xF0\x9F\x98\x28", false, 0, 0},
};

class Utf8Text : public ::testing::TestWithParam<Row> {};

TEST_P(Utf8Text, ValidityAndFirstCodePoint) {
  const Row& r = GetParam();
  EXPECT_EQ(is_valid_utf8(r.bytes), r.valid);
  // decode_utf8 reads s[0], so the empty text is checked only for validity.
  if (r.bytes.empty()) return;
  // cp starts at a surrogate value, which a successful decode never gives; it is compared only on
  // success, since a failed decode may already have written part of a code point.
  char32_t cp = 0xDEAD;
  // Example: for "\xC3\xA9", 0xC3 takes the two-byte branch with cp = 0x03, and the continuation
  // gives (0x03 << 6) | 0x29 = 0xE9, length 2.
  const std::size_t len = decode_utf8(r.bytes, 0, cp);
  EXPECT_EQ(len, r.first_length);
  if (len) {
    EXPECT_EQ(static_cast<std::uint32_t>(cp), static_cast<std::uint32_t>(r.first_cp));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Utf8Text, ::testing::ValuesIn(kRows), vantor::testing::by_name);

// The check of a whole text and the decoder are written apart (the check
// never builds a code point): they must agree on every sequence of up to
// three bytes, and on four-byte ones around every boundary.
TEST(Utf8, CheckAndDecoderAgree) {
  // The decoder's verdict on a whole text: decode sequence after sequence and stop at the first 0;
  // the check must give the same answer.
  auto agree = [](const unsigned char* b, std::size_t n) {
    bool decoded_whole = true;
    for (std::size_t i = 0; i < n && decoded_whole;) {
      char32_t cp;
      const std::size_t len = decode_utf8(b + i, n - i, cp);
      decoded_whole = len != 0;
      i += len;
    }
    return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(b), n)) == decoded_whole;
  };
  unsigned char b[4];
  std::size_t disagreements = 0;
  // Every lead byte from 0x80, alone, with every second byte, and with every second and third
  // byte: 8,421,504 texts. ASCII leads are left out since both take such a byte alone.
  for (unsigned x = 0x80; x < 0x100; ++x) {
    b[0] = static_cast<unsigned char>(x);
    disagreements += !agree(b, 1);
    for (unsigned y = 0; y < 0x100; ++y) {
      b[1] = static_cast<unsigned char>(y);
      disagreements += !agree(b, 2);
      for (unsigned z = 0; z < 0x100; ++z) {
        b[2] = static_cast<unsigned char>(z);
        disagreements += !agree(b, 3);
      }
    }
  }
  // Each limit the check uses with its neighbour on the other side: 0x7F/0x80 and 0xBF/0xC0 around
  // continuation bytes, 0x8F/0x90 and 0x9F/0xA0 around the narrowed second-byte ranges; plus 0x00
  // and 0xFF.
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  // Leads 0xF0 to 0xFF, the four-byte ones and the refused 0xF5 and up: 16 × 10³ texts.
  for (unsigned x = 0xF0; x < 0x100; ++x) {
    b[0] = static_cast<unsigned char>(x);
    for (unsigned char y : edges)
      for (unsigned char z : edges)
        for (unsigned char w : edges) {
          b[1] = y, b[2] = z, b[3] = w;
          disagreements += !agree(b, 4);
        }
  }
  EXPECT_EQ(disagreements, 0u);
}

// Every Unicode scalar value written and read back: the length its range
// gives, the same code point, and a text the check accepts.
TEST(Utf8, EveryScalarValueRoundTrips) {
  std::size_t wrong = 0;
  // 0x110000 code points less the 2048 surrogates: 1,112,064 round trips.
  for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    append_utf8(s, cp);
    const std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    char32_t back = 0;
    // A code point counts once however many checks fail, keeping the output to one line.
    if (s.size() != want || decode_utf8(s, 0, back) != want || back != cp || !is_valid_utf8(s) ||
        sequence_length(static_cast<unsigned char>(s[0])) != want)
      ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

// Code points that are no scalar values are written by the same bit pattern
// (a TOML \U escape may name one); what comes out is refused by the check.
TEST(Utf8, NonScalarValuesAreWrittenButNotValid) {
  std::string surrogate, above;
  append_utf8(surrogate, 0xD800);
  append_utf8(above, 0x110000);
  // The bits go out unchanged: 0xD800 gets lead 0xED, and 0x110000 lead 0xF4 with 0x90 as its
  // second byte.
  EXPECT_EQ(surrogate, "\xED\xA0\x80");
  EXPECT_EQ(above, "\xF4\x90\x80\x80");
  // The check refuses both by their second byte: after 0xED it allows at most 0x9F, after 0xF4 at
  // most 0x8F.
  EXPECT_FALSE(is_valid_utf8(surrogate));
  EXPECT_FALSE(is_valid_utf8(above));
}

TEST(Utf8, SequenceLengthFromTheLeadByteAlone) {
  EXPECT_EQ(sequence_length('a'), 1u);
  EXPECT_EQ(sequence_length(0x80), 1u);  // a continuation byte steps by one
  EXPECT_EQ(sequence_length(0xBF), 1u);
  // 0xC0 gives 2 although decode_utf8 refuses it: the length is judged from the lead byte alone.
  EXPECT_EQ(sequence_length(0xC0), 2u);
  EXPECT_EQ(sequence_length(0xDF), 2u);
  EXPECT_EQ(sequence_length(0xE0), 3u);
  EXPECT_EQ(sequence_length(0xEF), 3u);
  EXPECT_EQ(sequence_length(0xF0), 4u);
  EXPECT_EQ(sequence_length(0xFF), 4u);
}

TEST(Utf8, SurrogatePairs) {
  for (char32_t cp : {char32_t{0x10000}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
    const SurrogatePair pair = to_surrogates(cp);
    EXPECT_TRUE(is_leading_surrogate(pair.leading));
    EXPECT_TRUE(is_trailing_surrogate(pair.trailing));
    EXPECT_EQ(from_surrogates(pair.leading, pair.trailing), cp);
  }
  // Trace for U+1F600: 0x1F600 - 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 &
  // 0x3FF = 0x200 gives 0xDE00.
  EXPECT_EQ(to_surrogates(0x1F600).leading, 0xD83Du);
  EXPECT_EQ(to_surrogates(0x1F600).trailing, 0xDE00u);
  // Values just outside each range, one on each side.
  EXPECT_FALSE(is_leading_surrogate(0xDC00));
  EXPECT_FALSE(is_trailing_surrogate(0xDBFF));
  EXPECT_FALSE(is_leading_surrogate(0xD7FF));
  EXPECT_FALSE(is_trailing_surrogate(0xE000));
}

}  // namespace
}  // namespace vantor::text
