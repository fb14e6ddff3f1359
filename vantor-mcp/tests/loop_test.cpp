// The framing over an in-memory transport: where reading stops, and that a
// notification is carried out though not answered. Whole transcripts are
// data files under transcripts/, run by transcript_test.cpp.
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
  EXPECT_EQ(run_loop(t, io::real_os()), 0);
  return t.out;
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
  EXPECT_EQ(run_loop(t, io::real_os()), 0);
  ASSERT_EQ(t.out.size(), 1u);
  EXPECT_EQ(t.unread(), 1u);  // the line after it was never read
}

TEST(Loop, ReadErrorEndsQuietly) {
  MemoryTransport t({R"({"id":1,"method":"initialize"})"}, Transport::Read::Error);
  EXPECT_EQ(run_loop(t, io::real_os()), 0);
  EXPECT_EQ(t.out.size(), 1u);
  EXPECT_EQ(t.reads, 2);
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
