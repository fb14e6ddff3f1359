/*
 * Tests install_archive and normalize_entry_name against a temporary install folder. Each fixture
 * test starts from a folder that holds an old release and one user file, then compares a snapshot
 * afterwards. Any refused or failed install must leave every file as it was, with no staging
 * folders left behind. Tables cover name normalisation and archives that try to escape the folder
 * through "..", absolute paths, symlinks or hard links, or that carry special files or lack the
 * executable. Further tests cut archives short, fail midway through the before_swap hook, and
 * exceed the unpacked size limit.
 */
#include "vantor/updater/install.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantor/testing/print.hpp"

namespace vantor::updater {
namespace {

using testing::Member;
using vantor::testing::TempDir;
using testing::make_tar_gz;
using testing::read_file;
using testing::snapshot;
using testing::write_file;
namespace fs = std::filesystem;

struct NameCase {
  const char* in;
  const char* out;  // nullptr: refused
};
// Prints each row by its quoted input, so a failing case is named in the test output.
VANTOR_PRINT_ROW(NameCase, "\"", c.in, "\"")

class EntryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNames, Normalize) {
  auto r = normalize_entry_name(GetParam().in);
  if (GetParam().out) {
    ASSERT_FALSE(r.is_error()) << r.message();
    EXPECT_EQ(*r, GetParam().out);
  } else {
    // When a name that should be refused is accepted, the normalised result is printed.
    EXPECT_TRUE(r.is_error()) << *r;
  }
}

// "./" becomes "" (the folder itself), and dots inside a name ("a..b", "..a/b") are kept. Any ".."
// component is refused, even one that would stay inside, such as "a/../b".
INSTANTIATE_TEST_SUITE_P(
    Install, EntryNames,
    ::testing::Values(NameCase{"vantor", "vantor"}, NameCase{"./vantor", "vantor"},
                      NameCase{"share//icons/./a.png", "share/icons/a.png"}, NameCase{"./", ""},
                      NameCase{"dir/", "dir"}, NameCase{"a..b", "a..b"}, NameCase{"..a/b", "..a/b"},
                      NameCase{"", nullptr}, NameCase{"/etc/passwd", nullptr}, NameCase{"..", nullptr},
                      NameCase{"../x", nullptr}, NameCase{"a/../../x", nullptr}, NameCase{"a/../b", nullptr},
                      NameCase{"a/..", nullptr}));

// An install folder with a running version in it.
class InstallTest : public ::testing::Test {
 protected:
  // user-notes.txt belongs to no release, so later checks show that installs keep files they do
  // not ship.
  void SetUp() override {
    write_file(dir() / "vantor", "old program", fs::perms(0755));
    write_file(dir() / "vantor-mcp", "old tool server", fs::perms(0755));
    write_file(dir() / "share/readme.txt", "old readme");
    write_file(dir() / "user-notes.txt", "not part of any release");
    before_ = snapshot(dir());
  }
  fs::path dir() const { return tmp_ / "app"; }
  InstallOptions options() const {
    InstallOptions o;
    o.install_dir = dir();
    o.executable_name = "vantor";
    return o;
  }
  // Nothing changed and nothing left behind.
  void expect_untouched() { EXPECT_EQ(snapshot(dir()), before_); }

