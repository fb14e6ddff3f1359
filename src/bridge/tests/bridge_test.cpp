// The bridge router: who is heard, which calls go to the commands and which
// through the grant table, and the texts of each refusal. The real command
// library and the real grant table are used; only the window is an
// in-memory one (there is no display here).

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "vantor/bridge/bridge.hpp"
#include "vantor/bridge/page_methods.hpp"
#include "vantor/commands/window.hpp"
#include "vantor/config/permissions.hpp"
#include "vantor/io/os.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/sync/state_delta.hpp"
#include "vantor/testing/json_text.hpp"
#include "vantor/testing/testing.hpp"

namespace {

namespace fs = std::filesystem;
using vantor::ErrorOr;
using vantor::bridge::BridgeRouter;
namespace json = vantor::json;

// Records what commands do to the window: show sets the visible flag and counts the call,
// set_focus only counts, hide clears the flag, and every call succeeds. Tests read the counters to
// prove that a refused call never reached the window.
class MemoryWindow : public vantor::commands::Window {
 public:
  vantor::ErrorOr<void> show() override {
    ++shows;
    visible = true;
    return {};
  }
  vantor::ErrorOr<void> set_focus() override {
    ++focuses;
    return {};
  }
  vantor::ErrorOr<void> hide() override {
    visible = false;
    return {};
  }
  vantor::ErrorOr<bool> is_visible() override { return visible; }
  bool visible = false;
  int shows = 0, focuses = 0;
};

// Hands out its one MemoryWindow for the label "main" while has_window is true, and null for any
// other label.
class MemoryApp : public vantor::commands::AppHandle {
 public:
  vantor::commands::Window* find_window(std::string_view label) override {
    return label == "main" && has_window ? &window : nullptr;
  }
  // Events sent to the page through the app are discarded with success, so commands that emit
  // never fail here.
  vantor::ErrorOr<void> emit(std::string_view, const json::Value&) override { return {}; }
  MemoryWindow window;
  bool has_window = true;
};

// The platform behind the page's operations, answering each with its name
// and the thread it ran on.
class RecordingPlatform : public vantor::bridge::PagePlatform {
 public:
  // Each operation records its name with its arguments and answers note's result; a size of 356 by
  // 480, for instance, is recorded as "set_window_size 356x480".
  ErrorOr<void> set_window_size(int width, int height) override {
    return note("set_window_size " + std::to_string(width) + "x" + std::to_string(height));
  }
  ErrorOr<void> hide_window() override { return note("hide_window"); }
  ErrorOr<void> start_dragging() override { return note("start_dragging"); }
  // toggle_maximize returns nothing, so note's result is dropped.
  void toggle_maximize() override { (void)note("toggle_maximize"); }
  ErrorOr<void> open_url(const std::string& url) override { return note("open_url " + url); }
  // TRY returns note's failure if there is one; otherwise the answer is JSON null.
  ErrorOr<json::Value> check_for_update() override {
    TRY(note("check_for_update"));
    return json::Value(nullptr);
  }
  ErrorOr<void> download_and_install_update() override { return note("download_and_install_update"); }
  // restart answers through reply only with note's error. Since note always fails "restart", the
  // reply carries "not restarted in a test", which is the text the table test expects from
  // process.restart.
  void restart(vantor::bridge::BridgeReply reply) override { reply(note("restart").error()); }
  ErrorOr<void> set_autostart(bool enabled) override { return note(enabled ? "autostart on" : "autostart off"); }
  ErrorOr<bool> autostart_enabled() override {
    TRY(note("autostart_enabled"));
    return true;
  }

  // Returns a copy taken under the lock, so a test can walk it while other threads may still be
  // recording.
  std::vector<std::pair<std::string, std::thread::id>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Succeeds, except the restart, which answers only when it fails.
  ErrorOr<void> note(std::string what) {
    // Locked because the update operations record from a thread of their own, while the rest
    // record from the caller's thread.
    std::lock_guard lock(mutex_);
    calls_.emplace_back(what, std::this_thread::get_id());
    if (what == "restart") return vantor::fail(std::string("not restarted in a test"));
    return {};
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> calls_;
};

// Each test gets the real grant table, HOME pointing at a fresh directory of its own, and a router
// built over the grants, the app, a state session and the real OS. TearDown restores HOME and
// removes the directory.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // build_grant_table returns ErrorOr; on error the assertion ends SetUp with the table's
    // message, and the test body does not run.
    auto t = vantor::config::build_grant_table();
    ASSERT_FALSE(t.is_error()) << t.message();
    grants = std::move(*t);
    // The process id and the test name keep the directory apart between concurrent runs and
    // between tests; remove_all clears whatever an earlier run with the same name left behind.
    home = fs::temp_directory_path() /
           ("vantor-bridge-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    // The old value, or its absence, is kept so that TearDown can put HOME back exactly, unsetting
    // it when it was not set before.
    const char* old = std::getenv("HOME");
    old_home = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", home.c_str(), 1);
    // Emplaced last, once HOME already names the test directory; the tests look for the state file
    // under home/.vantor.
    router.emplace(grants, app, session, vantor::io::real_os());
  }
  void TearDown() override {
    if (old_home)
      ::setenv("HOME", old_home->c_str(), 1);
    else
      ::unsetenv("HOME");
    fs::remove_all(home);
  }

  // One call; the router must answer synchronously for these methods.
  ErrorOr<json::Value> call(std::string_view message, std::string_view frame = "vantor://localhost/index.html") {
    // answers counts callback invocations, so a method that answers twice or not at all is
    // reported against its message.
    std::optional<ErrorOr<json::Value>> answer;
    int answers = 0;
    router->handle(frame, message, [&](ErrorOr<json::Value> r) {
      ++answers;
      answer.emplace(std::move(r));
    });
    // EXPECT rather than ASSERT, so the function can still return. A missing answer becomes the
    // failure "no answer", which matches no expected text.
    EXPECT_EQ(answers, 1) << message;
    if (!answer) return vantor::fail("no answer");
    return std::move(*answer);
  }
  // Success maps to "<resolved>", so a single EXPECT_EQ against a string checks both that a call
  // failed and with which text.
  static std::string error_of(const ErrorOr<json::Value>& r) { return !r.is_error() ? "<resolved>" : r.message(); }

  vantor::config::GrantTable grants;
  // Used only after a test calls bind_page_operations; its record shows which operations ran and
  // on which thread.
  RecordingPlatform platform;
  MemoryApp app;
  vantor::sync::StateSession session;
  // Declared after grants, app and session, so it is destroyed before them. It is optional so that
  // SetUp can build it after HOME is set.
  std::optional<BridgeRouter> router;
  fs::path home;
  std::optional<std::string> old_home;
};

// Commands need no grant: for the own page they are answered by the command library, each with its
// own result.
TEST_F(BridgeTest, CommandsRunWithoutAGrantAndAnswerTheirResults) {
  auto loaded = call(R"({"method":"load_state","params":{}})");
  ASSERT_FALSE(loaded.is_error()) << loaded.message();
  ASSERT_TRUE(loaded->is_string());
  EXPECT_EQ(loaded->as_string(), "null");  // no state file yet: the text "null"

  // The unknown member "extra" is ignored rather than refused, and the text is stored as given, so
  // load_state later answers it unchanged.
  auto saved = call(R"({"method":"save_state","params":{"stateJson":"{\"tasks\":{}}","extra":1}})");
  ASSERT_FALSE(saved.is_error()) << saved.message();
  // save_state answers JSON null on success.
  EXPECT_TRUE(saved->is_null());
  auto again = call(R"({"method":"load_state"})");  // params may be left out
  ASSERT_FALSE(again.is_error());
  EXPECT_EQ(again->as_string(), "{\"tasks\":{}}");

  // show_window shows the "main" window and focuses it exactly once.
  auto shown = call(R"({"method":"show_window","params":{}})");
  ASSERT_FALSE(shown.is_error());
  EXPECT_TRUE(app.window.visible);
  EXPECT_EQ(app.window.focuses, 1);
  // The answer is a bool whatever the registration state, so only its type is checked.
  auto registered = call(R"({"method":"is_mcp_registered","params":{"agent":"claude"}})");
  ASSERT_FALSE(registered.is_error()) << registered.message();
  EXPECT_TRUE(registered->is_bool());
}

// Each message maps to its exact refusal text, and none of them may run a handler or write the
// state file.
TEST_F(BridgeTest, RefusalsCarryTheirTextsAndChangeNothing) {
  struct Case {
    const char* message;
    const char* error;
  };
  // Command names match exactly, so a change of case or a trailing space gives "unknown command".
  // A non-string stateJson, or params given as an array, fails the argument check. Names outside
  // the grant table are "not a known operation". Granted names are checked against their URL or
  // path scope. A granted name with no handler is "not available here".
  const Case cases[] = {
      {R"({"method":"Load_state","params":{}})", "unknown command `Load_state`"},
      {R"({"method":"load_state ","params":{}})", "unknown command `load_state `"},
      {R"({"method":"quit","params":{}})", "unknown command `quit`"},
      {R"({"method":"save_state","params":{"stateJson":42}})",
       "invalid args `stateJson` for command `save_state`: expected a string"},
      {R"({"method":"save_state","params":{"stateJson":null}})",
       "invalid args `stateJson` for command `save_state`: expected a string"},
      {R"({"method":"save_state","params":[]})", "invalid args `stateJson` for command `save_state`: expected a string"},
      {R"({"method":"process.exit","params":{}})", "process.exit is not a known operation"},
      {R"({"method":"window.minimize","params":{}})", "window.minimize is not a known operation"},
      {R"({"method":"window.set_title","params":{"title":"x"}})", "window.set_title is not a known operation"},
      {R"({"method":"opener.open_url","params":{"url":"file:///etc/passwd"}})",
       "URL `file:///etc/passwd` is not allowed by the opener scope"},
      {R"({"method":"opener.open_url","params":{"url":"ftp://example.com/x"}})",
       "URL `ftp://example.com/x` is not allowed by the opener scope"},
      {R"({"method":"window.center","params":{}})", "window.center is not available here"},
      {R"({"method":"fs.read_text_file","params":{"path":"/etc/passwd"}})",
       "path `/etc/passwd` is not allowed by the file system scope"},
  };
  // Handlers are bound even for names the table refuses, so ran counts any refused call that still
  // got dispatched. add_operation accepts these names; the refusal comes only when a call is
  // routed.
  int ran = 0;
  for (const char* op : {"process.exit", "window.minimize", "window.set_title", "opener.open_url", "fs.read_text_file"})
    ASSERT_FALSE(router
                    ->add_operation(op,
                                    [&ran](const json::Value&, vantor::bridge::BridgeReply reply) {
                                      ++ran;
                                      reply(json::Value(nullptr));
                                    })
                    .is_error());
  // Each refusal arrives synchronously through call, which also checks that there is exactly one
  // answer.
  for (const Case& c : cases) {
    auto r = call(c.message);
    EXPECT_EQ(error_of(r), c.error) << c.message;
  }
  // window.center has no handler at all, so ran covers only the five bound names.
  EXPECT_EQ(ran, 0) << "a refused operation reached its handler";
  EXPECT_FALSE(fs::exists(home / ".vantor" / "state.json")) << "a refused save wrote the file";
}

