/*
 * Tests the updater end to end against a loopback HTTP server. A fixture installs version 0.1.0
 * files in a temp folder, publishes a feed and a signed tar.gz, and drives Updater through check()
 * and then download_and_install(). Refusal tests assert that the folder snapshot is unchanged, and
 * several also check that the failure reaches stderr as one prefixed line. Parameterized suites
 * cover versions that are not newer, unsafe archive members, the trusted comment binding version
 * and file, malformed feeds and the URL policy. Tests that need the openssl or minisign tools skip
 * when these are absent.
 */
#include "vantor/updater/updater.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "test_support.hpp"
#include "vantor/updater/feed.hpp"
#include "vantor/updater/fetch.hpp"
#include "vantor/updater/minisign.hpp"
#include "vantor/updater/minisign_sign.hpp"
#include "vantor/testing/print.hpp"

// Declared for posix_spawnp, which passes the test's own environment to the spawned TLS server.
extern char** environ;

namespace vantor::updater {
namespace {

using testing::LoopbackServer;
using testing::Member;
using vantor::testing::TempDir;
using testing::make_tar_gz;
using testing::read_file;
using testing::snapshot;
using testing::write_file;
namespace fs = std::filesystem;

// The release carries the same two files as the installed 0.1.0 with new contents, so the
// installed version can be read from the bytes.
const std::vector<Member> kRelease = {
    {"vantor", Member::File, "program 0.2.0", 0755},
    {"vantor-mcp", Member::File, "tool server 0.2.0", 0755},
};

// Builds the feed by plain concatenation without escaping, so the arguments must not contain
// quotes. It lists one platform with the archive URL and signature, plus fixed notes and date.
std::string feed_json(const std::string& version, const std::string& url, const std::string& signature,
                      const std::string& platform = "linux-x86_64") {
  return "{\"version\":\"" + version +
         "\",\"notes\":\"Faster start\",\"pub_date\":\"2026-12-01T10:00:00Z\",\"platforms\":{\"" + platform +
         "\":{\"url\":\"" + url + "\",\"signature\":\"" + signature + "\"}}}";
}

// A running version 0.1.0 in a temp folder, a signing key and a loopback
// server that publishes the feed and the archive.
class UpdaterTest : public ::testing::Test {
 protected:
  // before_ is taken after both files exist with mode 0755, so it records the exact state a
  // refused install must leave.
  void SetUp() override {
    write_file(dir() / "vantor", "program 0.1.0", fs::perms(0755));
    write_file(dir() / "vantor-mcp", "tool server 0.1.0", fs::perms(0755));
    before_ = snapshot(dir());
  }
  fs::path dir() const { return tmp_ / "app"; }

  // Points the updater at the loopback feed and at this fixture's key. Loopback http passes the
  // URL policy tested by UrlPolicy below.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server_.url("/releases/latest.json");
    c.pubkey_base64 = minisign::public_key_base64(key_.public_key);
    c.current_version = "0.1.0";
    c.install_dir = dir();
    c.executable_name = "vantor";
    c.platform = "linux-x86_64";
    c.connect_timeout_seconds = 10;
    c.feed_timeout_seconds = 60;
    c.archive_timeout_seconds = 60;
    return c;
  }

  // Publishes `archive` with `signature_text` (a signature file) under `version`.
  void publish(const std::string& version, const std::string& archive, const std::string& signature_text,
               bool cut_short = false) {
    // The feed's signature field holds the whole signature file, base64-encoded. Its URL names the
    // archive route, whose last path segment is the file name the trusted comment must match.
    server_.set("/releases/latest.json",
                {200, feed_json(version, server_.url("/dl/vantor.tar.gz"), minisign::base64_encode(signature_text))});
    // Both routes are replaced on each call, so a later publish overrides an earlier one.
    server_.set("/dl/vantor.tar.gz", {200, archive, cut_short});
  }
  void publish_signed(const std::string& version, const std::vector<Member>& members) {
    std::string archive = make_tar_gz(members);
    // Signs the exact archive bytes with the fixture's key and a comment bound to this version and
    // the archive's file name.
    publish(version, archive, minisign::sign(key_.secret_key, archive, true, signed_comment(version)));
  }
  static std::string signed_comment(const std::string& version) {
    // The SignedComment cases below check only the file and version fields, not this timestamp.
    return release_comment(1765000000, "vantor.tar.gz", version);
  }

