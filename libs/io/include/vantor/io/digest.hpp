#pragma once
// A fingerprint of a whole text: its length and a 128-bit hash (XXH3) of its
// bytes. Where only "is this exactly the same text?" is asked of a large
// text, the fingerprint stands in for a copy of it: two texts of different
// bytes get the same one with a chance of about 2^-128, far below that of
// the disk returning wrong bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/io/os.hpp"

namespace vantor::io {

struct Digest {
  uint64_t size = 0;
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const Digest&) const = default;
};

Digest digest_of(std::string_view text);
// The fingerprint of the text the pieces make one after another.
Digest digest_of(std::span<const std::string_view> pieces);

// The fingerprint of a whole file, read piece by piece into a small buffer
// (a large file is never copied whole). Errors: kRead.
ErrorOr<Digest> file_digest(const std::string& path, Os& os);

// Whether the file's fingerprint is `digest`; a file of another size is told
// apart without reading it. Errors: kRead.
ErrorOr<bool> file_has_digest(const std::string& path, const Digest& digest, Os& os);

}  // namespace vantor::io
