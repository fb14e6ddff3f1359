/*
 * Tests for open_url and spawn_detached. The URL opener runs against a script that stands in for
 * the handler, and a grant table built once is shared by every test. Each handler run leaves a
 * record file, and a test compares the sorted records with the form a single-argument run would
 * write. Together the tests check the refusal text for out-of-scope URLs, argument passing without
 * a shell, the error for a handler that cannot be started, and that finished handlers leave no
 * zombie children of this process.
 */
#include "vantor/platform/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vantor/testing/testing.hpp"

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Built on the first call and then reused by every test in the process; a failed build is reported
// as a test failure.
const config::GrantTable& table() {
  static const config::GrantTable t = [] {
    auto r = config::build_grant_table();
    EXPECT_FALSE(r.is_error());
    return std::move(r).value();
  }();
  return t;
}

// A stand-in for xdg-open: each run writes its arguments (count, then each
// argument ended by a NUL) to a record file of its own, renamed into place
// when complete. It runs in the test's temp dir, so any stray shell
// expansion of the URL would leave files there.
struct FakeHandler {
  TempDir dir;
  fs::path script = fs::path(dir.path()) / "fake-xdg-open";

  FakeHandler() {
    // The record is written to a mktemp file and only then renamed to "record.*", so records()
    // never reads a half-written one; a run with the one argument "u" leaves "1:u" followed by a
    // NUL.
    std::ofstream(script) << "#!/bin/sh\n"
                             "cd \"$(dirname \"$0\")\" || exit 1\n"
                             "f=$(mktemp part.XXXXXX) || exit 1\n"
                             "{ printf '%s:' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$f\"\n"
                             "mv \"$f\" \"record.$f\"\n";
    // The script must be executable for the opener to start it.
    fs::permissions(script, fs::perms::owner_all);
  }

  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(dir.path()))) {
      // Skips anything not starting with "record.", including "part.*" files still being written.
      if (e.path().filename().string().rfind("record.", 0) != 0) continue;
      out.push_back(vantor::testing::slurp(e.path().string()));
    }
    // Handlers finish in any order, so records are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Waits (generously) until `n` runs have left their records.
  std::vector<std::string> wait_for_records(size_t n) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      auto r = records();
      // After 30 s it returns whatever exists, so the caller's size check reports runs that never
      // happened.
      if (r.size() >= n || std::chrono::steady_clock::now() > deadline) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  OpenerOptions options() const { return OpenerOptions{script.string()}; }
};

// The leading "1:" is the argument count, so a match also proves the URL arrived as exactly one
// argument.
std::string record_of(const std::string& url) { return "1:" + url + std::string(1, '\0'); }

TEST(Opener, RefusesOutOfScopeUrlsBeforeStartingAnything) {
  FakeHandler h;
  for (const char* url : {"file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)",
                          "HTTPS://example.com", "", "--help", "/usr/bin/xterm",
                          "x-scheme-handler/http"}) {
    auto r = open_url(table(), url, h.options());
    ASSERT_TRUE(r.is_error()) << url;
    EXPECT_EQ(r.message(), "URL `" + std::string(url) + "` is not allowed by the opener scope");
  }
  // One allowed call afterwards: when its record is there, it is the only one.
  ASSERT_FALSE(open_url(table(), "https://example.com/", h.options()).is_error());
  // A handler started by any refused URL would leave an extra record here.
  auto records = h.wait_for_records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], record_of("https://example.com/"));
}

TEST(Opener, PassesTheUrlAsOneArgumentWithoutAShell) {
  FakeHandler h;
  const std::vector<std::string> urls = {
      "https://example.com/a b;$(touch pwned)`touch pwned2`'\"&|>x",
      "mailto:someone@example.com?subject=Hi there",
      "tel:+1 555 0100",
      "http://example.com/*?",
  };
  std::vector<std::string> expected;
  for (const std::string& url : urls) {
    auto r = open_url(table(), url, h.options());
    ASSERT_FALSE(r.is_error()) << r.message();
    expected.push_back(record_of(url));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(h.wait_for_records(urls.size()), expected);
  // The script's working directory is h.dir, so shell evaluation of the URL's `$(...)` or
  // backticks would create these files.
  EXPECT_FALSE(fs::exists(h.dir / "pwned"));
  EXPECT_FALSE(fs::exists(h.dir / "pwned2"));
  // "x" would come from the URL's ">x" being taken as a redirection.
  EXPECT_FALSE(fs::exists(h.dir / "x"));
}

TEST(Opener, ReportsAHandlerThatCannotBeStarted) {
  TempDir d;
  OpenerOptions missing{(fs::path(d.path()) / "no-such-handler").string()};
  auto r = open_url(table(), "https://example.com/", missing);
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "failed to launch " + missing.program +
                             ": No such file or directory (os error 2)");

  // Found on PATH by name, or not at all.
  auto none = spawn_detached({"vantor-no-such-program-on-path", "x"});
  ASSERT_TRUE(none.is_error());
  EXPECT_NE(none.message().find("(os error 2)"), std::string::npos) << none.message();
  // An empty argv has no program to start.
  EXPECT_TRUE(spawn_detached({}).is_error());
}

TEST(Opener, ReapsItsChildren) {
  FakeHandler h;
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(open_url(table(), "https://example.com/", h.options()).is_error());
  ASSERT_EQ(h.wait_for_records(3).size(), 3u);
  // No child of this process stays a zombie once the handlers have ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool zombies = true;
  while (zombies && std::chrono::steady_clock::now() < deadline) {
    zombies = false;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      if (!stat || !std::getline(stat, line)) continue;
      // The command name in /proc stat may itself contain spaces or parentheses, so the last ')'
      // is found; the state and then the ppid follow ") ".
      size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      long ppid = 0;
      rest >> state >> ppid;
      // Any child of this process in state 'Z' means it was not reaped yet.
      if (ppid == ::getpid() && state == 'Z') zombies = true;
    }
    if (zombies) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(zombies);
}

}  // namespace
}  // namespace vantor::platform