// Only frames on the application's scheme are heard, for commands and bound operations alike.
TEST_F(BridgeTest, OnlyTheApplicationsOwnPageIsHeard) {
  int ran = 0;
  ASSERT_FALSE(router
                  ->add_operation("window.hide",
                                  [&ran](const json::Value&, vantor::bridge::BridgeReply reply) {
                                    ++ran;
                                    reply(json::Value(nullptr));
                                  })
                  .is_error());
  // The near misses "vantorx" and "xvantor" share letters with the own scheme but must not pass.
  // Neither must a local development address while no dev origin is set, an empty frame, or a
  // blank page.
  for (const char* frame : {"https://example.com/", "http://localhost:1420/", "file:///tmp/index.html",
                            "about:blank", "", "vantorx://localhost/", "xvantor://localhost/"}) {
    // The refusal has the same form for a command and an operation: the method name, then "not
    // allowed from this origin".
    EXPECT_EQ(error_of(call(R"({"method":"show_window","params":{}})", frame)), "show_window not allowed from this origin")
        << frame;
    EXPECT_EQ(error_of(call(R"({"method":"save_state","params":{"stateJson":"{}"}})", frame)),
              "save_state not allowed from this origin")
        << frame;
    EXPECT_EQ(error_of(call(R"({"method":"window.hide","params":{}})", frame)), "window.hide not allowed from this origin")
        << frame;
  }
  // None of the refused calls showed the window, ran the handler or created the state file.
  EXPECT_EQ(app.window.shows, 0);
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(fs::exists(home / ".vantor" / "state.json"));
  // Any address on the own scheme is the own page; the scheme's case does
  // not matter.
  EXPECT_FALSE(call(R"({"method":"window.hide","params":{}})", "VANTOR://localhost/index.html#x").is_error());
  EXPECT_EQ(ran, 1);
}

// A development origin is heard only after set_dev_origin names it, and from then on for
// operations and commands alike.
TEST_F(BridgeTest, ADevelopmentServerCountsAsTheOwnPageOnlyWhenConfigured) {
  const char* msg = R"({"method":"window.hide","params":{}})";
  ASSERT_FALSE(router
                  ->add_operation("window.hide",
                                  [](const json::Value&, vantor::bridge::BridgeReply reply) { reply(json::Value(nullptr)); })
                  .is_error());
  // Before set_dev_origin, the development address is refused like any other.
  EXPECT_EQ(error_of(call(msg, "http://localhost:1420/")), "window.hide not allowed from this origin");
  router->set_dev_origin("http://localhost:1420/");
  // Any page under the configured origin passes, not only its root.
  EXPECT_FALSE(call(msg, "http://localhost:1420/index.html").is_error());
  EXPECT_FALSE(call(R"({"method":"load_state"})", "http://localhost:1420/").is_error());
  // Addresses that differ from the configured one in port or scheme stay refused.
  for (const char* other : {"http://localhost:14200/", "http://localhost:1421/", "https://localhost:1420/"})
    EXPECT_EQ(error_of(call(msg, other)), "window.hide not allowed from this origin") << other;
}

// The router's fifth argument names its window; the grant table refuses window.hide there with a
// text that names the window.
TEST_F(BridgeTest, AWindowOtherThanMainIsRefusedByTheGrantTable) {
  BridgeRouter other(grants, app, session, vantor::io::real_os(), "settings");
  std::string error;
  other.handle("vantor://localhost/", R"({"method":"window.hide","params":{}})",
               [&](ErrorOr<json::Value> r) { error = !r.is_error() ? "<resolved>" : r.message(); });
  // No handler is bound on this router, yet the answer is the window refusal rather than "not
  // available here", so the window check comes before the handler lookup.
  EXPECT_EQ(error, "window.hide not allowed on window `settings`");
}

// Empty text, non-JSON, an array, an object with no method, a method that is not a string, and a
// bare JSON string all fail before any routing.
TEST_F(BridgeTest, MalformedMessagesAreRefused) {
  for (const char* m : {"", "not json", "[]", "{}", R"({"method":7})", R"({"method":null})", R"("load_state")"}) {
    auto r = call(m);
    ASSERT_TRUE(r.is_error()) << m;
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(r.message().rfind("invalid bridge message: ", 0), 0u) << r.message();
  }
}