  // check() must find the update and download_and_install() must fail with
  // a message containing `why`, leaving the installed files as they were.
  void expect_install_refused(const std::string& why) {
    // A fresh Updater is made on each call, so a loop may call this repeatedly with new
    // publications.
    Updater u(config());
    auto found = u.check();
    ASSERT_FALSE(found.is_error()) << found.message();
    ASSERT_TRUE(found->has_value());
    ::testing::internal::CaptureStderr();
    auto ok = u.download_and_install();
    // Only the install is captured. stderr must hold exactly one line: the prefix followed by the
    // returned message.
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok.is_error());
    EXPECT_NE(ok.message().find(why), std::string::npos) << ok.message();
    EXPECT_EQ(err, "vantor: update install failed: " + ok.message() + "\n");
    // The install folder must be byte-identical to SetUp, modes included.
    EXPECT_EQ(snapshot(dir()), before_);
  }

  // Members are destroyed in reverse order, so the server thread is joined before the temporary
  // folder is removed.
  TempDir tmp_;
  LoopbackServer server_;
  // Each test gets its own freshly generated key pair.
  minisign::KeyPair key_ = minisign::generate_key_pair();
  std::map<std::string, std::string> before_;
};

TEST_F(UpdaterTest, NewerVersionIsReportedAndInstalled) {
  publish_signed("0.2.0", kRelease);
  Updater u(config());
  auto found = u.check();
  ASSERT_FALSE(found.is_error()) << found.message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");
  EXPECT_EQ((*found)->notes, "Faster start");
  EXPECT_EQ((*found)->date, "2026-12-01T10:00:00Z");
  // The bridge form holds only version, notes and date; the URL and signature are not part of it.
  EXPECT_EQ(json::write_compact(to_bridge_json(*found)),
            "{\"date\":\"2026-12-01T10:00:00Z\",\"notes\":\"Faster start\",\"version\":\"0.2.0\"}");

  auto ok = u.download_and_install();
  ASSERT_FALSE(ok.is_error()) << ok.message();
  EXPECT_EQ(read_file(dir() / "vantor"), "program 0.2.0");
  EXPECT_EQ(read_file(dir() / "vantor-mcp"), "tool server 0.2.0");
  // Exactly one request reaches the archive route, so the install downloads once.
  EXPECT_EQ(server_.hits("/dl/vantor.tar.gz"), 1);
  // The update is used up: a second install has nothing to install.
  EXPECT_TRUE(u.download_and_install().is_error());
}

TEST_F(UpdaterTest, LegacySignatureIsAccepted) {
  std::string archive = make_tar_gz(kRelease);
  // Passing false selects the other signature form minisign::sign produces, the legacy one by this
  // test's name, which must install as well.
  publish("0.1.1", archive, minisign::sign(key_.secret_key, archive, false, signed_comment("0.1.1")));
  Updater u(config());
  ASSERT_FALSE(u.check().is_error());
  auto ok = u.download_and_install();
  ASSERT_FALSE(ok.is_error()) << ok.message();
  EXPECT_EQ(read_file(dir() / "vantor"), "program 0.2.0");
}

class NotNewer : public UpdaterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotNewer, NothingIsReportedOrDownloaded) {
  // Every parameter is equal to or below 0.1.0 in semantic-version precedence, so check must
  // report nothing.
  publish_signed(GetParam(), kRelease);
  Updater u(config());
  ::testing::internal::CaptureStderr();
  auto found = u.check();
  // A check that finds nothing writes nothing to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(found.is_error()) << found.message();
  EXPECT_FALSE(found->has_value());
  // No update serializes to JSON null for the bridge.
  EXPECT_EQ(json::write_compact(to_bridge_json(*found)), "null");
  EXPECT_TRUE(u.download_and_install().is_error());
  // With no update found, download_and_install fails without requesting the archive.
  EXPECT_EQ(server_.hits("/dl/vantor.tar.gz"), 0);
  EXPECT_EQ(snapshot(dir()), before_);
}

