// The tool server's line loop on any input: each line of the input is one
// request line, answered in memory. The tools read and write the state file
// of a home folder made for this run, never the user's own.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vantor/mcp/loop.hpp"

namespace {

std::string g_home;

void remove_home() {
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
}

class MemoryTransport : public vantor::mcp::Transport {
 public:
  explicit MemoryTransport(std::string_view input) : input_(input) {}
  Read read_line(std::string& line) override {
    if (pos_ >= input_.size()) return Read::End;
    size_t nl = input_.find('\n', pos_);
    if (nl == std::string_view::npos) nl = input_.size();
    line.assign(input_.substr(pos_, nl - pos_));
    pos_ = nl + 1;
    return Read::Line;
  }
  void write_line(std::string_view text) override { written_ += text.size() + 1; }

 private:
  std::string_view input_;
  size_t pos_ = 0;
  size_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantor-fuzz-home-XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  g_home = tmpl;
  setenv("HOME", g_home.c_str(), 1);
  atexit(remove_home);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryTransport transport(std::string_view(reinterpret_cast<const char*>(data), size));
  if (vantor::mcp::run_loop(transport, vantor::io::real_os()) != 0) __builtin_trap();
  return 0;
}