// A handler may keep its reply and answer later. The router passes params as they were sent and
// calls the caller's callback only when the kept reply is invoked.
TEST_F(BridgeTest, AGrantedOperationGetsItsParamsAndMayAnswerLater) {
  vantor::bridge::BridgeReply later;
  json::Value got;
  ASSERT_FALSE(router
                  ->add_operation("updater.check",
                                  [&](const json::Value& params, vantor::bridge::BridgeReply reply) {
                                    got = params;
                                    later = std::move(reply);
                                  })
                  .is_error());
  std::optional<ErrorOr<json::Value>> answer;
  router->handle("vantor://localhost/", R"({"method":"updater.check","params":{"a":[1,2]}})",
                 [&](ErrorOr<json::Value> r) { answer.emplace(std::move(r)); });
  // Nothing has answered yet: handle returned while the reply sits in later.
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(json::write_compact(got), R"({"a":[1,2]})");
  ASSERT_TRUE(later);
  // Invoking the kept reply delivers its value to the original callback.
  later(json::Value(json::Object{{"version", "0.2.0"}}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(json::write_compact(answer->value()), R"({"version":"0.2.0"})");
}

// Each event.listen answers a new integer id, and the event keeps a listener until every id for it
// has been unlistened.
TEST_F(BridgeTest, EventSubscriptionsHandOutFreshIds) {
  vantor::bridge::EventSubscriptions subs;
  // Binds the page operations onto the router with the subscriptions and the recording platform;
  // the pair gives the application's name and version.
  ASSERT_FALSE(vantor::bridge::bind_page_operations(*router, subs, platform, {"Vantor", "0.1.0"}).is_error());
  auto a = call(R"({"method":"event.listen","params":{"event":"state-file-changed"}})");
  auto b = call(R"({"method":"event.listen","params":{"event":"state-file-changed"}})");
  ASSERT_TRUE(!a.is_error() && !b.is_error());
  ASSERT_TRUE(a->is_integer() && b->is_integer());
  // Compared as compact JSON text, so two equal ids would fail.
  EXPECT_NE(json::write_compact(*a), json::write_compact(*b));
  EXPECT_TRUE(subs.has_listener("state-file-changed"));
  EXPECT_FALSE(subs.has_listener("show-settings"));
  // The id goes back into the message in the same compact form in which it arrived.
  auto u1 = call(R"({"method":"event.unlisten","params":{"event":"state-file-changed","id":)" + json::write_compact(*a) +
                 "}}");
  EXPECT_FALSE(u1.is_error());
  // One id remains, so the event still has a listener.
  EXPECT_TRUE(subs.has_listener("state-file-changed"));
  (void)call(R"({"method":"event.unlisten","params":{"event":"state-file-changed","id":)" + json::write_compact(*b) + "}}");
  // With the second id gone, nothing listens.
  EXPECT_FALSE(subs.has_listener("state-file-changed"));
  // Unsubscribing twice is harmless; bad params are refused.
  EXPECT_FALSE(call(R"({"method":"event.unlisten","params":{"event":"state-file-changed","id":1}})").is_error());
  // A listen without an event and an unlisten whose id is a string are both refused. An unlisten
  // of an id that is already gone succeeds.
  EXPECT_TRUE(call(R"({"method":"event.listen","params":{}})").is_error());
  EXPECT_TRUE(call(R"({"method":"event.unlisten","params":{"event":"x","id":"1"}})").is_error());
}

// app.name and app.version answer the pair given to bind_page_operations.
TEST_F(BridgeTest, TheApplicationsNameAndVersionAnswer) {
  vantor::bridge::EventSubscriptions subs;
  ASSERT_FALSE(vantor::bridge::bind_page_operations(*router, subs, platform, {"Vantor", "0.1.0"}).is_error());
  auto name = call(R"({"method":"app.name","params":{}})");
  ASSERT_FALSE(name.is_error()) << name.message();
  EXPECT_EQ(*name, json::Value("Vantor"));
  auto version = call(R"({"method":"app.version"})");
  ASSERT_FALSE(version.is_error()) << version.message();
  EXPECT_EQ(*version, json::Value("0.1.0"));
  // Still only for the own page, and the rest of the group is not here.
  EXPECT_EQ(error_of(call(R"({"method":"app.name"})", "https://example.com/")), "app.name not allowed from this origin");
  // app.identifier is in the grant table but nothing binds it, hence "not available here".
  EXPECT_EQ(error_of(call(R"({"method":"app.identifier"})")), "app.identifier is not available here");
}

// The names the page's own code calls: the first argument of every invoke
// in its sources, and the host module's own calls.
std::set<std::string> names_the_page_calls() {
  // Collects literal method names from the UI sources, so the test can compare them with what the
  // router binds.
  std::set<std::string> names;
  // Matches invoke, optionally with type arguments, and captures its first argument up to the
  // first comma or closing parenthesis. For invoke<T>(flag ? "a" : "b", x) the capture is flag ?
  // "a" : "b".
  const std::regex invoke_call(R"(invoke(?:<[^>(]*>)?\(([^,)]*))");
  // Matches call('name') with a single-quoted lowercase name that may hold dots and underscores;
  // it is applied only to files in a directory named host.
  const std::regex host_call(R"(\bcall\('([a-z_.]+)')");
  // Picks every quoted lowercase name with at most one dot out of a captured first argument; for
  // the example above it yields both a and b.
  const std::regex literal(R"(["']([a-z_]+(?:\.[a-z_]+)?)["'])");
  // Every entry below the tree named by VANTOR_TEST_UI_SRC is visited, at any depth.
  for (const auto& entry : fs::recursive_directory_iterator(VANTOR_TEST_UI_SRC)) {
    const std::string file = entry.path().filename().string();
    // Directories and test files, meaning those with ".test." in their name, are skipped.
    if (!entry.is_regular_file() || file.find(".test.") != std::string::npos) continue;
    // Only .ts and .tsx sources are read.
    if (!file.ends_with(".ts") && !file.ends_with(".tsx")) continue;
    const std::string text = vantor::testing::slurp(entry.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), invoke_call), end; it != end; ++it) {
      const std::string first = (*it)[1];
      for (std::sregex_iterator l(first.begin(), first.end(), literal); l != end; ++l) names.insert((*l)[1]);
    }
    // The host_call pattern applies only where the file's parent directory is named host.
    if (entry.path().parent_path().filename() == "host")
      for (std::sregex_iterator it(text.begin(), text.end(), host_call), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

// The table as the application builds it: every name the page calls
// resolves to its method and passes; every other name meets the refusal it
// met before there was one table. The methods that block run on a thread
// of their own.
TEST_F(BridgeTest, EveryNameThePageCallsResolvesAndEveryOtherIsRefused) {
  // The whole page table is bound as the application binds it, then checked name by name.
  vantor::bridge::EventSubscriptions subs;
  ASSERT_FALSE(vantor::bridge::bind_page_operations(*router, subs, platform, {"Vantor", "0.1.0"}).is_error());
  // Kept sorted: method_names must return exactly this order, and binary_search below needs sorted
  // input.
  const std::vector<std::string> bound = {
      "app.name", "app.version", "autostart.disable", "autostart.enable", "autostart.is_enabled", "event.listen",
      "event.unlisten", "export_markdown", "is_mcp_registered", "load_state", "opener.open_url", "process.restart",
      "register_mcp", "save_state", "show_window", "toggle_window", "unregister_mcp", "updater.check",
      "updater.download_and_install", "window.hide", "window.set_size", "window.start_dragging",
      "window.toggle_maximize"};
  EXPECT_EQ(router->method_names(), bound);
  // Binding a second time is refused, and the error names app.name.
  EXPECT_EQ(vantor::bridge::bind_page_operations(*router, subs, platform, {"Vantor", "0.1.0"}).message(),
            "method `app.name` is bound twice");

  // One answer, from whichever thread the method ran on.
  auto answer = [&](const std::string& method, const std::string& params, std::string_view frame) {
    // The promise is shared with the callback, which may run on another thread and after handle
    // returns. The future waits up to ten seconds, so a method that never answers yields "<no
    // answer>" instead of hanging the test.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    router->handle(frame, R"({"method":")" + method + R"(","params":)" + params + "}",
                   [promise](ErrorOr<json::Value> r) {
                     promise->set_value(!r.is_error() ? "<resolved>" : r.message());
                   });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::string("<no answer>");
    return future.get();
  };
  // Each with what a call from the page holds.
  const std::map<std::string, std::string> params = {
      {"save_state", R"({"stateJson":"{}"})"},
      {"export_markdown", R"({"filename":"d.md","content":"x","exportDir":")" + (home / "out").string() + "\"}"},
      {"register_mcp", R"({"agent":"claude"})"},
      {"unregister_mcp", R"({"agent":"claude"})"},
      {"is_mcp_registered", R"({"agent":"claude"})"},
      {"window.set_size", R"({"width":356,"height":480})"},
      {"opener.open_url", R"({"url":"https://example.com/"})"},
      {"event.listen", R"({"event":"state-file-changed"})"},
      {"event.unlisten", R"({"event":"state-file-changed","id":1})"},
  };
  // Checking that known names were found keeps an empty or broken scan from passing trivially.
  const std::set<std::string> page = names_the_page_calls();
  for (const char* expected : {"load_state", "save_state", "is_mcp_registered", "register_mcp", "window.set_size",
                               "event.listen", "updater.check"})
    EXPECT_TRUE(page.count(expected)) << expected << " not found in the page's sources";
  // Each name the page uses must be bound, must give its method's own answer from the own page,
  // and must be refused from another origin.
  for (const std::string& name : page) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::binary_search(bound.begin(), bound.end(), name)) << "the page calls a name with no method";
    auto p = params.find(name);
    // Names with no entry in params are called with an empty object; export_markdown writes under
    // the test's home directory.
    const std::string got = answer(name, p == params.end() ? "{}" : p->second, "vantor://localhost/index.html");
    // The method's own answer: two of them fail here for want of a tool
    // server beside the test and of a process image to replace.
    const std::string own = name == "register_mcp"      ? "Could not locate vantor-mcp binary"
                            : name == "process.restart" ? "not restarted in a test"
                                                        : "<resolved>";
    // Every method must resolve except register_mcp and process.restart, which must fail with
    // their own texts.
    EXPECT_EQ(got, own);
    EXPECT_EQ(answer(name, "{}", "https://example.com/"), name + " not allowed from this origin");
  }
  // Only the two update operations may record from a thread other than the test's; every other
  // platform call ran on the thread that called handle.
  const auto main_thread = std::this_thread::get_id();
  for (const auto& [what, thread] : platform.calls())
    EXPECT_EQ(thread != main_thread, what == "check_for_update" || what == "download_and_install_update") << what;

  // Granted but not bound: not available; neither: not known, or no command.
  for (std::string_view name : vantor::config::granted_operation_names()) {
    if (std::binary_search(bound.begin(), bound.end(), std::string(name))) continue;
    EXPECT_EQ(answer(std::string(name), "{}", "vantor://localhost/"),
              name == "opener.reveal_item" ? "path `` is not allowed by the opener scope"
                                           : std::string(name) + " is not available here");
  }
  // These file system names get "not available here", so the grant table holds them even though
  // nothing binds them.
  for (const char* name : {"fs.read_text_file", "fs.exists", "fs.write_file"})
    EXPECT_EQ(answer(name, "{}", "vantor://localhost/"), std::string(name) + " is not available here");
  // Even with a path given, opener.reveal_item is still refused by its scope.
  EXPECT_EQ(answer("opener.reveal_item", R"({"path":"/tmp"})", "vantor://localhost/"),
            "path `/tmp` is not allowed by the opener scope");
  // Dotted names outside the grant table are "not a known operation".
  for (const char* name : {"process.exit", "window.minimize", "window.set_title", "event.emit_all", "app.quit"})
    EXPECT_EQ(answer(name, "{}", "vantor://localhost/"), std::string(name) + " is not a known operation");
  // Names with no dot, including the empty name, get the command refusal.
  for (const char* name : {"quit", "Load_state", "", "loadState", "save_state "})
    EXPECT_EQ(answer(name, "{}", "vantor://localhost/"), "unknown command `" + std::string(name) + "`");
}

// load_state's body in ASCII: the same JSON value, and a text that is no JSON
// stays no JSON.
TEST(AsciiStateText, EscapesEveryCharacterBeyondAsciiAndKeepsTheDocument) {
  // Each case goes through ascii_state_text and is compared with its expectation. Whether the text
  // parses as JSON, and the parsed value, must not change.
  struct Case {
    const char* why;
    std::string text;
    std::string expected;  // empty: the text comes back as it is
  };
  const Case cases[] = {
      {"ASCII only", R"({"tasks":{"a":{"title":"plain \\ \"q\""}}})", ""},
      {"empty", "", ""},
      {"Latin-1, the BMP and beyond (a surrogate pair)", "{\"t\":\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\"}",
       R"({"t":"caf\u00e9 \u2014 \ud83d\ude00"})"},
      {"after an escaped backslash", "{\"t\":\"a\\\\\xc3\xa9\"}", R"({"t":"a\\\u00e9"})"},
      {"right after an escaping backslash: no JSON, kept", "{\"t\":\"a\\\xc3\xa9\"}", ""},
      {"outside a string: no JSON before or after", "{\"t\":1}\xc3\xa9", R"({"t":1}\u00e9)"},
      {"a leading byte order mark stays as bytes", "\xef\xbb\xbf{\"t\":\"\xc3\xa9\"}", "\xef\xbb\xbf{\"t\":\"\\u00e9\"}"},
      {"a byte order mark alone", "\xef\xbb\xbf{}", ""},
      {"not UTF-8: a stray continuation byte", "{\"t\":\"\x80\"}", ""},
      {"not UTF-8: an overlong form", "{\"t\":\"\xc0\xaf\"}", ""},
      {"not UTF-8: an encoded surrogate", "{\"t\":\"\xed\xa0\x80\"}", ""},
      {"not UTF-8: cut short at the end", "{\"t\":\"\xe2\x80", ""},
  };
  for (const auto& c : cases) {
    const std::string out = vantor::bridge::ascii_state_text(c.text);
    EXPECT_EQ(out, c.expected.empty() ? c.text : c.expected) << c.why;
    auto before = json::parse(c.text);
    auto after = json::parse(out);
    // Validity is compared in both directions, so escaping may neither make nor break a document.
    EXPECT_EQ(!before.is_error(), !after.is_error()) << c.why;
    if (!before.is_error() && !after.is_error()) { EXPECT_EQ(*before, *after) << c.why; }
  }
}

