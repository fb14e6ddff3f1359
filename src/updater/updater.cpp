/*
 * Builds the updater's settings from build-time values and the running executable's location,
 * checks a release feed for a newer version, and downloads, verifies and installs it. check()
 * fetches the feed within size and time limits and keeps the result in pending_.
 * download_and_install() works only from that pending update: it checks the archive's minisign
 * signature against the configured key before installing, then clears it. Both hold mutex_, so a
 * check and an install never overlap. Failures are printed to stderr and also returned.
 */
#include "updater.hpp"

#include <cstdio>

#include "feed.hpp"
#include "fetch.hpp"
#include "install.hpp"
#include "minisign.hpp"

namespace vantor::updater {
namespace {

// The key is fixed at compile time from the OS and CPU, e.g. "linux-x86_64" on a 64-bit Intel
// Linux build; parse_feed receives it as the platform to look up.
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

void report(const char* what, const Error& error) {
  std::fprintf(stderr, "vantor: %s: %s\n", what, error.message.c_str());
  std::fflush(stderr);
}

}  // namespace

UpdaterConfig default_config() {
  UpdaterConfig c;
  c.endpoint = VANTOR_UPDATE_ENDPOINT;
  c.pubkey_base64 = VANTOR_UPDATE_PUBKEY;
  c.current_version = VANTOR_VERSION;
  c.platform = platform_key();
  const auto& exe = startup_executable();
  // An empty executable path leaves both fields empty here; the Updater constructor then tries
  // startup_executable again.
  if (!exe.empty()) {
    c.install_dir = exe.parent_path();
    c.executable_name = exe.filename().string();
  }
  return c;
}

json::Value to_bridge_json(const std::optional<UpdateInfo>& info) {
  // No update becomes JSON null rather than an empty object.
  if (!info) return json::Value(nullptr);
  json::Object o;
  o["version"] = info->version;
  o["notes"] = info->notes;
  o["date"] = info->date;
  return json::Value(std::move(o));
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  // Only empty fields are filled, so an install dir or name set by the caller is kept.
  if (config_.install_dir.empty() || config_.executable_name.empty()) {
    const auto& exe = startup_executable();
    if (config_.install_dir.empty()) config_.install_dir = exe.parent_path();
    if (config_.executable_name.empty()) config_.executable_name = exe.filename().string();
  }
}

ErrorOr<std::optional<UpdateInfo>> Updater::check() {
  std::lock_guard lock(mutex_);
  auto run = [&]() -> ErrorOr<std::optional<UpdateInfo>> {
    FetchLimits limits;
    limits.max_bytes = config_.max_feed_bytes;
    limits.connect_timeout_seconds = config_.connect_timeout_seconds;
    limits.total_timeout_seconds = config_.feed_timeout_seconds;
    limits.stall_timeout_seconds = config_.stall_timeout_seconds;
    auto body = http_get(config_.endpoint, limits);
    if (!body) return body.error();
    return parse_feed(*body, config_.current_version, config_.platform);
  };
  auto result = run();
  if (!result) {
    // A failed check drops any earlier result, so a later install reports "no update was found"
    // instead of installing a stale update.
    pending_.reset();
    report("update check failed", result.error());
    return result;
  }
  // A successful check with no newer release also stores an empty value, clearing any earlier
  // pending update.
  pending_ = *result;
  return result;
}

ErrorOr<void> Updater::download_and_install() {
  std::lock_guard lock(mutex_);
  auto run = [&]() -> ErrorOr<void> {
    if (!pending_) return fail("no update was found by the last check");
    // The key is checked before anything is downloaded.
    auto key = minisign::parse_public_key(config_.pubkey_base64);
    if (!key) return fail("update key: " + key.message());
    FetchLimits limits;
    limits.max_bytes = config_.max_archive_bytes;
    limits.connect_timeout_seconds = config_.connect_timeout_seconds;
    limits.total_timeout_seconds = config_.archive_timeout_seconds;
    limits.stall_timeout_seconds = config_.stall_timeout_seconds;
    auto archive = http_get(pending_->url, limits);
    if (!archive) return archive.error();
    if (auto ok = minisign::verify(*key, pending_->signature, *archive); !ok)
      return fail("update " + pending_->version + ": " + ok.message());
    InstallOptions options;
    options.install_dir = config_.install_dir;
    options.executable_name = config_.executable_name;
    if (auto ok = install_archive(*archive, options); !ok) return ok.error();
    // Cleared only after a successful install; on any failure the update stays pending, so the
    // install can be retried without a new check.
    pending_.reset();
    return {};
  };
  auto result = run();
  if (!result) report("update install failed", result.error());
  return result;
}

}  // namespace vantor::updater