// Build metadata is ignored for precedence and a pre-release ranks below its release. So
// 0.1.0+build.7 counts as equal to the running 0.1.0, and 0.1.0-rc.1 counts as older.
INSTANTIATE_TEST_SUITE_P(Versions, NotNewer,
                         ::testing::Values("0.1.0", "0.1.0+build.7", "0.0.9", "0.1.0-rc.1", "0.0.1-alpha"));

TEST_F(UpdaterTest, BadSignatureInstallsNothing) {
  std::string archive = make_tar_gz(kRelease);
  std::string other = make_tar_gz({{"vantor", Member::File, "something else", 0755}});
  // The comment c names no version, yet the expected error is the signature failure. So the
  // signature is verified before the comment is read.
  publish("0.2.0", archive, minisign::sign(key_.secret_key, other, true, "c"));
  expect_install_refused("signature verification failed");
}

TEST_F(UpdaterTest, SignatureByAnotherKeyInstallsNothing) {
  auto other = minisign::generate_key_pair();
  std::string archive = make_tar_gz(kRelease);
  publish("0.2.0", archive, minisign::sign(other.secret_key, archive, true, "c"));
  // A signature from an unknown key is refused on the key, before any comment is looked at.
  expect_install_refused("expected key");
}

TEST_F(UpdaterTest, AnotherKeyWithOurKeyIdInstallsNothing) {
  auto other = minisign::generate_key_pair();
  // Copying the key id makes the signature claim our key; only the cryptographic check can then
  // refuse it.
  other.secret_key.key_id = key_.secret_key.key_id;
  std::string archive = make_tar_gz(kRelease);
  publish("0.2.0", archive, minisign::sign(other.secret_key, archive, true, "c"));
  expect_install_refused("signature verification failed");
}

TEST_F(UpdaterTest, TruncatedDownloadInstallsNothing) {
  std::string archive = make_tar_gz(kRelease);
  // The server announces the full length but sends half, and the error must name the archive file.
  publish("0.2.0", archive, minisign::sign(key_.secret_key, archive, true, "c"), /*cut_short=*/true);
  expect_install_refused("vantor.tar.gz");
}

// The signer signed a file that was cut short (a failed upload, a full
// disk): the signature holds, the archive does not. The installer must
// refuse it with a clear text, never crash.
TEST_F(UpdaterTest, SignedButTruncatedArchiveInstallsNothing) {
  const std::string whole = make_tar_gz(kRelease);
  // Cuts fall at 10 bytes, halfway, nine bytes short (the eight-byte gzip trailer and one byte
  // more missing) and one byte short. Each cut is signed properly, so only unpacking can catch it.
  for (size_t cut : {size_t{10}, whole.size() / 2, whole.size() - 9, whole.size() - 1}) {
    std::string archive = whole.substr(0, cut);
    // Republishing replaces both routes. The bound comment lets the signature and comment checks
    // pass for every cut.
    publish("0.2.0", archive, minisign::sign(key_.secret_key, archive, true, signed_comment("0.2.0")));
    SCOPED_TRACE("cut at " + std::to_string(cut));
    expect_install_refused("archive");
  }
}

TEST_F(UpdaterTest, ArchiveOverTheSizeLimitInstallsNothing) {
  // Bytes that gzip cannot shrink below the limit.
  std::string noise(200000, '\0');
  uint32_t x = 12345;
  // Each byte is the top eight bits of a running multiply-and-add state. The data has no repeating
  // pattern for gzip to shrink, so the archive stays far above 1000 bytes.
  for (auto& ch : noise) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  publish_signed("0.2.0", {{"vantor", Member::File, noise, 0755}});
  // The config is built in a lambda so the limit can be changed before the Updater is constructed.
  Updater u([&] {
    auto c = config();
    c.max_archive_bytes = 1000;
    return c;
  }());
  ASSERT_FALSE(u.check().is_error());
  auto ok = u.download_and_install();
  ASSERT_TRUE(ok.is_error());
  // The message quotes the configured limit.
  EXPECT_NE(ok.message().find("larger than 1000 bytes"), std::string::npos) << ok.message();
  EXPECT_EQ(snapshot(dir()), before_);
}