// The state text as a request body and a response body: the same commands,
// texts and order as the message route.
TEST_F(BridgeTest, TheStateTextTravelsAsARequestBody) {
  // state_request takes the frame, the Origin header, the path, the method and the body, and
  // answers an optional response. With no state file yet, load_state answers 200 and "null".
  const std::string page = "vantor://localhost/index.html";
  auto loaded = router->state_request(page, "", "/__vantor/call/load_state", "GET", "");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->status, 200);
  EXPECT_EQ(loaded->body, "null");

  // The body holds an escaped newline, escaped quotes and one multi-byte character, all of which
  // must reach the file byte for byte.
  const std::string text = "{\"tasks\":{\"a\":{\"title\":\"line\\n \\\"q\\\" \xe2\x82\xac\"}}}";
  auto saved = router->state_request(page, "vantor://localhost", "/__vantor/call/save_state", "POST", text);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(saved->body, "null");
  // The file holds the body exactly, not a re-serialisation of it.
  EXPECT_EQ(vantor::testing::slurp((home / ".vantor" / "state.json").string()), text);

  loaded = router->state_request(page, "", "/__vantor/call/load_state", "GET", "");
  ASSERT_TRUE(loaded.has_value());
  // The text itself, not a JSON literal of it; the euro sign travels as an
  // escape, which is the same document.
  EXPECT_EQ(loaded->body, "{\"tasks\":{\"a\":{\"title\":\"line\\n \\\"q\\\" \\u20ac\"}}}");
  EXPECT_EQ(*json::parse(loaded->body), *json::parse(text));
  // The message route answers the same text.
  auto message = call(R"({"method":"load_state"})");
  ASSERT_FALSE(message.is_error());
  EXPECT_EQ(message->as_string(), text);

  // A failing command answers its text with a failure status.
  fs::create_directories(home / ".vantor" / "state.json.tmp");
  auto failed = router->state_request(page, "", "/__vantor/call/save_state", "POST", "{}");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  // The command's own failure text becomes the body, with status 500.
  EXPECT_EQ(failed->body, "Failed to write temp file: Is a directory (os error 21)");
}

// Each case is a foreign page, or the own page with a foreign Origin. The save is refused with 500
// and the command's refusal text, and no file is written.
TEST_F(BridgeTest, TheStateRequestsHearOnlyTheOwnPage) {
  struct Case {
    const char* page;
    const char* origin;
  };
  for (auto c : {Case{"https://example.com/", ""}, Case{"about:blank", ""},
                 Case{"vantor://localhost/index.html", "https://example.com"},
                 Case{"vantor://localhost/index.html", "http://localhost:1420"}}) {
    // A development server's origin is refused here because no dev origin was set on this router.
    auto r = router->state_request(c.page, c.origin, "/__vantor/call/save_state", "POST", "{\"x\":1}");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "save_state not allowed from this origin") << c.page << " " << c.origin;
  }
  EXPECT_FALSE(fs::exists(home / ".vantor" / "state.json"));
  // Only the two state commands, each with its own method; anything else
  // is not found and falls through to the page's files.
  for (auto [path, method] : {std::pair{"/__vantor/call/save_state", "GET"}, std::pair{"/__vantor/call/load_state", "POST"},
                              std::pair{"/__vantor/call/show_window", "GET"}, std::pair{"/__vantor/call/", "GET"},
                              std::pair{"/index.html", "GET"}})
    EXPECT_FALSE(router->state_request("vantor://localhost/", "", path, method, "").has_value()) << path << method;
  // A path or method other than the two state pairs gives an empty optional rather than an error
  // response, and the show_window path did not show the window.
  EXPECT_EQ(app.window.shows, 0);
}

// An outside change counts as seen by the page only when it was delivered
// while the page listened; otherwise the page's next save must be refused,
// or it would replace the change unseen.
TEST_F(BridgeTest, AnOutsideTextCountsAsSeenOnlyWhenThePageListened) {
  // A save is accepted after an outside change only once that change was delivered while a
  // listener existed.
  vantor::bridge::EventSubscriptions subs;
  const fs::path data = home / ".vantor";
  const std::string state = (data / "state.json").string();
  // Writes the state file directly, as an outside writer would.
  auto write = [&](const std::string& text) {
    fs::create_directories(data);
    std::ofstream(state, std::ios::binary | std::ios::trunc) << text;
  };
  // Saves through the message route, with the text quoted as a JSON string and no seen member.
  auto save = [&](const std::string& text) {
    return call(R"({"method":"save_state","params":{"stateJson":)" + json::quote(text) + "}}");
  };
  // The load gives the session the file's current bytes, against which later saves are judged.
  write("{\"n\":0}");
  ASSERT_FALSE(call(R"({"method":"load_state"})").is_error());

  // An outside writer replaces the text after the load.
  write("{\"n\":\"agent\"}");
  const std::string agent = "{\"n\":\"agent\"}";
  // Delivery hands the prepared text to the subscriptions and the session, and queues it among the
  // router's pending texts; the returned script is ignored here.
  auto deliver = [&] {
    (void)vantor::bridge::deliver_state_text(subs, session, state, vantor::bridge::prepare_state_text(agent),
                                          &router->pending_texts());
  };
  // Delivered while nothing listened, so the change does not count as seen.
  deliver();
  EXPECT_EQ(error_of(save("{\"n\":1}")), "State file changed outside: reloaded") << "nobody listened";

  // Listening after the delivery is not enough; only a new delivery counts.
  const int64_t id = subs.listen("state-file-changed");
  EXPECT_EQ(error_of(save("{\"n\":1}")), "State file changed outside: reloaded") << "listening alone";
  // Delivered while listening, so the next save is judged against the agent's text and accepted.
  deliver();
  EXPECT_FALSE(save("{\"n\":1}").is_error());
  subs.unlisten("state-file-changed", id);
}

// Each state text reaches the page with its own number; other events carry
// none. To the own page the script names only the number, and the text
// waits for the page's request; a page elsewhere gets the text in the script.
TEST_F(BridgeTest, EveryStateTextIsDeliveredWithTheNextNumber) {
  // Deliveries share one counter, whether they queue a pending text or carry the text inline.
  vantor::bridge::EventSubscriptions subs;
  const std::string state = (home / ".vantor" / "state.json").string();
  // The script prefix that hands an event and its payload to the page's onEvent, guarded so that
  // it does nothing while the bridge or the handler is missing.
  const std::string head = "window.__vantorBridge&&window.__vantorBridge.onEvent&&window.__vantorBridge.onEvent(";
  // The prefix for a notice: receive gets only the event name and the number, and the page fetches
  // the text itself.
  const std::string notice = "window.__vantorBridge&&window.__vantorBridge.receive&&window.__vantorBridge.receive(";
  auto& pending = router->pending_texts();
  auto deliver = [&](std::string text, vantor::bridge::PendingTexts* to) {
    return vantor::bridge::deliver_state_text(subs, session, state, vantor::bridge::prepare_state_text(std::move(text)), to);
  };
  // The first delivery is number 1, and a notice goes out even though nothing listens yet.
  EXPECT_EQ(deliver("a", &pending), notice + "\"state-file-changed\",1);");
  // Events other than state texts carry no number, only the event name and the payload.
  EXPECT_EQ(vantor::bridge::event_script("show-settings", json::Value(nullptr)), head + "\"show-settings\",null);");
  subs.listen("state-file-changed");
  EXPECT_EQ(deliver("b \xc3\xa9", &pending), notice + "\"state-file-changed\",2);");
  // With no pending store, the text itself goes in the script, and the count still advances to 3.
  EXPECT_EQ(deliver("c", nullptr), head + "\"state-file-changed\",\"c\",3);");
  // Only deliveries 1 and 2 went to the store.
  EXPECT_EQ(pending.size(), 2u);
  auto fetch = [&](std::string_view path, std::string_view page = "vantor://localhost/index.html",
                   std::string_view origin = "") {
    auto r = router->state_request(page, origin, path, "GET", "");
    return r ? std::to_string(r->status) + " " + r->body : std::string("<not found>");
  };
  // A foreign page, or the own page with a foreign Origin, is refused with the event name in the
  // text.
  EXPECT_EQ(fetch("/__vantor/event/1", "https://example.com/"), "500 state-file-changed not allowed from this origin");
  EXPECT_EQ(fetch("/__vantor/event/1", "vantor://localhost/", "https://example.com"),
            "500 state-file-changed not allowed from this origin");
  EXPECT_EQ(pending.size(), 2u) << "a refused request takes nothing";
  // The text as load_state's body would be: in ASCII.
  EXPECT_EQ(fetch("/__vantor/event/2"), "200 b \\u00e9");
  // Fetching 2 also dropped 1, the older text.
  EXPECT_EQ(pending.size(), 0u) << "the older text goes with the newer one's fetch";
  EXPECT_EQ(fetch("/__vantor/event/2"), "404 no such delivery");
  EXPECT_EQ(fetch("/__vantor/event/1"), "404 no such delivery");
  // A missing number, non-digits, an extra segment or a minus sign match no route at all.
  for (const char* path : {"/__vantor/event/", "/__vantor/event/x", "/__vantor/event/1/2", "/__vantor/event/-1"})
    EXPECT_EQ(fetch(path), "<not found>") << path;
  // Event texts are fetched with GET only; POST matches nothing.
  EXPECT_FALSE(router->state_request("vantor://localhost/", "", "/__vantor/event/2", "POST", "").has_value());
}

