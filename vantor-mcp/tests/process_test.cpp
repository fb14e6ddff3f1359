// The built vantor-mcp as a real child process over pipes, with a temporary
// HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server.hpp"
#include "test_support.hpp"
#include "vantor/mcp/state.hpp"
#include "vantor/testing/print.hpp"

namespace vantor::mcp {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

std::string call(int id, const std::string& name, const std::string& args) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + args + "}}";
}

// The text of a tool result (the pretty JSON inside content[0].text).
Value result_text(const std::string& reply, bool* is_error = nullptr) {
  Value v = json::parse(reply).value();
  const Value& result = *v.find("result");
  if (is_error) *is_error = result.find("isError") && result.find("isError")->as_bool();
  const std::string& text = result.find("content")->as_array()[0].find("text")->as_string();
  auto parsed = json::parse(text);
  return parsed.is_error() ? Value(text) : parsed.value();
}

TEST(Process, SessionOverPipes) {
  TempHome home(false);
  home.write_state(make_doc({{.id = "a", .status = "paused", .segments = {segment(1000, 61000)}}}));
  Server s(home.home());
  s.send_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  EXPECT_EQ(s.read_line(),
            R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"vantor","version":"0.1.0"}}})");
  s.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // Nothing may come back for a notification: the next line read is the ping's answer.
  s.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":0}})");
  s.send_line(R"({"jsonrpc":"2.0","id":"alive","method":"ping"})");
  EXPECT_EQ(s.read_line(), R"({"id":"alive","jsonrpc":"2.0","result":{}})");
  s.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  std::string list = s.read_line();
  EXPECT_EQ(json::parse(list).value().find("result")->find("tools")->as_array().size(), 5u);

  s.send_line(call(2, "get_active_task", "{}"));
  Value active = result_text(s.read_line());
  EXPECT_EQ(*active.find("id"), Value("a"));
  EXPECT_EQ(*active.find("elapsedMinutes"), Value(1.0));

  s.send_line(call(3, "add_task", R"({"title":"From agent","estimate_minutes":15,"checklist":["x"]})"));
  Value created = *result_text(s.read_line()).find("created");
  std::string id = created.find("id")->as_string();

  s.send_line(call(4, "update_task", "{\"task_id\":\"" + id + "\",\"status\":\"active\"}"));
  EXPECT_EQ(*result_text(s.read_line()).find("updated")->find("status"), Value("active"));
  s.send_line(call(5, "complete_task", "{\"task_id\":\"" + id + "\"}"));
  EXPECT_EQ(*result_text(s.read_line()).find("completed")->find("status"), Value("completed"));
  s.send_line(call(6, "list_tasks", R"({"status":"completed"})"));
  Value listed = result_text(s.read_line());
  EXPECT_EQ(*listed.find("count"), Value(uint64_t{1}));

  bool is_error = false;
  s.send_line(call(7, "complete_task", R"({"task_id":"nope"})"));
  EXPECT_EQ(result_text(s.read_line(), &is_error), Value("Task not found: nope"));
  EXPECT_TRUE(is_error);
  s.send_line(call(8, "update_task", "{\"task_id\":\"" + id + "\",\"status\":\"done\"}"));
  EXPECT_EQ(result_text(s.read_line(), &is_error), Value("Invalid status: done"));
  EXPECT_TRUE(is_error);
  s.send_line("not json");
  EXPECT_EQ(s.read_line(),
            R"({"error":{"code":-32700,"message":"Parse error: expected ident at line 1 column 2"},"id":null,"jsonrpc":"2.0"})");
  s.send_line(R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})");
  EXPECT_EQ(s.read_line(),
            R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":9,"jsonrpc":"2.0"})");

  s.close_input();
  EXPECT_EQ(s.read_rest(), "");
  EXPECT_EQ(s.wait_exit(), 0);

  // The file the server left is a state document with the new task completed.
  auto doc = parse_state(home.read_state());
  ASSERT_FALSE(doc.is_error()) << doc.message();
  const Task* t = doc->tasks.find(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->status, "completed");
  ASSERT_EQ(t->segments.size(), 1u);
  EXPECT_TRUE(t->segments[0].end.has_value());
}

struct EndCase {
  const char* name;
  std::string input;
  std::string output;
};
VANTOR_PRINT_ROW(EndCase, c.name)

class ProcessEnd : public ::testing::TestWithParam<EndCase> {};

const std::string kInit = R"({"id":1,"method":"initialize"})";
const std::string kInitReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"vantor","version":"0.1.0"}}})"
    "\n";