TEST_F(UpdaterTest, StalledDownloadIsAbandoned) {
  std::string archive = make_tar_gz(kRelease);
  publish("0.2.0", archive, minisign::sign(key_.secret_key, archive, true, "c"));
  // Overrides only the archive route. The feed still answers normally; the archive sends half its
  // body, then goes silent.
  server_.set("/dl/vantor.tar.gz", {200, archive, false, /*stall=*/true});
  auto c = config();
  // With one second without data allowed, the download is abandoned long before the server's 60 s
  // hold ends.
  c.stall_timeout_seconds = 1;
  Updater u(c);
  ASSERT_FALSE(u.check().is_error());
  ::testing::internal::CaptureStderr();
  auto ok = u.download_and_install();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok.is_error());
  EXPECT_NE(ok.message().find("too slow"), std::string::npos) << ok.message();
  EXPECT_NE(ok.message().find("vantor.tar.gz"), std::string::npos) << ok.message();
  EXPECT_EQ(snapshot(dir()), before_);
}

TEST_F(UpdaterTest, StalledFeedIsAbandoned) {
  // The URL and signature are arbitrary, since the feed is never received in full.
  server_.set("/releases/latest.json", {200, feed_json("0.2.0", "x", "y"), false, /*stall=*/true});
  auto c = config();
  // The two-second feed timeout must end the stalled feed, and the error must name the feed file.
  c.feed_timeout_seconds = 2;
  Updater u(c);
  ::testing::internal::CaptureStderr();
  auto found = u.check();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.is_error());
  EXPECT_NE(found.message().find("latest.json"), std::string::npos) << found.message();
}

struct SignedButBad {
  const char* name;
  std::vector<Member> members;
  const char* why;
};
VANTOR_PRINT_ROW(SignedButBad, c.name)

class SignedButUnsafe : public UpdaterTest, public ::testing::WithParamInterface<SignedButBad> {};

// Even a correctly signed archive is not unpacked when it would write
// outside the install folder.
TEST_P(SignedButUnsafe, InstallsNothing) {
  // Every archive is signed correctly with a bound comment, so only the path checks can refuse it.
  publish_signed("0.2.0", GetParam().members);
  expect_install_refused(GetParam().why);
  // tmp_/escaped is where ../escaped would land relative to the install folder.
  EXPECT_FALSE(fs::exists(tmp_ / "escaped"));
  // symlink_status also finds a dangling link at that path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "out")));
}

