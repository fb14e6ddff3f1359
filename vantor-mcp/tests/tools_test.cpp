// The tools called directly, against real state files in a temporary HOME.
#include "vantor/mcp/tools.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <regex>

#include "test_support.hpp"
#include "vantor/mcp/state.hpp"
#include "vantor/testing/print.hpp"

namespace vantor::mcp {
namespace {

using namespace testing_support;

// On an error the tool's message goes into the failure output and a null Value comes back, so the
// test can go on checking.
Value call_ok(std::string_view name, const Value& args = Object{}) {
  auto r = handle_tool(name, args, io::real_os());
  EXPECT_FALSE(r.is_error()) << name << ": " << (r.is_error() ? r.message() : "");
  return r.is_error() ? Value() : r.value();
}

// The mirror of call_ok: an unexpected success is reported with its compact result, and "" comes
// back.
std::string call_err(std::string_view name, const Value& args = Object{}) {
  auto r = handle_tool(name, args, io::real_os());
  EXPECT_TRUE(r.is_error()) << name << " unexpectedly succeeded: " << (!r.is_error() ? json::write_compact(*r) : "");
  return r.is_error() ? r.message() : "";
}

// A missing key yields a shared static "<missing>" string, so comparisons fail visibly instead of
// dereferencing null; a reference to it stays valid.
const Value& at(const Value& v, std::string_view key) {
  const Value* f = v.find(key);
  static const Value missing = "<missing>";
  return f ? *f : missing;
}

// Lowercase hex only, with the version digit 4 and a variant digit of 8, 9, a or b.
bool is_uuid_v4(const std::string& s) {
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, re);
}

TEST(Catalogue, NamesSchemasAndWrittenForm) {
  Value defs = tool_definitions();
  ASSERT_TRUE(defs.is_array());
  std::vector<std::string> names;
  for (const auto& d : defs.as_array()) names.push_back(at(d, "name").as_string());
  // The catalogue order is fixed, and tests below index into it by position: [1] is list_tasks and
  // [4] is update_task.
  EXPECT_EQ(names, (std::vector<std::string>{"get_active_task", "list_tasks", "add_task", "complete_task",
                                             "update_task"}));
  std::string text = json::write_compact(defs);
  // The compact writer puts keys in sorted order, which is why "description" comes before
  // "inputSchema" and "name" in these literal texts.
  EXPECT_NE(text.find(R"({"description":"Get the currently active or paused task with computed elapsed time in minutes","inputSchema":{"properties":{},"required":[],"type":"object"},"name":"get_active_task"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"J("properties":{"checklist":{"description":"Checklist items as an array of strings","items":{"type":"string"},"type":"array"},"estimate_minutes":{"description":"Estimated minutes (default: 0 for no estimate)","type":"number"},"list_id":{"description":"List to add to: today (default), this-week, backlog, or custom list ID","type":"string"},"notes":{"description":"Notes for the task","type":"string"},"title":{"description":"Task title","type":"string"},"url":{"description":"URL associated with the task","type":"string"}},"required":["title"])J"),
            std::string::npos);
  const std::string date_schema =
      R"J("date":{"description":"Filter by date (YYYY-MM-DD). Returns tasks from that day's record","type":"string"})J";
  EXPECT_NE(text.find(date_schema), std::string::npos);
  // list_tasks takes exactly three properties, and update_task requires only task_id.
  EXPECT_EQ(at(at(defs.as_array()[1], "inputSchema"), "properties").as_object().size(), 3u);
  EXPECT_EQ(at(at(defs.as_array()[4], "inputSchema"), "required"), Value(Array{"task_id"}));
  EXPECT_EQ(json::write_compact(tool_definitions()), text);  // the same every time
}

TEST(Dispatch, UnknownNamesAndMissingState) {
  TempHome home;
  // Tool names match case-sensitively, and the unknown name is echoed back as given, even when it
  // is empty.
  EXPECT_EQ(call_err("list_Tasks"), "Unknown tool: list_Tasks");
  EXPECT_EQ(call_err("List_tasks"), "Unknown tool: List_tasks");
  EXPECT_EQ(call_err(""), "Unknown tool: ");
  // The required argument is checked before the file.
  EXPECT_EQ(call_err("add_task"), "title is required");
  // A title that is not a string, or arguments that are not an object at all, count as a missing
  // title.
  EXPECT_EQ(call_err("add_task", Object{{"title", 3}}), "title is required");
  EXPECT_EQ(call_err("add_task", Array{"title"}), "title is required");
  EXPECT_EQ(call_err("complete_task"), "task_id is required");
  // A null task_id is treated the same as a missing one.
  EXPECT_EQ(call_err("update_task", Object{{"task_id", nullptr}}), "task_id is required");
  for (const char* name : {"get_active_task", "list_tasks"}) EXPECT_EQ(call_err(name), "State file does not exist");
  EXPECT_EQ(call_err("add_task", Object{{"title", "x"}}), "State file does not exist");
  EXPECT_EQ(call_err("complete_task", Object{{"task_id", "x"}}), "State file does not exist");
  EXPECT_EQ(call_err("update_task", Object{{"task_id", "x"}}), "State file does not exist");
  // Nothing was created: no data directory, no lock file.
  EXPECT_TRUE(fs::is_empty(home.home()));
}

TEST(Dispatch, MissingFileInExistingDirLeavesNoLockFile) {
  TempHome home;
  fs::create_directories(home.dir());
  EXPECT_EQ(call_err("add_task", Object{{"title", "x"}}), "State file does not exist");
  // The lock file is not made before the state file is found to exist.
  EXPECT_TRUE(fs::is_empty(home.dir()));
}

// One unreadable document: name becomes the test suffix, text is written verbatim, and error is
// the message every tool must return for it.
struct BadDoc {
  const char* name;
  std::string text;
  std::string error;
};

VANTOR_PRINT_ROW(BadDoc, c.name)

class UnreadableState : public ::testing::TestWithParam<BadDoc> {};

// Read-only tools fail too, and a failing call leaves the file byte for byte as it was, with no
// temporary file left behind.
TEST_P(UnreadableState, EveryToolFailsAndTheFileStays) {
  TempHome home;
  home.write_state(GetParam().text);
  for (const auto& [name, args] : std::vector<std::pair<std::string, Value>>{
           {"get_active_task", Object{}},
           {"list_tasks", Object{}},
           {"add_task", Object{{"title", "t"}}},
           {"complete_task", Object{{"task_id", "a"}}},
           {"update_task", Object{{"task_id", "a"}}}}) {
    EXPECT_EQ(call_err(name, args), GetParam().error) << name;
  }
  EXPECT_EQ(home.read_state(), GetParam().text);
  EXPECT_FALSE(fs::exists(home.dir() + "/state.json.tmp"));
}

// Only the first match is replaced. When there is no match the text comes back unchanged, so each
// case depends on its pattern being present in kOneTask.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  auto p = s.find(from);
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

const std::string kOneTask =
    "{\"tasks\":{\"a\":{\"id\":\"a\",\"title\":\"A\",\"status\":\"pending\",\"estimateMinutes\":25,"
    "\"segments\":[],\"breakSegments\":[],\"checklist\":[],\"notes\":\"\",\"url\":\"\",\"createdAt\":1,"
    "\"completedAt\":null,\"order\":0,\"listId\":\"today\"}},\n\"days\":{},\"settings\":null,"
    "\"currentDate\":\"2026-12-15\",\"lists\":[],\"activeListId\":\"today\"}";

INSTANTIATE_TEST_SUITE_P(
    Documents, UnreadableState,
    ::testing::Values(
        BadDoc{"missing_list_id", replace_once(kOneTask, ",\"listId\":\"today\"", ""),
               "Failed to parse state: missing field `listId` at line 1 column 187"},
        BadDoc{"estimate_string", replace_once(kOneTask, "\"estimateMinutes\":25", "\"estimateMinutes\":\"25\""),
               "Failed to parse state: invalid type: string \"25\", expected f64 at line 1 column 77"},
        BadDoc{"not_json", "{\"tasks\": x}", "Failed to parse state: expected value at line 1 column 11"},
        // The mark is read past; what follows it is still no state document.
        BadDoc{"bom_before_an_unreadable_document", "\xEF\xBB\xBF{}",
               "Failed to parse state: missing field `tasks` at line 1 column 2"},
        BadDoc{"empty", "", "Failed to parse state: EOF while parsing a value at line 1 column 0"},
        BadDoc{"duplicate_field", replace_once(kOneTask, "\"title\":\"A\"", "\"title\":\"A\",\"title\":\"B\""),
               "Failed to parse state: duplicate field `title` at line 1 column 43"},
        BadDoc{"not_utf8", "{\"tasks\":\"\xFF\"}", "Failed to read state: stream did not contain valid UTF-8"},
        BadDoc{"deep_settings", replace_once(kOneTask, "\"settings\":null",
                                             "\"settings\":" + std::string(127, '[') + std::string(127, ']')),
               "Failed to parse state: recursion limit exceeded at line 2 column 148"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadState, UnreadableFileAndDirectory) {
  TempHome home;
  fs::create_directories(home.state_file());  // a directory where the file should be
  // A directory at the file's path is a read failure carrying the OS error text, not a missing
  // file.
  EXPECT_EQ(call_err("list_tasks"), "Failed to read state: Is a directory (os error 21)");
}

TEST(SaveState, WrittenFormDropsUnknownKeysAndKeepsSettings) {
  TempHome home;
  home.write_state(
      "{\"extra\":1,\"tasks\":{\"a\":{\"id\":\"a\",\"title\":\"A \\\"q\\\" \\u0001 \xC3\xA9/\",\"status\":\"pending\","
      "\"estimateMinutes\":25,\"segments\":[{\"start\":1000}],\"breakSegments\":[],\"checklist\":[{\"id\":\"c\","
      "\"text\":\"t\",\"done\":true,\"x\":1}],\"notes\":\"line\\nbreak\",\"url\":\"\",\"createdAt\":1700000000000,"
      "\"order\":0,\"listId\":\"today\",\"unknown\":[1,2]}},\"days\":{\"2026-12-15\":{\"date\":\"2026-12-15\","
      "\"taskIds\":[\"a\"]}},\"settings\":{\"z\":1,\"a\":{\"y\":2.50,\"b\":[]},\"n\":1e2},\"currentDate\":\"2026-12-15\","
      "\"lists\":[{\"id\":\"today\",\"name\":\"Today\",\"type\":\"default\",\"sortOrder\":0}],\"activeListId\":\"today\"}");
  // An update with only task_id still loads the file and rewrites it whole, which produces the
  // written form checked below.
  call_ok("update_task", Object{{"task_id", "a"}});
  // Unknown keys are dropped at the top, in tasks and in checklist items, and missing ends and
  // completedAt become null. Record numbers gain ".0", while settings keep their own numbers with
  // sorted keys: 2.50 becomes 2.5, 1e2 becomes 100.0, and 1 stays 1. The control character is
  // escaped, é is kept as raw bytes, and "/" is not escaped.
  std::string want = R"({
  "tasks": {
    "a": {
      "id": "a",
      "title": "A \"q\" \u0001 é/",
      "status": "pending",
      "estimateMinutes": 25.0,
      "segments": [
        {
          "start": 1000.0,
          "end": null
        }
      ],
      "breakSegments": [],
      "checklist": [
        {
          "id": "c",
          "text": "t",
          "done": true
        }
      ],
      "notes": "line\nbreak",
      "url": "",
      "createdAt": 1700000000000.0,
      "completedAt": null,
      "order": 0.0,
      "listId": "today"
    }
  },
  "days": {
    "2026-12-15": {
      "date": "2026-12-15",
      "taskIds": [
        "a"
      ]
    }
  },
  "settings": {
    "a": {
      "b": [],
      "y": 2.5
    },
    "n": 100.0,
    "z": 1
  },
  "currentDate": "2026-12-15",
  "lists": [
    {
      "id": "today",
      "name": "Today",
      "type": "default",
      "sortOrder": 0.0
    }
  ],
  "activeListId": "today"
})";
  EXPECT_EQ(home.read_state(), want);
  EXPECT_FALSE(fs::exists(home.dir() + "/state.json.tmp"));
}

TEST(SaveState, RecordNumbersUseTheNumberForm) {
  // Every double of a record is written exactly as the number form gives it,
  // the whole-number fast path included.
  const double values[] = {0.0, -0.0, 1.0, -1.0, 25.0, 12.5, 0.1, 1e-7, 1.5e-7, 0.00001, 123456789012345.0,
                           999999999999999.0, 1e15, 1e16, 9007199254740991.0, 9007199254740992.0,
                           9007199254740993.0, -1700000000000.0, 1700000000000.0, 1.7976931348623157e308,
                           5e-324, std::nan(""), HUGE_VAL};
  for (double d : values) {
    AppState st;
    // sortOrder is the list's last field, so the expected text ends with a newline right after the
    // number.
    st.lists.push_back(TaskList{"l", "L", "default", d});
    std::string text = write_state(st);
    std::string want = "\"sortOrder\": " + json::format_double(d) + "\n";
    EXPECT_NE(text.find(want), std::string::npos) << d << " gave " << text;
  }
}

TEST(SaveState, LongTextsWithEscapesAnywhere) {
  // Escapes at every offset of the eight-byte scanning, in a text longer
  // than the writer's buffer.
  std::string title;
  // Every 37th character is a quote, then every 41st a control byte, then every 43rd a backslash,
  // and the rest are the pair "ab" with a two-byte é. A position that is a multiple of two of
  // these divisors takes the first matching branch.
  for (int i = 0; i < 200000; ++i) title += (i % 37 == 0) ? "\"" : (i % 41 == 0) ? "\x01" : (i % 43 == 0) ? "\\" : "ab\xC3\xA9";
  AppState st;
  Task t;
  t.id = "a";
  t.title = title;
  t.listId = "today";
  st.tasks.insert_or_assign("a", t);
  std::string text = write_state(st);
  auto back = parse_state(text);
  ASSERT_FALSE(back.is_error()) << back.message();
  // The text has to survive both the state parser and the general JSON parser unchanged.
  EXPECT_EQ(back->tasks.find("a")->title, title);
  EXPECT_EQ(json::parse(text).value().find("tasks")->find("a")->find("title")->as_string(), title);
}

TEST(SaveState, SettingsOfAnyKindSurvive) {
  // Settings of any JSON kind round-trip exactly, including the largest unsigned 64-bit integer,
  // which would not survive as a double.
  for (const char* settings : {"null", "[1,\"two\",{\"b\":1,\"a\":0}]", "42", "-7", "18446744073709551615", "\"x\""}) {
    TempHome home;
    home.write_state(replace_once(kOneTask, "\"settings\":null", std::string("\"settings\":") + settings));
    call_ok("complete_task", Object{{"task_id", "a"}});
    Value expect = json::parse(settings).value();
    EXPECT_EQ(at(home.state_value(), "settings"), expect) << settings;
  }
}

TEST(SaveState, ArrayFormRecordsAreRead) {
  TempHome home;
  // A record may also be an array of its fields in declaration order, for tasks, segments,
  // checklist items, days and lists.
  home.write_state(
      "{\"tasks\":{\"a\":[\"a\",\"A\",\"active\",5,[[1000,null]],[],[[\"c\",\"t\",false]],\"\",\"\",1,null,0,\"today\"]},"
      "\"days\":{\"d\":[\"d\",[\"a\"]]},\"settings\":{},\"currentDate\":\"d\",\"lists\":[[\"today\",\"Today\",\"default\",0]],"
      "\"activeListId\":\"today\"}");
  Value active = call_ok("get_active_task");
  EXPECT_EQ(at(active, "id"), Value("a"));
  // The summary's checklist items carry only done and text, without the item id.
  EXPECT_EQ(at(active, "checklist"), Value(Array{Object{{"done", false}, {"text", "t"}}}));
  // A segment array with one element is rejected, because the array form requires both start and
  // end.
  home.write_state(
      "{\"tasks\":{\"a\":[\"a\",\"A\",\"active\",5,[[1000]],[],[],\"\",\"\",1,null,0,\"today\"]},\"days\":{},\"settings\":{},"
      "\"currentDate\":\"d\",\"lists\":[],\"activeListId\":\"today\"}");
  EXPECT_EQ(call_err("list_tasks"),
            "Failed to parse state: invalid length 1, expected struct TimeSegment with 2 elements at line 1 column 41");
}

TEST(Summary, MinutesRoundHalfAwayFromZero) {
  struct Case {
    double length;
    double minutes;
  } cases[] = {{0, 0}, {29999, 0}, {30000, 1}, {89999, 1}, {90000, 2}, {-30000, -1}};
  for (const auto& c : cases) {
    Task t;
    t.segments.push_back({1000, 1000 + c.length});
    t.breakSegments.push_back({5000, 5000 + c.length});
    // A zero-length break segment adds nothing, so breakMinutes matches elapsedMinutes.
    t.breakSegments.push_back({0, 0});
    Value s = task_summary(t);
    EXPECT_EQ(at(s, "elapsedMinutes").as_double(), c.minutes) << c.length;
    EXPECT_EQ(at(s, "breakMinutes").as_double(), c.minutes) << c.length;
  }
  Task none;
  // Even a task with no segments reports elapsedMinutes as a double, and the summary always has 13
  // fields.
  EXPECT_EQ(json::write_compact(at(task_summary(none), "elapsedMinutes")), "0.0");
  EXPECT_EQ(task_summary(none).as_object().size(), 13u);
}

TEST(Clock, ElapsedAndDates) {
  EXPECT_EQ(compute_elapsed_ms({}), 0.0);
  EXPECT_EQ(compute_elapsed_ms({{1000, 61000}}), 60000.0);
  EXPECT_EQ(compute_elapsed_ms({{1000, 61000}, {0, 10}}), 60010.0);
  // Each segment adds end minus start, so a reversed segment subtracts from the total.
  EXPECT_EQ(compute_elapsed_ms({{5000, 1000}}), -4000.0);  // not clamped
  double now = now_ms();
  // An open segment counts up to the current time, so two minutes ago yields at least 120000 ms.
  // The upper bound allows for a slow run.
  double open = compute_elapsed_ms({{now - 120000, std::nullopt}});
  EXPECT_GE(open, 120000.0);
  EXPECT_LT(open, 120000.0 + 60000.0);
  // now_ms returns whole milliseconds.
  EXPECT_EQ(now, std::floor(now));
  std::string today = today_date();
  EXPECT_TRUE(std::regex_match(today, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))) << today;
  // POSIX zone texts need no time-zone database: UTC+14 and UTC-12 are 26
  // hours apart, so their dates differ at every moment.
  setenv("TZ", "AAA-14", 1);
  tzset();
  std::string east = today_date();
  setenv("TZ", "BBB+12", 1);
  tzset();
  EXPECT_NE(today_date(), east);
  // TZ is unset again so later tests go back to the default zone.
  unsetenv("TZ");
  tzset();
}

TEST(GetActiveTask, FirstActiveOrPausedInFileOrder) {
  TempHome home;
  home.write_state(make_doc({{.id = "a"}, {.id = "b", .status = "completed"}}));
  // With no active or paused task the result is just a message object, not an error.
  EXPECT_EQ(call_ok("get_active_task"), Value(Object{{"message", "No active task"}}));
  // Raw text so the file order is not the key order: "z" (paused) before "m" (active).
  std::string doc = json::write_compact(make_doc({}));
  std::string z = json::write_compact(make_task({.id = "z", .status = "paused"}));
  std::string m = json::write_compact(make_task({.id = "m", .status = "active"}));
  home.write_state(replace_once(doc, "\"tasks\":{}", "\"tasks\":{\"z\":" + z + ",\"m\":" + m + "}"));
  Value v = call_ok("get_active_task");
  EXPECT_EQ(at(v, "id"), Value("z"));
  EXPECT_EQ(at(v, "status"), Value("paused"));
  // estimateMinutes is read back as a double even though the file holds the integer 25.
  EXPECT_EQ(at(v, "estimateMinutes"), Value(25.0));
  // get_active_task never writes.
  EXPECT_EQ(home.read_state(), replace_once(doc, "\"tasks\":{}", "\"tasks\":{\"z\":" + z + ",\"m\":" + m + "}"));
}

TEST(GetActiveTask, OpenSegmentCountsUpToNow) {
  TempHome home;
  double now = now_ms();
  // The open segment began ten minutes ago; the upper bound of 11 allows for the time the call
  // itself takes.
  home.write_state(make_doc({{.id = "a", .status = "active", .segments = {segment(now - 600000, nullptr)}}}));
  double minutes = at(call_ok("get_active_task"), "elapsedMinutes").as_double();
  EXPECT_GE(minutes, 10.0);
  EXPECT_LE(minutes, 11.0);
}

std::vector<std::string> ids_of(const Value& list) {
  std::vector<std::string> ids;
  for (const auto& t : at(list, "tasks").as_array()) ids.push_back(at(t, "id").as_string());
  // count must equal the number of tasks returned.
  EXPECT_EQ(at(list, "count"), Value(uint64_t(ids.size())));
  return ids;
}

struct ListCase {
  const char* name;
  Value args;
  std::vector<std::string> ids;
};
VANTOR_PRINT_ROW(ListCase, c.name)

class ListTasks : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListTasks, Filters) {
  TempHome home;
  // "ghost" names no task, so a date filter has to skip it.
  Object days{{"2026-12-14", day("2026-12-14", Array{"d", "ghost", "a"})},
              {"2026-12-15", day("2026-12-15", Array{"b", "c"})}};
  // Written as raw text so that the file order is a, d, b, c, e.
  std::string doc = json::write_compact(make_doc({}, days));
  std::string tasks = "\"tasks\":{";
  const std::vector<TaskSpec> specs = {{.id = "a", .order = 2},
                                       {.id = "d", .order = 1, .list = "backlog"},
                                       {.id = "b", .status = "completed", .order = 1},
                                       {.id = "c", .status = "active", .order = 0, .list = "backlog"},
                                       {.id = "e", .order = 1}};
  // The document is spliced together by hand because the Object type would not keep this key
  // order.
  for (size_t i = 0; i < specs.size(); ++i)
    tasks += (i ? ",\"" : "\"") + specs[i].id + "\":" + json::write_compact(make_task(specs[i]));
  home.write_state(replace_once(doc, "\"tasks\":{}", tasks + "}"));
  EXPECT_EQ(ids_of(call_ok("list_tasks", GetParam().args)), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListTasks,
    ::testing::Values(
        // Stable by order: equal orders keep the file order (d, b, e).
        ListCase{"all", Object{}, {"c", "d", "b", "e", "a"}},
        ListCase{"args_array", Array{Object{{"list_id", "backlog"}}}, {"c", "d", "b", "e", "a"}},
        ListCase{"args_null", Value(), {"c", "d", "b", "e", "a"}},
        ListCase{"list", Object{{"list_id", "backlog"}}, {"c", "d"}},
        ListCase{"status", Object{{"status", "pending"}}, {"d", "e", "a"}},
        ListCase{"list_and_status", Object{{"list_id", "today"}, {"status", "pending"}}, {"e", "a"}},
        ListCase{"date_skips_ghost", Object{{"date", "2026-12-14"}}, {"d", "a"}},
        ListCase{"date_and_list", Object{{"date", "2026-12-15"}, {"list_id", "today"}}, {"b"}},
        ListCase{"date_without_record", Object{{"date", "2020-01-01"}}, {}},
        ListCase{"date_number_is_absent", Object{{"date", 20261214}}, {"c", "d", "b", "e", "a"}},
        ListCase{"empty_list_id", Object{{"list_id", ""}}, {}},
        ListCase{"empty_date", Object{{"date", ""}}, {}},
        ListCase{"skipped", Object{{"status", "skipped"}}, {}},
        ListCase{"case_sensitive", Object{{"status", "Pending"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddTask, StoresTaskDayAndSummary) {
  TempHome home;
  home.write_state(make_doc({{.id = "p1", .list = "backlog"},
                             {.id = "p2", .list = "backlog"},
                             {.id = "x1", .status = "active", .list = "backlog"},
                             {.id = "x2", .status = "completed", .list = "backlog"},
                             {.id = "t1"}},
                            Object{{"2026-12-15", day("2026-12-15", Array{"t1"})}}));
  double before = now_ms();
  // Non-string checklist items are dropped, unknown arguments are ignored, and the url is stored
  // without any check of its form.
  Value r = call_ok("add_task", Object{{"title", "New"},
                                       {"estimate_minutes", 12.5},
                                       {"list_id", "backlog"},
                                       {"notes", "n"},
                                       {"url", "not a url"},
                                       {"checklist", Array{"one", 3, "two", nullptr}},
                                       {"ignored", true}});
  const Value& s = at(r, "created");
  std::string id = at(s, "id").as_string();
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  // order counts the pending tasks already in the target list: p1 and p2 give 2, while active x1,
  // completed x2 and today's t1 are not counted.
  EXPECT_EQ(at(s, "order"), Value(2.0));  // the two pending backlog tasks only
  EXPECT_EQ(at(s, "estimateMinutes"), Value(12.5));
  EXPECT_EQ(at(s, "status"), Value("pending"));
  EXPECT_EQ(at(s, "completedAt"), Value());
  EXPECT_EQ(at(s, "checklist"),
            Value(Array{Object{{"done", false}, {"text", "one"}}, Object{{"done", false}, {"text", "two"}}}));
  EXPECT_GE(at(s, "createdAt").as_double(), before);

  Value doc = home.state_value();
  const Value& task = at(at(doc, "tasks"), id);
  EXPECT_EQ(at(task, "listId"), Value("backlog"));
  EXPECT_EQ(at(task, "url"), Value("not a url"));
  ASSERT_EQ(at(task, "checklist").as_array().size(), 2u);
  std::string c1 = at(at(task, "checklist").as_array()[0], "id").as_string();
  std::string c2 = at(at(task, "checklist").as_array()[1], "id").as_string();
  // Each checklist item gets its own new UUID, distinct from the task's.
  EXPECT_TRUE(is_uuid_v4(c1) && is_uuid_v4(c2) && c1 != c2 && c1 != id);
  // The new id is appended after the ids already in currentDate's day record.
  EXPECT_EQ(at(at(at(doc, "days"), "2026-12-15"), "taskIds"), Value(Array{"t1", id}));
  // The other tasks are written back as they were, numbers now as doubles.
  const Value& p1 = at(at(doc, "tasks"), "p1");
  EXPECT_EQ(json::write_compact(p1),
            R"J({"breakSegments":[],"checklist":[{"done":false,"id":"c-p1","text":"step"}],"completedAt":null,"createdAt":1700000000000.0,"estimateMinutes":25.0,"id":"p1","listId":"backlog","notes":"notes of p1","order":0.0,"segments":[],"status":"pending","title":"Task p1","url":""})J");
}

TEST(AddTask, DefaultsAndDayChoice) {
  TempHome home;
  // An empty currentDate files the task under today's date.
  home.write_state(make_doc({}, {}, ""));
  // An empty title is accepted because it is a string. An estimate given as text is ignored, so it
  // becomes 0.
  Value s = at(call_ok("add_task", Object{{"title", ""}, {"estimate_minutes", "30"}}), "created");
  EXPECT_EQ(at(s, "title"), Value(""));
  EXPECT_EQ(at(s, "estimateMinutes"), Value(0.0));
  EXPECT_EQ(at(s, "listId"), Value("today"));
  EXPECT_EQ(at(s, "notes"), Value(""));
  EXPECT_EQ(at(s, "order"), Value(0.0));
  Value doc = home.state_value();
  // The empty currentDate is written back unchanged, while the task is filed under today's date.
  EXPECT_EQ(at(doc, "currentDate"), Value(""));
  EXPECT_EQ(at(at(at(doc, "days"), today_date()), "taskIds"), Value(Array{at(s, "id")}));

  // Another currentDate: filed there, with a new record.
  home.write_state(make_doc({}, {}, "2001-02-03"));
  Value s2 = at(call_ok("add_task", Object{{"title", "x"}, {"list_id", "this-week"}}), "created");
  EXPECT_EQ(at(s2, "listId"), Value("this-week"));
  // A currentDate with no day record gets a new record that holds only the new id.
  EXPECT_EQ(at(at(home.state_value(), "days"), "2001-02-03"), day("2001-02-03", Array{at(s2, "id")}));
}

// Replaces the document's lists array wholesale.
Value with_lists(Value doc, Array lists) {
  doc.as_object().insert_or_assign("lists", std::move(lists));
  return doc;
}

Value list(const std::string& id) {
  return Object{{"id", id}, {"name", "List " + id}, {"type", "custom"}, {"sortOrder", int64_t{5}}};
}

struct ListChoice {
  const char* name;
  Array lists;  // empty: the page shows its built-in lists
  Value list_id;  // null: the argument is left out
  std::string error;  // empty: the task is added to that list
};
VANTOR_PRINT_ROW(ListChoice, c.name)

class AddToList : public ::testing::TestWithParam<ListChoice> {};

// A task filed under a list that the page does not show would be stored but
// never seen: such an add fails, names the lists there are, and writes nothing.
TEST_P(AddToList, OnlyAListThePageShows) {
  const ListChoice& c = GetParam();
  TempHome home;
  home.write_state(with_lists(make_doc({{.id = "a"}}), c.lists));
  const std::string before = home.read_state();
  Object args{{"title", "new"}};
  // A null list_id in the case means the argument is left out of the call.
  if (!c.list_id.is_null()) args.emplace("list_id", c.list_id);
  if (!c.error.empty()) {
    EXPECT_EQ(call_err("add_task", args), c.error);
    // A rejected list leaves the file unchanged.
    EXPECT_EQ(home.read_state(), before);
    EXPECT_FALSE(fs::exists(home.dir() + "/state.json.tmp"));
    return;
  }
  Value s = at(call_ok("add_task", args), "created");
  // A list_id that is not a string falls back to "today".
  const std::string want = c.list_id.is_string() ? c.list_id.as_string() : "today";
  EXPECT_EQ(at(s, "listId"), Value(want));
  EXPECT_EQ(at(at(at(home.state_value(), "tasks"), at(s, "id").as_string()), "listId"), Value(want));
}

// Taken from make_doc, so the expected list names always agree with the document builder.
const Array kDefaultLists = make_doc({}).find("lists")->as_array();

INSTANTIATE_TEST_SUITE_P(
    Lists, AddToList,
    ::testing::Values(
        ListChoice{"built_in", kDefaultLists, "backlog", ""},
        ListChoice{"custom", Array{list("today"), list("work")}, "work", ""},
        ListChoice{"default_today", kDefaultLists, nullptr, ""},
        ListChoice{"none_in_the_file_means_the_built_in_ones", {}, "this-week", ""},
        ListChoice{"typo", kDefaultLists, "tody", "Unknown list: tody (lists: today, this-week, backlog)"},
        ListChoice{"case_differs", kDefaultLists, "Today", "Unknown list: Today (lists: today, this-week, backlog)"},
        ListChoice{"empty_text", kDefaultLists, "", "Unknown list:  (lists: today, this-week, backlog)"},
        ListChoice{"in_the_files_order", Array{list("work"), list("backlog"), list("home")}, "today",
                   "Unknown list: today (lists: work, backlog, home)"},
        ListChoice{"default_today_missing", Array{list("work")}, nullptr, "Unknown list: today (lists: work)"},
        ListChoice{"deleted_custom_list_with_none_left", {}, "work",
                   "Unknown list: work (lists: today, this-week, backlog)"},
        // A list id that is not text counts as absent: the default list.
        ListChoice{"not_text", kDefaultLists, 7, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompleteTask, ClosesLastSegmentAndStampsCompletion) {
  TempHome home;
  // Two open segments, so the test can show that only the last one is closed.
  home.write_state(make_doc({{.id = "a", .status = "active",
                              .segments = {segment(1000, nullptr), segment(2000, nullptr)}}}));
  double before = now_ms();
  Value s = at(call_ok("complete_task", Object{{"task_id", "a"}}), "completed");
  EXPECT_EQ(at(s, "status"), Value("completed"));
  double done = at(s, "completedAt").as_double();
  EXPECT_GE(done, before);
  const Value segs = at(at(at(home.state_value(), "tasks"), "a"), "segments");
  EXPECT_EQ(at(segs.as_array()[0], "end"), Value());  // not the last one: stays open
  // The closed segment ends exactly at completedAt.
  EXPECT_EQ(at(segs.as_array()[1], "end").as_double(), done);

  // Completing again: a new completion time, the segments as they were.
  Value again = at(call_ok("complete_task", Object{{"task_id", "a"}}), "completed");
  EXPECT_GE(at(again, "completedAt").as_double(), done);
  EXPECT_EQ(at(at(at(home.state_value(), "tasks"), "a"), "segments"), segs);

  // Task ids match case-sensitively.
  EXPECT_EQ(call_err("complete_task", Object{{"task_id", "A"}}), "Task not found: A");
}

struct StatusCase {
  const char* name;
  std::string from;
  bool completed_before;
  bool open_segment;
  std::string to;
  std::string status;        // expected status
  int segments;              // expected number of segments
  int open_segments;         // expected open ones
  const char* completed_at;  // "keep", "null", "now"
};
VANTOR_PRINT_ROW(StatusCase, c.name)

class UpdateStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(UpdateStatus, Transitions) {
  const auto& c = GetParam();
  TempHome home;
  Array segs;
  if (c.open_segment) segs.push_back(segment(1000, nullptr));
  Value doc = make_doc({{.id = "a", .status = c.from, .segments = segs}});
  // completedAt is stored as the integer 5, and a check below expects it read back as 5.0.
  if (c.completed_before) doc.as_object()["tasks"].as_object()["a"].as_object()["completedAt"] = int64_t{5};
  home.write_state(doc);
  double before = now_ms();
  Value s = at(call_ok("update_task", Object{{"task_id", "a"}, {"status", c.to}}), "updated");
  EXPECT_EQ(at(s, "status"), Value(c.status));
  const Value task = at(at(home.state_value(), "tasks"), "a");
  EXPECT_EQ(at(task, "status"), Value(c.status));
  const auto& out = at(task, "segments").as_array();
  EXPECT_EQ(static_cast<int>(out.size()), c.segments);
  int open = 0;
  for (const auto& seg : out) open += at(seg, "end").is_null();
  EXPECT_EQ(open, c.open_segments);
  std::string ca = c.completed_at;
  if (ca == "null") { EXPECT_TRUE(at(task, "completedAt").is_null()); }
  if (ca == "keep") { EXPECT_EQ(at(task, "completedAt"), c.completed_before ? Value(5.0) : Value()); }
  if (ca == "now") { EXPECT_GE(at(task, "completedAt").as_double(), before); }
  EXPECT_EQ(at(s, "completedAt"), at(task, "completedAt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateStatus,
    ::testing::Values(
        StatusCase{"start_pending", "pending", false, false, "active", "active", 1, 1, "keep"},
        StatusCase{"start_active_again", "active", false, true, "active", "active", 2, 2, "keep"},
        StatusCase{"start_completed", "completed", true, false, "active", "active", 1, 1, "keep"},
        StatusCase{"pause", "active", false, true, "paused", "paused", 1, 0, "keep"},
        StatusCase{"pause_without_segments", "pending", false, false, "paused", "paused", 0, 0, "keep"},
        StatusCase{"pending_keeps_completion", "completed", true, false, "pending", "pending", 0, 0, "keep"},
        StatusCase{"complete", "active", false, true, "completed", "completed", 1, 0, "now"},
        StatusCase{"skip", "completed", true, true, "skipped", "pending", 1, 0, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateTask, FieldsAndFailures) {
  TempHome home;
  home.write_state(make_doc({{.id = "a"}, {.id = "b", .status = "active"}}));
  // A negative estimate is accepted. The camel-case "listId" is not a tool argument, so the task's
  // list stays "today".
  Value s = at(call_ok("update_task", Object{{"task_id", "a"},
                                             {"title", "T"},
                                             {"notes", ""},
                                             {"url", "u"},
                                             {"estimate_minutes", -3},
                                             {"listId", "ignored"}}),
               "updated");
  EXPECT_EQ(at(s, "title"), Value("T"));
  EXPECT_EQ(at(s, "notes"), Value(""));
  EXPECT_EQ(at(s, "url"), Value("u"));
  EXPECT_EQ(at(s, "estimateMinutes"), Value(-3.0));
  EXPECT_EQ(at(s, "listId"), Value("today"));
  // Other tasks are untouched; "b" stays active beside "a".
  call_ok("update_task", Object{{"task_id", "a"}, {"status", "active"}});
  Value doc = home.state_value();
  EXPECT_EQ(at(at(at(doc, "tasks"), "b"), "status"), Value("active"));
  EXPECT_EQ(at(at(at(doc, "tasks"), "a"), "status"), Value("active"));

  std::string before = home.read_state();
  // An invalid status fails the whole call, so the title in the same call is not saved either.
  // Status values match case-sensitively.
  EXPECT_EQ(call_err("update_task", Object{{"task_id", "a"}, {"title", "lost"}, {"status", "Active"}}),
            "Invalid status: Active");
  EXPECT_EQ(call_err("update_task", Object{{"task_id", "a"}, {"status", ""}}), "Invalid status: ");
  // The task lookup comes before the status check, so an unknown id is reported even with a bogus
  // status.
  EXPECT_EQ(call_err("update_task", Object{{"task_id", "zz"}, {"status", "bogus"}}), "Task not found: zz");
  EXPECT_EQ(home.read_state(), before);
  // A non-string status counts as absent: saved, nothing changes.
  call_ok("update_task", Object{{"task_id", "a"}, {"status", 1}});
  EXPECT_EQ(at(at(at(home.state_value(), "tasks"), "a"), "status"), Value("active"));
}

TEST(SaveFailures, ReadOnlyDataDirectory) {
  // As root, permission bits do not block writes, so the test cannot produce the failure.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  TempHome home;
  home.write_state(make_doc({{.id = "a"}}));
  // The lock file exists from an earlier save, then the directory turns read-only.
  spit(home.dir() + "/state.json.lock", "");
  std::string before = home.read_state();
  fs::permissions(home.dir(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(call_err("complete_task", Object{{"task_id", "a"}}),
            "Failed to write temp: Permission denied (os error 13)");
  // Write access is restored before the TempDir cleanup, which needs it to delete the directory.
  fs::permissions(home.dir(), fs::perms::owner_all);
  EXPECT_EQ(home.read_state(), before);
}

// Runs the calls in a child process that may read the data directory but not
// write it: as root the child turns into "nobody" (root ignores permission
// bits); otherwise the directory is made read-only. Returns each call's
// result, compact, or its error text.
std::vector<std::string> calls_without_write_access(const TempHome& home,
                                                    const std::vector<std::pair<std::string, Value>>& calls) {
  bool root = geteuid() == 0;
  if (root) {
    // As root, the directory and file are opened up so that the unprivileged child can still read
    // them.
    fs::permissions(home.home(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home.dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home.state_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  } else {
    fs::permissions(home.dir(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // Exit codes 3 and 4 mark a failed switch of user or a failed write to the pipe, and the
    // parent's check on the exit status catches both.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string out;
    for (const auto& [name, args] : calls) {
      auto r = handle_tool(name, args, io::real_os());
      out += (!r.is_error() ? json::write_compact(*r) : r.message()) + "\n";
    }
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = write(p[1], out.data() + off, out.size() - off);
      if (n <= 0) _exit(4);
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(p[1]);
  std::string text;
  char buf[4096];
  // Reads until end of output, which comes when the child exits and closes its write end.
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The root path changed no write bits, so only the non-root path needs restoring.
  if (!root) fs::permissions(home.dir(), fs::perms::owner_all);
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

TEST(SaveFailures, DataDirectoryWithoutWriteAccess) {
  // Whether the lock file is there or not (the desktop shell makes it with
  // its first save), the checks keep their order and the save fails as the
  // write of the temporary file.
  for (bool lock_file : {false, true}) {
    SCOPED_TRACE(lock_file ? "with lock file" : "without lock file");
    TempHome home;
    home.write_state(make_doc({{.id = "a", .status = "active", .segments = {segment(1000, nullptr)}}}));
    if (lock_file) {
      spit(home.dir() + "/state.json.lock", "");
      // A read-only lock file, so opening it for writing fails as well.
      fs::permissions(home.dir() + "/state.json.lock", fs::perms::owner_read | fs::perms::others_read);
    }
    std::string before = home.read_state();
    auto out = calls_without_write_access(
        home, {{"complete_task", Object{{"task_id", "nope"}}},
               {"update_task", Object{{"task_id", "a"}, {"title", "x"}, {"status", "Paused"}}},
               {"complete_task", Object{{"task_id", "a"}}},
               {"update_task", Object{{"task_id", "a"}}},
               {"add_task", Object{{"title", "t"}}},
               {"list_tasks", Object{{"status", "active"}}}});
    ASSERT_EQ(out.size(), 6u);
    // Lookup and status validation fail before any write is attempted, so they keep their own
    // messages.
    EXPECT_EQ(out[0], "Task not found: nope");
    EXPECT_EQ(out[1], "Invalid status: Paused");
    // The three calls that would save all fail at the temporary file.
    for (int i : {2, 3, 4}) EXPECT_EQ(out[i], "Failed to write temp: Permission denied (os error 13)") << i;
    // Reading still works without write access: the one active task is listed.
    EXPECT_EQ(out[5].rfind(R"({"count":1,)", 0), 0u) << out[5];
    EXPECT_EQ(home.read_state(), before);
    EXPECT_FALSE(fs::exists(home.dir() + "/state.json.tmp"));
  }
}

TEST(SaveFailures, TempPathIsADirectory) {
  TempHome home;
  home.write_state(make_doc({{.id = "a"}}));
  // A directory at the temporary path makes the save fail before the state file is touched.
  fs::create_directories(home.dir() + "/state.json.tmp");
  std::string before = home.read_state();
  EXPECT_EQ(call_err("add_task", Object{{"title", "x"}}), "Failed to write temp: Is a directory (os error 21)");
  EXPECT_EQ(home.read_state(), before);
}

}  // namespace
}  // namespace vantor::mcp
