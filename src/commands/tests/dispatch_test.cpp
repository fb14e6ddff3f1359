// The command table as the page meets it, and the two window commands.

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "vantor/commands/dispatch.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/commands/window.hpp"

namespace vantor::commands {
namespace {

using json::Array;
using json::Object;
using json::Value;

// What one call through the method table came to.
struct DispatchResult {
  // Ok fills value and Failed fills error; the other field keeps its default.
  enum class Kind { Declined, Ok, Failed };
  Kind kind = Kind::Declined;  // Declined: no method by that name
  Value value;
  std::string error;
  bool ok() const { return kind == Kind::Ok; }
};

class Dispatch : public ::testing::Test {
 protected:
  // Members initialize in declaration order: home is built from tmp and guard needs home, so this
  // order must stay.
  testing::TempDir tmp;
  std::string home = tmp / "home";
  // The tests expect the commands' files under home, as the export to ~/notes and the check on
  // home/.vantor show.
  testing::HomeGuard guard{home};
  testing::TestWindow main_window;
  testing::TestApp app;
  StateSession session;
  MethodTable routes;

  void SetUp() override {
    // Binding happens before the window is added, so the window commands find it at call time, not
    // at bind time.
    ASSERT_FALSE(bind_commands(routes, app, session, io::real_os()).is_error());
    testing::make_dirs(home);
    // The window commands look the main window up under "main"; with only another label they fail.
    app.windows["main"] = &main_window;
  }

