// Typed reading with the Decoder: records read while the text is read, with
// the failure texts and positions of each kind of wrong input.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantor/json/decoder.hpp"
#include "vantor/json/value.hpp"
#include "vantor/testing/print.hpp"

namespace vantor::json {
namespace {

// Read by field name from an object, or by position from a two-element array. end accepts null and
// may also be absent.
struct TimeSegment {
  double start = 0;
  std::optional<double> end;
};
// read_record takes the record name used in failure texts, then the fields in the order the array
// form expects them: "[\"1\",null]" fails on start first.
bool decode(Decoder& d, TimeSegment& s) {
  return d.read_record("TimeSegment", {d.field("start", s.start), d.field("end", s.end)});
}

struct ChecklistItem {
  std::string id;
  std::string text;
  bool done = false;
};
bool decode(Decoder& d, ChecklistItem& c) {
  return d.read_record("ChecklistItem",
                       {d.field("id", c.id), d.field("text", c.text), d.field("done", c.done)});
}

struct Task {
  std::string id, title, status;
  double estimateMinutes = 0;
  std::vector<TimeSegment> segments, breakSegments;
  std::vector<ChecklistItem> checklist;
  std::string notes, url;
  double createdAt = 0;
  std::optional<double> completedAt;
  double order = 0;
  std::string listId;
};
// Thirteen fields, so the array form of a Task needs exactly thirteen values, in this order.
bool decode(Decoder& d, Task& t) {
  return d.read_record(
      "Task", {d.field("id", t.id), d.field("title", t.title), d.field("status", t.status),
               d.field("estimateMinutes", t.estimateMinutes), d.field("segments", t.segments),
               d.field("breakSegments", t.breakSegments), d.field("checklist", t.checklist),
               d.field("notes", t.notes), d.field("url", t.url), d.field("createdAt", t.createdAt),
               d.field("completedAt", t.completedAt), d.field("order", t.order),
               d.field("listId", t.listId)});
}

// A two-level document: a map of records, a generic value and a text.
struct Board {
  std::unordered_map<std::string, Task> tasks;
  // Takes any JSON value, null included, but the key itself must be present.
  Value settings;
  std::string currentDate;
  // An ordered map keyed by text; every list in it may hold strings only.
  std::map<std::string, std::vector<std::string>> days;
};
bool decode(Decoder& d, Board& b) {
  return d.read_record("Board", {d.field("tasks", b.tasks), d.field("settings", b.settings),
                                 d.field("currentDate", b.currentDate), d.field("days", b.days)});
}

// Collapses a read into one comparable string: the failure text with its position, or "ok". This
// lets table rows state success and failure alike.
template <class T>
std::string error_of(std::string_view text) {
  ParseResult<T> r = read_as_detailed<T>(text);
  if (const ParseError* e = std::get_if<ParseError>(&r)) return e->to_string();
  return "ok";
}

// One table row: the input text and its expected error_of result.
struct Case {
  std::string text;
  std::string error;
};
VANTOR_PRINT_ROW(Case, ::testing::PrintToString(c.text))

class SegmentText : public ::testing::TestWithParam<Case> {};

TEST_P(SegmentText, FailsWithReasonAndPosition) {
  EXPECT_EQ(error_of<TimeSegment>(GetParam().text), GetParam().error);
}

// Columns count the bytes read on the line, so 0 means none were read. "{}" fails at column 2,
// just past its brace. A wrong scalar is placed after its last byte, while a wrong array or object
// is placed before its opening bracket, where "{\"start\":" has taken 9 bytes.
INSTANTIATE_TEST_SUITE_P(
    Records, SegmentText,
    ::testing::Values(
        // missing and repeated keys: missing is placed after the closing
        // brace, duplicate after the repeated key (and any white space)
        Case{"{}", "missing field `start` at line 1 column 2"},
        Case{"{\n  \"end\": null\n}", "missing field `start` at line 3 column 1"},
        Case{"{\"START\":1}", "missing field `start` at line 1 column 11"},
        Case{"{\"start\":1,\"start\":2}", "duplicate field `start` at line 1 column 18"},
        Case{"{\"start\":1,\"start\" :2}", "duplicate field `start` at line 1 column 19"},
        Case{"{\"start\":1,\"end\":1,\"end\":2}", "duplicate field `end` at line 1 column 24"},
        // wrong kinds of values: placed after a scalar, before a bracket
        Case{"{\"start\":\"x\"}", "invalid type: string \"x\", expected f64 at line 1 column 12"},
        Case{"{\"start\":true}", "invalid type: boolean `true`, expected f64 at line 1 column 13"},
        Case{"{\"start\":false}", "invalid type: boolean `false`, expected f64 at line 1 column 14"},
        Case{"{\"start\":null}", "invalid type: null, expected f64 at line 1 column 13"},
        Case{"{\"start\":[1]}", "invalid type: sequence, expected f64 at line 1 column 9"},
        Case{"{\"start\":{}}", "invalid type: map, expected f64 at line 1 column 9"},
        Case{"{\"start\":1,\"end\":\"2\"}", "invalid type: string \"2\", expected f64 at line 1 column 20"},
        Case{"{\"start\":\"a\\\"b\\n\"}",
             "invalid type: string \"a\\\"b\\n\", expected f64 at line 1 column 17"},
        Case{"\"x\"", "invalid type: string \"x\", expected struct TimeSegment at line 1 column 3"},
        Case{"5", "invalid type: integer `5`, expected struct TimeSegment at line 1 column 1"},
        Case{"-5", "invalid type: integer `-5`, expected struct TimeSegment at line 1 column 2"},
        Case{"1.5", "invalid type: floating point `1.5`, expected struct TimeSegment at line 1 column 3"},
        Case{"1e16", "invalid type: floating point `1e16`, expected struct TimeSegment at line 1 column 4"},
        Case{"-0", "invalid type: floating point `-0.0`, expected struct TimeSegment at line 1 column 2"},
        Case{"null", "invalid type: null, expected struct TimeSegment at line 1 column 4"},
        // syntax failures inside a record
        Case{"{\"start\":1,\"end\":tru}", "expected ident at line 1 column 21"},
        Case{"{\"start\":1e400}", "number out of range at line 1 column 14"},
        Case{"{\"start\":1,\"end\":null,}", "trailing comma at line 1 column 23"},
        Case{"{\"start\":1 \"end\":2}", "expected `,` or `}` at line 1 column 12"},
        Case{"{\"start\":1}x", "trailing characters at line 1 column 12"},
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"\xEF\xBB\xBF{\"start\":1}", "expected value at line 1 column 1"},
        Case{"{\"start\":", "EOF while parsing a value at line 1 column 9"},
        // the array form: all values in order, none missing, none beyond
        Case{"[1]", "invalid length 1, expected struct TimeSegment with 2 elements at line 1 column 3"},
        Case{"[]", "invalid length 0, expected struct TimeSegment with 2 elements at line 1 column 2"},
        Case{"[1,null,3]", "trailing characters at line 1 column 9"},
        Case{"[1,null,]", "trailing comma at line 1 column 9"},
        Case{"[1,null", "EOF while parsing a list at line 1 column 7"},
        Case{"[\"1\",null]", "invalid type: string \"1\", expected f64 at line 1 column 4"},
        // unknown keys are read past, their values checked as JSON only
        Case{"{\"start\":1,\"zzz\":[1,{\"q\":[]}],\"end\":2}", "ok"},
        Case{"{\"zzz\":1e400,\"start\":1}", "ok"},
        Case{"{\"zzz\":\"\\ud800\",\"start\":1}", "ok"},
        Case{"{\"start\":1,\"zzz\":[1,]}", "expected value at line 1 column 21"},
        Case{"{\"start\":1,\"zzz\":{\"a\":1,}}", "key must be a string at line 1 column 25"},
        Case{"{\"start\":1,\"zzz\":{\"a\" 1}}", "expected `:` at line 1 column 23"},
        Case{"{\"start\":1,\"zzz\":[1 2]}", "expected `,` or `]` at line 1 column 21"},
        Case{"{\"start\":1,\"zzz\":-}", "invalid number at line 1 column 19"},
        Case{"{\"start\":1,\"zzz\":1.}", "invalid number at line 1 column 20"},
        Case{"{\"start\":1,\"zzz\":\"\x01\"}",
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
        Case{"{\"start\":1,\"zzz\":\"\\x\"}", "invalid escape at line 1 column 20"},
        Case{"{\"start\":1,\"zzz\":[", "EOF while parsing a list at line 1 column 18"},
        Case{"{\"start\":1,\"zzz\":{\"a\":1", "EOF while parsing an object at line 1 column 23"}));

// Key order does not matter in the object form. 1000 is an integer literal, yet it lands in a
// double field.
TEST(Decoder, ReadsRecordFromObjectOrArray) {
  TimeSegment s = std::get<TimeSegment>(read_as_detailed<TimeSegment>("{\"end\": 2.5, \"start\": 1000}"));
  EXPECT_EQ(s.start, 1000.0);
  ASSERT_TRUE(s.end.has_value());
  EXPECT_EQ(*s.end, 2.5);

  s = std::get<TimeSegment>(read_as_detailed<TimeSegment>("{\"start\":1,\"end\":null}"));
  EXPECT_FALSE(s.end.has_value());

  s = std::get<TimeSegment>(read_as_detailed<TimeSegment>("[ -7 , 8 ]"));
  EXPECT_EQ(s.start, -7.0);
  EXPECT_EQ(s.end, 8.0);

  // Keys are matched after their escapes are decoded.
  s = std::get<TimeSegment>(read_as_detailed<TimeSegment>("{\"st\\u0061rt\":5}"));
  EXPECT_EQ(s.start, 5.0);
}

// Reading into an existing record resets any optional whose key is absent, so the 99 set
// beforehand does not survive.
TEST(Decoder, AbsentOptionalClearsAnEarlierValue) {
  TimeSegment s;
  s.end = 99;
  Decoder d("{\"start\":1}");
  ASSERT_TRUE(d.read(s));
  ASSERT_TRUE(d.finish());
  EXPECT_FALSE(s.end.has_value());
}

// A full Task whose listId is followed by an unknown key holding nested JSON, which must be
// skipped. A non-empty override is returned unchanged.
std::string task_json(const std::string& body_override = "") {
  if (!body_override.empty()) return body_override;
  return "{\"id\":\"t1\",\"title\":\"Write\",\"status\":\"active\",\"estimateMinutes\":25,"
         "\"segments\":[{\"start\":1700000000000,\"end\":null}],\"breakSegments\":[],"
         "\"checklist\":[{\"id\":\"c1\",\"text\":\"a\",\"done\":true}],\"notes\":\"\",\"url\":\"\","
         "\"createdAt\":1700000000000,\"order\":0,\"listId\":\"today\",\"extra\":{\"x\":[1]}}";
}

// completedAt is absent from the text and still reads as empty.
TEST(Decoder, ReadsNestedRecords) {
  ParseResult<Task> r = read_as_detailed<Task>(task_json());
  // On failure, the message prints the reason with its position.
  ASSERT_TRUE(std::holds_alternative<Task>(r)) << std::get<ParseError>(r).to_string();
  const Task& t = std::get<Task>(r);
  EXPECT_EQ(t.id, "t1");
  EXPECT_EQ(t.estimateMinutes, 25.0);
  ASSERT_EQ(t.segments.size(), 1u);
  EXPECT_EQ(t.segments[0].start, 1700000000000.0);
  EXPECT_FALSE(t.segments[0].end.has_value());
  ASSERT_EQ(t.checklist.size(), 1u);
  EXPECT_TRUE(t.checklist[0].done);
  EXPECT_FALSE(t.completedAt.has_value());
  EXPECT_EQ(t.listId, "today");
}

TEST(Decoder, TaskFailuresArePlacedAtTheFailingValue) {
  std::string text = task_json();
  // Without listId: placed right after the task's closing brace.
  std::string no_list = text;
  // Erasing the pair leaves the task's closing brace as the last byte, so its column equals the
  // text's length.
  no_list.erase(no_list.find(",\"listId\":\"today\""), std::string(",\"listId\":\"today\"").size());
  EXPECT_EQ(error_of<Task>(no_list),
            "missing field `listId` at line 1 column " + std::to_string(no_list.size()));

  // A string where a number belongs: placed after the string.
  std::string est = text;
  // The first "25" in the text is estimateMinutes. Adding 5, the length of the quoted "abc", puts
  // the column just after its closing quote.
  est.replace(est.find("25"), 2, "\"abc\"");
  EXPECT_EQ(error_of<Task>(est),
            "invalid type: string \"abc\", expected f64 at line 1 column " +
                std::to_string(est.find("\"abc\"") + 5));

  // A missing key inside a nested record: placed after that record.
  std::string seg = text;
  size_t at = seg.find("{\"start\":1700000000000,\"end\":null}");
  // The replacement "{\"end\":null}" is 12 bytes long, so at + 12 is the column just past the
  // nested record's brace.
  seg.replace(at, std::string("{\"start\":1700000000000,\"end\":null}").size(), "{\"end\":null}");
  EXPECT_EQ(error_of<Task>(seg),
            "missing field `start` at line 1 column " + std::to_string(at + 12));

  // Each offset follows the placement rule of the table above. "\"segments\":" is 11 bytes, so a
  // map there is placed before its brace. "\"done\":\"yes\"" is 12 bytes, so the string is placed
  // after its closing quote. The duplicate order is placed after its repeated key, 17 bytes in.
  struct {
    const char* from;
    const char* to;
    const char* reason;
    size_t after;  // the position is the index of `to` plus this
  } cases[] = {
      {"\"segments\":[", "\"segments\":{", "invalid type: map, expected a sequence", 11},
      {"\"done\":true", "\"done\":\"yes\"", "invalid type: string \"yes\", expected a boolean", 12},
      {"\"id\":\"t1\"", "\"id\":5", "invalid type: integer `5`, expected a string", 6},
      {"\"notes\":\"\"", "\"notes\":null", "invalid type: null, expected a string", 12},
      {"\"checklist\":[{", "\"checklist\":[7,{", "invalid type: integer `7`, expected struct ChecklistItem", 14},
      {"\"order\":0", "\"order\":0,\"order\":1", "duplicate field `order`", 17},
  };
  for (const auto& c : cases) {
    std::string t = text;
    // Every from text must occur in the task, or the row would test nothing.
    size_t pos = t.find(c.from);
    ASSERT_NE(pos, std::string::npos) << c.from;
    t.replace(pos, std::string(c.from).size(), c.to);
    EXPECT_EQ(error_of<Task>(t), std::string(c.reason) + " at line 1 column " + std::to_string(pos + c.after))
        << c.to;
  }
}

// Nested records take the array form too: [[1,2]] is one break segment and [\"c\",\"x\",false] is
// one checklist item.
TEST(Decoder, TaskArrayFormNeedsAllThirteenValues) {
  std::string all =
      "[\"t1\",\"Write\",\"pending\",25,[],[[1,2]],[[\"c\",\"x\",false]],\"\",\"\",1,null,0,\"today\"]";
  ParseResult<Task> r = read_as_detailed<Task>(all);
  ASSERT_TRUE(std::holds_alternative<Task>(r)) << std::get<ParseError>(r).to_string();
  EXPECT_EQ(std::get<Task>(r).breakSegments.size(), 1u);
  EXPECT_EQ(std::get<Task>(r).checklist[0].text, "x");

  // Twelve values, lacking listId. The length failure is placed after the closing bracket.
  std::string twelve = "[\"t1\",\"Write\",\"pending\",25,[],[],[],\"\",\"\",1,null,0]";
  EXPECT_EQ(error_of<Task>(twelve), "invalid length 12, expected struct Task with 13 elements at line 1 column " +
                                        std::to_string(twelve.size()));
}

// Combines a repeated map key, a generic value with unsorted keys and mixed numbers, and a map of
// string lists.
TEST(Decoder, MapsAndGenericValues) {
  std::string text =
      "{\"tasks\":{\"a\":" + task_json() + ",\"a\":" + task_json() +
      "},\"settings\":{\"z\":1,\"b\":[1.5,-2],\"a\":{\"y\":null,\"x\":true}},\"currentDate\":\"2024-01-01\","
      "\"days\":{\"2024-01-01\":[\"a\"],\"2023-12-31\":[]}}";
  ParseResult<Board> r = read_as_detailed<Board>(text);
  ASSERT_TRUE(std::holds_alternative<Board>(r)) << std::get<ParseError>(r).to_string();
  const Board& b = std::get<Board>(r);
  EXPECT_EQ(b.tasks.size(), 1u);  // a repeated key keeps its last value
  // Written back, the settings come out with keys in sorted order at every level, and 1.5 and -2
  // keep their forms.
  EXPECT_EQ(write_compact(b.settings), "{\"a\":{\"x\":true,\"y\":null},\"b\":[1.5,-2],\"z\":1}");
  // A non-negative integer literal is held as UInt.
  EXPECT_EQ(b.settings.find("z")->kind(), Value::Kind::UInt);
  EXPECT_EQ(b.days.at("2024-01-01"), std::vector<std::string>{"a"});

  EXPECT_EQ(error_of<Board>("{\"tasks\":[],\"settings\":null,\"currentDate\":\"\",\"days\":{}}"),
            "invalid type: sequence, expected a map at line 1 column 9");
  std::string no_settings = "{\"tasks\":{},\"currentDate\":\"\",\"days\":{}}";
  EXPECT_EQ(error_of<Board>(no_settings),
            "missing field `settings` at line 1 column " + std::to_string(no_settings.size()));
  std::string bad_day = "{\"tasks\":{},\"settings\":null,\"currentDate\":\"\",\"days\":{\"d\":[1]}}";
  // find("[1]") + 2 is the column just past the 1.
  EXPECT_EQ(error_of<Board>(bad_day), "invalid type: integer `1`, expected a string at line 1 column " +
                                          std::to_string(bad_day.find("[1]") + 2));
  // A lone leading surrogate fails even inside a map key. The 18 bytes read reach through the
  // key's closing quote.
  EXPECT_EQ(error_of<Board>("{\"tasks\":{\"\\ud800\":1}}"),
            "unexpected end of hex escape at line 1 column 18");
}

// The limit counts every open bracket, starting from the Board's own brace. "{\"settings\":" is 12
// bytes, so 126 arrays stay within 127 levels. The 127th array fails at column 12 + 127 = 139,
// just past its bracket.
TEST(Decoder, NestingIsCountedFromTheOutermostRecord) {
  auto board = [](int arrays) {
    return "{\"settings\":" + std::string(arrays, '[') + std::string(arrays, ']') +
           ",\"tasks\":{},\"currentDate\":\"\",\"days\":{}}";
  };
  EXPECT_EQ(error_of<Board>(board(126)), "ok");
  EXPECT_EQ(error_of<Board>(board(127)), "recursion limit exceeded at line 1 column 139");
}

// 5000 levels under an unknown key pass.
TEST(Decoder, SkippedValuesMayNestDeeply) {
  // Values that are dropped are checked without recursion.
  std::string deep = "{\"zzz\":" + std::string(5000, '[') + std::string(5000, ']') + ",\"start\":1}";
  EXPECT_EQ(error_of<TimeSegment>(deep), "ok");
  std::string open = "{\"zzz\":" + std::string(5000, '[');
  // An unclosed run fails only at the end of the text, so the column is the text's length.
  EXPECT_EQ(error_of<TimeSegment>(open), "EOF while parsing a list at line 1 column " + std::to_string(open.size()));
}

TEST(Decoder, MutatedRecordsFailCleanly) {
  const std::string base = task_json();
  const char alphabet[] = "{}[]:,\"\\0123456789.e-tfnul x";
  // A fixed seed keeps the edits the same from run to run.
  std::mt19937 rng(77);
  size_t failures = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string t = base;
    for (int e = 0; e < 1 + static_cast<int>(rng() % 3); ++e) {
      size_t at = rng() % t.size();
      if (rng() % 2) {
        // sizeof alphabet - 1 leaves out the terminating zero byte.
        t[at] = alphabet[rng() % (sizeof alphabet - 1)];
      } else {
        t.erase(at, 1 + rng() % 8);
      }
    }
    ParseResult<Task> r = read_as_detailed<Task>(t);
    if (const ParseError* err = std::get_if<ParseError>(&r)) {
      ++failures;
      ASSERT_FALSE(err->reason.empty());
      ASSERT_EQ(err->line, 1u);
      ASSERT_LE(err->column, t.size()) << t;
    }
  }
  // More than half of the 20000 edited texts are expected to fail, so failures are exercised as
  // much as successes.
  EXPECT_GT(failures, 10000u);
}

// read_as gives the same text that error_of builds from the detailed form.
TEST(Decoder, ErrorOrFormCarriesTheSameText) {
  ErrorOr<TimeSegment> r = read_as<TimeSegment>("{}");
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "missing field `start` at line 1 column 2");
}

}  // namespace
}  // namespace vantor::json
