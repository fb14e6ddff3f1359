/*
 * Tests the Linux autostart support: how the autostart folder is chosen from XDG_CONFIG_HOME and
 * HOME, how Autostart writes, replaces and removes its desktop entry, how failures come back as
 * text, that links at the temporary file names are not followed, and how desktop_exec_arg quotes a
 * path for the Exec line. ScopedEnv changes a variable for one scope and puts the old value back,
 * so a test leaves the process environment as it found it. Every file the tests touch lies under a
 * TempDir, apart from the fixed paths used only as entry text.
 */
#include "vantor/platform/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vantor/io/file.hpp"
#include "vantor/testing/testing.hpp"

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is saved before anything changes; a null value unsets the variable, and old_
  // stays empty when there was no old value, so the destructor unsets it again.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

std::string read(const fs::path& p) { return vantor::testing::slurp(p.string()); }

TEST(AutostartDir, FollowsXdgConfigHomeThenHome) {
  TempDir t;
  {
    // setenv copies the value, so the temporary path behind c_str() may end with this statement.
    ScopedEnv xdg("XDG_CONFIG_HOME", (fs::path(t.path()) / "cfg").c_str());
    ScopedEnv home("HOME", "/nonexistent-home");
    auto d = autostart_dir();
    ASSERT_FALSE(d.is_error()) << d.message();
    EXPECT_EQ(*d, fs::path(t.path()) / "cfg" / "autostart");
  }
  // Unset, empty and relative values all count as unusable and fall back to HOME/.config; both
  // ScopedEnvs restore their variables at the end of each pass.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", unusable);
    ScopedEnv home("HOME", fs::path(t.path()).c_str());
    auto d = autostart_dir();
    ASSERT_FALSE(d.is_error()) << d.message();
    EXPECT_EQ(*d, fs::path(t.path()) / ".config" / "autostart") << (unusable ? unusable : "(unset)");
  }
  {
    // With neither variable there is no folder to offer, so the call must fail rather than guess.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_TRUE(autostart_dir().is_error());
  }
}

TEST(Autostart, EnableWritesTheEntryDisableRemovesIt) {
  TempDir t;
  ScopedEnv xdg("XDG_CONFIG_HOME", fs::path(t.path()).c_str());
  // for_current_user reads XDG_CONFIG_HOME, set above, so the entry lands in the temporary folder.
  auto a = Autostart::for_current_user(io::real_os());
  ASSERT_FALSE(a.is_error()) << a.message();
  const fs::path entry = fs::path(t.path()) / "autostart" / "vantor.desktop";
  EXPECT_EQ(a->entry_file(), entry);
  // The running executable, as the kernel reports it.
  EXPECT_EQ(a->executable(), fs::read_symlink("/proc/self/exe").string());

  // Before enable the entry is missing: no error and a false result.
  EXPECT_EQ(!a->is_enabled().is_error() && !*a->is_enabled(), true);
  ASSERT_FALSE(a->enable().is_error());  // creates the missing autostart folder
  ASSERT_TRUE(fs::exists(entry));
  auto on = a->is_enabled();
  ASSERT_FALSE(on.is_error());
  EXPECT_TRUE(*on);

  const std::string text = read(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Vantor\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=" + desktop_exec_arg(a->executable()) + "\n"), std::string::npos)
      << text;
  // No temporary file is left behind.
  int files = 0;
  // Exactly one file means the temporary file used for writing was renamed into place or removed.
  for (const auto& e : fs::directory_iterator(entry.parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);

  // Enabling again replaces the entry whole.
  {
    // An entry with Hidden=true reads as disabled, and enable must overwrite all of it, not patch
    // the Exec line.
    std::ofstream(entry) << "[Desktop Entry]\nExec=/old/path\nHidden=true\n";
  }
  EXPECT_FALSE(*a->is_enabled());
  ASSERT_FALSE(a->enable().is_error());
  EXPECT_EQ(read(entry), a->entry_text());
  EXPECT_TRUE(*a->is_enabled());

  ASSERT_FALSE(a->disable().is_error());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*a->is_enabled());
  // A missing entry is fine, also when the folder is gone.
  EXPECT_FALSE(a->disable().is_error());
  fs::remove(entry.parent_path());
  EXPECT_FALSE(a->disable().is_error());
  EXPECT_FALSE(*a->is_enabled());
}

TEST(Autostart, ExecLineHasNoArgumentsAndQuotesThePath) {
  // This constructor takes the entry path and executable directly, without reading the
  // environment.
  Autostart a("/tmp/x/vantor.desktop", "/opt/My Apps/vantor", io::real_os());
  const std::string text = a.entry_text();
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/vantor\"\n"), std::string::npos) << text;
  Autostart plain("/tmp/x/vantor.desktop", "/usr/bin/vantor", io::real_os());
  EXPECT_NE(plain.entry_text().find("\nExec=/usr/bin/vantor\n"), std::string::npos);
}

