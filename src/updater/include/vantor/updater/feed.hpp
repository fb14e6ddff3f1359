#pragma once
// The update feed document and the release facts a signature binds to an
// archive (docs/updates.md).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/updater/updater.hpp"

namespace vantor::updater {

// Reads the feed and decides: nullopt when its version is not greater than
// `current_version`; otherwise the update for `platform`. A feed that is not
// valid, or a newer version without an archive for this platform, fails.
ErrorOr<std::optional<UpdateInfo>> parse_feed(std::string_view text, std::string_view current_version,
                                              std::string_view platform);

// The trusted comment a release archive's signature carries:
// "timestamp:<unix seconds>\tfile:<archive file name>\tversion:<version>".
// It extends minisign's own "timestamp:…\tfile:…" form, so the reference
// tool writes it with -t.
std::string release_comment(int64_t timestamp, std::string_view file, std::string_view version);

struct SignedRelease {
  std::string file;
  std::string version;
};

// The file and version fields of a trusted comment: tab-separated
// "key:value" fields, other fields (timestamp, minisign's "hashed") ignored.
// Each of the two must be there exactly once.
ErrorOr<SignedRelease> parse_release_comment(std::string_view comment);

// The feed can be changed by whoever controls the update host; the
// signature cannot. Refuses an update whose verified trusted comment names
// another version than the feed, a version that is not newer than
// `current_version`, or another file than the archive's URL.
ErrorOr<void> check_signed_release(std::string_view trusted_comment, const UpdateInfo& info,
                                   std::string_view current_version);

}  // namespace vantor::updater
