// The strict reader: which texts are accepted, and for refused ones the exact
// reason and position reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <string>

#include "vantor/json/value.hpp"
#include "vantor/testing/print.hpp"

namespace vantor::json {
namespace {

// One refused text with the exact message parse must return.
struct Refused {
  std::string text;
  std::string error;
};

VANTOR_PRINT_ROW(Refused, "text: ", ::testing::PrintToString(c.text))

class RefusedText : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedText, ReportsReasonAndPosition) {
  const Refused& c = GetParam();
  ErrorOr<Value> v = parse(c.text);
  // If the text is wrongly accepted, the message shows what was read.
  ASSERT_TRUE(v.is_error()) << "accepted: " << write_compact(*v);
  EXPECT_EQ(v.message(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusedText,
    ::testing::Values(
        // values and what follows them
        Refused{"", "EOF while parsing a value at line 1 column 0"},
        Refused{"   ", "EOF while parsing a value at line 1 column 3"},
        Refused{"x", "expected value at line 1 column 1"},
        Refused{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Refused{"{} {}", "trailing characters at line 1 column 4"},
        Refused{"[1]x", "trailing characters at line 1 column 4"},
        Refused{"1 2", "trailing characters at line 1 column 3"},
        Refused{"'a'", "expected value at line 1 column 1"},
        Refused{"/* c */ 1", "expected value at line 1 column 1"},
        Refused{"NaN", "expected value at line 1 column 1"},
        Refused{"Infinity", "expected value at line 1 column 1"},
        Refused{"\xFF", "expected value at line 1 column 1"},
        // literals
        Refused{"tru", "EOF while parsing a value at line 1 column 3"},
        Refused{"trux", "expected ident at line 1 column 4"},
        Refused{"nul", "EOF while parsing a value at line 1 column 3"},
        Refused{"[nul]", "expected ident at line 1 column 5"},
        Refused{"fals", "EOF while parsing a value at line 1 column 4"},
        Refused{"nulla", "trailing characters at line 1 column 5"},
        Refused{"True", "expected value at line 1 column 1"},
        // arrays
        Refused{"[", "EOF while parsing a list at line 1 column 1"},
        Refused{"[1", "EOF while parsing a list at line 1 column 2"},
        Refused{"[1,", "EOF while parsing a value at line 1 column 3"},
        Refused{"[1,]", "trailing comma at line 1 column 4"},
        Refused{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Refused{"[,1]", "expected value at line 1 column 2"},
        Refused{"[1}", "expected `,` or `]` at line 1 column 3"},
        Refused{"]", "expected value at line 1 column 1"},
        // objects
        Refused{"{", "EOF while parsing an object at line 1 column 1"},
        Refused{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        Refused{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        Refused{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        Refused{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        Refused{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Refused{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Refused{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Refused{"{1:1}", "key must be a string at line 1 column 2"},
        Refused{"{,}", "key must be a string at line 1 column 2"},
        Refused{"{'a':1}", "key must be a string at line 1 column 2"},
        Refused{"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
        // numbers
        Refused{"-", "EOF while parsing a value at line 1 column 1"},
        Refused{"-a", "invalid number at line 1 column 2"},
        Refused{"[-]", "invalid number at line 1 column 3"},
        Refused{"-Infinity", "invalid number at line 1 column 2"},
        Refused{"01", "invalid number at line 1 column 2"},
        Refused{"-01", "invalid number at line 1 column 3"},
        Refused{"+1", "expected value at line 1 column 1"},
        Refused{".5", "expected value at line 1 column 1"},
        Refused{"1.", "EOF while parsing a value at line 1 column 2"},
        Refused{"1.x", "invalid number at line 1 column 3"},
        Refused{"[1.]", "invalid number at line 1 column 4"},
        Refused{"1.e1", "invalid number at line 1 column 3"},
        Refused{"1e", "EOF while parsing a value at line 1 column 2"},
        Refused{"1e+", "EOF while parsing a value at line 1 column 3"},
        Refused{"1ex", "invalid number at line 1 column 3"},
        Refused{"[1e]", "invalid number at line 1 column 4"},
        Refused{"0x10", "trailing characters at line 1 column 2"},
        Refused{"1e400", "number out of range at line 1 column 5"},
        Refused{"-1e400", "number out of range at line 1 column 6"},
        Refused{"[1.5e309]", "number out of range at line 1 column 8"},
        Refused{"100e777777777777777777777777777", "number out of range at line 1 column 14"},
        Refused{std::string(310, '9'), "number out of range at line 1 column 310"},
        // strings
        Refused{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Refused{"\"", "EOF while parsing a string at line 1 column 1"},
        Refused{"\"\\", "EOF while parsing a string at line 1 column 2"},
        Refused{"\"\\x\"", "invalid escape at line 1 column 3"},
        Refused{"\"\\'\"", "invalid escape at line 1 column 3"},
        Refused{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        Refused{"[\"\\u12\"]", "invalid escape at line 1 column 8"},
        Refused{"\"\\u00zz\"", "invalid escape at line 1 column 7"},
        Refused{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refused{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refused{"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Refused{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        Refused{"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        Refused{"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        Refused{"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        Refused{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Refused{"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Refused{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Refused{"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        Refused{"[\"a\xC3\"]", "invalid unicode code point at line 1 column 5"},
        Refused{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        Refused{"{\"\xC0\xAF\":1}", "invalid unicode code point at line 1 column 5"},
        // lines and columns
        Refused{"[\n1,\n]", "trailing comma at line 3 column 1"},
        Refused{"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
        Refused{"\r\n\r\n  x", "expected value at line 3 column 3"}));

// 127 nested arrays are accepted, and the 128th opening bracket fails, placed just past it.
TEST(Reader, NestingLimitIs127Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_FALSE(parse(ok).is_error());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  ErrorOr<Value> v = parse(deep);
  ASSERT_TRUE(v.is_error());
  EXPECT_EQ(v.message(), "recursion limit exceeded at line 1 column 128");

  // An unclosed run of objects reaches the limit without any closing text.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  v = parse(objects);
  ASSERT_TRUE(v.is_error());
  // Each "{\"a\":" is 5 bytes, so 127 are read in full and the failure comes after the next brace,
  // at 127 * 5 + 1 = 636.
  EXPECT_EQ(v.message(), "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));

  // Far deeper input fails the same way instead of exhausting the stack.
  v = parse(std::string(100000, '['));
  ASSERT_TRUE(v.is_error());
  EXPECT_EQ(v.message(), "recursion limit exceeded at line 1 column 128");
}

TEST(Reader, DetailedErrorCarriesLineAndColumn) {
  // The byte that does not fit the literal is taken before the failure is
  // noticed: here the line feed, so the position is the start of line 3.
  ParseResult<Value> r = parse_detailed("{\n  \"a\": tru\n}");
  ASSERT_TRUE(std::holds_alternative<ParseError>(r));
  const ParseError& e = std::get<ParseError>(r);
  EXPECT_EQ(e.reason, "expected ident");
  EXPECT_EQ(e.line, 3u);
  EXPECT_EQ(e.column, 0u);
  EXPECT_EQ(e.to_string(), "expected ident at line 3 column 0");
  r = parse_detailed("{\n  \"a\": trux\n}");
  EXPECT_EQ(std::get<ParseError>(r).to_string(), "expected ident at line 2 column 11");
}

struct Accepted {
  std::string text;
  std::string compact;  // the value written back in compact form
};

VANTOR_PRINT_ROW(Accepted, "text: ", ::testing::PrintToString(c.text))

class AcceptedText : public ::testing::TestWithParam<Accepted> {};

// Each accepted text is checked through its compact write, which also fixes key order and number
// form.
TEST_P(AcceptedText, ReadsTheValue) {
  const Accepted& c = GetParam();
  ErrorOr<Value> v = parse(c.text);
  ASSERT_FALSE(v.is_error()) << v.message();
  EXPECT_EQ(write_compact(*v), c.compact);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, AcceptedText,
    ::testing::Values(
        Accepted{"[]", "[]"}, Accepted{"{}", "{}"}, Accepted{" \t\r\n[ 1 , 2 ]\n ", "[1,2]"},
        Accepted{"null", "null"}, Accepted{"true", "true"}, Accepted{"false", "false"},
        Accepted{"0", "0"}, Accepted{"-0", "-0.0"}, Accepted{"-0.0", "-0.0"}, Accepted{"1E5", "100000.0"},
        Accepted{"1e-5", "0.00001"}, Accepted{"[1e+2]", "[100.0]"}, Accepted{"0.5", "0.5"},
        Accepted{"1.0", "1.0"}, Accepted{"123.456e-789", "0.0"}, Accepted{"-1e-400", "-0.0"},
        Accepted{"1e-99999999999999999", "0.0"}, Accepted{"0e99999999999999999", "0.0"},
        Accepted{"5e-324", "5e-324"}, Accepted{"1.7976931348623157e308", "1.7976931348623157e+308"},
        Accepted{"18446744073709551615", "18446744073709551615"},
        Accepted{"18446744073709551616", "1.8446744073709552e+19"},
        Accepted{"-9223372036854775808", "-9223372036854775808"},
        Accepted{"-9223372036854775809", "-9.223372036854776e+18"},
        Accepted{"\"\"", "\"\""}, Accepted{"\"\\/\"", "\"/\""},
        Accepted{"\"\\u00e9\"", "\"\xC3\xA9\""},
        Accepted{"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        Accepted{"\"\\u0000\"", "\"\\u0000\""},
        Accepted{"\"\\\"\\\\\\b\\f\\n\\r\\t\"", "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
        Accepted{"\"\xE2\x82\xAC \xF0\x9F\x98\x80\"", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},
        Accepted{"\"\x7F\"", "\"\x7F\""},
        Accepted{"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        Accepted{"{\"a\":1,\"a\":[2]}", "{\"a\":[2]}"},
        Accepted{"{\"\\u0061\":1,\"a\":2}", "{\"a\":2}"},
        Accepted{"{\"a\":{\"c\":[null,true,{}],\"b\":false}}", "{\"a\":{\"b\":false,\"c\":[null,true,{}]}}"}));

// Non-negative integer literals are held as UInt and negative ones as Int. A fraction or exponent
// makes a Double even when the value is whole, as with 5.0 and 1e2.
TEST(Reader, KeepsIntegersAsIntegers) {
  Value v = *parse("[5, -5, 5.0, 1e2, 18446744073709551615, -9223372036854775808]");
  const Array& a = v.as_array();
  EXPECT_EQ(a[0].kind(), Value::Kind::UInt);
  EXPECT_EQ(a[0].as_uint(), 5u);
  EXPECT_EQ(a[1].kind(), Value::Kind::Int);
  EXPECT_EQ(a[1].as_int(), -5);
  EXPECT_EQ(a[2].kind(), Value::Kind::Double);
  EXPECT_EQ(a[3].kind(), Value::Kind::Double);
  EXPECT_EQ(a[3].as_double(), 100.0);
  // The extreme values of both integer kinds are held without loss.
  EXPECT_EQ(a[4].as_uint(), UINT64_MAX);
  EXPECT_EQ(a[5].as_int(), INT64_MIN);
}

// 9007199254740993 and 9007199254740995 lie halfway between doubles and round to the neighbour
// with an even last bit. The long decimal near 1 is exactly halfway and ties to 1.0; raising its
// last digit by one tips it up.
TEST(Reader, ReadsDoublesCorrectlyRounded) {
  // Texts near halfway points between two doubles.
  struct {
    const char* text;
    double want;
  } cases[] = {
      {"0.1", 0.1},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740995.0", 9007199254740996.0},
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      {"1.00000000000000011102230246251565404236316680908203126", 1.0000000000000002},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    Value v = *parse(c.text);
    EXPECT_EQ(v.as_double(), c.want) << c.text;
  }
}

// Uses an integer part of up to eight digits, a fraction of up to seven digits, an exponent from
// -30 to 29 and an optional sign. std::from_chars, which reads the leading '-' itself, gives the
// correctly rounded reference.
TEST(Reader, ShortDecimalsReadAsFromChars) {
  // Short mantissas take a quicker road than long ones; both must agree with
  // the correctly rounded value.
  std::mt19937 rng(99);
  for (int i = 0; i < 50000; ++i) {
    std::string text = std::to_string(rng() % 100000000);
    if (rng() % 2) text += "." + std::to_string(rng() % 10000000);
    if (rng() % 3 == 0) text += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    if (rng() % 2) text = "-" + text;
    double want = 0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    ErrorOr<Value> v = parse(text);
    ASSERT_FALSE(v.is_error()) << text;
    EXPECT_EQ(v->as_double(), want) << text;
  }
}

TEST(Reader, RandomBytesNeverBreakTheReader) {
  // Mutations of a valid text: each is accepted or refused with a position
  // inside the text; nothing else may happen.
  const std::string base =
      "{\"a\":[1,-2.5e3,true,false,null,\"s\\u00e9\\n\"],\"b\":{\"c\":{}},\"d\":\"\xC3\xA9\"}";
  // Includes control bytes, bytes that break UTF-8 rules and line feeds, so failures may land on
  // later lines.
  const char alphabet[] = "{}[]:,\"\\u0123456789.eE+-tfnrl \n\t\xC3\xA9\xFF\x01";
  // A fixed seed repeats the same texts on every run.
  std::mt19937 rng(2024);
  for (int i = 0; i < 30000; ++i) {
    std::string t = base;
    // Each round makes one to four edits, each an insert, erase or replace of one byte at a random
    // place.
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // at may equal the size, so inserts can append; erase and replace skip that position.
      size_t at = rng() % (t.size() + 1);
      char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0: t.insert(t.begin() + static_cast<long>(at), c); break;
        case 1: if (at < t.size()) t.erase(at, 1); break;
        default: if (at < t.size()) t[at] = c;
      }
    }
    // parse_detailed keeps reason, line and column apart, so each can be checked on its own.
    ParseResult<Value> r = parse_detailed(t);
    if (const ParseError* err = std::get_if<ParseError>(&r)) {
      ASSERT_FALSE(err->reason.empty());
      // A failure may be placed on any line up to the one after the last line feed.
      size_t lines = 1 + static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
      ASSERT_GE(err->line, 1u);
      ASSERT_LE(err->line, lines) << t;
      ASSERT_LE(err->column, t.size()) << t;
    } else {
      // What was read writes back to a text that reads as the same value.
      const Value& v = std::get<Value>(r);
      // An accepted text must survive a compact write and a fresh read as an equal Value.
      ASSERT_EQ(*parse(write_compact(v)), v) << t;
    }
  }
}

}  // namespace
}  // namespace vantor::json
