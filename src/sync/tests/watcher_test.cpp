// The state-file watcher with real inotify and writers in other processes.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "recording_emitter.hpp"
#include "vantor/sync/paths.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/sync/watcher.hpp"
#include "vantor/testing/files.hpp"
#include "vantor/testing/testing.hpp"

namespace vantor::sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that a missing report would have come, on a loaded machine.
constexpr auto kQuietPeriod = 1500ms;

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

class Watcher : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::string data = tmp / "data";
  std::string state = data + "/state.json";
  testing::RecordingEmitter events;
  StateSession session;  // shared by the saves and the watcher, as in the shell
  std::unique_ptr<StateWatcher> watcher;
  int staged = 0;

  void start(WatcherOptions options = {}) {
    auto w = StateWatcher::start(events, session, data, io::real_os(), options);
    ASSERT_FALSE(w.is_error()) << w.message();
    watcher = std::move(w).value();
    ASSERT_TRUE(testing::wait_until([&] { return watcher->watching(); })) << "the watch never started";
  }

  // Stage `text` outside the watched folder and return its path.
  std::string stage(const std::string& text) {
    std::string p = tmp / ("staged-" + std::to_string(++staged));
    testing::write_file(p, text);
    return p;
  }

  // Another process saves the way the tool server does: state.json.tmp, then
  // a rename onto state.json.
  void outside_save(const std::string& text) {
    std::string src = stage(text);
    ASSERT_EQ(testing::run_shell("cp " + shell_quote(src) + " " + shell_quote(data + "/state.json.tmp") +
                              " && mv -f " + shell_quote(data + "/state.json.tmp") + " " + shell_quote(state)),
              0);
  }

  // Another process writes state.json in place, as an editor might.
  void outside_write_in_place(const std::string& text) {
    std::string src = stage(text);
    ASSERT_EQ(testing::run_shell("cat " + shell_quote(src) + " > " + shell_quote(state)), 0);
  }

  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (auto& e : events.snapshot()) {
      EXPECT_EQ(e.event, "state-file-changed");
      EXPECT_TRUE(e.payload.is_string());
      if (e.payload.is_string()) out.push_back(e.payload.as_string());
    }
    return out;
  }

  void expect_quiet_for(std::chrono::milliseconds d, size_t count) {
    std::this_thread::sleep_for(d);
    EXPECT_EQ(events.count(), count);
  }

  // Runs the writes of `script` inside one settle of `settle` and expects
  // one report, with the text `last`; more reports only when the machine
  // was so slow that the writes themselves outlasted the settle.
  void expect_one_report_of(const std::string& script, const std::string& last, std::chrono::milliseconds settle) {
    const auto began = Clock::now();
    ASSERT_EQ(testing::run_shell(script), 0);
    const auto took = Clock::now() - began;
    ASSERT_TRUE(testing::wait_until([&] {
      auto p = payloads();
      return !p.empty() && p.back() == last;
    }));
    expect_quiet_for(kQuietPeriod, events.count());
    if (took < settle) {
      EXPECT_EQ(payloads(), std::vector<std::string>{last});
    }
  }
};

TEST_F(Watcher, AnOutsideSaveIsReportedOnceAfterTheSettleDelay) {
  start();
  const auto before = Clock::now();
  outside_save("{\"from\":\"agent\"}");
  ASSERT_TRUE(events.wait_for_count(1));
  auto e = events.snapshot().front();
  EXPECT_GE(e.at - before, 500ms) << "reported before the settle delay";
  expect_quiet_for(kQuietPeriod, 1);
  EXPECT_EQ(payloads(), std::vector<std::string>{"{\"from\":\"agent\"}"});
}

TEST_F(Watcher, ABurstOfWritesGivesOneReportWithTheLastText) {
  // A longer settle delay keeps all three writes inside it even on a busy
  // machine; the folding does not depend on its length.
  constexpr auto kSettle = 3000ms;
  start({.settle_delay = kSettle});
  std::string a = stage("{\"n\":1}"), b = stage("{\"n\":2}"), c = stage("{\"n\":3}");
  std::string tmpf = shell_quote(data + "/state.json.tmp"), dst = shell_quote(state);
  std::string script;
  for (auto* s : {&a, &b, &c})
    script += "cp " + shell_quote(*s) + " " + tmpf + " && mv -f " + tmpf + " " + dst + " && sleep 0.1; ";
  expect_one_report_of(script, "{\"n\":3}", kSettle);
}