  TempDir tmp_;
  std::map<std::string, std::string> before_;
};

// Covers the root entry, nested folders, files with different modes, a symlink relative to share/,
// and a hard link to an earlier member.
const std::vector<Member> kGoodRelease = {
    {"./", Member::Dir, "", 0755},
    {"./vantor", Member::File, "new program", 0755},
    {"./vantor-mcp", Member::File, "new tool server", 0755},
    {"./share/", Member::Dir, "", 0755},
    {"./share/readme.txt", Member::File, "new readme", 0644},
    {"./share/icons/", Member::Dir, "", 0755},
    {"./share/icons/32.png", Member::File, "png", 0644},
    {"./share/current", Member::Symlink, "icons/32.png", 0777},
    {"./share/readme-copy.txt", Member::Hardlink, "./share/readme.txt", 0644},
};

TEST_F(InstallTest, ReplacesTheReleasedFilesAndKeepsOthers) {
  auto ok = install_archive(make_tar_gz(kGoodRelease), options());
  ASSERT_FALSE(ok.is_error()) << ok.message();
  EXPECT_EQ(read_file(dir() / "vantor"), "new program");
  EXPECT_EQ(read_file(dir() / "vantor-mcp"), "new tool server");
  EXPECT_EQ(read_file(dir() / "share/readme.txt"), "new readme");
  EXPECT_EQ(read_file(dir() / "share/readme-copy.txt"), "new readme");
  // Reading share/current follows the link, so "png" shows it was recreated relative to share/ and
  // points at icons/32.png.
  EXPECT_EQ(read_file(dir() / "share/current"), "png");
  EXPECT_EQ(read_file(dir() / "user-notes.txt"), "not part of any release");
  EXPECT_EQ(fs::status(dir() / "vantor").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // No staging or old-file folders stay behind.
  for (auto& e : fs::directory_iterator(dir()))
    EXPECT_NE(e.path().filename().string().rfind(".vantor-", 0), 0u) << e.path();
}

// 06755 adds setuid and setgid to 0755. Those bits must be cleared while owner execute stays set.
TEST_F(InstallTest, DropsSetIdBits) {
  auto ok = install_archive(make_tar_gz({{"vantor", Member::File, "p", 06755}}), options());
  ASSERT_FALSE(ok.is_error()) << ok.message();
  auto perms = fs::status(dir() / "vantor").permissions();
  EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
  EXPECT_EQ(perms & fs::perms::owner_exec, fs::perms::owner_exec);
}

struct BadArchive {
  const char* name;
  std::vector<Member> members;
  const char* expect_error;
};
VANTOR_PRINT_ROW(BadArchive, c.name)

class RefusedArchives : public InstallTest, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(RefusedArchives, InstallNothing) {
  std::string archive = make_tar_gz(GetParam().members);
  auto checked = check_archive(archive);
  auto ok = install_archive(archive, options());
  ASSERT_TRUE(ok.is_error());
  EXPECT_NE(ok.message().find(GetParam().expect_error), std::string::npos) << ok.message();
  expect_untouched();
  // Nothing was written outside the folder either.
  EXPECT_FALSE(fs::exists(tmp_ / "escaped"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "escaped-link")));
  (void)checked;
}

const Member kExe{"vantor", Member::File, "new program", 0755};

// symlink_chain escapes although each link looks local on its own: "up" goes through "here" to "."
// and then "..". write_through_link makes "share" a link to ".", so writing "share/x" would go
// through a link.
INSTANTIATE_TEST_SUITE_P(
    Install, RefusedArchives,
    ::testing::Values(
        BadArchive{"dotdot", {kExe, {"../escaped", Member::File, "x"}}, "leaves the folder"},
        BadArchive{"dotdot_inside", {kExe, {"share/../../escaped", Member::File, "x"}}, "leaves the folder"},
        BadArchive{"absolute", {kExe, {"/tmp/escaped-absolute", Member::File, "x"}}, "absolute path"},
        BadArchive{"symlink_absolute", {kExe, {"escaped-link", Member::Symlink, "/etc"}}, "outside the folder"},
        BadArchive{"symlink_up", {kExe, {"share/link", Member::Symlink, "../../escaped"}}, "outside the folder"},
        BadArchive{"symlink_chain",
                   {kExe, {"here", Member::Symlink, "."}, {"up", Member::Symlink, "here/.."}},
                   "outside the folder"},
        BadArchive{"write_through_link",
                   {kExe, {"share", Member::Symlink, "."}, {"share/x", Member::File, "x"}},
                   "cannot unpack"},
        BadArchive{"hardlink_out", {kExe, {"copy", Member::Hardlink, "../escaped"}}, "leaves the folder"},
        BadArchive{"hardlink_absolute", {kExe, {"copy", Member::Hardlink, "/etc/hostname"}}, "absolute path"},
        BadArchive{"fifo", {kExe, {"pipe", Member::Fifo, ""}}, "not a file, folder or link"},
        BadArchive{"device", {kExe, {"null", Member::CharDevice, ""}}, "not a file, folder or link"},
        BadArchive{"no_executable", {{"vantor-mcp", Member::File, "x", 0755}}, "no executable `vantor`"},
        BadArchive{"executable_not_executable", {{"vantor", Member::File, "x", 0644}}, "no executable"},
        BadArchive{"executable_is_folder", {{"vantor/", Member::Dir, "", 0755}}, "no executable"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three inputs are empty bytes, plain text, and the first 60 bytes of a real gzip archive.
TEST_F(InstallTest, RefusesWhatIsNotAnArchive) {
  for (const std::string& bytes : {std::string(), std::string("plain text, no archive"),
                                   make_tar_gz(kGoodRelease).substr(0, 60)}) {
    EXPECT_TRUE(install_archive(bytes, options()).is_error());
    expect_untouched();
  }
}

// A release cut off anywhere (a short download that was signed as it was,
// a full disk while it was written) is an error, never a crash and never a
// half-installed version. Every prefix is tried, also those that end inside
// the gzip trailer or the tar end blocks.
TEST_F(InstallTest, TruncatedArchivesInstallNothing) {
  const std::string whole = make_tar_gz(kGoodRelease);
  ASSERT_GT(whole.size(), 100u);
  // Every length from 0 to one byte short of the whole is tried, and each message must mention
  // "archive".
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    auto ok = install_archive(std::string_view(whole).substr(0, cut), options());
    ASSERT_TRUE(ok.is_error()) << "cut at " << cut << " of " << whole.size();
    EXPECT_FALSE(ok.message().empty()) << "cut at " << cut;
    EXPECT_NE(ok.message().find("archive"), std::string::npos) << "cut at " << cut << ": " << ok.message();
    expect_untouched();
  }
  // The same holds for a plain (uncompressed) tar cut inside a header or a
  // member. (Without its two end blocks a tar still holds every member
  // whole, which is not a cut.)
  const std::string tar = testing::make_tar(kGoodRelease);
  // Cuts at 1 and 511 fall inside the first 512-byte header, 512 ends right after it, and 700
  // lands past it. tar.size() - 1025 removes one byte more than two 512-byte blocks.
  for (size_t cut : {size_t{1}, size_t{511}, size_t{512}, size_t{700}, tar.size() / 2, tar.size() - 1025}) {
    auto ok = install_archive(std::string_view(tar).substr(0, cut), options());
    ASSERT_TRUE(ok.is_error()) << "tar cut at " << cut;
    expect_untouched();
  }
}

TEST_F(InstallTest, RollsBackWhenASwapFails) {
  // The entries are swapped in name order: share, vantor, vantor-mcp. Fail
  // the last one so that two swaps have to be undone.
  InstallOptions o = options();
  std::vector<std::string> seen;
  // The hook sees each top-level name before its swap and records the order. Failing at
  // "vantor-mcp" means "share" and "vantor" were already swapped and must be restored.
  o.before_swap = [&](const std::string& name) -> ErrorOr<void> {
    seen.push_back(name);
    if (name == "vantor-mcp") return fail("disk full");
    return {};
  };
  auto ok = install_archive(make_tar_gz(kGoodRelease), o);
  ASSERT_TRUE(ok.is_error());
  EXPECT_NE(ok.message().find("disk full"), std::string::npos) << ok.message();
  EXPECT_EQ(seen, (std::vector<std::string>{"share", "vantor", "vantor-mcp"}));
  expect_untouched();
}

// "added" sorts before "vantor", so it is already in place when the swap of "vantor" fails.
// Rollback must remove the new folder for the snapshot to match.
TEST_F(InstallTest, NewTopLevelEntriesAreTakenBackOnRollback) {
  InstallOptions o = options();
  o.before_swap = [](const std::string& name) -> ErrorOr<void> {
    if (name == "vantor") return fail("stop");
    return {};
  };
  auto ok = install_archive(make_tar_gz({{"added/", Member::Dir, "", 0755},
                                         {"added/file", Member::File, "x"},
                                         kExe}),
                            o);
  ASSERT_TRUE(ok.is_error());
  expect_untouched();
}

TEST_F(InstallTest, MissingInstallFolderFails) {
  InstallOptions o = options();
  o.install_dir = tmp_ / "nowhere";
  EXPECT_TRUE(install_archive(make_tar_gz(kGoodRelease), o).is_error());
  // A missing install folder is not created by a failed install.
  EXPECT_FALSE(fs::exists(tmp_ / "nowhere"));
}

TEST_F(InstallTest, UnpackedSizeLimit) {
  InstallOptions o = options();
  o.max_unpacked_bytes = 1000;
  // A 5000-byte member exceeds the 1000-byte limit, and the message names that limit.
  auto ok = install_archive(make_tar_gz({kExe, {"big", Member::File, std::string(5000, 'x')}}), o);
  ASSERT_TRUE(ok.is_error());
  EXPECT_NE(ok.message().find("more than 1000 bytes"), std::string::npos) << ok.message();
  expect_untouched();
}

}  // namespace
}  // namespace vantor::updater
