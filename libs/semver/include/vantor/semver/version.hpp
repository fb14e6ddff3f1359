#pragma once
// Semantic versions (semver.org 2.0.0): parsing, printing and precedence.
// One parser for every version the programs read: the package's own, the
// update feed's and the signing tool's arguments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/error_or.hpp"

namespace vantor::semver {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // ignored by precedence

  // MAJOR.MINOR.PATCH[-PRE][+BUILD], as parsed.
  std::string to_string() const;
  bool operator==(const Version&) const = default;
};

// The strict form MAJOR.MINOR.PATCH[-PRE][+BUILD], no leading zeros.
ErrorOr<Version> parse(std::string_view text);

// The same, with a single leading "v" tolerated: release tags are often
// written that way, so the update feed's versions are read with this.
ErrorOr<Version> parse_tag(std::string_view text);

// <0, 0 or >0 by precedence: build metadata is ignored, a pre-release ranks
// below its release, numeric identifiers compare as numbers and below
// alphanumeric ones, and a longer identifier list wins when all else ties.
int compare(const Version& a, const Version& b);

}  // namespace vantor::semver