// A file that an editor started with a byte order mark: the load's body
// and an outside change's body are the same text, without the mark, while
// the session judges the file's own bytes.
TEST_F(BridgeTest, ATextWithAByteOrderMarkReachesThePageAlikeOnEveryRoad) {
  vantor::bridge::EventSubscriptions subs;
  subs.listen("state-file-changed");
  const fs::path data = home / ".vantor";
  const std::string state = (data / "state.json").string();
  const std::string page = "vantor://localhost/index.html";
  const std::string doc = "{\"tasks\":{\"a\":{\"title\":\"caf\xc3\xa9\"}}}";
  fs::create_directories(data);
  // The file is written with a byte order mark in front of the document.
  std::ofstream(state, std::ios::binary | std::ios::trunc) << "\xef\xbb\xbf" << doc;

  // load_state's body drops the mark and escapes the non-ASCII character.
  auto loaded = router->state_request(page, "", "/__vantor/call/load_state", "GET", "");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->status, 200);
  EXPECT_EQ(loaded->body, "{\"tasks\":{\"a\":{\"title\":\"caf\\u00e9\"}}}");

  // The delivered text goes to the pending store, and the script carries its number.
  const std::string script = vantor::bridge::deliver_state_text(
      subs, session, state, vantor::bridge::prepare_state_text("\xef\xbb\xbf" + doc), &router->pending_texts());
  // Takes what lies between the last comma and the closing ");". For a script ending ",2);", the
  // start is one past the comma and the length is the size minus the comma's position minus 3,
  // which gives "2".
  const std::string n = script.substr(script.rfind(',') + 1, script.size() - script.rfind(',') - 3);
  auto event = router->state_request(page, "", "/__vantor/event/" + n, "GET", "");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->status, 200);
  EXPECT_EQ(event->body, loaded->body);
  // A page elsewhere gets the same text in its script.
  vantor::bridge::StateText text = vantor::bridge::prepare_state_text("\xef\xbb\xbf" + doc);
  EXPECT_EQ(text.page(), loaded->body);
  EXPECT_EQ(*text.file, "\xef\xbb\xbf" + doc);
  // The file still holds what the page was handed: the page's save goes
  // through (and is refused when the file's bytes changed since).
  EXPECT_FALSE(call(R"({"method":"save_state","params":{"stateJson":"{\"tasks\":{}}","seen":)" + n + "}}").is_error());
}

// A state document as the page writes it: `count` tasks, compact.
std::string page_document(int count, int changed = -1) {
  // Builds ids t-0, t-1 and so on; the task at index changed gets a non-ASCII title, and order is
  // n plus one half, e.g. 2.5 for t-2.
  std::string tasks;
  for (int n = 0; n < count; ++n) {
    const std::string id = "t-" + std::to_string(n);
    const std::string title = n == changed ? "Chang\xc3\xa9" : "Task " + std::to_string(n);
    tasks += (n ? "," : "") + ("\"" + id + "\":{\"id\":\"" + id + "\",\"title\":\"" + title +
                               "\",\"done\":false,\"order\":" + std::to_string(n) + ".5}");
  }
  // The same days and settings follow every task list, so documents built here differ only in
  // their tasks.
  return "{\"tasks\":{" + tasks + "},\"days\":{\"2026-12-01\":{\"done\":[]}},\"settings\":{\"theme\":\"dark\"}}";
}

// The saves of the own scheme against a base write the same bytes as the
// whole text would, and refuse what cannot be made whole without writing.
TEST_F(BridgeTest, ASaveAgainstABaseWritesTheBytesOfTheWholeText) {
  // A save may be a delta against a named base, where @i+k copies k members starting at index i of
  // the base's object. The file must receive exactly the bytes the whole text would have given.
  const std::string page = "vantor://localhost/index.html";
  const fs::path data = home / ".vantor";
  const std::string state = (data / "state.json").string();
  auto file = [&] { return vantor::testing::slurp(state); };
  // The query carries seen, as (the name under which the result becomes a base) and base (the base
  // the body is read against).
  auto save = [&](const std::string& body, const std::string& query) {
    auto r = router->state_request(page, "", "/__vantor/call/save_state", "POST", body, query);
    if (!r) return std::string("<not found>");
    return r->status == 200 ? std::string("<resolved>") : r->body;
  };
  auto base_name = [&] { return session.base() ? session.base()->name() : std::string("<none>"); };
  fs::create_directories(data);
  // A file in the page's own compact form, so the load can become a base.
  std::ofstream(state, std::ios::binary | std::ios::trunc) << page_document(5);
  ASSERT_EQ(router->state_request(page, "", "/__vantor/call/load_state", "GET", "")->status, 200);
  // The base taken at load time is named "load".
  EXPECT_EQ(base_name(), "load");

  const std::string days = R"("days":{"2026-12-01":{"done":[]}},"settings":{"theme":"dark"})";
  // Against load's five tasks, @0+4 keeps t-0 to t-3, t-4 is left out and t-9 is appended; @0+1
  // keeps the single day.
  const std::string added = R"("t-9":{"id":"t-9","title":"New","done":false,"order":9.5})";
  // Against the load: the first four kept, the last replaced.
  EXPECT_EQ(save("{\"tasks\":{@0+4," + added + "},\"days\":{@0+1},\"settings\":{\"theme\":\"dark\"}}",
                 "seen=0&as=k1-1&base=load"),
            "<resolved>");
  // The expected file is the four-task document with t-9 added after its last task, made by
  // replacing the closing brace of tasks.
  std::string whole = page_document(4);
  whole.replace(whole.find("},\"days\""), 1, "," + added + "}");
  EXPECT_EQ(file(), whole);
  // The save named its result k1-1, and that is now the only base.
  EXPECT_EQ(base_name(), "k1-1");
  // Against that save: its members in another order.
  EXPECT_EQ(save("{\"tasks\":{@4+1,@0+2},\"days\":{}}", "as=k1-2&base=k1-1&seen=0"), "<resolved>");
  // Against k1-1's tasks t-0, t-1, t-2, t-3 and t-9, @4+1 is t-9 and @0+2 is t-0 and t-1. days is
  // emptied, and settings, not named, is gone.
  EXPECT_EQ(
      file(),
      "{\"tasks\":{" + added +
          R"(,"t-0":{"id":"t-0","title":"Task 0","done":false,"order":0.5},"t-1":{"id":"t-1","title":"Task 1","done":false,"order":1.5}},"days":{}})");
  EXPECT_EQ(base_name(), "k1-2");
  // The file after this save is what every refusal below must leave untouched.
  const std::string kept = file();

  // Refused, nothing written, and the base stays.
  const std::string no_load = "no base `load` to save against";
  // Four kinds of body fail with the same "no base" text: one against load, which later bases
  // replaced; @0+4, which runs past k1-2's three tasks; and a task array. An as containing a
  // slash, an empty base and a 65-character base are instead invalid arguments.
  for (const auto& [body, query, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"{\"tasks\":{@0+1}}", "as=x&base=load", no_load},
           {"{\"tasks\":{@0+4}}", "as=x&base=k1-2", "no base `k1-2` to save against"},
           {"{\"tasks\":{@0+1}}", "base=k1-2&as=a/b", "invalid args `as` for command `save_state`"},
           {"{\"tasks\":{@0+1}}", "base=&as=x", "invalid args `base` for command `save_state`"},
           {"{\"tasks\":{@0+1}}", "base=" + std::string(65, 'k'), "invalid args `base` for command `save_state`"},
           {"{\"tasks\":[@0+1]}", "base=k1-2", "no base `k1-2` to save against"},
       }) {
    EXPECT_EQ(save(body, query), text) << query;
    EXPECT_EQ(file(), kept);
    EXPECT_EQ(base_name(), "k1-2");
  }
  // A save the file's outside change refuses keeps the base too, when that
  // writer put a new file in place, as tool servers do.
  auto replace = [&](const std::string& text) {
    std::ofstream(state + ".other", std::ios::binary | std::ios::trunc) << text;
    fs::rename(state + ".other", state);
  };
  replace("{\"tasks\":{}}");
  // The session sees bytes it did not write and refuses the save, but the base survives.
  EXPECT_EQ(save("{\"tasks\":{@0+1}}", "base=k1-2&as=k1-3"), "State file changed outside: reloaded");
  EXPECT_EQ(base_name(), "k1-2");
  // Putting the same bytes back in the same way lets the next save go through.
  replace(kept);
  // Another delta against k1-2, this time producing base k1-3.
  EXPECT_EQ(save("{\"tasks\":{@0+2}}", "base=k1-2&as=k1-3"), "<resolved>");
  EXPECT_EQ(base_name(), "k1-3");
  const std::string third = file();
  // One that rewrote the base's own file in place leaves nothing to save
  // against: the base is gone, and nothing is written.
  std::ofstream(state, std::ios::binary | std::ios::trunc) << "{\"tasks\":{}}";
  // After a rewrite in place, the base is dropped, the save is refused and the outside text stays
  // in the file.
  EXPECT_EQ(save("{\"tasks\":{@0+1}}", "base=k1-3&as=k1-4"), "no base `k1-3` to save against");
  EXPECT_EQ(file(), "{\"tasks\":{}}");
  EXPECT_EQ(base_name(), "<none>");
  // The k1-3 output is put back for the next step, while the session holds no base.
  std::ofstream(state, std::ios::binary | std::ios::trunc) << third;

  // A whole text with `as` is a base as well; one without drops the base.
  EXPECT_EQ(save(page_document(3), "as=k1-4"), "<resolved>");
  // A whole text saved with as becomes a base itself.
  EXPECT_EQ(base_name(), "k1-4");
  // A delta without as is written but leaves no base behind, so the same base name is refused the
  // next time.
  EXPECT_EQ(save("{\"tasks\":{@2+1,@0+1},\"days\":{@0+1}}", "base=k1-4"), "<resolved>");
  // Against the three-task whole, @2+1 is t-2 and @0+1 is t-0, and the day is kept; settings, not
  // listed, is dropped.
  EXPECT_EQ(
      file(),
      R"({"tasks":{"t-2":{"id":"t-2","title":"Task 2","done":false,"order":2.5},"t-0":{"id":"t-0","title":"Task 0","done":false,"order":0.5}},"days":{"2026-12-01":{"done":[]}}})");
  EXPECT_EQ(base_name(), "<none>");
  EXPECT_EQ(save("{\"tasks\":{@0+1}}", "base=k1-4"), "no base `k1-4` to save against");
  // The message route takes the whole text, and any `as` there is ignored.
  EXPECT_FALSE(call(R"({"method":"save_state","params":{"stateJson":"{}","as":"m-1"}})").is_error());
  // The message route ignores as, so no base follows its save.
  EXPECT_EQ(base_name(), "<none>");
  EXPECT_FALSE(session.take_written_file()) << "nor is its file held open";

  // A load the page did not write in its own form is no base to save
  // against, though outside changes may still be made against it.
  std::ofstream(state, std::ios::binary | std::ios::trunc) << json::write_pretty(*json::parse(page_document(3)));
  // A pretty-printed file still loads and is named load, but it is not in the page's compact form.
  ASSERT_EQ(router->state_request(page, "", "/__vantor/call/load_state", "GET", "")->status, 200);
  const std::string pretty = file();
  // A delta against that load is refused as having no base and writes nothing, while the base
  // keeps its name.
  EXPECT_EQ(save("{\"tasks\":{@0+3}}", "base=load&as=k1-5"), no_load);
  EXPECT_EQ(file(), pretty);
  EXPECT_EQ(base_name(), "load");
}

