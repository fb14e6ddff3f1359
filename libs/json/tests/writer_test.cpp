// Compact and pretty writing of generic values and of streamed records.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "vantor/json/value.hpp"
#include "vantor/json/writer.hpp"

namespace vantor::json {
namespace {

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
  s += std::string(1, '\0');
  s += "\x01\x1f\x7f\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8";
  EXPECT_EQ(quote(s),
            "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8\"");
  // and reading the written text gives the same text back
  EXPECT_EQ(parse(quote(s))->as_string(), s);
}

TEST(Writer, PrettyTextInsideACompactLineStaysOneLine) {
  Object inner;
  inner["text"] = write_pretty(*parse("{\"a\":[1,\"x\"]}"));
  std::string line = write_compact(Value(inner));
  EXPECT_EQ(line, "{\"text\":\"{\\n  \\\"a\\\": [\\n    1,\\n    \\\"x\\\"\\n  ]\\n}\"}");
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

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

// A random generic value; its written text must read back as the same value
// in both forms.
Value random_value(std::mt19937& rng, int depth) {
  std::uniform_int_distribution<int> kind(0, depth > 4 ? 5 : 7);
  switch (kind(rng)) {
    case 0: return Value();
    case 1: return Value(rng() % 2 == 0);
    case 2: return Value(static_cast<uint64_t>(rng()) * rng());
    case 3: return Value(-static_cast<int64_t>(rng() % 1000000) - 1);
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
      for (int i = 0; i < n; ++i) o[std::string(1, static_cast<char>('a' + rng() % 26))] = random_value(rng, depth + 1);
      return Value(std::move(o));
    }
  }
}

TEST(Writer, RandomValuesRoundTripInBothForms) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    Value v = random_value(rng, 0);
    std::string compact = write_compact(v);
    std::string pretty = write_pretty(v);
    ErrorOr<Value> a = parse(compact);
    ErrorOr<Value> b = parse(pretty);
    ASSERT_TRUE(a.ok()) << compact << ": " << a.message();
    ASSERT_TRUE(b.ok()) << pretty << ": " << b.message();
    EXPECT_EQ(*a, v) << compact;
    EXPECT_EQ(*b, v) << pretty;
    EXPECT_EQ(write_compact(*b), compact);
    ASSERT_FALSE(pretty.empty());
    EXPECT_NE(pretty.back(), '\n');
  }
}

}  // namespace
}  // namespace vantor::json
