// The line loop over an in-memory transport: whole transcripts in, whole
// transcripts out.
#include <gtest/gtest.h>

#include <deque>

#include "test_support.hpp"
#include "vantor/mcp/loop.hpp"

namespace vantor::mcp {
namespace {

using namespace testing_support;

class MemoryTransport : public Transport {
 public:
  // Lines as the transport would hand them; `end` is what comes after them.
  MemoryTransport(std::vector<std::string> lines, Read end = Read::End)
      : lines_(lines.begin(), lines.end()), end_(end) {}
  Read read_line(std::string& line) override {
    ++reads;
    if (lines_.empty()) return end_;
    line = lines_.front();
    lines_.pop_front();
    return Read::Line;
  }
  void write_line(std::string_view text) override { out.emplace_back(text); }

  std::vector<std::string> out;
  int reads = 0;
  size_t unread() const { return lines_.size(); }

 private:
  std::deque<std::string> lines_;
  Read end_;
};

std::vector<std::string> run(std::vector<std::string> lines) {
  MemoryTransport t(std::move(lines));
  EXPECT_EQ(run_loop(t), 0);
  return t.out;
}

const std::string kInitResult =
    R"("result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"vantor","version":"0.1.0"}}})";

struct Transcript {
  const char* name;
  std::vector<std::string> in;
  std::vector<std::string> out;
};
void PrintTo(const Transcript& c, std::ostream* os) { *os << c.name; }

class Loop : public ::testing::TestWithParam<Transcript> {};

TEST_P(Loop, Transcript) {
  TempHome home;  // tool calls below must not see a real state file
  EXPECT_EQ(run(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Loop,
    ::testing::Values(
        Transcript{"initialize",
                   {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{}}})"},
                   {R"({"id":1,"jsonrpc":"2.0",)" + kInitResult}},
        Transcript{"blank_lines_are_skipped",
                   {"", " \t ", "\r", "\xC2\xA0", "\xE3\x80\x80\xE2\x80\xA8", R"({"id":2,"method":"initialize"})"},
                   {R"({"id":2,"jsonrpc":"2.0",)" + kInitResult}},
        Transcript{"unicode_space_trimmed",
                   {"\xC2\xA0 {\"id\":3,\"method\":\"initialize\"}\t\xE2\x80\x83\r"},
                   {R"({"id":3,"jsonrpc":"2.0",)" + kInitResult}},
        Transcript{"not_json",
                   {"x"},
                   {R"({"error":{"code":-32700,"message":"Parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"}},
        Transcript{"two_values",
                   {"{} {}"},
                   {R"({"error":{"code":-32700,"message":"Parse error: trailing characters at line 1 column 4"},"id":null,"jsonrpc":"2.0"})"}},
        Transcript{"request_over_two_lines",
                   {R"({"id":4,)", R"("method":"initialize"})"},
                   {R"({"error":{"code":-32700,"message":"Parse error: EOF while parsing a value at line 1 column 8"},"id":null,"jsonrpc":"2.0"})",
                    R"({"error":{"code":-32700,"message":"Parse error: trailing characters at line 1 column 9"},"id":null,"jsonrpc":"2.0"})"}},
        Transcript{"parse_error_keeps_no_id",
                   {R"({"id":5,"method":"initialize",})"},
                   {R"({"error":{"code":-32700,"message":"Parse error: trailing comma at line 1 column 31"},"id":null,"jsonrpc":"2.0"})"}},
        Transcript{"initialized_notification_is_silent",
                   {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                    R"({"jsonrpc":"2.0","id":9,"method":"notifications/initialized"})"},
                   {}},
        // No message without an id is answered, whatever it names; the
        // request after them shows the loop went on.
        Transcript{"notifications_are_never_answered",
                   {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
                    R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})",
                    R"({"jsonrpc":"2.0","method":"notifications/progress","params":[1]})",
                    R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","method":"initialize"})",
                    R"({"jsonrpc":"2.0","method":"tools/list"})", R"({"method":7})", "{}",
                    R"({"jsonrpc":"2.0","id":12,"method":"ping"})"},
                   {R"({"id":12,"jsonrpc":"2.0","result":{}})"}},
        Transcript{"ping_is_answered_with_an_empty_result",
                   {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":"p-2","method":"ping","params":{}})",
                    R"({"id":{"b":1,"a":2},"method":"ping","params":{"_meta":{"progressToken":3}}})",
                    R"({"id":null,"method":"ping"})", R"({"id":4,"method":"Ping"})"},
                   {R"({"id":1,"jsonrpc":"2.0","result":{}})", R"({"id":"p-2","jsonrpc":"2.0","result":{}})",
                    R"({"id":{"a":2,"b":1},"jsonrpc":"2.0","result":{}})", R"({"id":null,"jsonrpc":"2.0","result":{}})",
                    R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":4,"jsonrpc":"2.0"})"}},
        Transcript{"method_missing_or_not_text",
                   {R"({"id":"a"})", R"({"id":"b","method":7})", R"({"id":"c","method":"Initialize"})"},
                   {R"({"error":{"code":-32601,"message":"Method not found: "},"id":"a","jsonrpc":"2.0"})",
                    R"({"error":{"code":-32601,"message":"Method not found: "},"id":"b","jsonrpc":"2.0"})",
                    R"({"error":{"code":-32601,"message":"Method not found: Initialize"},"id":"c","jsonrpc":"2.0"})"}},
        Transcript{"batch_and_scalars",
                   {R"([{"id":1,"method":"initialize"},{"id":2,"method":"initialize"}])", "null", "\"initialize\"", "3"},
                   {R"({"error":{"code":-32601,"message":"Method not found: "},"id":null,"jsonrpc":"2.0"})",
                    R"({"error":{"code":-32601,"message":"Method not found: "},"id":null,"jsonrpc":"2.0"})",
                    R"({"error":{"code":-32601,"message":"Method not found: "},"id":null,"jsonrpc":"2.0"})",
                    R"({"error":{"code":-32601,"message":"Method not found: "},"id":null,"jsonrpc":"2.0"})"}},
        Transcript{"ids_written_anew",
                   {R"({"id":1.50,"method":"x"})", R"({"id":{"z":1,"a":[1e2,-0]},"method":"x"})",
                    R"({"id":null,"method":"x"})", R"({"id":-9223372036854775808,"method":"x"})",
                    R"({"id":18446744073709551615,"method":"x"})"},
                   {R"({"error":{"code":-32601,"message":"Method not found: x"},"id":1.5,"jsonrpc":"2.0"})",
                    R"({"error":{"code":-32601,"message":"Method not found: x"},"id":{"a":[100.0,-0.0],"z":1},"jsonrpc":"2.0"})",
                    R"({"error":{"code":-32601,"message":"Method not found: x"},"id":null,"jsonrpc":"2.0"})",
                    R"({"error":{"code":-32601,"message":"Method not found: x"},"id":-9223372036854775808,"jsonrpc":"2.0"})",
                    R"({"error":{"code":-32601,"message":"Method not found: x"},"id":18446744073709551615,"jsonrpc":"2.0"})"}},
        Transcript{"tools_call_without_name",
                   {R"({"id":6,"method":"tools/call"})", R"({"id":7,"method":"tools/call","params":[1]})",
                    R"({"id":8,"method":"tools/call","params":{"name":5}})"},
                   {R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}})",
                    R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}})",
                    R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}})"}},
        Transcript{"tools_call_arguments_null_reach_the_tool",
                   {R"({"id":10,"method":"tools/call","params":{"name":"add_task","arguments":null}})",
                    R"({"id":11,"method":"tools/call","params":{"name":"add_task","arguments":{"title":"t"}}})"},
                   {R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"title is required","type":"text"}],"isError":true}})",
                    R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"State file does not exist","type":"text"}],"isError":true}})"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loop, ToolsListIsTheSameBeforeAndAfterInitialize) {
  TempHome home;
  auto out = run({R"({"id":1,"method":"tools/list"})", R"({"id":2,"method":"initialize"})",
                  R"({"id":1,"method":"tools/list"})"});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], out[2]);
  EXPECT_EQ(out[0].rfind(R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":"Get the currently active)", 0), 0u);
}