// The file is read at the first notice, while the change settles; an
// editor still writing in place then is read again once the settle ends.
TEST_F(Watcher, AWriteInPlaceThatGoesOnInsideTheSettleIsReportedWhenDone) {
  constexpr auto kSettle = 3000ms;
  start({.settle_delay = kSettle});
  const std::string dst = shell_quote(state);
  expect_one_report_of("printf '{\"n\":' > " + dst + " && sleep 0.2 && printf '{\"n\":2}' > " + dst, "{\"n\":2}",
                       kSettle);
}

TEST_F(Watcher, TheShellsOwnSaveIsNotEchoedButLaterOutsideChangesAre) {
  start();
  ASSERT_FALSE(save_state(session, events, data, "{\"from\":\"page\"}", std::nullopt, io::real_os()).is_error());
  expect_quiet_for(kQuietPeriod, 0);
  outside_save("{\"from\":\"agent\"}");
  ASSERT_TRUE(events.wait_for_count(1));
  EXPECT_EQ(payloads(), std::vector<std::string>{"{\"from\":\"agent\"}"});
}

// An agent's change that lands just after a save of the shell, inside the
// own-write window, must reach the page: otherwise the page later saves its
// older document over it and the change is lost.
class WatcherOwnWindow : public Watcher, public ::testing::WithParamInterface<int> {};

// The rename's notice comes before the save has synced the folder and
// ended: the echo is known by the text the save was about to rename.
class SlowAfterRename : public io::Os {
 public:
  int rename(const char* from, const char* to) override {
    const int r = Os::rename(from, to);
    std::this_thread::sleep_for(800ms);
    return r;
  }
};

TEST_F(Watcher, TheEchoOfASaveThatEndsAfterTheSettleIsNotReported) {
  start();
  SlowAfterRename slow;
  ASSERT_FALSE(save_state(session, events, data, "{\"from\":\"page\"}", std::nullopt, slow).is_error());
  expect_quiet_for(kQuietPeriod, 0);
  outside_save("{\"from\":\"agent\"}");
  ASSERT_TRUE(events.wait_for_count(1));
  EXPECT_EQ(payloads(), std::vector<std::string>{"{\"from\":\"agent\"}"});
}

TEST_P(WatcherOwnWindow, AnOutsideChangeJustAfterOurSaveIsStillReported) {
  start();
  ASSERT_FALSE(save_state(session, events, data, "{\"from\":\"page\"}", std::nullopt, io::real_os()).is_error());
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  outside_save("{\"from\":\"agent\"}");
  ASSERT_TRUE(testing::wait_until([&] {
    auto p = payloads();
    return !p.empty() && p.back() == "{\"from\":\"agent\"}";
  })) << "the agent's change was never reported";
  for (auto& p : payloads()) EXPECT_NE(p, "{\"from\":\"page\"}") << "the page got its own save back";
}

// 0 ms: folded into the report of our own rename; 700 ms: after that report
// read our own text, still inside the window.
INSTANTIATE_TEST_SUITE_P(Delays, WatcherOwnWindow, ::testing::Values(0, 700));

// The real tool server adding a task right after a save of the shell: the
// page must hear of the new task.
TEST_F(Watcher, TheToolServersChangeRightAfterOurSaveReachesThePage) {
  const std::string home = tmp / "home";
  data = home + "/.vantor";
  state = data + "/state.json";
  start();
  const std::string doc =
      "{\"tasks\":{},\"days\":{},\"settings\":null,\"currentDate\":\"2026-01-01\","
      "\"lists\":[{\"id\":\"today\",\"name\":\"Today\",\"type\":\"default\",\"sortOrder\":0}],"
      "\"activeListId\":\"today\"}";
  ASSERT_FALSE(save_state(session, events, data, doc, std::nullopt, io::real_os()).is_error());
  std::string requests = stage(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2024-11-05\","
      "\"capabilities\":{},\"clientInfo\":{\"name\":\"test\",\"version\":\"1\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"add_task\","
      "\"arguments\":{\"title\":\"From the agent\"}}}\n");
  ASSERT_EQ(testing::run_shell("HOME=" + shell_quote(home) + " " + shell_quote(VANTOR_MCP_EXE) + " < " +
                            shell_quote(requests) + " > " + shell_quote(tmp / "replies")),
            0);
  ASSERT_NE(testing::read_file(state)->find("From the agent"), std::string::npos)
      << "the tool server did not add the task: " << *testing::read_file(tmp / "replies");
  ASSERT_TRUE(testing::wait_until([&] {
    auto p = payloads();
    return !p.empty() && p.back().find("From the agent") != std::string::npos;
  })) << "the agent's task never reached the page";
  for (auto& p : payloads()) EXPECT_NE(p, doc) << "the page got its own save back";
}

