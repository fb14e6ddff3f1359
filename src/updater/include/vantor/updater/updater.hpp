#pragma once
// Self-update and restart of the desktop application.
//
// The update feed is one JSON document at an HTTPS endpoint fixed at build
// time (docs/updates.md describes it). An update is installed only when its
// archive carries a valid minisign signature by the build's public key; the
// archive is unpacked beside the installed files and swapped in by rename,
// so a failure at any step leaves the running version whole.
//
// Threads: `Updater::check` and `Updater::download_and_install` block on the
// network and the disk; run them on a worker thread. One Updater may be
// shared between threads (its calls are serialised internally).
// `restart_process` is meant for the main thread.
//
// Failures: every step returns its error as a value; the public calls below
// are the one boundary that also writes it to standard error, once
// ("vantor: update check failed: <why>", "vantor: update install failed:
// <why>", "vantor: restart failed: <why>"), so callers print nothing; the
// page ignores the rejection.
//
// A build configured with VANTOR_SELF_UPDATE=OFF (package-managed installs)
// never updates itself: check() answers "no update" without any connection
// and download_and_install() fails without touching anything. Such a build
// links none of the feed, download, signature and archive code, nor
// libcurl, libsodium and libarchive.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::updater {

struct UpdaterConfig {
  // The feed URL. https:// always; http:// only for the loopback hosts
  // 127.0.0.1, localhost and [::1].
  std::string endpoint;
  // The Base64 text of a whole minisign public key file (comment line and
  // key line), 152 characters.
  std::string pubkey_base64;
  // The running version, a semantic version ("0.1.0").
  std::string current_version;
  // Where the installed files live. Empty: the folder of the running
  // executable.
  std::filesystem::path install_dir;
  // The file in install_dir that the archive must provide (the program that
  // a restart runs). Empty: the running executable's file name.
  std::string executable_name;
  // The feed's platform key of this build, e.g. "linux-x86_64".
  std::string platform;

  // Limits.
  uint64_t max_feed_bytes = 1u << 20;            // 1 MiB
  uint64_t max_archive_bytes = 256ull << 20;     // 256 MiB
  long connect_timeout_seconds = 15;
  long feed_timeout_seconds = 30;
  long archive_timeout_seconds = 600;
  // A transfer slower than 1 byte/s for this long is abandoned.
  long stall_timeout_seconds = 30;
};

// False when this build was configured with VANTOR_SELF_UPDATE=OFF.
bool self_update_enabled();

// The configuration of this build: endpoint and public key from the CMake
// cache values VANTOR_UPDATE_ENDPOINT and VANTOR_UPDATE_PUBKEY, the project
// version, this machine's platform key, and the running executable's folder
// and name.
UpdaterConfig default_config();

// What the feed announces for this platform.
struct UpdateInfo {
  std::string version;
  std::string notes;      // "" when the feed has none
  std::string date;       // the feed's pub_date, "" when it has none
  std::string url;        // the archive
  std::string signature;  // Base64 text of the archive's minisign signature file
};

// The bridge's answer to `updater.check`: null, or {"date", "notes", "version"}.
json::Value to_bridge_json(const std::optional<UpdateInfo>& info);

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // Fetches the feed. nullopt when the feed's version is not greater than
  // the running one; otherwise the update, which download_and_install then
  // installs.
  ErrorOr<std::optional<UpdateInfo>> check();

  // Downloads, verifies and installs the update found by the last check().
  // Fails (and installs nothing) when there is none.
  ErrorOr<void> download_and_install();

  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
  std::mutex mutex_;
  std::optional<UpdateInfo> pending_;
};

// Ends this process image and starts the installed executable anew in the
// same process (execv keeps the pid): the path is /proc/self/exe as resolved
// when the program started, run with no arguments and the current
// environment. Returns only on failure, with the process unchanged.
ErrorOr<void> restart_process();

// The executable path restart_process will run (resolved at start-up).
const std::filesystem::path& startup_executable();

}  // namespace vantor::updater