TEST(Autostart, FailuresAreReportedAsText) {
  TempDir t;
  // A non-empty folder where the entry file should be: neither removing it
  // nor renaming over it can succeed, whoever runs the test.
  const fs::path entry = fs::path(t.path()) / "autostart" / "vantor.desktop";
  // A non-empty directory at the entry's name makes both removal and rename fail.
  fs::create_directories(entry / "inside");
  Autostart a(entry, "/usr/bin/vantor", io::real_os());
  auto d = a.disable();
  ASSERT_TRUE(d.is_error());
  // The message carries the system error text and its number.
  EXPECT_EQ(d.message(), "Failed to remove autostart entry: Is a directory (os error 21)");
  auto e = a.enable();
  ASSERT_TRUE(e.is_error());
  EXPECT_EQ(e.message().rfind("Failed to write autostart entry: ", 0), 0u) << e.message();
  EXPECT_NE(e.message().find("(os error "), std::string::npos) << e.message();
  std::vector<std::string> left;
  // After the failed enable only the directory remains, so the temporary file was cleaned up.
  for (const auto& e : fs::directory_iterator(fs::path(t.path()) / "autostart")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"vantor.desktop"}) << "no temporary file left";
  // A folder is no entry.
  auto on = a.is_enabled();
  ASSERT_FALSE(on.is_error()) << on.message();
  EXPECT_FALSE(*on);
}

// Links planted at the names the temporary file would take, to a file of
// the user's: the entry is written beside them, the victim stays as it was.
TEST(Autostart, LinksAtTheTempNamesAreNeverFollowed) {
  TempDir t;
  const std::string entry = t / "autostart/vantor.desktop";
  fs::create_directories(t / "autostart");
  std::ofstream(t / "victim") << "victim content";
  // Links sit at the temporary names for n of 0, 1 and 2; enable must write its entry without
  // writing through any of them.
  for (unsigned n = 0; n < 3; ++n) fs::create_symlink(t / "victim", io::unique_temp_path(entry, n));
  Autostart a(entry, "/usr/bin/vantor", io::real_os());
  ASSERT_FALSE(a.enable().is_error());
  EXPECT_EQ(read(t / "victim"), "victim content");
  // symlink_status checks the entry itself, so a link at the entry name would fail here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
  EXPECT_TRUE(*a.is_enabled());
}

TEST(Autostart, EnableFailsWhenTheFolderCannotBeMade) {
  TempDir t;
  // A file where the autostart folder should be.
  std::ofstream(fs::path(t.path()) / "autostart") << "x";
  Autostart a(fs::path(t.path()) / "autostart" / "vantor.desktop", "/usr/bin/vantor", io::real_os());
  auto e = a.enable();
  ASSERT_TRUE(e.is_error());
  EXPECT_NE(e.message().find("os error"), std::string::npos) << e.message();
  auto on = a.is_enabled();
  ASSERT_FALSE(on.is_error()) << on.message();
  EXPECT_FALSE(*on);
}

struct QuoteCase {
  const char* arg;
  const char* written;  // as it appears after "Exec="
};

// Lets gtest print the parameter when a case fails.
std::ostream& operator<<(std::ostream& os, const QuoteCase& c) { return os << c.arg; }

class ExecQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ExecQuoting, FollowsTheDesktopEntryRules) {
  EXPECT_EQ(desktop_exec_arg(GetParam().arg), GetParam().written) << GetParam().arg;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecQuoting,
    ::testing::Values(QuoteCase{"/usr/bin/vantor", "/usr/bin/vantor"},
                      QuoteCase{"/opt/a b/vantor", "\"/opt/a b/vantor\""},
                      QuoteCase{"/opt/100%/vantor", "/opt/100%%/vantor"},
                      QuoteCase{"/opt/a b%/v", "\"/opt/a b%%/v\""},
                      QuoteCase{"/opt/$HOME/v", "\"/opt/\\\\$HOME/v\""},
                      QuoteCase{"/opt/a\"b/v", "\"/opt/a\\\\\"b/v\""},
                      QuoteCase{"/opt/a`b`/v", "\"/opt/a\\\\`b\\\\`/v\""},
                      QuoteCase{"/opt/a\\b/v", "\"/opt/a\\\\\\\\b/v\""},
                      QuoteCase{"/opt/a;b/v", "\"/opt/a;b/v\""},
                      QuoteCase{"/opt/it's/v", "\"/opt/it's/v\""}));

}  // namespace
}  // namespace vantor::platform