// Each archive begins with a valid executable, so the unsafe member comes after something the
// installer could already have written.
INSTANTIATE_TEST_SUITE_P(
    Archives, SignedButUnsafe,
    ::testing::Values(
        SignedButBad{"dotdot", {kRelease[0], {"../escaped", Member::File, "x"}}, "leaves the folder"},
        SignedButBad{"absolute", {kRelease[0], {"/tmp/vantor-test-escaped", Member::File, "x"}}, "absolute path"},
        SignedButBad{"symlink_out", {kRelease[0], {"out", Member::Symlink, "../../"}}, "outside the folder"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommentCase {
  const char* name;
  std::string trusted_comment;
  const char* why;  // nullptr: installed
};
VANTOR_PRINT_ROW(CommentCase, c.name)

class SignedComment : public UpdaterTest, public ::testing::WithParamInterface<CommentCase> {};

// The feed says 0.2.0 for /dl/vantor.tar.gz; only a signature whose trusted
// comment says the same is installed. Anyone who controls the feed could
// otherwise offer an old, correctly signed archive as the newest version.
TEST_P(SignedComment, BindsVersionAndFile) {
  std::string archive = make_tar_gz(kRelease);
  // Only the trusted comment varies; the archive and signature are otherwise valid.
  publish("0.2.0", archive, minisign::sign(key_.secret_key, archive, true, GetParam().trusted_comment));
  // A non-null why names the expected refusal; null means the install must succeed.
  if (GetParam().why) {
    expect_install_refused(GetParam().why);
    return;
  }
  Updater u(config());
  ASSERT_FALSE(u.check().is_error());
  auto ok = u.download_and_install();
  ASSERT_FALSE(ok.is_error()) << ok.message();
  EXPECT_EQ(read_file(dir() / "vantor"), "program 0.2.0");
}

// Fields are tab-separated key:value pairs. Extra fields such as hashed are tolerated, and a
// leading v on the version is accepted. Pre-release or build suffixes, a second version, a missing
// file and space separators are refused, and the file must equal the archive name in the feed URL.
INSTANTIATE_TEST_SUITE_P(
    Comments, SignedComment,
    ::testing::Values(
        CommentCase{"bound", "timestamp:1765000000\tfile:vantor.tar.gz\tversion:0.2.0", nullptr},
        CommentCase{"minisign_fields_kept", "timestamp:1\tfile:vantor.tar.gz\thashed\tversion:v0.2.0", nullptr},
        CommentCase{"no_version", "timestamp:1765000000\tfile:vantor.tar.gz", "update 0.2.0: the signature names no version"},
        CommentCase{"empty", "", "the signature names no version"},
        CommentCase{"free_text", "release 0.2.0", "the signature names no version"},
        CommentCase{"another_version", "timestamp:1\tfile:vantor.tar.gz\tversion:0.3.0",
                    "update 0.2.0: the signature is for version 0.3.0, the feed offers 0.2.0"},
        CommentCase{"older_version", "timestamp:1\tfile:vantor.tar.gz\tversion:0.0.9",
                    "the signature is for version 0.0.9, the feed offers 0.2.0"},
        CommentCase{"running_version", "timestamp:1\tfile:vantor.tar.gz\tversion:0.1.0",
                    "the signature is for version 0.1.0, the feed offers 0.2.0"},
        CommentCase{"pre_release_of_it", "timestamp:1\tfile:vantor.tar.gz\tversion:0.2.0-rc.1",
                    "the signature is for version 0.2.0-rc.1"},
        CommentCase{"other_build", "timestamp:1\tfile:vantor.tar.gz\tversion:0.2.0+2", "the signature is for version 0.2.0+2"},
        CommentCase{"version_not_semver", "timestamp:1\tfile:vantor.tar.gz\tversion:0.2", "not a semantic version"},
        CommentCase{"two_versions", "file:vantor.tar.gz\tversion:0.2.0\tversion:0.1.0",
                    "the signature names more than one version"},
        CommentCase{"no_file", "timestamp:1\tversion:0.2.0", "the signature names no file"},
        CommentCase{"another_file", "timestamp:1\tfile:vantor-0.1.5.tar.gz\tversion:0.2.0",
                    "the signature is for the file `vantor-0.1.5.tar.gz`, the feed offers `vantor.tar.gz`"},
        CommentCase{"space_separated", "timestamp:1 file:vantor.tar.gz version:0.2.0", "the signature names no version"}),
    [](const auto& info) { return std::string(info.param.name); });

// The signed version is newer than the running one even where the feed's
// own rule is not consulted: a running 0.2.0 refuses a 0.2.0 archive.
TEST(SignedRelease, MustBeNewerThanTheRunningVersion) {
  // The fourth field is the archive URL, from which the file name compared with the comment is
  // taken.
  UpdateInfo info{"0.2.0", "", "", "https://updates.example/r/vantor-0.2.0.tar.gz", ""};
  const std::string comment = release_comment(1, "vantor-0.2.0.tar.gz", "0.2.0");
  // A running version below the signed one passes. An equal running version (next line) and a
  // higher one (1.0.0) are refused.
  EXPECT_FALSE(check_signed_release(comment, info, "0.1.9").is_error());
  auto same = check_signed_release(comment, info, "0.2.0");
  ASSERT_TRUE(same.is_error());
  EXPECT_EQ(same.message(), "the signed version 0.2.0 is not newer than the running 0.2.0");
  EXPECT_TRUE(check_signed_release(comment, info, "1.0.0").is_error());
  // The archive's name is read from the URL's path, decoded, without query.
  info.url = "https://updates.example/r/vantor%2D0.2.0.tar.gz?sig=1#x";
  EXPECT_FALSE(check_signed_release(comment, info, "0.1.9").is_error());
  // A URL ending in a slash yields no file name, so nothing can match the comment.
  info.url = "https://updates.example/r/";
  EXPECT_TRUE(check_signed_release(comment, info, "0.1.9").is_error());
}

// The reference minisign tool signs a release with the binding comment
// (-t) and the updater installs it; the same tool's default comment, which
// names no version, is refused.
TEST_F(UpdaterTest, ReferenceToolSignsABoundRelease) {
  // The test is skipped rather than failed when the minisign tool is not on PATH.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  auto p = [&](const char* name) { return tmp_ / name; };
  // -G generates a key pair without a password (-W) into the public and secret key files given by
  // -p and -s.
  ASSERT_EQ(std::system(("minisign -G -W -p " + p("rel.pub") + " -s " + p("rel.key") + " >/dev/null").c_str()), 0);
  auto c = config();
  // The configured key is the whole .pub file, base64-encoded, just as publish encodes signature
  // files.
  c.pubkey_base64 = minisign::base64_encode(read_file(p("rel.pub")));
  std::string archive = make_tar_gz(kRelease);
  write_file(p("vantor.tar.gz"), archive);
  // The unbound run comes first; the bound run then overwrites the same .minisig file.
  for (bool bound : {false, true}) {
    std::string cmd = "minisign -S -s " + p("rel.key") + " -m " + p("vantor.tar.gz");
    // printf turns the \t escapes into real tabs inside the shell command.
    if (bound) cmd += " -t \"$(printf 'timestamp:1765000000\\tfile:vantor.tar.gz\\tversion:0.2.0')\"";
    ASSERT_EQ(std::system((cmd + " >/dev/null").c_str()), 0);
    // minisign -S writes the signature next to the signed file, under its name plus .minisig.
    publish("0.2.0", archive, read_file(p("vantor.tar.gz.minisig")));
    Updater u(c);
    ASSERT_FALSE(u.check().is_error());
    ::testing::internal::CaptureStderr();
    auto ok = u.download_and_install();
    std::string err = ::testing::internal::GetCapturedStderr();
    if (!bound) {
      ASSERT_TRUE(ok.is_error());
      // The tool's default comment carries no version field, so the install is refused on that.
      EXPECT_EQ(err, "vantor: update install failed: update 0.2.0: the signature names no version\n");
      EXPECT_EQ(snapshot(dir()), before_);
    } else {
      ASSERT_FALSE(ok.is_error()) << ok.message();
      EXPECT_EQ(err, "");
      EXPECT_EQ(read_file(dir() / "vantor"), "program 0.2.0");
    }
  }
}

TEST_F(UpdaterTest, UnreachableFeedReportsFailure) {
  // Creating and destroying a server yields a loopback port with nothing listening on it.
  int port;
  {
    LoopbackServer gone;
    port = gone.port();
  }
  auto c = config();
  c.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/releases/latest.json";
  Updater u(c);
  ::testing::internal::CaptureStderr();
  auto found = u.check();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.is_error());
  EXPECT_EQ(err.rfind("vantor: update check failed: ", 0), 0u) << err;
  // A failed check leaves nothing to install.
  EXPECT_TRUE(u.download_and_install().is_error());
  EXPECT_EQ(snapshot(dir()), before_);
}

struct FeedFailure {
  const char* name;
  int status;
  std::string body;
  const char* why;
};
VANTOR_PRINT_ROW(FeedFailure, c.name)

class BadFeeds : public UpdaterTest, public ::testing::WithParamInterface<FeedFailure> {};

TEST_P(BadFeeds, CheckFails) {
  // The feed answers once with the given status and body.
  server_.set("/releases/latest.json", {GetParam().status, GetParam().body});
  Updater u(config());
  ::testing::internal::CaptureStderr();
  auto found = u.check();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.is_error());
  EXPECT_NE(found.message().find(GetParam().why), std::string::npos) << found.message();
  EXPECT_EQ(err, "vantor: update check failed: " + found.message() + "\n");
}

// In notes_not_text the platform table is empty, yet the expected error is about notes. So notes
// is type-checked before the platform entry is looked up.
INSTANTIATE_TEST_SUITE_P(
    Feeds, BadFeeds,
    ::testing::Values(
        FeedFailure{"not_found", 404, "nope", "HTTP status 404"},
        FeedFailure{"server_error", 500, "{}", "HTTP status 500"},
        FeedFailure{"not_json", 200, "<html>", "not JSON"},
        FeedFailure{"not_object", 200, "[1]", "not a JSON object"},
        FeedFailure{"no_version", 200, "{\"platforms\":{}}", "no `version`"},
        FeedFailure{"bad_version", 200, "{\"version\":\"2.0\",\"platforms\":{}}", "not a semantic version"},
        FeedFailure{"no_platforms", 200, "{\"version\":\"0.2.0\"}", "no `platforms`"},
        FeedFailure{"other_platform", 200, feed_json("0.2.0", "https://x/a.tar.gz", "s", "darwin-aarch64"),
                    "no archive for linux-x86_64"},
        FeedFailure{"no_signature", 200,
                    "{\"version\":\"0.2.0\",\"platforms\":{\"linux-x86_64\":{\"url\":\"https://x/a\"}}}",
                    "no `signature`"},
        FeedFailure{"notes_not_text", 200,
                    "{\"version\":\"0.2.0\",\"notes\":5,\"platforms\":{}}", "`notes` is not a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, FeedOverTheSizeLimitFails) {
  // Leading whitespace keeps the feed valid JSON, so only its size of over 5000 bytes can make it
  // fail.
  server_.set("/releases/latest.json", {200, std::string(5000, ' ') + feed_json("0.2.0", "x", "y")});
  auto c = config();
  c.max_feed_bytes = 1000;
  Updater u(c);
  ::testing::internal::CaptureStderr();
  auto found = u.check();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.is_error());
  EXPECT_NE(found.message().find("larger than 1000 bytes"), std::string::npos) << found.message();
}

TEST_F(UpdaterTest, ArchiveUrlMustBeHttps) {
  // The archive URL is plain http to a non-loopback host. check still succeeds, so the URL policy
  // applies to the archive only when downloading.
  server_.set("/releases/latest.json", {200, feed_json("0.2.0", "http://updates.example.invalid/a.tar.gz", "c2ln")});
  Updater u(config());
  ASSERT_FALSE(u.check().is_error());
  ::testing::internal::CaptureStderr();
  auto ok = u.download_and_install();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok.is_error());
  EXPECT_NE(ok.message().find("only https is allowed"), std::string::npos) << ok.message();
}

TEST_F(UpdaterTest, BrokenConfiguredKeyDownloadsNothing) {
  publish_signed("0.2.0", kRelease);
  auto c = config();
  // The check needs no key. The install must reject the broken key before downloading, so the
  // archive route sees no hit.
  c.pubkey_base64 = "not a key";
  Updater u(c);
  ASSERT_FALSE(u.check().is_error());
  ::testing::internal::CaptureStderr();
  auto ok = u.download_and_install();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok.is_error());
  EXPECT_NE(ok.message().find("update key"), std::string::npos) << ok.message();
  EXPECT_EQ(server_.hits("/dl/vantor.tar.gz"), 0);
}

