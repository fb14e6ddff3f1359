#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/error_or.hpp"

namespace vantor::updater {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // ignored by precedence
};

// Strict form MAJOR.MINOR.PATCH[-PRE][+BUILD]; a single leading "v" is
// tolerated because release tags are often written that way.
ErrorOr<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0 by precedence: build metadata is ignored, a pre-release ranks
// below its release, numeric identifiers compare as numbers and below
// alphanumeric ones, and a longer identifier list wins when all else ties.
int compare(const SemVer& a, const SemVer& b);

}  // namespace vantor::updater
