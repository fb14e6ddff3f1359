// The tool server's entry in Codex's config.toml: the text edits as tables
// of files before and after, and the commands on real files in temporary
// home folders.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "vantor/commands/codex_config.hpp"
#include "vantor/commands/mcp_registration.hpp"
#include "vantor/testing/print.hpp"

namespace vantor::commands {
namespace {

using testing::read_file;
using testing::write_file;

// kPath is the file name the refusal messages quote, and kCommand is the command that the expected
// entries hold.
constexpr std::string_view kPath = "/home/u/.codex/config.toml";
constexpr std::string_view kCommand = "/opt/vantor/bin/vantor-mcp";

// Builds the exact block that with_entry is expected to write, each of its three lines ended by
// eol; CRLF rows pass "\r\n".
std::string entry(std::string_view eol = "\n") {
  return "[mcp_servers.vantor]" + std::string(eol) + "command = \"/opt/vantor/bin/vantor-mcp\"" + std::string(eol) +
         "args = []" + std::string(eol);
}

// Each row goes through four edits: add, add again, remove, and remove again.
struct EditCase {
  const char* name;
  std::string before;
  std::string registered;    // the text after adding the entry
  std::string unregistered;  // the text after removing it again
};
VANTOR_PRINT_ROW(EditCase, c.name)

class CodexEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(CodexEdit, AddsReplacesAndRemovesOnlyTheEntry) {
  const auto& c = GetParam();
  auto added = codex::with_entry(c.before, kCommand, kPath);
  ASSERT_FALSE(added.is_error()) << added.message();
  EXPECT_EQ(*added, c.registered);
  // has_entry answers through ErrorOr; the edited text must parse, so it is dereferenced directly.
  EXPECT_TRUE(*codex::has_entry(*added, kPath));

  // Adding again changes nothing.
  auto again = codex::with_entry(*added, kCommand, kPath);
  ASSERT_FALSE(again.is_error()) << again.message();
  EXPECT_EQ(*again, *added);