// A real TLS server (openssl s_server) with a self-signed certificate for
// 127.0.0.1: the system's trust store does not know it, so the check must
// fail on the certificate rather than read the answer.
TEST_F(UpdaterTest, UntrustedCertificateIsRefused) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  const std::string cert = tmp_ / "cert.pem", pkey = tmp_ / "key.pem";
  std::string gen = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                    "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                    pkey + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server's stdout goes to the pipe, so the test can read the port it reports.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child gets no copy of the read end. The parent closes its write end after spawning, so a
  // read returns end-of-file once the server has exited.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Port 0 lets the system choose the port; -www answers HTTP requests over TLS.
  std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert,
                                   "-key",    pkey,       "-www"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for openssl.
  ASSERT_EQ(::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The server's output stays readable until it is stopped, so that its
  // log lines never meet a closed pipe.
  struct Reap {
    pid_t pid;
    int fd;
    // Runs on every exit from the test, failed ASSERTs included, so the server never outlives it.
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      ::close(fd);
    }
  } reap{pid, out[0]};

  // "ACCEPT 127.0.0.1:<port>" tells where it listens (within a minute).
  std::string said;
  int port = 0;
  // Waits up to 600 times 100 ms. The port is parsed only once a newline follows the marker, so
  // all its digits have arrived.
  for (int i = 0; i < 600 && port == 0; ++i) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
    if (size_t at = said.find("ACCEPT 127.0.0.1:"); at != std::string::npos && said.find('\n', at) != std::string::npos)
      port = std::atoi(said.c_str() + at + 17);
  }
  ASSERT_GT(port, 0) << said;

  auto c = config();
  c.endpoint = "https://127.0.0.1:" + std::to_string(port) + "/releases/latest.json";
  Updater u(c);
  ::testing::internal::CaptureStderr();
  auto found = u.check();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.is_error());
  // The failure must name the certificate, which shows the TLS handshake refused the server.
  EXPECT_NE(found.message().find("certificate"), std::string::npos) << found.message();
}