TEST_F(Watcher, RemovalIsNotReportedAndRecreationIs) {
  start();
  outside_save("{\"v\":1}");
  ASSERT_TRUE(events.wait_for_count(1));
  ASSERT_EQ(testing::run_shell("rm -f " + shell_quote(state)), 0);
  expect_quiet_for(kQuietPeriod, 1);
  outside_write_in_place("{\"v\":2}");
  // An in-place write can be seen half done when the writer stalls longer
  // than the settle delay; what matters is that the new text arrives.
  ASSERT_TRUE(testing::wait_until([&] {
    auto p = payloads();
    return p.size() >= 2 && p.back() == "{\"v\":2}";
  }));
  EXPECT_EQ(payloads().front(), "{\"v\":1}");
}

TEST_F(Watcher, OtherFilesAndSubdirectoriesAreIgnored) {
  start();
  testing::make_dirs(data + "/sub");
  std::string src = stage("{}");
  const std::string q = shell_quote(src);
  ASSERT_EQ(testing::run_shell("cd " + shell_quote(data) +
                            " && cp " + q + " other.json"
                            " && cp " + q + " state.json.tmp"        // the temporary file alone
                            " && cp " + q + " state.json.bak"
                            " && cp " + q + " sub/state.json"        // not directly in the folder
                            " && mv sub/state.json sub/moved.json"
                            " && mv other.json renamed.json"
                            " && mkdir state.json.d && touch sub/x"),
            0);
  expect_quiet_for(kQuietPeriod, 0);
  outside_save("{\"real\":true}");
  ASSERT_TRUE(events.wait_for_count(1));
  EXPECT_EQ(payloads(), std::vector<std::string>{"{\"real\":true}"});
}

TEST_F(Watcher, ContentThatIsNotUtf8IsNotReported) {
  start();
  outside_save(std::string("{\"t\":\"caf\xe9\"}"));
  expect_quiet_for(kQuietPeriod, 0);
  outside_save("{\"t\":\"caf\xc3\xa9\"}");
  ASSERT_TRUE(events.wait_for_count(1));
  EXPECT_EQ(payloads(), std::vector<std::string>{"{\"t\":\"caf\xc3\xa9\"}"});
}

TEST_F(Watcher, AFolderSpelledWithExtraSeparatorsIsTheSameFolder) {
  data = tmp.path() + "//data/./";
  state = tmp / "data/state.json";
  start();
  outside_save("{\"spelled\":1}");
  ASSERT_TRUE(events.wait_for_count(1));
  EXPECT_EQ(payloads(), std::vector<std::string>{"{\"spelled\":1}"});
}

