// Agent registration against temporary home folders and fake bundles.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "vantor/commands/mcp_registration.hpp"
#include "vantor/io/file.hpp"

namespace vantor::commands {
namespace {

using testing::read_file;
using testing::write_file;

// The fixture's home, exe, mcp and tmp come from testing::AgentHome. In these tests mcp is the
// tool-server path that the search finds for exe, so removing it makes registration fail.
class Registration : public testing::AgentHome {
 protected:
  std::string claude = home + "/.claude.json";
  std::string codex = home + "/.codex/config.json";

  // This is the exact text of a config that holds only the vantor entry: two-space indentation,
  // keys sorted so "args" precedes "command", and no trailing newline.
  std::string entry_only() const {
    return "{\n  \"mcpServers\": {\n    \"vantor\": {\n      \"args\": [],\n      \"command\": \"" + mcp +
           "\"\n    }\n  }\n}";
  }
};

// Agent ids match exactly, so case, a trailing space or an unknown name are all refused. All four
// entry points report the same message and create nothing under home.
TEST_F(Registration, ConfigPathsByAgentAndUnknownIdsRefusedUnchanged) {
  EXPECT_EQ(*agent_config_path("claude", "/Users/x"), "/Users/x/.claude.json");
  EXPECT_EQ(*agent_config_path("codex", "/Users/x"), "/Users/x/.codex/config.json");
  // With an empty home the join leaves a relative path.
  EXPECT_EQ(*agent_config_path("claude", ""), ".claude.json");
  for (std::string id : {"Claude", "CODEX", "", "claude ", "cursor"}) {
    SCOPED_TRACE(id);
    const std::string expected = "Unknown agent: " + id;
    EXPECT_EQ(agent_config_path(id, home).message(), expected);
    EXPECT_EQ(register_mcp(id, home, exe, io::real_os()).message(), expected);
    EXPECT_EQ(unregister_mcp(id, home, io::real_os()).message(), expected);
    EXPECT_EQ(is_mcp_registered(id, home, io::real_os()).message(), expected);
  }
  EXPECT_TRUE(testing::list_dir(home).empty());
}

TEST_F(Registration, RegisterForCodexCreatesTheFolderAndAFileWithOnlyTheEntry) {
  ASSERT_FALSE(register_mcp("codex", home, exe, io::real_os()).is_error());
  EXPECT_EQ(read_file(codex), entry_only());
  // The codex registration also writes a TOML file next to the JSON file, in the folder it
  // creates.
  EXPECT_EQ(read_file(home + "/.codex/config.toml"), "[mcp_servers.vantor]\ncommand = \"" + mcp + "\"\nargs = []\n");
  EXPECT_TRUE(*is_mcp_registered("codex", home, io::real_os()));
  EXPECT_FALSE(*is_mcp_registered("claude", home, io::real_os()));

  // A second registration gives the same file.
  ASSERT_FALSE(register_mcp("codex", home, exe, io::real_os()).is_error());
  // Registering twice is idempotent: the same entry overwrites itself and the text does not
  // change.
  EXPECT_EQ(read_file(codex), entry_only());
}

TEST_F(Registration, RegisterKeepsEverythingElseSortedInTheWrittenForm) {
  write_file(claude,
             "{\"zeta\": 1, \"mcpServers\": {\"other\": {\"command\": \"x\", \"args\": [\"-v\"]},"
             " \"vantor\": \"old\"}, \"alpha\": {\"b\": [true, null, 2.5], \"a\": \"\\u00e9\\n\"},"
             " \"big\": 12345678901234, \"neg\": -3, \"empty\": {}, \"list\": []}");
  ASSERT_FALSE(register_mcp("claude", home, exe, io::real_os()).is_error());
  const std::string expected =
      "{\n"
      "  \"alpha\": {\n"
      "    \"a\": \"\xc3\xa9\\n\",\n"
      "    \"b\": [\n      true,\n      null,\n      2.5\n    ]\n"
      "  },\n"
      "  \"big\": 12345678901234,\n"
      "  \"empty\": {},\n"
      "  \"list\": [],\n"
      "  \"mcpServers\": {\n"
      "    \"other\": {\n      \"args\": [\n        \"-v\"\n      ],\n      \"command\": \"x\"\n    },\n"
      "    \"vantor\": {\n      \"args\": [],\n      \"command\": \"" + mcp + "\"\n    }\n"
      "  },\n"
      "  \"neg\": -3,\n"
      "  \"zeta\": 1\n"
      "}";
  EXPECT_EQ(read_file(claude), expected);

  // Unregistering removes only the vantor key. The sibling server and the unrelated keys survive.
  ASSERT_FALSE(unregister_mcp("claude", home, io::real_os()).is_error());
  auto after = read_config(claude, io::real_os());
  ASSERT_FALSE(after.is_error());
  EXPECT_EQ(after->find("mcpServers")->find("vantor"), nullptr);
  EXPECT_NE(after->find("mcpServers")->find("other"), nullptr);
  EXPECT_NE(after->find("alpha"), nullptr);
}

// The first five cases cannot be read as strict JSON: a trailing comma, a comment, two values,
// empty text, or invalid UTF-8. The last four are valid JSON of the wrong shape. Register refuses
// all nine without touching the file, and the query answers false, not an error. Unregister fails
// with the same prefix on the first group but succeeds on the second.
TEST_F(Registration, FilesThatAreNotUsableConfigsAreLeftUntouched) {
  struct Case {
    std::string content;
    std::string register_error;    // prefix
    bool unregister_fails;
  };
  const std::vector<Case> cases = {
      {"{\"mcpServers\": {},}", "Failed to parse config: ", true},           // trailing comma
      {"// my settings\n{\"mcpServers\": {}}", "Failed to parse config: ", true},  // comment
      {"{\"a\": 1} {\"b\": 2}", "Failed to parse config: ", true},
      {"", "Failed to parse config: ", true},
      {std::string("{\"name\": \"caf\xe9\"}"), "Failed to read config: stream did not contain valid UTF-8", true},
      {"null", "Config is not an object", false},
      {"[1, 2]", "Config is not an object", false},
      {"{\"mcpServers\": \"text\"}", "mcpServers is not an object", false},
      {"{\"mcpServers\": [ ]}", "mcpServers is not an object", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(claude, c.content);
    auto r = register_mcp("claude", home, exe, io::real_os());
    ASSERT_TRUE(r.is_error());
    // Only the prefix is compared, because the parser's own wording follows it.
    EXPECT_EQ(r.message().substr(0, c.register_error.size()), c.register_error);
    EXPECT_EQ(read_file(claude), c.content) << "register touched the file";
    EXPECT_FALSE(*is_mcp_registered("claude", home, io::real_os()));
    auto u = unregister_mcp("claude", home, io::real_os());
    if (c.unregister_fails) {
      ASSERT_TRUE(u.is_error());
      EXPECT_EQ(u.message().substr(0, c.register_error.size()), c.register_error);
      EXPECT_EQ(read_file(claude), c.content) << "unregister touched the file";
    } else {
      EXPECT_FALSE(u.is_error()) << "any other document is written back unchanged";
    }
  }
}

TEST_F(Registration, TheParseFailureCarriesTheParsersDescription) {
  write_file(claude, "{\"a\": 1,}");
  // The config error is the prefix followed by the parser's message, word for word.
  auto direct = json::parse("{\"a\": 1,}");
  ASSERT_TRUE(direct.is_error());
  EXPECT_EQ(register_mcp("claude", home, exe, io::real_os()).message(), "Failed to parse config: " + direct.message());
}

// With no file present, unregister succeeds and creates neither the file nor the ".codex" folder.
TEST_F(Registration, UnregisterWithoutAFileSucceedsAndCreatesNothing) {
  EXPECT_FALSE(unregister_mcp("codex", home, io::real_os()).is_error());
  EXPECT_FALSE(unregister_mcp("claude", home, io::real_os()).is_error());
  EXPECT_TRUE(testing::list_dir(home).empty());
}

TEST_F(Registration, UnregisterWithoutTheEntryRewritesInTheWrittenForm) {
  // The "mcpServers" key nested under "a" is not the top-level one, so it is kept. Unregister
  // still rewrites the file in sorted, indented form.
  write_file(claude, "{\"b\":1,\"a\":{\"mcpServers\":3}}");
  ASSERT_FALSE(unregister_mcp("claude", home, io::real_os()).is_error());
  EXPECT_EQ(read_file(claude), "{\n  \"a\": {\n    \"mcpServers\": 3\n  },\n  \"b\": 1\n}");
}

// Only the presence of the key counts: a null value or a foreign command still means registered.
// Matching is case-sensitive. An array under mcpServers, a top-level "vantor" key, or a non-object
// document all answer false without an error.
TEST_F(Registration, TheQueryAnswersByThePresenceOfTheEntry) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{\"mcpServers\": {\"vantor\": null}}", true},
      {"{\"mcpServers\": {\"vantor\": {\"command\": \"elsewhere\"}}}", true},
      {"{\"mcpServers\": {\"Vantor\": {}}}", false},
      {"{\"mcpServers\": {}}", false},
      {"{\"mcpServers\": [\"vantor\"]}", false},
      {"{\"vantor\": {}}", false},
      {"[]", false},
  };
  for (const auto& [content, expected] : cases) {
    write_file(claude, content);
    auto r = is_mcp_registered("claude", home, io::real_os());
    ASSERT_FALSE(r.is_error());
    EXPECT_EQ(*r, expected) << content;
  }
  ::unlink(claude.c_str());
  EXPECT_FALSE(*is_mcp_registered("claude", home, io::real_os()));
}

TEST_F(Registration, ClaudeCodesOwnLaterRewritesSurviveTheSwitch) {
  // Claude Code rewrites its file all the time (start counts, projects,
  // servers added with `claude mcp add`), in its own key order: whatever it
  // wrote after our registration is still there after switching off and on.
  ASSERT_FALSE(register_mcp("claude", home, exe, io::real_os()).is_error());
  // This mimics the host rewriting the file in its own key order, adding fields to our entry,
  // adding another server and nesting project data.
  write_file(claude,
             "{\n  \"numStartups\": 7,\n  \"mcpServers\": {\n    \"vantor\": {\n      \"type\": \"stdio\",\n"
             "      \"command\": \"" + mcp + "\",\n      \"args\": [],\n      \"env\": {}\n    },\n"
             "    \"docs\": {\"type\": \"http\", \"url\": \"http://localhost:9/mcp\"}\n  },\n"
             "  \"projects\": {\"/work\": {\"allowedTools\": [\"Bash\"], \"hasTrustDialogAccepted\": true}},\n"
             "  \"userID\": \"abc\"\n}\n");
  EXPECT_TRUE(*is_mcp_registered("claude", home, io::real_os()));

  ASSERT_FALSE(unregister_mcp("claude", home, io::real_os()).is_error());
  auto off = read_config(claude, io::real_os());
  ASSERT_FALSE(off.is_error());
  EXPECT_FALSE(*is_mcp_registered("claude", home, io::real_os()));
  // The compact form shows the count is still the integer 7.
  EXPECT_EQ(json::write_compact(*off->find("numStartups")), "7");
  EXPECT_EQ(off->find("userID")->as_string(), "abc");
  EXPECT_NE(off->find("mcpServers")->find("docs"), nullptr);
  EXPECT_TRUE(off->find("projects")->find("/work")->find("hasTrustDialogAccepted")->as_bool());

  // Claude Code counts another start while the switch is off.
  off->as_object()["numStartups"] = json::Value(int64_t{8});
  ASSERT_FALSE(write_config(claude, *off, io::real_os()).is_error());
  ASSERT_FALSE(register_mcp("claude", home, exe, io::real_os()).is_error());
  auto on = read_config(claude, io::real_os());
  ASSERT_FALSE(on.is_error());
  EXPECT_EQ(json::write_compact(*on->find("numStartups")), "8");
  EXPECT_EQ(on->find("userID")->as_string(), "abc");
  EXPECT_NE(on->find("mcpServers")->find("docs"), nullptr);
  EXPECT_EQ(on->find("mcpServers")->find("docs")->find("url")->as_string(), "http://localhost:9/mcp");
  EXPECT_EQ(*on->find("projects")->find("/work")->find("allowedTools"), json::Value(json::Array{json::Value("Bash")}));
  // Our own entry is ours again: the host's extra keys in it are replaced.
  EXPECT_EQ(*on->find("mcpServers")->find("vantor"),
            json::Value(json::Object{{"args", json::Value(json::Array{})}, {"command", json::Value(mcp)}}));
}

TEST_F(Registration, ADuplicateKeyKeepsItsLastValue) {
  // Duplicate keys collapse to the last value through the read-and-write round trip.
  write_file(claude, "{\"theme\": \"dark\", \"theme\": \"light\"}");
  ASSERT_FALSE(register_mcp("claude", home, exe, io::real_os()).is_error());
  auto doc = read_config(claude, io::real_os());
  ASSERT_FALSE(doc.is_error());
  EXPECT_EQ(doc->find("theme")->as_string(), "light");
}

TEST_F(Registration, ASymlinkedConfigIsWrittenThroughToItsTarget) {
  testing::make_dirs(home + "/dotfiles");
  const std::string target = home + "/dotfiles/claude.json";
  write_file(target, "{\"keep\": 1}");
  // The link target is relative to the link's folder.
  ASSERT_EQ(::symlink("dotfiles/claude.json", claude.c_str()), 0);

  // The write goes through the link to its target: the link itself stays a link, and the target's
  // folder holds no leftover temporary file.
  ASSERT_FALSE(register_mcp("claude", home, exe, io::real_os()).is_error());
  struct stat st;
  ASSERT_EQ(::lstat(claude.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  auto doc = read_config(target, io::real_os());
  ASSERT_FALSE(doc.is_error());
  EXPECT_NE(doc->find("keep"), nullptr);
  EXPECT_TRUE(*is_mcp_registered("claude", home, io::real_os()));
  EXPECT_EQ(testing::list_dir(home + "/dotfiles"), std::vector<std::string>{"claude.json"}) << "no temporary file left";
}

// Links planted at the names the temporary file would take, to a file of
// the user's: the write neither goes through them nor renames one into place.
TEST_F(Registration, LinksAtTheTempNamesAreNeverFollowed) {
  write_file(claude, "{\"other\": 1}");
  write_file(home + "/victim", "victim content");
  // The first three names the writer could use for a temporary file are planted as links to an
  // unrelated file. Registration still succeeds without following or renaming any of them, so the
  // victim keeps its content and each link is still a link.
  for (unsigned n = 0; n < 3; ++n)
    ASSERT_EQ(::symlink((home + "/victim").c_str(), io::unique_temp_path(claude, n).c_str()), 0);
  ASSERT_FALSE(register_mcp("claude", home, exe, io::real_os()).is_error());
  EXPECT_EQ(read_file(home + "/victim"), "victim content");
  struct stat st;
  ASSERT_EQ(::lstat(claude.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(read_file(claude)->find("\"vantor\""), std::string::npos);
  for (unsigned n = 0; n < 3; ++n) {
    ASSERT_EQ(::lstat(io::unique_temp_path(claude, n).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "another's entry is left alone";
  }
}

// The replacement keeps the existing file's 0600 mode through both register and unregister.
TEST_F(Registration, PermissionBitsAreKeptAndNewFilesFollowTheUmask) {
  write_file(claude, "{}");
  ::chmod(claude.c_str(), 0600);
  ASSERT_FALSE(register_mcp("claude", home, exe, io::real_os()).is_error());
  EXPECT_EQ(testing::mode_of(claude), 0600u);
  ASSERT_FALSE(unregister_mcp("claude", home, io::real_os()).is_error());
  EXPECT_EQ(testing::mode_of(claude), 0600u);

  // With umask 027, new files get 0666 & ~027 = 0640 and the new folder gets 0777 & ~027 = 0750.
  // The mask is restored right after the call so later tests are not affected.
  mode_t old = ::umask(027);
  auto r = register_mcp("codex", home, exe, io::real_os());
  ::umask(old);
  ASSERT_FALSE(r.is_error());
  EXPECT_EQ(testing::mode_of(codex), 0640u);
  EXPECT_EQ(testing::mode_of(home + "/.codex"), 0750u);
  EXPECT_EQ(testing::mode_of(home + "/.codex/config.toml"), 0640u);
  // Only the two configs remain, with no temporary file.
  EXPECT_EQ(testing::list_dir(home + "/.codex"), (std::vector<std::string>{"config.json", "config.toml"}));
}

TEST_F(Registration, WriteFailuresNameTheirStep) {
  // A file where ".codex" should be makes folder creation fail, and this step reports "dir" rather
  // than the export's "directory".
  write_file(home + "/.codex", "a file where the folder should be");
  auto r = register_mcp("codex", home, exe, io::real_os());
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "Failed to create dir: File exists (os error 17)");

  testing::make_dirs(claude);  // the config path is a folder
  // When the config path is a folder, the failure carries the write prefix and the folder is left
  // in place.
  r = write_config(claude, json::Value(json::Object{}), io::real_os());
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message().rfind("Failed to write config: ", 0), 0u) << r.message();
  EXPECT_TRUE(testing::is_directory(claude));
}

TEST_F(Registration, AWriteThatFailsMidwayLeavesTheOldFileWhole) {
  // The agent host's file holds much more than our entry; a write cut short
  // (a full disk) must not leave it truncated.
  std::string big = "{\"history\": \"" + std::string(64 * 1024, 'h') + "\"}";
  write_file(claude, big);
  // A child process with a 4096-byte file size limit cannot write the 64 KiB document. The old
  // file must come through whole, and the temporary file must be removed.
  std::string msg = testing::in_child_with_file_size_limit(4096, [&] {
    auto r = register_mcp("claude", home, exe, io::real_os());
    return !r.is_error() ? std::string("ok") : r.message();
  });
  EXPECT_EQ(msg, "Failed to write config: File too large (os error 27)");
  EXPECT_EQ(read_file(claude), big);
  EXPECT_EQ(testing::list_dir(home), std::vector<std::string>{".claude.json"}) << "temporary file left behind";
}

TEST_F(Registration, AReadOnlyConfigIsNotReplaced) {
  write_file(claude, "{\"x\": 1}");
  ::chmod(claude.c_str(), 0444);
  // Permission bits are not enforced for a privileged user, so the call runs unprivileged. An
  // empty result means the switch was not possible and the test is skipped.
  auto r = testing::as_unprivileged(tmp.path(), [&] {
    auto reg = register_mcp("claude", home, exe, io::real_os());
    return !reg.is_error() ? std::string("ok") : reg.message();
  });
  if (!r) GTEST_SKIP() << "cannot switch to an unprivileged user";
  // A file without write permission is reported as a write failure and left as it was.
  EXPECT_EQ(*r, "Failed to write config: Permission denied (os error 13)");
  EXPECT_EQ(read_file(claude), "{\"x\": 1}");
}

TEST_F(Registration, AConfigWithoutReadPermissionIsNeverReplaced) {
  // The file exists but cannot be read: it must not be taken for a missing
  // file and replaced by one that holds only our entry.
  const std::string content = "{\"history\": [1, 2, 3]}";
  write_file(claude, content);
  ::chmod(claude.c_str(), 0200);
  // Its result joins three outcomes with "|". Both read attempts fail with the permission error,
  // and the last part is "false".
  auto r = each_switch_unprivileged("claude");
  if (!r) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(*r,
            "Failed to read config: Permission denied (os error 13)|"
            "Failed to read config: Permission denied (os error 13)|false");
  ::chmod(claude.c_str(), 0600);
  EXPECT_EQ(read_file(claude), content);
  EXPECT_EQ(testing::list_dir(home), std::vector<std::string>{".claude.json"});
}

TEST_F(Registration, AWritableConfigInAFolderWithoutWriteAccessIsStillWritten) {
  testing::make_dirs(home + "/.codex");
  write_file(codex, "{}");
  write_file(home + "/.codex/config.toml", "");
  ::chmod((home + "/.codex").c_str(), 0555);
  auto r = testing::as_unprivileged(tmp.path(), [&] {
    auto reg = register_mcp("codex", home, exe, io::real_os());
    return !reg.is_error() ? std::string("ok") : reg.message();
  });
  ::chmod((home + "/.codex").c_str(), 0755);
  if (!r) GTEST_SKIP() << "cannot switch to an unprivileged user";
  ASSERT_EQ(*r, "ok");
  EXPECT_EQ(read_file(codex), entry_only());
  EXPECT_EQ(read_file(home + "/.codex/config.toml"), "[mcp_servers.vantor]\ncommand = \"" + mcp + "\"\nargs = []\n");
}

// The cases give this order: x86_64, aarch64 and universal names under Resources/binaries each
// beat a "vantor-mcp" beside the executable. Aarch64 and universal each beat x86_64. A plain
// "vantor-mcp" under binaries is not searched.
TEST_F(Registration, ExecutableSearchPrefersTheBundleNamesInOrder) {
  const std::string app = tmp / "Vantor.app/Contents";
  const std::string macos_exe = app + "/MacOS/vantor";
  const std::string bins = app + "/Resources/binaries/";
  testing::make_dirs(app + "/MacOS");
  testing::make_dirs(bins);
  struct Case {
    std::vector<std::string> present;  // names created in bins, "beside" for MacOS/vantor-mcp
    std::string expected;              // full path, or the error text
  };
  const std::vector<Case> cases = {
      {{}, "Could not locate vantor-mcp binary"},
      {{"beside"}, app + "/MacOS/vantor-mcp"},
      {{"vantor-mcp-x86_64-apple-darwin", "beside"}, bins + "vantor-mcp-x86_64-apple-darwin"},
      {{"vantor-mcp-x86_64-apple-darwin", "vantor-mcp-aarch64-apple-darwin"}, bins + "vantor-mcp-aarch64-apple-darwin"},
      {{"vantor-mcp-x86_64-apple-darwin", "vantor-mcp-universal-apple-darwin"}, bins + "vantor-mcp-universal-apple-darwin"},
      {{"vantor-mcp"}, "Could not locate vantor-mcp binary"},  // the plain name only counts beside the executable
  };
  for (const auto& c : cases) {
    // Each case starts from an empty binaries folder and no file beside the executable.
    std::filesystem::remove_all(bins);
    testing::make_dirs(bins);
    ::unlink((app + "/MacOS/vantor-mcp").c_str());
    for (const auto& n : c.present) {
      if (n == "beside") write_file(app + "/MacOS/vantor-mcp", "");
      else testing::make_dirs(bins + n);  // any kind of entry counts
    }
    auto r = find_mcp_executable(macos_exe, io::real_os());
    EXPECT_EQ(!r.is_error() ? *r : r.message(), c.expected);
  }

  // The registered command is the path as found, not made canonical.
  write_file(bins + "vantor-mcp-aarch64-apple-darwin", "");
  // The command keeps the executable's folder as given, including "/MacOS/..", and appends
  // "../Resources/binaries".
  ASSERT_FALSE(register_mcp("claude", home, app + "/MacOS/../MacOS/vantor", io::real_os()).is_error());
  auto doc = read_config(claude, io::real_os());
  EXPECT_EQ(doc->find("mcpServers")->find("vantor")->find("command")->as_string(),
            app + "/MacOS/../Resources/binaries/vantor-mcp-aarch64-apple-darwin");
}

TEST_F(Registration, ASearchFailureEndsRegistrationBeforeTheFileIsRead) {
  write_file(claude, "{\"keep\": true}");
  ::unlink(mcp.c_str());
  // A failed search stops registration before the config is read or written.
  EXPECT_EQ(register_mcp("claude", home, exe, io::real_os()).message(), "Could not locate vantor-mcp binary");
  EXPECT_EQ(read_file(claude), "{\"keep\": true}");

  // A byte in the folder name fails the path's encoding check, and the config is again left
  // untouched.
  const std::string odd = tmp / "bin-\xff";
  testing::make_dirs(odd);
  write_file(odd + "/vantor-mcp", "");
  EXPECT_EQ(register_mcp("claude", home, odd + "/vantor", io::real_os()).message(), "Invalid path encoding");
  EXPECT_EQ(read_file(claude), "{\"keep\": true}");
}

TEST_F(Registration, TheDefaultsUseHomeAndTheRunningExecutable) {
  auto self = current_exe_path(io::real_os());
  ASSERT_FALSE(self.is_error()) << self.message();
  char buf[4096];
  // The reported path must equal the "/proc/self/exe" link target byte for byte.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(*self, std::string(buf, static_cast<size_t>(n)));

  testing::HomeGuard guard(home);
  // Without a home argument, the config path is taken from HOME.
  EXPECT_EQ(*agent_config_path("claude"), claude);
  // The test program has no vantor-mcp beside it (unless the build put the
  // tool server there): either way the search runs on the real executable.
  auto r = register_mcp("claude", io::real_os());
  // Whether the default call can register depends on whether a tool server sits beside the test
  // binary, so the result is checked against the same search. On failure, no config file may
  // appear.
  auto beside = find_mcp_executable(*self, io::real_os());
  if (!beside.is_error()) {
    ASSERT_FALSE(r.is_error()) << r.message();
    EXPECT_TRUE(*is_mcp_registered("claude", io::real_os()));
    ASSERT_FALSE(unregister_mcp("claude", io::real_os()).is_error());
    EXPECT_FALSE(*is_mcp_registered("claude", io::real_os()));
  } else {
    EXPECT_EQ(r.message(), beside.message());
    EXPECT_FALSE(testing::exists(claude));
  }
}

}  // namespace
}  // namespace vantor::commands