TEST_P(ProcessEnd, ExitsZero) {
  TempHome home(false);
  Server s(home.home());
  s.send(GetParam().input);
  s.close_input();
  EXPECT_EQ(s.read_rest(), GetParam().output);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_TRUE(fs::is_empty(home.home()));  // the loop touched no file
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ProcessEnd,
    ::testing::Values(EndCase{"empty_input", "", ""},
                      EndCase{"after_initialize", kInit + "\n", kInitReply},
                      EndCase{"last_line_without_newline", kInit, kInitReply},
                      EndCase{"crlf", kInit + "\r\n\r\n", kInitReply},
                      EndCase{"invalid_utf8_first_bytes", "\xFF\xFE" + kInit + "\n" + kInit + "\n", ""},
                      EndCase{"invalid_utf8_later", kInit + "\n{\"x\":\"\xC3\x28\"}\n" + kInit + "\n", kInitReply},
                      EndCase{"long_line", "{\"id\":1,\"method\":\"initialize\",\"pad\":\"" + std::string(300000, 'p') +
                                               "\"}\n",
                              kInitReply}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Process, ClosedOutputDoesNotStopTheServer) {
  TempHome home(false);
  home.write_state(make_doc({}));
  Server s(home.home());
  s.close_output();
  // Replies go nowhere; the server must keep reading and doing the work.
  s.send_line(kInit);
  s.send_line(call(2, "add_task", R"({"title":"written after the pipe closed"})"));
  s.close_input();
  EXPECT_EQ(s.wait_exit(), 0);
  auto doc = parse_state(home.read_state());
  ASSERT_FALSE(doc.is_error());
  EXPECT_EQ(doc->tasks.size(), 1u);
}

TEST(Process, UnsetHomeUsesCurrentDirectory) {
  TempHome home(false);
  home.write_state(make_doc({{.id = "a", .status = "active"}}));
  Server s("", true, home.home());
  s.send_line(call(1, "get_active_task", "{}"));
  EXPECT_EQ(*result_text(s.read_line()).find("id"), Value("a"));
  s.close_input();
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Process, MissingStateFileCreatesNothing) {
  TempHome home(false);
  Server s(home.home());
  for (int i = 0; i < 5; ++i) {
    static const char* names[] = {"get_active_task", "list_tasks", "add_task", "complete_task", "update_task"};
    s.send_line(call(i, names[i], R"({"title":"t","task_id":"x"})"));
    bool is_error = false;
    EXPECT_EQ(result_text(s.read_line(), &is_error), Value("State file does not exist")) << names[i];
    EXPECT_TRUE(is_error);
  }
  s.close_input();
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_TRUE(fs::is_empty(home.home()));
}

// A file an editor saved with a byte order mark: the server reads past the
// mark, a reading tool leaves the file as it is, and a changing tool writes
// the document in its usual form, without the mark.
TEST(Process, AByteOrderMarkIsReadPast) {
  TempHome home(false);
  const std::string text = "\xEF\xBB\xBF" + json::write_compact(make_doc({{.id = "a", .status = "paused"}}));
  home.write_state(text);
  Server s(home.home());
  s.send_line(call(1, "get_active_task", "{}"));
  EXPECT_EQ(*result_text(s.read_line()).find("id"), Value("a"));
  s.send_line(call(2, "list_tasks", "{}"));
  EXPECT_EQ(*result_text(s.read_line()).find("count"), Value(uint64_t{1}));
  EXPECT_EQ(home.read_state(), text);

  s.send_line(call(3, "add_task", R"({"title":"after the mark"})"));
  bool is_error = true;
  std::string id = result_text(s.read_line(), &is_error).find("created")->find("id")->as_string();
  EXPECT_FALSE(is_error);
  s.close_input();
  EXPECT_EQ(s.wait_exit(), 0);
  const std::string written = home.read_state();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), '{');
  auto doc = parse_state(written);
  ASSERT_FALSE(doc.is_error()) << doc.message();
  EXPECT_EQ(write_state(*doc), written);
  EXPECT_NE(doc->tasks.find("a"), nullptr);
  EXPECT_NE(doc->tasks.find(id), nullptr);
}

// Another writer (the desktop shell mid-save) holds the state lock: a
// changing tool waits for it and then works on the file that writer left;
// reading tools do not wait.
TEST(Process, ChangingToolsWaitForTheStateLock) {
  TempHome home(false);
  home.write_state(make_doc({{.id = "a"}}));
  state::StateLock held;
  ASSERT_FALSE(state::StateLock::acquire(home.dir(), held, io::real_os()).is_error());
  Server s(home.home());
  s.send_line(call(1, "complete_task", R"({"task_id":"a"})"));
  // A short look: this can only miss a fault, never invent one.
  EXPECT_EQ(s.read_line(std::chrono::seconds(1)), "");
  // A reading tool in another server answers while the lock is held.
  Server reader(home.home());
  reader.send_line(call(2, "list_tasks", "{}"));
  EXPECT_EQ(*result_text(reader.read_line()).find("count"), Value(uint64_t{1}));
  // The other writer replaces the file while it holds the lock.
  home.write_state(make_doc({{.id = "a", .title = "renamed by the other writer"}}));
  held.release();
  Value done = *result_text(s.read_line()).find("completed");
  EXPECT_EQ(*done.find("title"), Value("renamed by the other writer"));
  s.close_input();
  EXPECT_EQ(s.wait_exit(), 0);
  reader.close_input();
  EXPECT_EQ(reader.wait_exit(), 0);
}