// An outside change reaches the page as a delta when the page names the
// base it was made against, and whole otherwise.
TEST_F(BridgeTest, AnOutsideChangeIsFetchedAgainstABaseThePageNames) {
  // An outside change can be fetched as a delta against a base that the page says it holds.
  vantor::bridge::EventSubscriptions subs;
  subs.listen("state-file-changed");
  const std::string page = "vantor://localhost/index.html";
  const fs::path data = home / ".vantor";
  const std::string state = (data / "state.json").string();
  fs::create_directories(data);
  // Twenty tasks in page form; loading them makes the base load.
  std::ofstream(state, std::ios::binary | std::ios::trunc) << page_document(20);
  ASSERT_EQ(router->state_request(page, "", "/__vantor/call/load_state", "GET", "")->status, 200);

  // The tool server's pretty text with one task changed, made ready on the
  // queue's thread against the session's base.
  const std::string outside = "\xef\xbb\xbf" + vantor::testing::indented_json(page_document(20, 7));
  // The queue runs its jobs inline, hands the prepared text to the promise, and reads the
  // session's current base for the diff.
  std::promise<vantor::bridge::StateText> ready;
  vantor::bridge::StateTextQueue queue([](std::function<void()> job) { job(); },
                                       [&](vantor::bridge::StateText t) { ready.set_value(std::move(t)); },
                                       [&] { return session.base(); });
  queue.push(outside);
  vantor::bridge::StateText text = ready.get_future().get();
  // The prepared text records the base it was diffed against, and file keeps the raw bytes, mark
  // included.
  EXPECT_EQ(text.base, "load");
  EXPECT_EQ(*text.file, outside);

  // Delivers the text and returns the number parsed from the script's tail.
  auto deliver = [&](vantor::bridge::StateText t) {
    const std::string script =
        vantor::bridge::deliver_state_text(subs, session, state, std::move(t), &router->pending_texts());
    return script.substr(script.rfind(',') + 1, script.size() - script.rfind(',') - 3);
  };
  auto fetch = [&](const std::string& n, std::string_view query) {
    return router->state_request(page, "", "/__vantor/event/" + n, "GET", "", query);
  };
  // The whole text for the page holds no raw multi-byte sequence for the changed title.
  const std::string whole = text.page();
  EXPECT_EQ(whole.find("\xc3\xa9"), std::string::npos);

  const std::string n = deliver(text);
  // bases lists the bases the page holds. load is among them, so the answer is a delta whose first
  // line names the base it used.
  auto delta = fetch(n, "bases=k9-1,load");
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->status, 200);
  EXPECT_EQ(delta->content_type, "application/x-vantor-delta");
  ASSERT_TRUE(delta->body.starts_with("load\n")) << delta->body;
  const std::string body = delta->body.substr(5);
  // With twenty tasks and index 7 changed, @0+7 copies t-0 to t-6 and @8+12 copies t-8 to t-19, so
  // only t-7 travels in full.
  EXPECT_NE(body.find("@0+7"), std::string::npos) << body;
  EXPECT_NE(body.find("@8+12"), std::string::npos) << body;
  EXPECT_NE(body.find("Chang\\u00e9"), std::string::npos) << "in ASCII, as the whole text";
  // The delta must be smaller than a quarter of the whole text.
  EXPECT_LT(body.size(), whole.size() / 4);
  // Read against the page's records of the load, it is the file's document.
  auto read = vantor::sync::expand_save(body, *session.base());
  // expand_save reads the delta against the session's base, and its whole text must parse to the
  // same value as the whole page text.
  ASSERT_TRUE(read);
  EXPECT_EQ(json::write_compact(*json::parse(read->text.whole())), json::write_compact(*json::parse(whole)));
  // A delivery answers one fetch; a second fetch gets 404.
  EXPECT_EQ(fetch(n, "bases=load")->status, 404) << "fetched already";

  // Without the base among the names, or without names: the whole text.
  for (std::string_view query : {"", "bases=", "bases=k9-1", "bases=loa", "base=load"}) {
    // No query names load as a whole entry: it is empty, a different name, a prefix, or uses the
    // key base instead of bases. Each time a fresh delivery is fetched, and the whole text comes
    // back.
    auto r = fetch(deliver(text), query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->content_type, "text/plain; charset=utf-8") << query;
    EXPECT_EQ(r->body, whole) << query;
  }
  // A text the walk cannot follow has no delta and goes whole.
  vantor::bridge::StateText unfollowed =
      vantor::bridge::prepare_state_text("{\"tasks\":{\"1\":{}}}", session.base().get());
  // Preparing this text against the base yields no base, so its fetch is whole even when load is
  // offered.
  EXPECT_TRUE(unfollowed.base.empty());
  auto r = fetch(deliver(unfollowed), "bases=load");
  EXPECT_EQ(r->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(r->body, "{\"tasks\":{\"1\":{}}}");
}

// A page that does not ask for its texts holds only the newest few.
TEST(PendingTexts, KeepTheNewestFewAndAFetchLetsTheOlderGo) {
  // kHeld bounds how many undelivered texts are kept, and the oldest go first.
  vantor::bridge::PendingTexts pending;
  // kHeld + 2 puts evict numbers 1 and 2.
  for (uint64_t n = 1; n <= vantor::bridge::PendingTexts::kHeld + 2; ++n)
    pending.put(n, vantor::bridge::prepare_state_text("t" + std::to_string(n)));
  auto take = [&](uint64_t n) {
    auto t = pending.take(n);
    return t ? std::optional<std::string>(t->page()) : std::nullopt;
  };
  EXPECT_EQ(pending.size(), vantor::bridge::PendingTexts::kHeld);
  EXPECT_FALSE(take(2).has_value());
  // Taking 4 also drops 3, the older text.
  EXPECT_EQ(take(4), "t4");
  EXPECT_EQ(pending.size(), vantor::bridge::PendingTexts::kHeld - 2);
  EXPECT_FALSE(take(3).has_value());
  // Taking 6 leaves nothing, so 6 was the newest held. The puts ran from 1 to kHeld + 2, so these
  // counts hold only with kHeld equal to 4.
  EXPECT_EQ(take(6), "t6");
  EXPECT_EQ(pending.size(), 0u);
}

// Texts are made ready off the loop in the order they are pushed, from any
// thread, and each reaches the loop once.
TEST(StateTextQueue, HandsEveryTextToTheLoopInOrderMadeReady) {
  // The loop is a mutex-guarded deque: the queue's first argument posts jobs onto it, and the test
  // thread runs them as an event loop would.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> loop;
  std::vector<vantor::bridge::StateText> got;
  // The two-argument form, with no base provider.
  vantor::bridge::StateTextQueue queue(
      [&](std::function<void()> job) {
        std::lock_guard lock(m);
        loop.push_back(std::move(job));
        cv.notify_one();
      },
      [&](vantor::bridge::StateText t) { got.push_back(std::move(t)); });
  std::vector<std::string> texts;
  // Fifty texts, each with a multi-byte character and a number, then one with a leading byte order
  // mark.
  for (int i = 0; i < 50; ++i) texts.push_back("{\"n\":\"caf\xc3\xa9 " + std::to_string(i) + "\"}");
  texts.push_back("\xef\xbb\xbf{\"t\":\"\xe2\x82\xac\"}");
  // All pushes come from another thread and finish before the loop runs a single job.
  std::thread other([&] {
    for (const auto& t : texts) queue.push(t);
  });
  other.join();
  while (got.size() < texts.size()) {
    std::unique_lock lock(m);
    // Waits up to ten seconds for a posted job; each job that runs may deliver texts.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !loop.empty(); }));
    auto job = std::move(loop.front());
    loop.pop_front();
    lock.unlock();
    job();
  }
  // Texts arrive in push order, each exactly once, with the raw bytes in file and page() equal to
  // page_state_text of the same input.
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(*got[i].file, texts[i]);
    EXPECT_EQ(got[i].page(), vantor::bridge::page_state_text(texts[i]));
  }
  EXPECT_EQ(got.back().page(), "{\"t\":\"\\u20ac\"}") << "no byte order mark for the page";
}