struct UrlCase {
  const char* url;
  bool allowed;
};
VANTOR_PRINT_ROW(UrlCase, c.url)

class UrlPolicy : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlPolicy, OnlyHttpsOrLoopbackHttp) {
  // A URL counts as allowed exactly when check_url_allowed returns no error.
  EXPECT_EQ(!check_url_allowed(GetParam().url).is_error(), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Fetch, UrlPolicy,
    ::testing::Values(UrlCase{"https://updates.vantor.app/releases/latest.json", true},
                      UrlCase{"HTTPS://updates.vantor.app/x", true}, UrlCase{"http://127.0.0.1:8080/x", true},
                      UrlCase{"http://localhost/x", true}, UrlCase{"http://LOCALHOST:1/x", true},
                      UrlCase{"http://[::1]:9/x", true}, UrlCase{"http://updates.vantor.app/x", false},
                      UrlCase{"http://127.0.0.2/x", false}, UrlCase{"http://localhost.evil.example/x", false},
                      UrlCase{"http://127.0.0.1.evil.example/x", false}, UrlCase{"ftp://127.0.0.1/x", false},
                      UrlCase{"file:///etc/passwd", false}, UrlCase{"updates.vantor.app/x", false},
                      UrlCase{"", false}));

TEST(DefaultConfig, CarriesTheBuildSettings) {
  auto c = default_config();
  // The default endpoint must be https, as the URL policy requires for hosts that are not
  // loopback.
  EXPECT_EQ(c.endpoint.rfind("https://", 0), 0u) << c.endpoint;
  EXPECT_TRUE(c.endpoint.ends_with("/releases/latest.json")) << c.endpoint;
  // The built-in key must have a fixed encoded length and parse as a minisign public key.
  EXPECT_EQ(c.pubkey_base64.size(), 152u);
  EXPECT_FALSE(minisign::parse_public_key(c.pubkey_base64).is_error());
  EXPECT_EQ(c.current_version, "0.1.0");
  // The install folder and executable name come from the running binary, here the test executable,
  // resolved through /proc/self/exe.
  EXPECT_EQ(c.install_dir, fs::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(c.executable_name, fs::canonical("/proc/self/exe").filename().string());
  EXPECT_FALSE(c.platform.empty());
  EXPECT_TRUE(self_update_enabled());
}

}  // namespace
}  // namespace vantor::updater