// A holder that never lets go (a stopped shell, a hung server) does not
// hang the agent: after ten seconds the changing tool fails and the file
// stays as it was.
TEST(Process, AChangingToolGivesUpOnALockThatIsNeverReleased) {
  TempHome home(false);
  home.write_state(make_doc({{.id = "a"}}));
  std::string before = home.read_state();
  state::StateLock held;
  ASSERT_FALSE(state::StateLock::acquire(home.dir(), held, io::real_os()).is_error());
  Server s(home.home());
  auto started = std::chrono::steady_clock::now();
  s.send_line(call(1, "complete_task", R"({"task_id":"a"})"));
  bool is_error = false;
  EXPECT_EQ(result_text(s.read_line(std::chrono::seconds(60)), &is_error),
            Value("Failed to lock state: timed out after 10 s"));
  EXPECT_TRUE(is_error);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(home.read_state(), before);
  s.close_input();
  EXPECT_EQ(s.wait_exit(), 0);
}

// A link planted at the temporary name, to a file of the user's: the save
// neither writes through it nor makes state.json a link.
TEST(Process, ALinkAtTheTempNameIsNeverFollowed) {
  TempHome home(false);
  home.write_state(make_doc({{.id = "a"}}));
  std::string victim = home.home() + "/victim";
  spit(victim, "victim content");
  fs::create_symlink(victim, home.dir() + "/state.json.tmp");
  Server s(home.home());
  s.send_line(call(1, "add_task", R"({"title":"new"})"));
  bool is_error = true;
  result_text(s.read_line(), &is_error);
  EXPECT_FALSE(is_error);
  s.close_input();
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(slurp(victim), "victim content");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home.state_file())));
  EXPECT_EQ(home.state_value().find("tasks")->as_object().size(), 2u);
}

// Several servers add tasks to one state file at once while a reader keeps
// parsing the file: no task is lost and the file is whole at every moment.
TEST(Process, ConcurrentServersLoseNoTask) {
  TempHome home(false);
  home.write_state(make_doc({{.id = "seed"}}));
  constexpr int kServers = 4;
  constexpr int kEach = 25;
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::string bad;
  std::thread reader([&] {
    while (writing) {
      std::string text = home.read_state();
      auto doc = parse_state(text);
      if (doc.is_error() && bad.empty()) bad = doc.message() + " in: " + text.substr(0, 200);
      ++reads;
    }
  });
  std::vector<std::unique_ptr<Server>> servers;
  for (int i = 0; i < kServers; ++i) servers.push_back(std::make_unique<Server>(home.home()));
  // Interleave the requests so every server is busy at the same time.
  for (int n = 0; n < kEach; ++n)
    for (int i = 0; i < kServers; ++i)
      servers[i]->send_line(call(n, "add_task", "{\"title\":\"s" + std::to_string(i) + "-" + std::to_string(n) + "\"}"));
  for (auto& s : servers) {
    for (int n = 0; n < kEach; ++n) {
      bool is_error = true;
      Value r = result_text(s->read_line(), &is_error);
      EXPECT_FALSE(is_error) << json::write_compact(r);
    }
    s->close_input();
    EXPECT_EQ(s->wait_exit(), 0);
  }
  writing = false;
  reader.join();
  EXPECT_EQ(bad, "");
  EXPECT_GT(reads.load(), 0);
  auto doc = parse_state(home.read_state());
  ASSERT_FALSE(doc.is_error()) << doc.message();
  EXPECT_EQ(doc->tasks.size(), 1u + kServers * kEach);
  std::set<std::string> titles;
  for (const auto& [id, t] : doc->tasks) titles.insert(t.title);
  for (int i = 0; i < kServers; ++i)
    for (int n = 0; n < kEach; ++n) EXPECT_TRUE(titles.count("s" + std::to_string(i) + "-" + std::to_string(n)));
  // Every add filed its task under the current day, none lost there either.
  const DayRecord* d = doc->days.find("2026-12-15");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->taskIds.size(), static_cast<size_t>(kServers * kEach));
  EXPECT_FALSE(fs::exists(home.dir() + "/state.json.tmp"));
}

}  // namespace
}  // namespace vantor::mcp
