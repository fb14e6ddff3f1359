// The Markdown export against real temporary folders.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_emitter.hpp"
#include "vantor/commands/export.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/testing/files.hpp"
#include "vantor/testing/testing.hpp"

namespace vantor::commands {
namespace {

using sync::get_data_dir;
using testing::exists;
using testing::read_file;
using testing::write_file;

// A save as a fresh run of the shell makes it, in the data directory of
// HOME: nothing seen or written before.
ErrorOr<void> save_state(std::string_view text) {
  // A default-built session and a recording emitter make the save see no earlier state, and
  // get_data_dir() is read at call time, so the file lands wherever the current HOME points.
  sync::StateSession fresh;
  testing::RecordingEmitter events;
  return sync::save_state(fresh, events, get_data_dir(), std::string(text), std::nullopt, io::real_os());
}

// Member order matters: tmp comes first so home and data can be built from it, and home_guard
// comes after home so it receives the finished path. The final check of the first test shows that
// the guards nested inside a test put the fixture's value back when they end.
class Export : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  std::string home = tmp / "home";
  std::string data = home + "/.vantor";
  testing::HomeGuard home_guard{home};

  // The guard only names the folder, so it is created here; resolving "~" then points at a folder
  // that exists.
  void SetUp() override { testing::make_dirs(home); }
};

TEST_F(Export, HomeUnsetMeansTheCurrentDirectoryAndEmptyHomeARelativePath) {
  // Relative results from an unset or empty HOME are taken against the working directory, so it is
  // moved into the temporary tree to keep every write inside it.
  testing::CwdGuard cwd(tmp.path());
  {
    // Unset HOME acts as ".": the data folder becomes "./.vantor", "~" exports into the working
    // directory, and "~/notes" becomes "./notes", which is created.
    testing::HomeGuard unset(std::nullopt);
    EXPECT_EQ(get_data_dir(), "./.vantor");
    ASSERT_FALSE(save_state("{\"cwd\":1}").is_error());
    EXPECT_EQ(read_file(tmp / ".vantor/state.json"), "{\"cwd\":1}");
    ASSERT_FALSE(export_markdown("2026-01-01.md", "# day", "~", io::real_os()).is_error());
    EXPECT_EQ(read_file(tmp / "2026-01-01.md"), "# day");
    ASSERT_FALSE(export_markdown("2026-01-02.md", "# two", "~/notes", io::real_os()).is_error());
    EXPECT_EQ(read_file(tmp / "notes/2026-01-02.md"), "# two");
  }
  {
    // An empty HOME adds no "./": the join leaves the rest alone, as in the case in the table
    // below where "~/a" with an empty home gives "a".
    testing::HomeGuard empty(std::string(""));
    EXPECT_EQ(get_data_dir(), ".vantor");
  }
  // HOME is read afresh on every call.
  EXPECT_EQ(get_data_dir(), data);
}

// Only a leading "~" is expanded, and the one character after it is dropped whole, whatever its
// byte length. The remainder is then joined onto home as a path join: "~" gives home unchanged,
// "~/" keeps a trailing slash, an absolute remainder such as "/abs" replaces home, and an empty
// home yields the remainder alone. Any other form, including an empty dir, is returned as given.
TEST(ExportDir, TildeAndOtherFormsResolveAsDocumented) {
  struct Case {
    std::string dir, home, expected;
  };
  const std::vector<Case> cases = {
      {"", "/Users/x", ""},
      {"~", "/Users/x", "/Users/x"},
      {"~/Documents/Vantor", "/Users/x", "/Users/x/Documents/Vantor"},
      {"~/", "/Users/x", "/Users/x/"},
      {"~Documents", "/Users/x", "/Users/x/ocuments"},      // the character behind "~" is dropped
      {"~\xc3\xa9notes", "/Users/x", "/Users/x/notes"},      // a two-byte character, whole
      {"~\xe2\x82\xacnotes", "/Users/x", "/Users/x/notes"},  // a three-byte character, whole
      {"~\xf0\x9f\x98\x80n", "/Users/x", "/Users/x/n"},      // a four-byte character, whole
      {"~//abs", "/Users/x", "/abs"},                        // an absolute rest replaces home
      {"~/a", "", "a"},
      {"~/a", ".", "./a"},
      {"/var/notes", "/Users/x", "/var/notes"},
      {"rel/notes", "/Users/x", "rel/notes"},
      {"a~", "/Users/x", "a~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_export_dir(c.dir, c.home), c.expected) << "dir=" << c.dir << " home=" << c.home;
  }
}

TEST_F(Export, ExportCreatesTheFolderWithParentsAndReplacesAnExistingFile) {
  // The first version is longer than the second, so an overwrite that did not truncate would leave
  // its tail behind. Reading back exactly "short" shows the file was replaced, and the missing
  // "Documents/Vantor" parents were created.
  ASSERT_FALSE(export_markdown("2026-03-04.md", "a long first version\nwith two lines\n", "~/Documents/Vantor", io::real_os()).is_error());
  const std::string file = home + "/Documents/Vantor/2026-03-04.md";
  EXPECT_EQ(read_file(file), "a long first version\nwith two lines\n");
  ASSERT_FALSE(export_markdown("2026-03-04.md", "short", "~/Documents/Vantor", io::real_os()).is_error());
  EXPECT_EQ(read_file(file), "short") << "replaced, not appended to or partly overwritten";

  const std::string abs = tmp / "abs/deeper";
  // An absolute folder is used as given, with both missing levels created.
  ASSERT_FALSE(export_markdown("x.md", "abs", abs, io::real_os()).is_error());
  EXPECT_EQ(read_file(abs + "/x.md"), "abs");
}

TEST_F(Export, ExportIntoTheCurrentDirectoryWhenTheFolderIsEmpty) {
  const std::string cwd_dir = tmp / "cwd";
  testing::make_dirs(cwd_dir);
  testing::CwdGuard cwd(cwd_dir);
  // An empty folder means the working directory. Listing it shows that exactly one file was
  // written and no subfolder was made.
  ASSERT_FALSE(export_markdown("2026-05-06.md", "here", "", io::real_os()).is_error());
  EXPECT_EQ(testing::list_dir(cwd_dir), std::vector<std::string>{"2026-05-06.md"});
}

TEST_F(Export, ExportRefusesNamesThatLeaveTheFolderAndWritesNothing) {
  const std::string dir = tmp / "exports";
  // The "/" check runs before the "." and ".." check, so "../escape.md" reports the slash rather
  // than the dot name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../escape.md", "file name must not contain \"/\""},
      {"sub/2026-01-01.md", "file name must not contain \"/\""},
      {"/etc/evil.md", "file name must not contain \"/\""},
      {"..", "file name must not be \".\" or \"..\""},
      {".", "file name must not be \".\" or \"..\""},
      {"", "file name is empty"},
      {std::string("a\0b.md", 6), "file name must not contain a NUL character"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    auto r = export_markdown(name, "content", dir, io::real_os());
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.message(), "Failed to write markdown: " + reason);
  }
  // Every name is rejected before the folder is created, so a refused export leaves no trace on
  // disk.
  EXPECT_FALSE(exists(dir)) << "not even the folder is created";
  EXPECT_FALSE(exists(tmp / "escape.md"));
}

// The two failures carry different prefixes, naming which step failed. A regular file in the
// folder path breaks directory creation, and a directory sitting at the target name breaks the
// write itself.
TEST_F(Export, ExportErrorsCarryTheirPrefixes) {
  write_file(tmp / "plain", "x");
  auto r = export_markdown("a.md", "x", tmp / "plain/sub", io::real_os());
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "Failed to create directory: Not a directory (os error 20)");

  testing::make_dirs(tmp / "out/taken.md");
  r = export_markdown("taken.md", "x", tmp / "out", io::real_os());
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.message(), "Failed to write markdown: Is a directory (os error 21)");
}

}  // namespace
}  // namespace vantor::commands
