// A build configured without self-update (the Debian package): the update
// check answers "no update" without opening any connection, even when the
// feed offers a correctly signed newer version, and an install request
// changes nothing.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantor/updater/feed.hpp"
#include "vantor/updater/minisign.hpp"
#include "vantor/updater/minisign_sign.hpp"
#include "vantor/updater/updater.hpp"

namespace vantor::updater {
namespace {

using testing::LoopbackServer;
using testing::Member;
using vantor::testing::TempDir;
using testing::make_tar_gz;
using testing::snapshot;
using testing::write_file;
namespace fs = std::filesystem;

// The feed and archive are valid and correctly signed. A connection count of zero therefore shows
// that the build skips the check itself, not that verification failed.
TEST(SelfUpdateOff, NothingIsFetchedOrInstalled) {
  EXPECT_FALSE(self_update_enabled());
  TempDir tmp;
  const fs::path dir = tmp / "app";
  write_file(dir / "vantor", "program 0.1.0", fs::perms(0755));
  const auto before = snapshot(dir);

  LoopbackServer server;
  auto key = minisign::generate_key_pair();
  std::string archive = make_tar_gz({{"vantor", Member::File, "program 0.2.0", 0755}});
  // Signed prehashed, with a release comment naming the archive and version 0.2.0, as a
  // self-updating build would need to accept it.
  std::string sig = minisign::sign(key.secret_key, archive, true, release_comment(1, "vantor.tar.gz", "0.2.0"));
  server.set("/releases/latest.json",
             {200, "{\"version\":\"0.2.0\",\"platforms\":{\"linux-x86_64\":{\"url\":\"" +
                       server.url("/vantor.tar.gz") + "\",\"signature\":\"" + minisign::base64_encode(sig) + "\"}}}"});
  server.set("/vantor.tar.gz", {200, archive});

  UpdaterConfig c;
  c.endpoint = server.url("/releases/latest.json");
  c.pubkey_base64 = minisign::public_key_base64(key.public_key);
  c.current_version = "0.1.0";
  c.install_dir = dir;
  c.executable_name = "vantor";
  c.platform = "linux-x86_64";
  Updater u(c);

  ::testing::internal::CaptureStderr();
  auto found = u.check();
  // A disabled check is not an error, so reported writes nothing to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(found.is_error()) << found.message();
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(json::write_compact(to_bridge_json(*found)), "null");

  ::testing::internal::CaptureStderr();
  // Install has no pending update to act on here. In this build it fails with the fixed message,
  // and reported prints it once.
  auto installed = u.download_and_install();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(installed.is_error());
  EXPECT_EQ(err, "vantor: update install failed: this build does not update itself\n");

  // Neither call connected, and the folder snapshot is byte for byte the same as before.
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(snapshot(dir), before);
}

}  // namespace
}  // namespace vantor::updater