// A held text is made ready at once and goes only when released; one let
// go unreleased never goes. Texts pushed after a held one keep their place.
TEST(StateTextQueue, AHeldTextIsMadeReadyMeanwhileAndGoesOnlyWhenReleased) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got;
  int made_ready = 0;
  // Received texts are recorded under the mutex, because delivery and making ready need not happen
  // on the test thread.
  vantor::bridge::StateTextQueue queue(
      [](std::function<void()> job) { job(); },
      [&](vantor::bridge::StateText t) {
        std::lock_guard lock(m);
        got.push_back(*t.file);
        cv.notify_all();
      },
      [&]() -> std::shared_ptr<const vantor::sync::StateBase> {
        std::lock_guard lock(m);
        ++made_ready;
        cv.notify_all();
        return nullptr;
      });
  // Waits up to ten seconds for the predicate under the shared mutex.
  auto wait_for = [&](auto done) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), done);
  };

  // push_held returns a handle; the text is made ready at once but waits for release.
  std::unique_ptr<vantor::sync::HeldEmission> first = queue.push_held("{\"n\":1}");
  ASSERT_TRUE(wait_for([&] { return made_ready == 1; })) << "not made ready while held";
  // Pushed behind the held text, this one must wait too.
  queue.push("{\"n\":2}");
  // A second held text, whose handle will be destroyed without a release.
  std::unique_ptr<vantor::sync::HeldEmission> dropped = queue.push_held("{\"n\":3}");
  queue.push("{\"n\":4}");
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(got.empty()) << "a text went before the held one was released";
  }
  // Releasing the first lets it, and the text behind it, go.
  first->release();
  // By now texts 1 to 3 have all been made ready.
  ASSERT_TRUE(wait_for([&] { return made_ready == 3; }));
  // Destroying the handle unreleased drops text 3 for good and frees text 4 behind it.
  dropped.reset();
  ASSERT_TRUE(wait_for([&] { return got.size() == 3; }));
  std::lock_guard lock(m);
  // Order is kept, and the dropped text never arrives.
  EXPECT_EQ(got, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":4}"}));
}

// The page names the last outside text it had taken in when it built its
// save; both routes carry that `seen` the same way, and the shell refuses a
// save built before the page took in the text it was sent last.
TEST_F(BridgeTest, ASaveNamesTheLastDeliveryTakenInOnBothRoutes) {
  // Both routes carry seen, the number of the last delivery the page took in, and refuse a save
  // whose seen is older than the latest delivery.
  vantor::bridge::EventSubscriptions subs;
  subs.listen("state-file-changed");
  const fs::path data = home / ".vantor";
  const std::string state = (data / "state.json").string();
  const std::string page = "vantor://localhost/index.html";
  auto file = [&] { return vantor::testing::slurp(state); };
  using Save = std::function<std::string(const std::string& text, const std::string& seen)>;
  // `seen` as the page's JSON would write it; "" leaves the member out.
  const std::pair<const char*, Save> routes[] = {
      {"message", [&](const std::string& text, const std::string& seen) {
         // The message route puts seen as a JSON member after stateJson.
         std::string params = "{\"stateJson\":" + json::quote(text) + (seen.empty() ? "" : ",\"seen\":" + seen) + "}";
         return error_of(call(R"({"method":"save_state","params":)" + params + "}"));
       }},
      {"request", [&](const std::string& text, const std::string& seen) {
         // The request route puts seen in the query.
         auto r = router->state_request(page, "", "/__vantor/call/save_state", "POST", text,
                                        seen.empty() ? "" : "seen=" + seen);
         if (!r) return std::string("<not found>");
         return r->status == 200 ? std::string("<resolved>") : r->body;
       }},
  };
  for (const auto& [route, save] : routes) {
    SCOPED_TRACE(route);
    fs::create_directories(data);
    // Each route starts from a fresh load, so the previous route's saves do not count.
    std::ofstream(state, std::ios::binary | std::ios::trunc) << "{\"n\":0}";
    ASSERT_FALSE(call(R"({"method":"load_state"})").is_error());
    std::ofstream(state, std::ios::binary | std::ios::trunc) << "{\"n\":\"agent\"}";
    // The outside text is written and then delivered, so the session now expects saves built on
    // it.
    std::string script = vantor::bridge::deliver_state_text(
        subs, session, state, vantor::bridge::prepare_state_text("{\"n\":\"agent\"}"), &router->pending_texts());
    // The same tail parsing as before: the number between the last comma and ");".
    const std::string n = script.substr(script.rfind(',') + 1, script.size() - script.rfind(',') - 3);
    // One less than the delivery, as if the save had been built before the page took the delivery
    // in.
    const std::string before = std::to_string(std::stoull(n) - 1);

    // The stale save is refused, and the agent's text stays in the file.
    EXPECT_EQ(save("{\"n\":1}", before), "State file changed outside: reloaded");
    EXPECT_EQ(file(), "{\"n\":\"agent\"}");
    // Negative, fractional, quoted, boolean and exponent forms are all refused with this text, on
    // both routes.
    const std::string invalid = "invalid args `seen` for command `save_state`: expected a whole number of at least 0";
    // A query holds text: what is not digits reaches the command as text.
    for (const char* bad : {"-1", "1.5", "\"3\"", "true", "1e3"}) EXPECT_EQ(save("{\"n\":1}", bad), invalid) << bad;
    EXPECT_EQ(file(), "{\"n\":\"agent\"}");
    // The current number passes, and the file gets the page's text.
    EXPECT_EQ(save("{\"n\":1}", n), "<resolved>");
    EXPECT_EQ(file(), "{\"n\":1}");
    // Without the member: judged by the text alone, as before.
    EXPECT_EQ(save("{\"n\":2}", ""), "<resolved>");
    EXPECT_EQ(file(), "{\"n\":2}");
  }
}

// size_param reads a numeric member as logical pixels.
TEST(SizeParam, AcceptsLogicalPixelsOnly) {
  struct Case {
    const char* params;
    int want;  // 0: refused
  };
  // 64.4 gives 64; zero, a negative value, a string, a missing member, 1e9 and null are all
  // refused.
  for (auto c : {Case{R"({"w":356})", 356}, Case{R"({"w":64.4})", 64}, Case{R"({"w":1})", 1},
                 Case{R"({"w":0})", 0}, Case{R"({"w":-5})", 0}, Case{R"({"w":"356"})", 0}, Case{R"({})", 0},
                 Case{R"({"w":1e9})", 0}, Case{R"({"w":null})", 0}}) {
    auto p = json::parse(c.params);
    ASSERT_FALSE(p.is_error());
    auto r = vantor::bridge::size_param(*p, "w", "window.set_size");
    if (c.want == 0) {
      EXPECT_TRUE(r.is_error()) << c.params;
    } else {
      ASSERT_FALSE(r.is_error()) << c.params;
      EXPECT_EQ(*r, c.want);
    }
  }
}

// The two scripts run in a real JavaScript engine (node), on a stand-in for
// WebKit's message handler.
std::string run_node(const std::string& program) {
  // The file name holds the process id, so every call in one process reuses the same name and
  // removes the file afterwards.
  fs::path file = fs::temp_directory_path() / ("vantor-bridge-js-" + std::to_string(::getpid()) + ".js");
  {
    std::ofstream out(file);
    out << program;
  }
  std::string output;
  // stderr is merged into stdout, so syntax errors and exceptions show up in the compared output.
  FILE* p = ::popen(("node " + file.string() + " 2>&1").c_str(), "r");
  if (!p) return "<node did not start>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  // A nonzero status is appended, so a failing script can never match the expected output.
  int status = ::pclose(p);
  fs::remove(file);
  if (status != 0) output += "<exit " + std::to_string(status) + ">";
  return output;
}

TEST(BridgeScripts, EventPayloadsArriveUnchangedWhateverTheyHold) {
  // The payload mixes a newline, quotes, a closing script tag, a backslash, a line separator,
  // non-ASCII characters, template syntax and a backtick, any of which could break or alter a
  // script that embeds it.
  std::string tricky = "line\n\"quoted\" </script> \\ \u2028 \u00e9 \xF0\x9F\x98\x80 ${x} `tick`";
  // onEvent prints its arguments as JSON, so the output can be compared with the JSON the payload
  // should equal.
  std::string program =
      "globalThis.window = globalThis;\n"
      "window.__vantorBridge = { onEvent: (n, p) => { process.stdout.write(JSON.stringify([n, p])); } };\n" +
      vantor::bridge::event_script("state-file-changed", json::Value(tricky)) + "\n";
  // The expected output is the C++ side's own serialisation of the same pair.
  std::string want = json::write_compact(json::Value(json::Array{json::Value("state-file-changed"), json::Value(tricky)}));
  EXPECT_EQ(run_node(program), want);
  // The delivery number, when there is one, is the third argument.
  EXPECT_EQ(run_node("globalThis.window = globalThis;\n"
                     "window.__vantorBridge = { onEvent: (...a) => console.log(JSON.stringify(a)) };\n" +
                     vantor::bridge::event_script("state-file-changed", json::Value(tricky), 12)),
            json::write_compact(json::Value(
                json::Array{json::Value("state-file-changed"), json::Value(tricky), json::Value(12)})) +
                "\n");
  // Before the page has set onEvent the delivery is dropped quietly.
  EXPECT_EQ(run_node("globalThis.window = globalThis; window.__vantorBridge = {onEvent: null};\n" +
                     vantor::bridge::event_script("show-settings", json::Value(nullptr)) + "\nconsole.log('ok');"),
            "ok\n");
}