  // Commands answer before they return.
  DispatchResult dispatch(std::string_view command, const Value& args) {
    DispatchResult out;
    const Method* route = routes.find(command);
    // An unknown name returns Declined without any reply.
    if (!route) return out;
    // Every name reached here must be an Open command run on the main loop.
    EXPECT_EQ(route->admission, Admission::Open) << command << " is a command, not an operation";
    EXPECT_EQ(route->runs_on, RunsOn::MainLoop) << command;
    // The reply writes into this frame's locals, so exactly one answer must arrive before call
    // returns.
    int answers = 0;
    route->call(args, [&](ErrorOr<Value> r) {
      ++answers;
      if (!r.is_error()) {
        out.kind = DispatchResult::Kind::Ok;
        out.value = std::move(*r);
      } else {
        out.kind = DispatchResult::Kind::Failed;
        out.error = r.message();
      }
    });
    EXPECT_EQ(answers, 1) << command;
    return out;
  }
  // A name counts as a command only when it is bound and Open; methods bound with
  // Admission::Grants do not count.
  bool is_command(std::string_view command) {
    const Method* route = routes.find(command);
    return route && route->admission == Admission::Open;
  }
};

// value is compared only for Ok rows and error only for Failed rows.
struct Call {
  const char* name;
  std::string command;
  Value args;
  DispatchResult::Kind kind;
  Value value;        // Ok
  std::string error;  // Failed
};

TEST_F(Dispatch, TableOfCallsAndTheirAnswers) {
  // Names match exactly, so case changes, a trailing space or camel case all decline. load_state
  // answers with the stored text as a string, so with no file it is the string "null", not a JSON
  // null. An argument error names the first missing or mistyped key in the command's own order,
  // even when the arguments are not an object. Unregistering codex with neither file present
  // answers null.
  const std::vector<Call> calls = {
      {"unknown name", "delete_everything", Object{}, DispatchResult::Kind::Declined, {}, ""},
      {"wrong case", "Load_state", Object{}, DispatchResult::Kind::Declined, {}, ""},
      {"extra characters", "load_state ", Object{}, DispatchResult::Kind::Declined, {}, ""},
      {"camel case", "loadState", Object{}, DispatchResult::Kind::Declined, {}, ""},
      {"empty name", "", Object{}, DispatchResult::Kind::Declined, {}, ""},
      {"load without a file is the text null", "load_state", Object{}, DispatchResult::Kind::Ok, Value("null"), ""},
      {"load ignores what it is given", "load_state", Object{{"stateJson", Value(1)}}, DispatchResult::Kind::Ok,
       Value("null"), ""},
      {"save without its argument", "save_state", Object{}, DispatchResult::Kind::Failed, {},
       "invalid args `stateJson` for command `save_state`: expected a string"},
      {"save with null", "save_state", Object{{"stateJson", Value(nullptr)}}, DispatchResult::Kind::Failed, {},
       "invalid args `stateJson` for command `save_state`: expected a string"},
      {"save with a number", "save_state", Object{{"stateJson", Value(42)}}, DispatchResult::Kind::Failed, {},
       "invalid args `stateJson` for command `save_state`: expected a string"},
      {"save with an object", "save_state", Object{{"stateJson", Value(Object{})}}, DispatchResult::Kind::Failed,
       {}, "invalid args `stateJson` for command `save_state`: expected a string"},
      {"key in other case", "save_state", Object{{"statejson", Value("{}")}}, DispatchResult::Kind::Failed, {},
       "invalid args `stateJson` for command `save_state`: expected a string"},
      {"arguments not an object", "save_state", Value(Array{Value("{}")}), DispatchResult::Kind::Failed, {},
       "invalid args `stateJson` for command `save_state`: expected a string"},
      {"export names the first bad key in order", "export_markdown", Object{}, DispatchResult::Kind::Failed, {},
       "invalid args `filename` for command `export_markdown`: expected a string"},
      {"export with a number for content", "export_markdown",
       Object{{"filename", Value("a.md")}, {"content", Value(1)}}, DispatchResult::Kind::Failed, {},
       "invalid args `content` for command `export_markdown`: expected a string"},
      {"export without the folder", "export_markdown",
       Object{{"filename", Value("a.md")}, {"content", Value("x")}}, DispatchResult::Kind::Failed, {},
       "invalid args `exportDir` for command `export_markdown`: expected a string"},
      {"register with a number", "register_mcp", Object{{"agent", Value(5)}}, DispatchResult::Kind::Failed, {},
       "invalid args `agent` for command `register_mcp`: expected a string"},
      {"unregister without agent", "unregister_mcp", Object{}, DispatchResult::Kind::Failed, {},
       "invalid args `agent` for command `unregister_mcp`: expected a string"},
      {"query is a boolean", "is_mcp_registered", Object{{"agent", Value("claude")}}, DispatchResult::Kind::Ok,
       Value(false), ""},
      {"query for an unknown agent", "is_mcp_registered", Object{{"agent", Value("Claude")}},
       DispatchResult::Kind::Failed, {}, "Unknown agent: Claude"},
      {"unregister without a file is null", "unregister_mcp", Object{{"agent", Value("codex")}},
       DispatchResult::Kind::Ok, Value(nullptr), ""},
      {"a failing command's own text", "export_markdown",
       Object{{"filename", Value("../x.md")}, {"content", Value("x")}, {"exportDir", Value("")}},
       DispatchResult::Kind::Failed, {}, "Failed to write markdown: file name must not contain \"/\""},
      {"show ignores its arguments", "show_window", Value(Array{}), DispatchResult::Kind::Ok, Value(nullptr), ""},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    auto r = dispatch(c.command, c.args);
    ASSERT_EQ(r.kind, c.kind) << r.error;
    // is_command agrees with dispatch: a name that did not decline is an Open method.
    EXPECT_EQ(is_command(c.command), c.kind != DispatchResult::Kind::Declined);
    if (c.kind == DispatchResult::Kind::Ok) {
      EXPECT_EQ(r.value, c.value);
    }
    if (c.kind == DispatchResult::Kind::Failed) {
      EXPECT_EQ(r.error, c.error);
    }
  }
  // None of the refused saves wrote anything.
  EXPECT_FALSE(testing::exists(home + "/.vantor"));
}

TEST_F(Dispatch, SaveThenLoadRoundTripsTheTextAndExtraMembersAreIgnored) {
  // Members other than stateJson are ignored, and load returns exactly the saved text.
  auto r = dispatch("save_state", Object{{"stateJson", Value("{\"tasks\":{}}")}, {"extra", Value(true)}});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.value.is_null());
  r = dispatch("load_state", Object{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, Value("{\"tasks\":{}}"));

  // Keys are given in a different order than the command checks them, and "~/notes" resolves to
  // home/notes.
  r = dispatch("export_markdown",
               Object{{"exportDir", Value("~/notes")}, {"content", Value("# hi")}, {"filename", Value("d.md")}});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(testing::read_file(home + "/notes/d.md"), "# hi");
}

TEST_F(Dispatch, ADeclinedCallHasNoMethodAndItsText) {
  EXPECT_EQ(routes.find("Show_window"), nullptr);
  EXPECT_EQ(unknown_command_text("Show_window"), "unknown command `Show_window`");
  // The declined lookup made no window call.
  EXPECT_TRUE(main_window.calls.empty());
  // Operations added later are checked by the grant table; commands never.
  ASSERT_FALSE(routes.bind(Method{"window.hide", {}, Admission::Grants, RunsOn::MainLoop,
                                 [](const Args&, Reply reply) { reply(Value(nullptr)); }})
                  .is_error());
  ASSERT_NE(routes.find("window.hide"), nullptr);
  EXPECT_EQ(routes.find("window.hide")->admission, Admission::Grants);
  EXPECT_EQ(invalid_arg_text("save_state", "stateJson"),
            "invalid args `stateJson` for command `save_state`: expected a string");
}

// A name is bound once: a second method of the same name is refused and
// the first keeps answering, whether the name is a command's or not.
TEST_F(Dispatch, ANameIsBoundOnce) {
  int first = 0, second = 0;
  auto method = [](const char* name, int& count) {
    return Method{name, {}, Admission::Grants, RunsOn::MainLoop, [&count](const Args&, Reply reply) {
                    ++count;
                    reply(Value(nullptr));
                  }};
  };
  // The first bind of this name succeeds; the loop then tries a Grants method and two command
  // names again.
  ASSERT_FALSE(routes.bind(method("window.hide", first)).is_error());
  for (const char* name : {"window.hide", "load_state", "show_window"}) {
    auto again = routes.bind(method(name, second));
    ASSERT_TRUE(again.is_error()) << name;
    EXPECT_EQ(again.message(), "method `" + std::string(name) + "` is bound twice");
  }
  // Rebinding all commands stops at load_state, the first name already bound; the count below
  // shows that nothing else was added.
  EXPECT_EQ(bind_commands(routes, app, session, io::real_os()).message(), "method `load_state` is bound twice");
  routes.find("window.hide")->call(Object{}, [](ErrorOr<Value>) {});
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(dispatch("load_state", Object{}).value, Value("null"));
  // Nine names: the eight commands used in these tests plus window.hide.
  EXPECT_EQ(routes.names().size(), 9u);
}

struct WindowCase {
  const char* name;
  std::string command;  // show_window / toggle_window
  bool visible_before;
  // Maps a window call's name to the error text that call fails with.
  std::map<std::string, std::string> failures;
  std::string error;  // "" = success
  std::vector<std::string> calls;
  bool visible_after;
};

class WindowCommands : public Dispatch, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowCommands, CallsInOrderAndTheirOutcome) {
  const auto& c = GetParam();
  // visible and fail_with set the test window's state, and calls records each window method
  // invoked, in order.
  main_window.visible = c.visible_before;
  main_window.fail_with = c.failures;
  auto r = dispatch(c.command, Object{});
  if (c.error.empty()) {
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.value.is_null());
  } else {
    ASSERT_EQ(r.kind, DispatchResult::Kind::Failed);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_EQ(main_window.calls, c.calls);
  EXPECT_EQ(main_window.visible, c.visible_after);
}

// A failed show stops before focus, a failed focus leaves the window shown, a failed hide leaves
// it visible, and a failed visibility query counts as hidden.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowCommands,
    ::testing::Values(
        WindowCase{"show_hidden", "show_window", false, {}, "", {"show", "set_focus"}, true},
        WindowCase{"show_already_shown_focuses", "show_window", true, {}, "", {"show", "set_focus"}, true},
        WindowCase{"show_fails", "show_window", false, {{"show", "no display"}}, "no display", {"show"}, false},
        WindowCase{"focus_fails_window_stays_shown", "show_window", false, {{"set_focus", "focus refused"}},
                   "focus refused", {"show", "set_focus"}, true},
        WindowCase{"toggle_shown_hides_without_focus", "toggle_window", true, {}, "", {"is_visible", "hide"}, false},
        WindowCase{"toggle_hidden_shows_and_focuses", "toggle_window", false, {}, "",
                   {"is_visible", "show", "set_focus"}, true},
        WindowCase{"toggle_query_fails_counts_as_hidden", "toggle_window", true, {{"is_visible", "unknown"}}, "",
                   {"is_visible", "show", "set_focus"}, true},
        WindowCase{"toggle_hide_fails", "toggle_window", true, {{"hide", "cannot hide"}}, "cannot hide",
                   {"is_visible", "hide"}, true},
        WindowCase{"toggle_show_fails", "toggle_window", false, {{"show", "cannot show"}}, "cannot show",
                   {"is_visible", "show"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, WindowCommandsWithoutTheMainWindowChangeNothing) {
  testing::TestWindow other;
  app.windows.clear();
  app.windows["settings"] = &other;
  for (std::string command : {"show_window", "toggle_window"}) {
    auto r = dispatch(command, Object{});
    ASSERT_EQ(r.kind, DispatchResult::Kind::Failed);
    EXPECT_EQ(r.error, "Window not found");
  }
  // The window under the other label received no calls.
  EXPECT_TRUE(other.calls.empty());
  // The constant holds exactly the 16-character text "Window not found" compared above.
  EXPECT_EQ(std::string(kWindowNotFound).size(), 16u);
}

}  // namespace
}  // namespace vantor::commands