TEST(WatcherPaths, PathsAreComparedComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/h/.vantor/state.json", "/h/.vantor/state.json", true},
      {"/h//.vantor///state.json", "/h/.vantor/state.json", true},
      {"/h/./.vantor/./state.json", "/h/.vantor/state.json", true},
      {"/h/.vantor/state.json/", "/h/.vantor/state.json", true},
      {"./.vantor/state.json", "./.vantor/state.json", true},
      {"/h/.vantor/State.json", "/h/.vantor/state.json", false},  // case counts
      {"h/.vantor/state.json", "/h/.vantor/state.json", false},   // relative is not absolute
      {"/h/.vantor/state.json.tmp", "/h/.vantor/state.json", false},
      {"/x/.vantor/state.json", "/h/.vantor/state.json", false},  // same name, other folder
      {"/h/a/../.vantor/state.json", "/h/.vantor/state.json", false},  // ".." is not resolved
  };
  for (const auto& c : cases) EXPECT_EQ(detail::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(Watcher, AFolderThatCannotBeCreatedGivesTheWatchFailureOnStandardError) {
  testing::write_file(tmp / "file", "not a folder");
  data = tmp / "file/.vantor";
  ::testing::internal::CaptureStderr();
  auto w = StateWatcher::start(events, session, data, io::real_os());
  ASSERT_FALSE(w.is_error()) << "the caller is not told; the application runs on";
  bool ended = testing::wait_until([&] { return (*w)->finished(); });
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(err, "Failed to watch directory: Not a directory (os error 20)\n");
  EXPECT_FALSE((*w)->watching());
}

TEST_F(Watcher, ANotifierThatCannotBeCreatedGivesItsFailureOnStandardError) {
  // With every file descriptor of the process in use the notifier cannot be
  // made; the thread says so and ends, and the caller is not told.
  const std::string err_file = tmp / "stderr";
  std::string out = testing::in_child(
      [&] {
        int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd >= 0 && ::dup2(fd, 2) == 2 && ::close(fd) == 0;
      },
      [&]() -> std::string {
        struct rlimit old;
        if (::getrlimit(RLIMIT_NOFILE, &old) != 0) return "getrlimit failed";
        int lowest = ::dup(2);  // fd 2 is open: it was just pointed at the file
        if (lowest < 0) return "dup failed";
        ::close(lowest);
        struct rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return "setrlimit failed";
        auto w = StateWatcher::start(events, session, data, io::real_os());
        bool ended = !w.is_error() && testing::wait_until([&] { return (*w)->finished(); });
        ::setrlimit(RLIMIT_NOFILE, &old);
        if (w.is_error()) return "start failed: " + w.message();
        if (!ended) return "the thread did not end";
        return (*w)->watching() ? "watching" : "ended";
      });
  EXPECT_EQ(out, "ended");
  EXPECT_EQ(testing::read_file(err_file), "Failed to create file watcher: Too many open files (os error 24)\n");
}

// An emitter whose first delivery fails, as when the page cannot take it.
class FailingFirstEmitter : public EventEmitter {
 public:
  testing::RecordingEmitter delivered;
  std::atomic<int> attempts{0};
  ErrorOr<void> emit(std::string_view event, const json::Value& payload) override {
    if (attempts.fetch_add(1) == 0) return fail("the page is gone");
    return delivered.emit(event, payload);
  }
};

TEST_F(Watcher, AFailedEmissionIsIgnoredAndTheNextChangeIsReported) {
  FailingFirstEmitter emitter;
  auto w = StateWatcher::start(emitter, session, data, io::real_os());
  ASSERT_FALSE(w.is_error()) << w.message();
  ASSERT_TRUE(testing::wait_until([&] { return (*w)->watching(); }));
  outside_save("{\"n\":1}");
  ASSERT_TRUE(testing::wait_until([&] { return emitter.attempts.load() >= 1; }));
  outside_save("{\"n\":2}");
  ASSERT_TRUE(emitter.delivered.wait_for_count(1));
  EXPECT_FALSE((*w)->finished());
  auto got = emitter.delivered.snapshot();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().payload, json::Value("{\"n\":2}"));
}

TEST_F(Watcher, AMetadataChangeCountsAndMovingTheFileAwayDoesNot) {
  testing::make_dirs(data);
  testing::write_file(state, "{\"v\":1}");
  start();
  // A change of metadata alone is a modification of the file.
  ASSERT_EQ(testing::run_shell("chmod 600 " + shell_quote(state)), 0);
  ASSERT_TRUE(events.wait_for_count(1));
  EXPECT_EQ(payloads(), std::vector<std::string>{"{\"v\":1}"});
  // Renamed away: the file is gone, so nothing is reported.
  ASSERT_EQ(testing::run_shell("mv " + shell_quote(state) + " " + shell_quote(data + "/state.json.old")), 0);
  expect_quiet_for(kQuietPeriod, 1);
}

TEST_F(Watcher, StartCreatesAMissingFolder) {
  data = tmp / "deep/er/.vantor";
  start();
  EXPECT_TRUE(testing::is_directory(data));
}

TEST_F(Watcher, StopEndsTheThreadPromptlyEvenDuringTheSettleDelay) {
  start({.settle_delay = 60000ms});
  outside_save("{}");
  std::this_thread::sleep_for(200ms);  // let it enter the settle delay
  const auto before = Clock::now();
  watcher->stop();
  EXPECT_LT(Clock::now() - before, 10s);
  EXPECT_TRUE(watcher->finished());
  EXPECT_EQ(events.count(), 0u);
}

}  // namespace
}  // namespace vantor::sync
