// The transcripts under transcripts/, each run twice: in memory through
// `handle`, and through the built vantor-mcp over pipes. Both must give
// exactly the reply lines the transcript expects, in order.
//
// A transcript is a text file of lines:
//   > TEXT    a request line, sent as written
//   >> "..."  a request line written as a JSON string (blank lines, white
//             space at the ends, characters that do not show)
//   < TEXT    the next reply line expected
//   # ...     a comment; empty lines are ignored as well
// NAME.state.json beside NAME.transcript, when there is one, is the state
// file the run starts with; otherwise there is none.
#include <gtest/gtest.h>

#include <algorithm>

#include "server.hpp"
#include "test_support.hpp"
#include "vantor/mcp/loop.hpp"

#ifndef VANTOR_MCP_TRANSCRIPTS
#error "VANTOR_MCP_TRANSCRIPTS must name the folder of the transcripts"
#endif

namespace vantor::mcp {
namespace {

using namespace testing_support;

struct Transcript {
  std::vector<std::string> requests;
  std::vector<std::string> replies;
  std::string state;  // empty: no state file
};

Transcript read_transcript(const std::string& name) {
  const fs::path dir = VANTOR_MCP_TRANSCRIPTS;
  const std::string text = slurp(dir / (name + ".transcript"));
  Transcript t;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++number;
    const std::string where = name + ".transcript:" + std::to_string(number);
    if (line.empty() || line.starts_with("#")) continue;
    if (line.starts_with(">> ")) {
      auto decoded = json::parse(line.substr(3));
      if (decoded.is_error() || !decoded->is_string()) {
        ADD_FAILURE() << where << ": not a JSON string";
        continue;
      }
      if (decoded->as_string().find('\n') != std::string::npos) ADD_FAILURE() << where << ": a request is one line";
      t.requests.push_back(decoded->as_string());
    } else if (line.starts_with("> ")) {
      t.requests.emplace_back(line.substr(2));
    } else if (line.starts_with("< ")) {
      t.replies.emplace_back(line.substr(2));
    } else {
      ADD_FAILURE() << where << ": a line must start with \"> \", \">> \", \"< \" or \"#\"";
      continue;
    }
  }
  const fs::path state = dir / (name + ".state.json");
  if (fs::exists(state)) t.state = slurp(state);
  return t;
}

std::vector<std::string> transcript_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(VANTOR_MCP_TRANSCRIPTS))
    if (entry.path().extension() == ".transcript") names.push_back(entry.path().stem());
  std::sort(names.begin(), names.end());
  return names;
}

class Transcripts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    t_ = read_transcript(GetParam());
    ASSERT_FALSE(t_.requests.empty()) << "a transcript with no request";
  }
  Transcript t_;
};

TEST_P(Transcripts, InMemory) {
  TempHome home;
  if (!t_.state.empty()) home.write_state(t_.state);
  std::vector<std::string> replies;
  for (const auto& request : t_.requests)
    if (auto reply = handle(request, io::real_os())) replies.push_back(std::move(*reply));
  EXPECT_EQ(replies, t_.replies);
}

TEST_P(Transcripts, OverPipes) {
  TempHome home(false);
  if (!t_.state.empty()) home.write_state(t_.state);
  Server server(home.home());
  std::string input;
  for (const auto& request : t_.requests) input += request + "\n";
  server.send(input);
  server.close_input();
  std::string expected;
  for (const auto& reply : t_.replies) expected += reply + "\n";
  EXPECT_EQ(server.read_rest(), expected);
  EXPECT_EQ(server.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Transcripts, ::testing::ValuesIn(transcript_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vantor::mcp
