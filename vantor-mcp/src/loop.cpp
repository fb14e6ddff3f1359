#include "vantor/mcp/loop.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "vantor/io/file.hpp"
#include "vantor/mcp/tools.hpp"
#include "vantor/text/utf8.hpp"
#include "vantor/version.hpp"

namespace vantor::mcp {

using json::Array;
using json::Object;
using json::Value;

namespace {

constexpr const char* kProtocolVersion = "2024-11-05";

Value result_reply(const Value* id, Value result) {
  return Object{{"id", id ? *id : Value()}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

Value error_reply(const Value* id, int64_t code, std::string message) {
  return Object{{"error", Object{{"code", code}, {"message", std::move(message)}}},
                {"id", id ? *id : Value()},
                {"jsonrpc", "2.0"}};
}

std::optional<Value> tools_call(const Value& params, io::Os& os) {
  std::string name;
  Value args = Object{};
  if (params.is_object()) {
    if (const Value* n = params.find("name"); n && n->is_string()) name = n->as_string();
    if (const Value* a = params.find("arguments")) args = *a;
  }
  auto r = handle_tool(name, args, os);
  if (r.is_error()) {
    return Object{{"content", Array{Object{{"text", r.message()}, {"type", "text"}}}}, {"isError", true}};
  }
  return Object{{"content", Array{Object{{"text", json::write_pretty(*r)}, {"type", "text"}}}}};
}

struct Method {
  std::string_view name;
  // The reply's result, or nothing when the method is never answered.
  std::optional<Value> (*result)(const Value& params, io::Os& os);
};

constexpr Method kMethods[] = {
    {"initialize",
     [](const Value&, io::Os&) -> std::optional<Value> {
       return Object{{"capabilities", Object{{"tools", Object{}}}},
                     {"protocolVersion", kProtocolVersion},
                     {"serverInfo", Object{{"name", "vantor"}, {"version", vantor::version}}}};
     }},
    {"notifications/initialized", [](const Value&, io::Os&) -> std::optional<Value> { return std::nullopt; }},
    // Either side may ask whether the other is still there; the answer is empty.
    {"ping", [](const Value&, io::Os&) -> std::optional<Value> { return Object{}; }},
    {"tools/list",
     [](const Value&, io::Os&) -> std::optional<Value> { return Object{{"tools", tool_definitions()}}; }},
    {"tools/call", tools_call},
};

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The white space at s[i], or 0 (also for bytes that are not UTF-8, which
// the loop refuses before it gets here).
size_t white_space_at(std::string_view s, size_t i) {
  char32_t cp;
  size_t len = text::decode_utf8(s, i, cp);
  return len && is_white_space(cp) ? len : 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len = white_space_at(s, b);
    if (len == 0) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last sequence.
    size_t start = e - 1;
    while (start > b && text::is_continuation(static_cast<unsigned char>(s[start]))) --start;
    if (white_space_at(s, start) == 0) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::optional<Value> handle_request(std::string_view method, const Value& params, const Value* id, io::Os& os) {
  for (const Method& m : kMethods) {
    if (m.name != method) continue;
    auto result = m.result(params, os);
    if (!result) return std::nullopt;
    return result_reply(id, std::move(*result));
  }
  return error_reply(id, -32601, "Method not found: " + std::string(method));
}

std::optional<std::string> handle(std::string_view message, io::Os& os) {
  std::string_view text = trim_unicode_space(message);
  if (text.empty()) return std::nullopt;

  auto parsed = json::parse_detailed(text);
  if (auto* err = std::get_if<json::ParseError>(&parsed))
    return json::write_compact(error_reply(nullptr, -32700, "Parse error: " + err->to_string()));
  const Value& req = std::get<Value>(parsed);
  std::string_view method;
  Value params = Object{};
  const Value* id = nullptr;
  if (req.is_object()) {
    if (const Value* m = req.find("method"); m && m->is_string()) method = m->as_string();
    if (const Value* p = req.find("params")) params = *p;
    id = req.find("id");
  }
  auto reply = handle_request(method, params, id, os);
  // A request object without an id is a notification, and JSON-RPC lets
  // nobody answer one, not even with an error: clients reject such a
  // reply. A line that is not an object at all is no notification and
  // still gets its error.
  const bool notification = req.is_object() && id == nullptr;
  if (!reply || notification) return std::nullopt;
  return json::write_compact(*reply);
}

int run_loop(Transport& transport, io::Os& os) {
  std::string line;
  while (transport.read_line(line) == Transport::Read::Line) {
    // A line that is not UTF-8 ends the session; nothing after it is read.
    if (!text::is_valid_utf8(line)) break;
    if (auto reply = handle(line, os)) transport.write_line(*reply);
  }
  return 0;
}

StdioTransport::StdioTransport(io::Os& os) : os_(os) {
  // A host that closed its end must not kill us through SIGPIPE; the failed
  // write is ignored instead.
  std::signal(SIGPIPE, SIG_IGN);
}

Transport::Read StdioTransport::read_line(std::string& line) {
  for (;;) {
    size_t nl = buf_.find('\n', start_);
    if (nl != std::string::npos) {
      line.assign(buf_, start_, nl - start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start_ = nl + 1;
      return Read::Line;
    }
    if (eof_) {
      if (start_ >= buf_.size()) return Read::End;
      line.assign(buf_, start_, std::string::npos);
      start_ = buf_.size();
      return Read::Line;
    }
    // Keep only the unfinished line, then read more behind it.
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    size_t old = buf_.size();
    size_t want = std::max<size_t>(65536, old);
    buf_.resize(old + want);
    ssize_t n = io::retry_eintr([&] { return os_.read(0, buf_.data() + old, want); });
    if (n < 0) {
      buf_.resize(old);
      return Read::Error;
    }
    buf_.resize(old + static_cast<size_t>(n));
    if (n == 0) eof_ = true;
  }
}

void StdioTransport::write_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text);
  out.push_back('\n');
  // A failed write loses the line without notice; the loop goes on.
  (void)io::write_all(1, out, {}, os_);
}

}  // namespace vantor::mcp