  // Removal starts from the added text rather than from before, so unregistered can differ from
  // before: "model = \"o3\"" without a final line break comes back with one.
  auto removed = codex::without_entry(*added, kPath);
  ASSERT_FALSE(removed.is_error()) << removed.message();
  EXPECT_EQ(*removed, c.unregistered);
  EXPECT_FALSE(*codex::has_entry(*removed, kPath));
  // Removing from a file without the entry leaves it as it is.
  EXPECT_EQ(*codex::without_entry(*removed, kPath), *removed);
}

// A neighbouring server whose table and keys must survive every edit byte for byte.
const std::string kOther = "[mcp_servers.other]\ncommand = \"npx\"\nargs = [\"-y\", \"other-server\"]\n";

// An old [mcp_servers.vantor] table is replaced in place together with its sub-tables. Entries
// spelled as dotted keys, inline values, array-of-tables or quoted key parts are removed, and a
// fresh table is appended at the end after a blank line. Header-like text inside strings, arrays
// and comments is left alone.
INSTANTIATE_TEST_SUITE_P(
    Files, CodexEdit,
    ::testing::Values(
        EditCase{"empty", "", entry(), ""},
        EditCase{"comments_only", "# Codex settings\n", "# Codex settings\n\n" + entry(), "# Codex settings\n"},
        EditCase{"no_final_line_break", "model = \"o3\"", "model = \"o3\"\n\n" + entry(), "model = \"o3\"\n"},
        EditCase{"settings_and_a_server_before",
                 "model = \"o3\"   # the default\napproval_policy = \"on-request\"\n\n" + kOther,
                 "model = \"o3\"   # the default\napproval_policy = \"on-request\"\n\n" + kOther + "\n" + entry(),
                 "model = \"o3\"   # the default\napproval_policy = \"on-request\"\n\n" + kOther},
        EditCase{"old_entry_with_sub_tables_between_servers",
                 "# top\nmodel = \"o3\"\n\n" + kOther +
                     "\n[mcp_servers.vantor]\ncommand = \"/old/vantor-mcp\"\nargs = [\"--verbose\"]\n"
                     "startup_timeout_sec = 20\n\n[mcp_servers.vantor.env]\nRUST_LOG = \"debug\"\n\n"
                     "[mcp_servers.vantor.tools.list_tasks]\nenabled = false\n\n"
                     "# the docs server\n[mcp_servers.docs]\nurl = \"http://localhost:9000/mcp\"\n",
                 "# top\nmodel = \"o3\"\n\n" + kOther + "\n" + entry() +
                     "\n# the docs server\n[mcp_servers.docs]\nurl = \"http://localhost:9000/mcp\"\n",
                 "# top\nmodel = \"o3\"\n\n" + kOther + "\n# the docs server\n[mcp_servers.docs]\nurl = \"http://localhost:9000/mcp\"\n"},
        EditCase{"old_entry_last_with_trailing_blank_lines",
                 "model = \"o3\"\n\n[mcp_servers.vantor]\ncommand = \"/old\"\n\n\n",
                 "model = \"o3\"\n\n" + entry(), "model = \"o3\"\n"},
        EditCase{"old_entry_first_before_other_tables",
                 "[ mcp_servers . \"vantor\" ]\ncommand = '/old'\n[profiles.fast]\nmodel = \"o4-mini\"\n",
                 entry() + "[profiles.fast]\nmodel = \"o4-mini\"\n", "[profiles.fast]\nmodel = \"o4-mini\"\n"},
        EditCase{"dotted_keys_under_the_servers_table",
                 "[mcp_servers]\nvantor.command = \"/old\"\nvantor.args = []\nother.command = \"npx\"\n",
                 "[mcp_servers]\nother.command = \"npx\"\n\n" + entry(), "[mcp_servers]\nother.command = \"npx\"\n"},
        EditCase{"dotted_keys_at_the_top",
                 "mcp_servers.vantor.command = \"/old\"\nmcp_servers.other.command = \"npx\"\nmodel = \"o3\"\n",
                 "mcp_servers.other.command = \"npx\"\nmodel = \"o3\"\n\n" + entry(),
                 "mcp_servers.other.command = \"npx\"\nmodel = \"o3\"\n"},
        EditCase{"inline_entry_under_the_servers_table",
                 "[mcp_servers]\nvantor = { command = \"/old\", args = [\n  \"-v\",\n] }\ndocs = { url = \"http://x\" }\n",
                 "[mcp_servers]\ndocs = { url = \"http://x\" }\n\n" + entry(), "[mcp_servers]\ndocs = { url = \"http://x\" }\n"},
        EditCase{"crlf_line_endings",
                 "model = \"o3\"\r\n\r\n[mcp_servers.vantor]\r\ncommand = \"/old\"\r\n\r\n[tui]\r\nx = 1\r\n",
                 "model = \"o3\"\r\n\r\n" + entry("\r\n") + "\r\n[tui]\r\nx = 1\r\n", "model = \"o3\"\r\n\r\n[tui]\r\nx = 1\r\n"},
        EditCase{"crlf_file_gets_crlf_lines", "model = \"o3\"\r\n", "model = \"o3\"\r\n\r\n" + entry("\r\n"),
                 "model = \"o3\"\r\n"},
        // Lines that look like headers inside strings and arrays are values.
        EditCase{"header_lookalikes_inside_values",
                 "notes = \"\"\"\n[mcp_servers.vantor]\ncommand = \"x\"\n\"\"\"\nraw = '''\n[mcp_servers.vantor]'''\n"
                 "grid = [\n  [1, 2],\n  [\"]\", '['], # [mcp_servers.vantor]\n]\nquote = \"\"\"a\"\"\"\"\n",
                 "notes = \"\"\"\n[mcp_servers.vantor]\ncommand = \"x\"\n\"\"\"\nraw = '''\n[mcp_servers.vantor]'''\n"
                 "grid = [\n  [1, 2],\n  [\"]\", '['], # [mcp_servers.vantor]\n]\nquote = \"\"\"a\"\"\"\"\n\n" + entry(),
                 "notes = \"\"\"\n[mcp_servers.vantor]\ncommand = \"x\"\n\"\"\"\nraw = '''\n[mcp_servers.vantor]'''\n"
                 "grid = [\n  [1, 2],\n  [\"]\", '['], # [mcp_servers.vantor]\n]\nquote = \"\"\"a\"\"\"\"\n"},
        EditCase{"a_server_whose_name_only_starts_alike",
                 "[mcp_servers.vantor-dev]\ncommand = \"/dev\"\n[mcp_servers.\"vantor.old\"]\ncommand = \"/old\"\n",
                 "[mcp_servers.vantor-dev]\ncommand = \"/dev\"\n[mcp_servers.\"vantor.old\"]\ncommand = \"/old\"\n\n" + entry(),
                 "[mcp_servers.vantor-dev]\ncommand = \"/dev\"\n[mcp_servers.\"vantor.old\"]\ncommand = \"/old\"\n"},
        EditCase{"escaped_and_literal_key_parts",
                 "[mcp_servers.\"\\u0076antor\"]\ncommand = \"/old\"\n[mcp_servers.'vantor'.env]\nA = \"1\"\n", entry(), ""},
        EditCase{"byte_order_mark", "\xEF\xBB\xBFmodel = \"o3\"\n", "\xEF\xBB\xBFmodel = \"o3\"\n\n" + entry(),
                 "\xEF\xBB\xBFmodel = \"o3\"\n"},
        EditCase{"array_of_tables_entry",
                 "[[mcp_servers.vantor]]\ncommand = \"a\"\n[[mcp_servers.vantor]]\ncommand = \"b\"\n", entry(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Quote, backslash and tab in the command become basic-string escapes, so the tab is written as \t
// rather than as a raw tab byte.
TEST(CodexEdit, TheCommandIsWrittenAsATomlString) {
  auto text = codex::with_entry("", "/opt/we\"ird\\dir\t/vantor-mcp", kPath);
  ASSERT_FALSE(text.is_error()) << text.message();
  EXPECT_EQ(*text, "[mcp_servers.vantor]\ncommand = \"/opt/we\\\"ird\\\\dir\\t/vantor-mcp\"\nargs = []\n");
}

TEST(CodexEdit, FilesItCannotEditAreRefusedWithTheReason) {
  struct Case {
    std::string text;
    std::string error;   // prefix of the refusal of both edits
    bool has_entry;      // the query's answer (false also when the file is not TOML)
    bool removal_fails;  // removing fails too (a file without the entry needs no removal)
  };
  // The refusal names the file and tells how to rewrite the servers.
  const std::string inline_error =
      "mcp_servers is an inline table in /home/u/.codex/config.toml; write its servers as [mcp_servers.NAME] tables";
  // An inline mcp_servers table refuses adding in every case, but removal fails only when it holds
  // vantor. A non-table mcp_servers refuses adding while removal and the query stay quiet.
  // Duplicate keys or tables, JSON text and an unclosed multi-line string are parse failures that
  // refuse all three.
  const std::vector<Case> cases = {
      {"mcp_servers = { other = { command = \"x\" } }\n", inline_error, false, false},
      {"mcp_servers = { vantor = { command = \"x\" } }\n", inline_error, true, true},
      {"mcp_servers = \"none\"\n", "mcp_servers is not a table in /home/u/.codex/config.toml", false, false},
      {"[[mcp_servers]]\nname = \"x\"\n", "mcp_servers is not a table in /home/u/.codex/config.toml", false, false},
      {"[mcp_servers.vantor\ncommand = \"x\"\n", "Failed to parse config: ", false, true},
      {"model = \n", "Failed to parse config: ", false, true},
      {"model = \"a\"\nmodel = \"b\"\n", "Failed to parse config: ", false, true},
      {"[mcp_servers.vantor]\n[mcp_servers.vantor]\n", "Failed to parse config: ", false, true},
      {"{\"mcpServers\": {}}\n", "Failed to parse config: ", false, true},
      {"notes = \"\"\"never closed\n", "Failed to parse config: ", false, true},
  };
  // Only a prefix is compared, because parse messages continue with position details.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto added = codex::with_entry(c.text, kCommand, kPath);
    ASSERT_TRUE(added.is_error());
    EXPECT_EQ(added.message().substr(0, c.error.size()), c.error);
    auto removed = codex::without_entry(c.text, kPath);
    if (c.removal_fails) {
      ASSERT_TRUE(removed.is_error());
      EXPECT_EQ(removed.message().substr(0, c.error.size()), c.error);
    } else {
      ASSERT_FALSE(removed.is_error()) << removed.message();
      // A removal that succeeds on these files returns the text unchanged.
      EXPECT_EQ(*removed, c.text);
    }
    auto has = codex::has_entry(c.text, kPath);
    // An error from the query and a false answer count the same here.
    EXPECT_EQ(!has.is_error() && *has, c.has_entry);
  }
}

TEST(CodexEdit, AParseFailureSaysWhereAndInWhichFile) {
  auto r = codex::with_entry("model = \"o3\"\n[tui\n", kCommand, kPath);
  ASSERT_TRUE(r.is_error());
  EXPECT_NE(r.message().find(" at line 2 column "), std::string::npos) << r.message();
  EXPECT_NE(r.message().find(" in /home/u/.codex/config.toml"), std::string::npos) << r.message();
}

// toml and json are the two files that the codex agent's switch writes; toml_entry is the block
// expected for the fixture's mcp path.
class CodexRegistration : public testing::AgentHome {
 protected:
  std::string toml = home + "/.codex/config.toml";
  std::string json = home + "/.codex/config.json";
  std::string toml_entry() const { return "[mcp_servers.vantor]\ncommand = \"" + mcp + "\"\nargs = []\n"; }
  // Returns 0 when stat fails, because st starts zeroed; an unchanged inode is taken to mean the
  // file was not replaced.
  static ino_t inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  }
};

TEST_F(CodexRegistration, TheSwitchWritesTheFileCodexReadsAndTheOldOne) {
  // With umask 027, new files get 0666 & ~027 = 0640 and new folders 0777 & ~027 = 0750, as
  // checked below; the old umask is restored before any assertion can return.
  mode_t old = ::umask(027);
  auto r = register_mcp("codex", home, exe, io::real_os());
  ::umask(old);
  ASSERT_FALSE(r.is_error()) << r.message();
  EXPECT_EQ(read_file(toml), toml_entry());
  EXPECT_EQ(testing::mode_of(toml), 0640u);
  EXPECT_EQ(testing::mode_of(home + "/.codex"), 0750u);
  auto doc = read_config(json, io::real_os());
  ASSERT_FALSE(doc.is_error());
  EXPECT_EQ(doc->find("mcpServers")->find("vantor")->find("command")->as_string(), mcp);
  // Only the two config files remain, with no leftover from the replacement.
  EXPECT_EQ(testing::list_dir(home + "/.codex"), (std::vector<std::string>{"config.json", "config.toml"}));
  EXPECT_TRUE(*is_mcp_registered("codex", home, io::real_os()));

  ASSERT_FALSE(unregister_mcp("codex", home, io::real_os()).is_error());
  // Removing the only entry leaves an empty file rather than deleting it.
  EXPECT_EQ(read_file(toml), "");
  EXPECT_EQ(read_config(json, io::real_os())->find("mcpServers")->find("vantor"), nullptr);
  EXPECT_FALSE(*is_mcp_registered("codex", home, io::real_os()));
}

TEST_F(CodexRegistration, OnlyTheTomlFileAnswersTheQuery) {
  // An entry that only the old file holds is one Codex never sees.
  testing::make_dirs(home + "/.codex");
  write_file(json, "{\"mcpServers\": {\"vantor\": {\"command\": \"x\", \"args\": []}}}");
  EXPECT_FALSE(*is_mcp_registered("codex", home, io::real_os()));
  write_file(toml, "model = \"o3\"\n");
  EXPECT_FALSE(*is_mcp_registered("codex", home, io::real_os()));
  write_file(toml, "[mcp_servers.vantor]\ncommand = \"elsewhere\"\n");
  EXPECT_TRUE(*is_mcp_registered("codex", home, io::real_os()));
  write_file(toml, "[mcp_servers.vantor]\ncommand = \"elsewhere\"\n[mcp_servers.vantor]\n");
  EXPECT_FALSE(*is_mcp_registered("codex", home, io::real_os())) << "a file that is not TOML answers false";
  ::unlink(json.c_str());
  // With the JSON file gone, a dotted-key entry under [mcp_servers] still counts as registered.
  write_file(toml, "[mcp_servers]\nvantor.command = \"x\"\n");
  EXPECT_TRUE(*is_mcp_registered("codex", home, io::real_os()));
}

// before mixes a CRLF line into LF lines. The entry is appended after a single "\n" blank line,
// removal restores every byte, and mode 0600 survives both replacements.
TEST_F(CodexRegistration, TheUsersFileKeepsEveryOtherByte) {
  testing::make_dirs(home + "/.codex");
  const std::string before = "# written by hand\nmodel = \"o3\"\r\n\n[mcp_servers.docs]\nurl = 'http://localhost:1/mcp'\n";
  write_file(toml, before);
  ::chmod(toml.c_str(), 0600);
  ASSERT_FALSE(register_mcp("codex", home, exe, io::real_os()).is_error());
  EXPECT_EQ(read_file(toml), before + "\n" + toml_entry());
  EXPECT_EQ(testing::mode_of(toml), 0600u);
  ASSERT_FALSE(unregister_mcp("codex", home, io::real_os()).is_error());
  EXPECT_EQ(read_file(toml), before);
  EXPECT_EQ(testing::mode_of(toml), 0600u);

  // With no entry to remove, the file is not rewritten at all.
  const ino_t ino = inode(toml);
  ASSERT_FALSE(unregister_mcp("codex", home, io::real_os()).is_error());
  EXPECT_EQ(inode(toml), ino);
  EXPECT_EQ(read_file(toml), before);
}

// Each bad file is refused by register and by unregister with the same message, and neither
// config.toml nor the absent config.json is written.
TEST_F(CodexRegistration, AFileThatIsNotTomlIsLeftUntouched) {
  testing::make_dirs(home + "/.codex");
  // An unclosed header, a duplicate key, a byte that is not UTF-8, and an inline table holding
  // vantor.
  for (std::string bad : std::vector<std::string>{"model = \"o3\"\n[mcp_servers.vantor\n",
                                                 "model = \"a\"\nmodel = \"b\"\n", "name = \"caf\xe9\"\n",
                                                 "mcp_servers = { vantor = { command = \"x\" } }\n"}) {
    SCOPED_TRACE(bad);
    write_file(toml, bad);
    auto r = register_mcp("codex", home, exe, io::real_os());
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(read_file(toml), bad);
    EXPECT_FALSE(testing::exists(json)) << "the old file was written though the new one was refused";
    auto u = unregister_mcp("codex", home, io::real_os());
    EXPECT_TRUE(u.is_error());
    EXPECT_EQ(u.message(), r.message());
    EXPECT_EQ(read_file(toml), bad);
  }
  write_file(toml, std::string("name = \"caf\xe9\"\n"));
  // The invalid byte fails while reading, before parsing, so the read prefix appears rather than
  // the parse one.
  EXPECT_EQ(register_mcp("codex", home, exe, io::real_os()).message(), "Failed to read config: stream did not contain valid UTF-8");
  // The query answers false instead of reporting that failure.
  EXPECT_FALSE(*is_mcp_registered("codex", home, io::real_os()));
}

TEST_F(CodexRegistration, ATomlFileWithoutReadPermissionIsNeverReplaced) {
  testing::make_dirs(home + "/.codex");
  write_file(toml, "model = \"o3\"\n");
  ::chmod(toml.c_str(), 0200);
  // A privileged user could read the file anyway, so the switches run as an unprivileged one; with
  // no such user available, the test is skipped.
  auto r = each_switch_unprivileged("codex");
  if (!r) GTEST_SKIP() << "cannot switch to an unprivileged user";
  // The answers are joined with "|": two read failures and a false query.
  EXPECT_EQ(*r,
            "Failed to read config: Permission denied (os error 13)|"
            "Failed to read config: Permission denied (os error 13)|false");
  ::chmod(toml.c_str(), 0600);
  EXPECT_EQ(read_file(toml), "model = \"o3\"\n");
  // No JSON file or replacement leftover was created next to the unreadable one.
  EXPECT_EQ(testing::list_dir(home + "/.codex"), std::vector<std::string>{"config.toml"});
}

TEST_F(CodexRegistration, ABrokenOldFileStopsTheSwitchBeforeEitherFileIsWritten) {
  testing::make_dirs(home + "/.codex");
  write_file(toml, "model = \"o3\"\n");
  // The trailing comma makes the JSON unparsable, and it is read before the TOML edit would be
  // written.
  write_file(json, "{\"mcpServers\": {},}");
  auto r = register_mcp("codex", home, exe, io::real_os());
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message().rfind("Failed to parse config: ", 0), 0u) << r.message();
  EXPECT_EQ(read_file(toml), "model = \"o3\"\n");
  EXPECT_EQ(read_file(json), "{\"mcpServers\": {},}");
}

TEST_F(CodexRegistration, UnregisterWithOnlyTheTomlFileLeavesNoJsonBehind) {
  testing::make_dirs(home + "/.codex");
  // config.json never exists here, and unregister must not create it.
  write_file(toml, "model = \"o3\"\n\n" + toml_entry());
  ASSERT_FALSE(unregister_mcp("codex", home, io::real_os()).is_error());
  EXPECT_EQ(read_file(toml), "model = \"o3\"\n");
  EXPECT_EQ(testing::list_dir(home + "/.codex"), std::vector<std::string>{"config.toml"});
}

TEST_F(CodexRegistration, ASymlinkedTomlIsWrittenThroughToItsTarget) {
  testing::make_dirs(home + "/dotfiles");
  testing::make_dirs(home + "/.codex");
  write_file(home + "/dotfiles/codex.toml", "model = \"o3\"\n");
  // The link is relative to the .codex folder, so it reaches home/dotfiles/codex.toml.
  ASSERT_EQ(::symlink("../dotfiles/codex.toml", toml.c_str()), 0);
  ASSERT_FALSE(register_mcp("codex", home, exe, io::real_os()).is_error());
  struct stat st;
  ASSERT_EQ(::lstat(toml.c_str(), &st), 0);
  // The link itself is still a link after the write.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(home + "/dotfiles/codex.toml"), "model = \"o3\"\n\n" + toml_entry());
  // No replacement leftover remains beside the target.
  EXPECT_EQ(testing::list_dir(home + "/dotfiles"), std::vector<std::string>{"codex.toml"});
}

}  // namespace
}  // namespace vantor::commands
