// Compact and pretty writing of generic values and of streamed records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/json/value.hpp"
#include "vantor/json/writer.hpp"

namespace vantor::json {
namespace {

// Keys come in out of order at every depth and must come out sorted. The expected text shows two
// spaces of indent per level, a space after each colon and no trailing newline. An empty container
// stays on one line even as an element, as in "d", and 1 and 2.0 come back as they were read.
TEST(Writer, PrettyFormOfAGenericValue) {
  Value v = *parse(
      "{\"b\":[1,2.0,{\"y\":null,\"x\":[]}],\"a\":{},\"c\":\"s\",\"d\":[[]],\"e\":{\"k\":true}}");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.0,\n"
            "    {\n"
            "      \"x\": [],\n"
            "      \"y\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": \"s\",\n"
            "  \"d\": [\n"
            "    []\n"
            "  ],\n"
            "  \"e\": {\n"
            "    \"k\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_compact(v), "{\"a\":{},\"b\":[1,2.0,{\"x\":[],\"y\":null}],\"c\":\"s\",\"d\":[[]],\"e\":{\"k\":true}}");
  EXPECT_EQ(write_pretty(Value(Array())), "[]");
  EXPECT_EQ(write_pretty(Value(Object())), "{}");
  EXPECT_EQ(write_pretty(Value("x")), "\"x\"");
}

// Writing sorts keys by byte value: "" comes first, "B" (0x42) comes before "a" (0x61), and a
// prefix such as "a" comes before "ab".
TEST(Writer, KeysComeOutInAscendingByteOrder) {
  Object o;
  o["b"] = 1;
  o["B"] = 2;
  o["\xC3\xA9"] = 3;  // é sorts after every ASCII key
  o["a"] = 4;
  o[""] = 5;
  o["ab"] = 6;
  EXPECT_EQ(write_compact(Value(o)), "{\"\":5,\"B\":2,\"a\":4,\"ab\":6,\"b\":1,\"\xC3\xA9\":3}");
}

TEST(Writer, EscapesOnlyWhatMustBeEscaped) {
  std::string s = "q\" b\\ /\b\f\n\r\t";
  // The NUL is appended on its own because += with a C string stops at the first NUL.
  s += std::string(1, '\0');
  s += "\x01\x1f\x7f\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8";
  EXPECT_EQ(quote(s),
            "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8\"");
  // and reading the written text gives the same text back
  EXPECT_EQ(parse(quote(s))->as_string(), s);
}

// A pretty text stored as a string value has its newlines written as \n and its quotes as \", so
// the compact record that holds it has no raw newline.
TEST(Writer, PrettyTextInsideACompactLineStaysOneLine) {
  Object inner;
  inner["text"] = write_pretty(*parse("{\"a\":[1,\"x\"]}"));
  std::string line = write_compact(Value(inner));
  EXPECT_EQ(line, "{\"text\":\"{\\n  \\\"a\\\": [\\n    1,\\n    \\\"x\\\"\\n  ]\\n}\"}");
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// Streaming keeps keys in the order key() is called. value() still writes a generic value with
// sorted keys, as "settings" shows. An empty optional writes null, and a whole double keeps ".0"
// while integer() and unsigned_integer() write no point.
TEST(Writer, StreamsRecordsInTheGivenKeyOrder) {
  for (auto style : {Writer::Style::Compact, Writer::Style::Pretty}) {
    Writer w(style);
    w.begin_object();
    w.key("start").number(1700000000000.0);
    w.key("end").number(std::optional<double>());
    w.key("list").begin_array().string("a").integer(-3).unsigned_integer(7).boolean(false).end_array();
    w.key("empty").begin_array().end_array();
    w.key("none").begin_object().end_object();
    w.key("settings").value(*parse("{\"z\":1,\"a\":2}"));
    w.end_object();
    if (style == Writer::Style::Compact) {
      EXPECT_EQ(w.str(),
                "{\"start\":1700000000000.0,\"end\":null,\"list\":[\"a\",-3,7,false],\"empty\":[],"
                "\"none\":{},\"settings\":{\"a\":2,\"z\":1}}");
    } else {
      EXPECT_EQ(w.str(),
                "{\n"
                "  \"start\": 1700000000000.0,\n"
                "  \"end\": null,\n"
                "  \"list\": [\n"
                "    \"a\",\n"
                "    -3,\n"
                "    7,\n"
                "    false\n"
                "  ],\n"
                "  \"empty\": [],\n"
                "  \"none\": {},\n"
                "  \"settings\": {\n"
                "    \"a\": 2,\n"
                "    \"z\": 1\n"
                "  }\n"
                "}");
    }
  }
  Writer top;
  top.number(25.0);
  EXPECT_EQ(top.take(), "25.0");
}

TEST(Writer, TextCanBeLookedAtWhileWriting) {
  // The 5000-byte string outgrows each reserve size, and the text must not depend on the reserve.
  for (size_t reserve : {size_t{0}, size_t{3}, size_t{1000}}) {
    Writer w(Writer::Style::Pretty, reserve);
    EXPECT_EQ(w.str(), "");
    w.begin_array().string("a");
    // Mid-write, str() shows only settled text: the comma before the next element comes when that
    // element is written, and the closing newline and bracket come at end_array().
    EXPECT_EQ(w.str(), "[\n  \"a\"");
    std::string many(5000, 'x');
    w.string(many).number(0.25).end_array();
    EXPECT_EQ(w.str(), "[\n  \"a\",\n  \"" + many + "\",\n  0.25\n]");
    EXPECT_EQ(w.take(), "[\n  \"a\",\n  \"" + many + "\",\n  0.25\n]");
    EXPECT_EQ(w.str(), "");
    w.integer(-7);  // the writer goes on after take()
    EXPECT_EQ(w.take(), "-7");
  }
}

// Writes a record stream with a long escaped string, a generic value and
// many small members into w.
void write_sample(Writer& w, const std::string& long_text) {
  w.begin_object();
  w.key("long").string(long_text);
  w.key("settings").value(*parse("{\"z\":[1,2.5,{\"b\":null,\"a\":[]}],\"a\":{\"k\":\"t\\n\"}}"));
  w.key("items").begin_array();
  // 500 records make the text far larger than the small thresholds below, so those thresholds cut
  // it many times.
  for (int i = 0; i < 500; ++i) {
    w.begin_object();
    w.key("n").number(1700000000000.0 + i);
    w.key("half").number(i + 0.5);
    w.key("text").string("item \"" + std::to_string(i) + "\"\t\xC3\xA9");
    w.key("none").begin_array().end_array();
    w.end_object();
  }
  w.end_array();
  w.key("last").null();
  w.end_object();
}

TEST(Writer, SinkGetsTheSameBytesInPieces) {
  // Escapes on both sides of every cut a small threshold makes.
  std::string long_text;
  // There are 3000 pieces. The 429 with i a multiple of 7 are a quote, a newline and 0x01, which
  // are written as 10 bytes from 3. The rest are four bytes each, passed through as they are.
  for (int i = 0; i < 3000; ++i) long_text += (i % 7 == 0) ? "\"\n\x01" : "ab\xC3\xA9";
  for (auto style : {Writer::Style::Compact, Writer::Style::Pretty}) {
    Writer whole(style);
    write_sample(whole, long_text);
    const std::string expected = whole.take();
    for (size_t flush_at : {size_t{1}, size_t{7}, size_t{64}, size_t{4096}, Writer::kDefaultFlushAt}) {
      SCOPED_TRACE(testing::Message() << "pretty " << (style == Writer::Style::Pretty) << " flush_at " << flush_at);
      std::string got;
      size_t chunks = 0;
      size_t smallest = SIZE_MAX, largest = 0;
      Writer w([&](std::string_view c) {
        got.append(c);
        ++chunks;
        smallest = std::min(smallest, c.size());
        largest = std::max(largest, c.size());
      }, style, flush_at);
      write_sample(w, long_text);
      // Below the text's size, chunks must reach the sink before flush(); at or above it, all the
      // text waits for flush().
      if (flush_at < expected.size()) {
        // Handed out while writing, never much more than the threshold at a
        // time (a cut piece of the long string may grow six-fold by escapes).
        EXPECT_GT(got.size(), 0u);
        // For flush_at 7 the bound is 7 + 42 + 64 = 113 bytes.
        EXPECT_LE(largest, flush_at + 6 * flush_at + 64);
      } else {
        EXPECT_EQ(chunks, 0u);
      }
      // After flush() the sink holds exactly the bytes the buffered writer made, and nothing is
      // kept in str().
      w.flush();
      EXPECT_EQ(got, expected);
      EXPECT_TRUE(w.str().empty());
      EXPECT_GT(smallest, 0u);
      size_t after = chunks;
      w.flush();  // nothing left: no further chunk
      EXPECT_EQ(chunks, after);
    }
  }
}

TEST(Writer, SinkOfAnEmptyDocument) {
  for (auto style : {Writer::Style::Compact, Writer::Style::Pretty}) {
    std::vector<std::string> chunks;
    // A threshold of 16 is above the size of these tiny documents, and each must reach the sink as
    // exactly one chunk. With nothing written, flush() must not call the sink.
    Writer nothing([&](std::string_view c) { chunks.emplace_back(c); }, style, 16);
    nothing.flush();
    EXPECT_TRUE(chunks.empty());

    Writer object([&](std::string_view c) { chunks.emplace_back(c); }, style, 16);
    object.begin_object().end_object();
    object.flush();
    EXPECT_EQ(chunks, std::vector<std::string>{"{}"});

    chunks.clear();
    Writer array([&](std::string_view c) { chunks.emplace_back(c); }, style, 16);
    array.begin_array().end_array();
    array.flush();
    Writer plain(style);
    plain.begin_array().end_array();
    EXPECT_EQ(chunks, std::vector<std::string>{plain.str()});
  }
}

// A random generic value; its written text must read back as the same value
// in both forms.
Value random_value(std::mt19937& rng, int depth) {
  // Above depth 4 only kinds 0 to 5, the scalars, can be drawn, so containers stop at depth 4 and
  // nesting stays bounded.
  std::uniform_int_distribution<int> kind(0, depth > 4 ? 5 : 7);
  switch (kind(rng)) {
    case 0: return Value();
    case 1: return Value(rng() % 2 == 0);
    // Both factors are below 2^32, so the product fits in 64 bits and reaches large unsigned
    // values.
    case 2: return Value(static_cast<uint64_t>(rng()) * rng());
    case 3: return Value(-static_cast<int64_t>(rng() % 1000000) - 1);
    // A 32-bit integer is scaled by 2^-100 up to 2^99, so the doubles run from tiny fractions to
    // huge magnitudes, and reading them back must give an equal value.
    case 4: return Value(std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 100));
    case 5: {
      std::string s;
      int n = static_cast<int>(rng() % 8);
      const char* pieces[] = {"a", "\"", "\\", "\n", "\x01", "\xC3\xA9", "\xF0\x9F\x98\x80", "/", " "};
      for (int i = 0; i < n; ++i) s += pieces[rng() % 9];
      return Value(s);
    }
    case 6: {
      Array a;
      int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
      return Value(std::move(a));
    }
    default: {
      Object o;
      int n = static_cast<int>(rng() % 4);
      // Keys are single letters, so a repeated draw overwrites an earlier one and the object may
      // hold fewer than n members.
      for (int i = 0; i < n; ++i) o[std::string(1, static_cast<char>('a' + rng() % 26))] = random_value(rng, depth + 1);
      return Value(std::move(o));
    }
  }
}

TEST(Writer, RandomValuesRoundTripInBothForms) {
  // A fixed seed makes every run check the same 2000 values.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    Value v = random_value(rng, 0);
    std::string compact = write_compact(v);
    std::string pretty = write_pretty(v);
    ErrorOr<Value> a = parse(compact);
    ErrorOr<Value> b = parse(pretty);
    ASSERT_FALSE(a.is_error()) << compact << ": " << a.message();
    ASSERT_FALSE(b.is_error()) << pretty << ": " << b.message();
    EXPECT_EQ(*a, v) << compact;
    EXPECT_EQ(*b, v) << pretty;
    EXPECT_EQ(write_compact(*b), compact);
    ASSERT_FALSE(pretty.empty());
    EXPECT_NE(pretty.back(), '\n');
  }
}

}  // namespace
}  // namespace vantor::json