TEST(BridgeScripts, TheClientPostsOneMessageAndSettlesWithTheAnswer) {
  // The message handler records each message and answers with its params, or rejects with a string
  // when the method is "bad".
  std::string program =
      "globalThis.window = globalThis;\n"
      "const sent = [];\n"
      "window.webkit = { messageHandlers: { vantor: { postMessage(m) {\n"
      "  sent.push(JSON.parse(JSON.stringify(m)));\n"
      "  return m.method === 'bad' ? Promise.reject('Window not found') : Promise.resolve({ok: m.params});\n"
      "} } } };\n" +
      vantor::bridge::client_script("vantor") +
      "\n(async () => {\n"
      "  const b = window.__vantorBridge;\n"
      "  const r = await b.call('load_state', {x: 1});\n"
      "  const d = await b.call('show_window');\n"
      "  let e; try { await b.call('bad', {}); } catch (err) { e = err; }\n"
      "  window.__vantorBridge = null;\n"
      "  console.log(JSON.stringify({r, d, sent, isError: e instanceof Error, message: e && e.message,\n"
      "    onEvent: b.onEvent, same: window.__vantorBridge === b}));\n"
      "})();\n";
  // params defaults to {}, a rejected string becomes an Error carrying that message, and onEvent
  // starts null. Setting window.__vantorBridge to null leaves the same object in place.
  EXPECT_EQ(run_node(program),
            R"({"r":{"ok":{"x":1}},"d":{"ok":{}},"sent":[{"method":"load_state","params":{"x":1}},)"
            R"({"method":"show_window","params":{}},{"method":"bad","params":{}}],"isError":true,)"
            R"("message":"Window not found","onEvent":null,"same":true})"
            "\n");
}

TEST(BridgeScripts, OnTheOwnSchemeTheStateTextGoesAsARequestBodyInOrder) {
  // The protocol 'vantor:' sends the state commands through fetch, which records each request and
  // answer. The message handler refuses everything, so any use of messages shows up in sent.
  std::string program =
      "globalThis.window = globalThis;\n"
      "globalThis.location = { protocol: 'vantor:' };\n"
      "const log = [];\n"
      "let file = 'null';\n"
      "globalThis.fetch = (url, init) => new Promise((resolve) => {\n"
      "  log.push([url, init.method, init.body === undefined ? null : init.body]);\n"
      "  // The first save answers last: the second must still wait for it.\n"
      "  const delay = init.body === 'first' ? 30 : 0;\n"
      "  setTimeout(() => {\n"
      "    let status = 200, body = 'null';\n"
      "    if (url.endsWith('/load_state')) body = file;\n"
      "    else if (init.body === 'refused') { status = 500; body = 'State file changed outside: reloaded'; }\n"
      "    else file = init.body;\n"
      "    log.push(['answered', init.body === undefined ? null : init.body]);\n"
      "    resolve({ ok: status === 200, text: () => Promise.resolve(body) });\n"
      "  }, delay);\n"
      "});\n"
      "const sent = [];\n"
      "window.webkit = { messageHandlers: { vantor: { postMessage(m) { sent.push(m.method);\n"
      "  return Promise.reject('invalid args `stateJson` for command `save_state`: expected a string'); } } } };\n" +
      vantor::bridge::client_script("vantor") +
      "\n(async () => {\n"
      "  const b = window.__vantorBridge;\n"
      "  const a = b.call('save_state', { stateJson: 'first' });\n"
      "  const c = b.call('save_state', { stateJson: 'second' });\n"
      "  await Promise.all([a, c]);\n"
      "  const loaded = await b.call('load_state', {});\n"
      "  let e1, e2; try { await b.call('save_state', { stateJson: 'refused' }); } catch (e) { e1 = e; }\n"
      "  try { await b.call('save_state', { stateJson: 7 }); } catch (e) { e2 = e; }\n"
      "  console.log(JSON.stringify({ log, loaded, a: await a, e1: e1 instanceof Error && e1.message,\n"
      "    e2: e2 && e2.message, sent }));\n"
      "})();\n";
  // The second save is sent only after the first is answered, despite the first one's delay. load
  // answers the saved text and a save resolves null. A 500 becomes an Error carrying its body, and
  // a non-string stateJson goes as a message, whose refusal surfaces.
  EXPECT_EQ(run_node(program),
            R"({"log":[["/__vantor/call/save_state","POST","first"],["answered","first"],)"
            R"(["/__vantor/call/save_state","POST","second"],["answered","second"],)"
            R"(["/__vantor/call/load_state","GET",null],["answered",null],)"
            R"(["/__vantor/call/save_state","POST","refused"],["answered","refused"]],)"
            R"("loaded":"second","a":null,"e1":"State file changed outside: reloaded",)"
            R"("e2":"invalid args `stateJson` for command `save_state`: expected a string","sent":["save_state"]})"
            "\n");
}

TEST(BridgeScripts, AnOutsideChangesTextIsFetchedByItsNumberAndHandedOverInOrder) {
  // Each number passed to receive is fetched from /__vantor/event/n. Texts reach onEvent in number
  // order even though 1 answers last, and the failed 3 is skipped.
  std::string program =
      "globalThis.window = globalThis;\n"
      "globalThis.location = { protocol: 'vantor:' };\n"
      "const asked = [], got = [];\n"
      "globalThis.fetch = (url, init) => new Promise((resolve) => {\n"
      "  asked.push([url, init.method]);\n"
      "  const n = Number(url.slice(url.lastIndexOf('/') + 1));\n"
      "  // The first answers last: the second must still wait for it.\n"
      "  setTimeout(() => resolve(n === 3 ? { ok: false, text: () => Promise.resolve('no such delivery') }\n"
      "                                   : { ok: true, text: () => Promise.resolve('text ' + n) }), n === 1 ? 30 : 0);\n"
      "});\n" +
      vantor::bridge::client_script("vantor") + "\n" + vantor::bridge::notice_script("state-file-changed", 7) +
      "\n(async () => {\n"
      "  const b = window.__vantorBridge;\n"
      "  b.onEvent = (...a) => got.push(a);\n"
      "  for (const n of [1, 2, 3, 4]) b.receive('state-file-changed', n);\n"
      "  await new Promise((r) => setTimeout(r, 100));\n"
      "  console.log(JSON.stringify({ asked, got }));\n"
      "})();\n";
  // Before the page set onEvent the notice is dropped, and nothing fetched.
  EXPECT_EQ(run_node(program),
            R"({"asked":[["/__vantor/event/1","GET"],["/__vantor/event/2","GET"],["/__vantor/event/3","GET"],)"
            R"(["/__vantor/event/4","GET"]],"got":[["state-file-changed","text 1",1],["state-file-changed","text 2",2],)"
            R"(["state-file-changed","text 4",4]]})"
            "\n");
}

TEST(BridgeScripts, ASavesSeenTravelsInTheQueryAndOneTheShellWouldRefuseAsAMessage) {
  // fetch answers every save with null, and the message handler records the seen each message
  // carried.
  std::string program =
      "globalThis.window = globalThis;\n"
      "globalThis.location = { protocol: 'vantor:' };\n"
      "const urls = [], sent = [];\n"
      "globalThis.fetch = (url) => { urls.push(url); return Promise.resolve({ ok: true, text: () => Promise.resolve('null') }); };\n"
      "window.webkit = { messageHandlers: { vantor: { postMessage(m) { sent.push(m.params.seen);\n"
      "  return Promise.resolve(null); } } } };\n" +
      vantor::bridge::client_script("vantor") +
      "\n(async () => {\n"
      "  const b = window.__vantorBridge;\n"
      "  for (const seen of [undefined, null, 0, 17, -1, 1.5, '3']) await b.call('save_state', { stateJson: '{}', seen });\n"
      "  console.log(JSON.stringify({ urls, sent }));\n"
      "})();\n";
  // undefined and null send no seen, while 0 and 17 go in the query. -1, 1.5 and '3' go as
  // messages, where the shell refuses them.
  EXPECT_EQ(run_node(program),
            R"({"urls":["/__vantor/call/save_state","/__vantor/call/save_state",)"
            R"("/__vantor/call/save_state?seen=0","/__vantor/call/save_state?seen=17"],"sent":[-1,1.5,"3"]})"
            "\n");
}

TEST(BridgeScripts, FlushWaitsForThePagesHandlerAndResolvesAtOnceWithoutOne) {
  // flush with no onFlush resolves at once. With one, it waits for the handler's promise and
  // resolves undefined even though the handler gave 42, and it passes a rejection on.
  std::string program =
      "globalThis.window = globalThis;\n" + vantor::bridge::client_script("vantor") +
      "\n(async () => {\n"
      "  const b = window.__vantorBridge;\n"
      "  const steps = [];\n"
      "  await b.flush();\n"
      "  steps.push('none');\n"
      "  b.onFlush = () => new Promise((r) => setTimeout(() => { steps.push('saved'); r(42); }, 20));\n"
      "  const v = await b.flush();\n"
      "  steps.push('flushed:' + v);\n"
      "  b.onFlush = () => Promise.reject(new Error('Failed to save state: x'));\n"
      "  let e; try { await b.flush(); } catch (err) { e = err.message; }\n"
      "  console.log(JSON.stringify({ steps, e }));\n"
      "})();\n";
  EXPECT_EQ(run_node(program), R"({"steps":["none","saved","flushed:undefined"],"e":"Failed to save state: x"})"
                               "\n");
}

}  // namespace
