#pragma once
// The JSON-RPC line loop: the framing (`run_loop` over a Transport) and the
// message handler (`handle`, one line in, at most one line out).
//
// The program runs the framing over standard input and output; tests run
// whole transcripts through `handle` in memory and through the built program
// over pipes, and expect the same lines from both.

#include <optional>
#include <string>
#include <string_view>

#include "vantor/io/os.hpp"
#include "vantor/json/value.hpp"

namespace vantor::mcp {

class Transport {
 public:
  enum class Read { Line, End, Error };
  virtual ~Transport() = default;
  // One line, without its line feed (a carriage return before it may stay;
  // the loop trims it). A last line without a line feed is still a line.
  virtual Read read_line(std::string& line) = 0;
  // Writes the text and one line feed and flushes; failures are ignored.
  virtual void write_line(std::string_view text) = 0;
};

// Reads file descriptor 0 and writes file descriptor 1 directly (through
// `os`), with no stdio buffering in between; a closed output pipe is not
// fatal.
class StdioTransport : public Transport {
 public:
  explicit StdioTransport(io::Os& os);
  Read read_line(std::string& line) override;
  void write_line(std::string_view text) override;

 private:
  io::Os& os_;
  std::string buf_;
  size_t start_ = 0;
  bool eof_ = false;
};

// One request line in, its reply line out. The line must be UTF-8 (the
// framing checks that); white space around it is trimmed. Nothing comes back
// for a blank line, for "notifications/initialized" and for a notification
// (an object without `id`), which is still carried out. The tools reach the
// state file through `os`.
std::optional<std::string> handle(std::string_view message, io::Os& os);

// Answers one request: the reply object, or nothing for
// "notifications/initialized". `id` is empty when the request had none.
std::optional<json::Value> handle_request(std::string_view method, const json::Value& params,
                                          const json::Value* id, io::Os& os);

// Unicode White_Space trimmed at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

// The framing: reads lines until the end of input, a read error or a line
// that is not UTF-8, hands each to `handle` and writes its reply. Returns
// the exit status (always 0).
int run_loop(Transport& transport, io::Os& os);

}  // namespace vantor::mcp
