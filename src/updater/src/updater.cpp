/*
 * Ties the updater together. default_config fills the settings from build-time values and the
 * program's startup path. Updater::check fetches and parses the feed and keeps any offered update
 * in pending_, and download_and_install installs only that pending update. An install checks the
 * public key, downloads the archive within size and time limits, verifies its minisign signature
 * and then the release details in the trusted comment, and only after that unpacks. Both public
 * calls hold mutex_ and pass their results through reported. When VANTOR_SELF_UPDATE is off,
 * neither call opens a connection.
 */
#include "vantor/updater/updater.hpp"

#include "report.hpp"
#include "vantor/version.hpp"
#if VANTOR_SELF_UPDATE
#include "vantor/updater/feed.hpp"
#include "vantor/updater/fetch.hpp"
#include "vantor/updater/install.hpp"
#include "vantor/updater/minisign.hpp"
#endif

namespace vantor::updater {
namespace {

// Builds keys such as "linux-x86_64", the form used under "platforms" in the feed. An unknown OS
// or CPU gives an "unknown" part, for example "darwin-unknown".
std::string platform_key() {
#if defined(__APPLE__)
  std::string os = "darwin";
#elif defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + "-x86_64";
#elif defined(__aarch64__)
  return os + "-aarch64";
#else
  return os + "-unknown";
#endif
}

#if VANTOR_SELF_UPDATE
// Only a self-updating build reaches the feed; a package's build links none
// of this.
FetchLimits limits_of(const UpdaterConfig& c, uint64_t max_bytes, long total_timeout_seconds) {
  FetchLimits limits;
  limits.max_bytes = max_bytes;
  limits.connect_timeout_seconds = c.connect_timeout_seconds;
  limits.total_timeout_seconds = total_timeout_seconds;
  limits.stall_timeout_seconds = c.stall_timeout_seconds;
  return limits;
}

// A failed fetch is returned unchanged. Otherwise parse_feed compares the feed against the current
// version and platform.
ErrorOr<std::optional<UpdateInfo>> find_update(const UpdaterConfig& c) {
  auto body = http_get(c.endpoint, limits_of(c, c.max_feed_bytes, c.feed_timeout_seconds));
  if (body.is_error()) return body.error();
  return parse_feed(*body, c.current_version, c.platform);
}

ErrorOr<void> install_update(const UpdaterConfig& c, const UpdateInfo& update) {
  // The key is checked before anything is downloaded.
  auto key = minisign::parse_public_key(c.pubkey_base64);
  // A malformed configured key stops the install before any archive bytes are fetched.
  if (key.is_error()) return fail("update key: " + key.message());
  auto archive = http_get(update.url, limits_of(c, c.max_archive_bytes, c.archive_timeout_seconds));
  if (archive.is_error()) return archive.error();
  // The signature over the archive bytes is checked first, so the trusted comment that
  // check_signed_release reads is already authenticated.
  auto signature = minisign::verify(*key, update.signature, *archive);
  if (signature.is_error()) return fail("update " + update.version + ": " + signature.message());
  if (auto bound = check_signed_release(signature->trusted_comment, update, c.current_version); bound.is_error())
    return fail("update " + update.version + ": " + bound.message());
  InstallOptions options;
  options.install_dir = c.install_dir;
  options.executable_name = c.executable_name;
  // Unpacking is reached only after both the signature and the release check have passed.
  return install_archive(*archive, options);
}
#endif

}  // namespace

UpdaterConfig default_config() {
  UpdaterConfig c;
  c.endpoint = VANTOR_UPDATE_ENDPOINT;
  c.pubkey_base64 = VANTOR_UPDATE_PUBKEY;
  c.current_version = vantor::version;
  c.platform = platform_key();
  // If the startup path is unknown, install_dir and executable_name stay empty.
  const auto& exe = startup_executable();
  if (!exe.empty()) {
    c.install_dir = exe.parent_path();
    c.executable_name = exe.filename().string();
  }
  return c;
}

json::Value to_bridge_json(const std::optional<UpdateInfo>& info) {
  if (!info) return json::Value(nullptr);
  json::Object o;
  o["version"] = info->version;
  o["notes"] = info->notes;
  o["date"] = info->date;
  return json::Value(std::move(o));
}

// Only the empty fields are taken from startup_executable. If that path is empty as well, the
// fields remain empty.
Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  if (config_.install_dir.empty() || config_.executable_name.empty()) {
    const auto& exe = startup_executable();
    if (config_.install_dir.empty()) config_.install_dir = exe.parent_path();
    if (config_.executable_name.empty()) config_.executable_name = exe.filename().string();
  }
}

bool self_update_enabled() { return VANTOR_SELF_UPDATE != 0; }

ErrorOr<std::optional<UpdateInfo>> Updater::check() {
#if VANTOR_SELF_UPDATE
  std::lock_guard lock(mutex_);
  auto found = find_update(config_);
  // A failed check clears pending_, so a later install cannot act on an update found before the
  // failure.
  pending_ = found.is_error() ? std::nullopt : *found;
  return reported("update check failed", std::move(found));
#else
  // A build whose updates come from a package manager never asks anyone.
  return std::optional<UpdateInfo>();
#endif
}

ErrorOr<void> Updater::download_and_install() {
  std::lock_guard lock(mutex_);
  auto run = [&]() -> ErrorOr<void> {
#if VANTOR_SELF_UPDATE
    if (!pending_) return fail_with("no update was found by the last check");
    if (auto installed = install_update(config_, *pending_); installed.is_error()) return installed;
    // pending_ is cleared only after a successful install. A failed install keeps it, so it can be
    // tried again without a new check.
    pending_.reset();
    return {};
#else
    return fail_with("this build does not update itself");
#endif
  };
  return reported("update install failed", run());
}

}  // namespace vantor::updater