TEST(Loop, ToolResultIsPrettyTextInsideOneLine) {
  TempHome home;
  home.write_state(make_doc({}));
  auto out = run({R"({"id":1,"method":"tools/call","params":{"name":"get_active_task","arguments":{}}})",
                  R"({"id":2,"method":"tools/call","params":{"name":"list_tasks"}})"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0],
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"message\": \"No active task\"\n}","type":"text"}]}})");
  EXPECT_EQ(out[1],
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"count\": 0,\n  \"tasks\": []\n}","type":"text"}]}})");
}

TEST(Loop, ANotificationIsCarriedOutThoughNotAnswered) {
  TempHome home;
  home.write_state(make_doc({}));
  auto out = run({R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"add_task","arguments":{"title":"quiet"}}})",
                  R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tasks"}})"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find(R"(\"count\": 1)"), std::string::npos) << out[0];
  EXPECT_NE(out[0].find("quiet"), std::string::npos) << out[0];
}

TEST(Loop, InvalidUtf8StopsReading) {
  MemoryTransport t({R"({"id":1,"method":"initialize"})", "{\"id\":2,\"method\":\"\xFF\"}",
                     R"({"id":3,"method":"initialize"})"});
  EXPECT_EQ(run_loop(t), 0);
  ASSERT_EQ(t.out.size(), 1u);
  EXPECT_EQ(t.unread(), 1u);  // the line after it was never read
}

TEST(Loop, ReadErrorEndsQuietly) {
  MemoryTransport t({R"({"id":1,"method":"initialize"})"}, Transport::Read::Error);
  EXPECT_EQ(run_loop(t), 0);
  EXPECT_EQ(t.out.size(), 1u);
  EXPECT_EQ(t.reads, 2);
}

TEST(Loop, DeepNestingIsAParseError) {
  auto ok = run({std::string(127, '[') + std::string(127, ']')});
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_NE(ok[0].find("-32601"), std::string::npos);
  auto deep = run({std::string(128, '[') + std::string(128, ']')});
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0],
            R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1 column 128"},"id":null,"jsonrpc":"2.0"})");
}

TEST(Trim, UnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  a  ", "a"},
      {"\xC2\xA0" "a" "\xC2\xA0", "a"},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // zero width space is not white space
      {"\xC2\x85\xE1\x9A\x80" "a b" "\xE2\x80\xAF\xE2\x81\x9F", "a b"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\v\f\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace vantor::mcp
