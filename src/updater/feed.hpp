#pragma once
// The update feed document (docs/updates.md).

#include <optional>
#include <string>
#include <string_view>

#include "updater.hpp"
#include "vantor/error_or.hpp"

namespace vantor::updater {

// Reads the feed and decides: nullopt when its version is not greater than
// `current_version`; otherwise the update for `platform`. A feed that is not
// valid, or a newer version without an archive for this platform, fails.
ErrorOr<std::optional<UpdateInfo>> parse_feed(std::string_view text, std::string_view current_version,
                                              std::string_view platform);

}  // namespace vantor::updater
