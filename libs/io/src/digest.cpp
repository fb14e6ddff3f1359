#include "vantor/io/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

// Header-only: the hash is compiled in here, so nothing is linked at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "vantor/io/file.hpp"

namespace vantor::io {

namespace {

Digest finish(uint64_t size, XXH128_hash_t h) { return Digest{size, h.low64, h.high64}; }

}  // namespace

Digest digest_of(std::string_view text) { return finish(text.size(), XXH3_128bits(text.data(), text.size())); }

Digest digest_of(std::span<const std::string_view> pieces) {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_128bits_reset(&state);
  uint64_t size = 0;
  for (std::string_view p : pieces) {
    XXH3_128bits_update(&state, p.data(), p.size());
    size += p.size();
  }
  return finish(size, XXH3_128bits_digest(&state));
}

namespace {

// `expected_size`: stop before reading when the file has another size (the
// answer then carries the size alone).
ErrorOr<Digest> digest_of_file(const std::string& path, Os& os, const uint64_t* expected_size) {
  Fd fd = TRY(open(path, O_RDONLY, 0, kRead, os));
  struct ::stat st;
  if (expected_size && os.fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) != *expected_size)
    return Digest{static_cast<uint64_t>(st.st_size), 0, 0};
  // Below the allocator's threshold for a mapping of its own, so the buffer
  // comes from (and goes back to) the heap instead of fresh pages each time.
  constexpr size_t kPiece = 64 * 1024;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_128bits_reset(&state);
  uint64_t size = 0;
  for (;;) {
    ssize_t n = retry_eintr([&] { return os.read(fd.get(), buf.get(), kPiece); });
    if (n < 0) return Error::from_syscall(kRead, errno);
    if (n == 0) break;
    XXH3_128bits_update(&state, buf.get(), static_cast<size_t>(n));
    size += static_cast<uint64_t>(n);
  }
  return finish(size, XXH3_128bits_digest(&state));
}

}  // namespace

ErrorOr<Digest> file_digest(const std::string& path, Os& os) { return digest_of_file(path, os, nullptr); }

ErrorOr<bool> file_has_digest(const std::string& path, const Digest& digest, Os& os) {
  return TRY(digest_of_file(path, os, &digest.size)) == digest;
}

}  // namespace vantor::io
