// minisign public keys and signatures on any text, and verification of
// whatever parses against a fixed key and message.
#include <cstdint>
#include <string_view>

#include "vantor/updater/minisign.hpp"

namespace {

// The key of the seed signatures in corpus/fuzz_minisign.
constexpr std::string_view kKey =
    "untrusted comment: minisign public key B091E98B456A98B3\n"
    "RWSzmGpFi+mRsIzPpJEuKtdmgMs0im/Inr2RSNFqsTXpCLXPQk+tTFsp\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vantor::updater::minisign;
  (void)parse_public_key(text);
  (void)base64_decode(text);
  static const auto key = parse_public_key(kKey);
  if (key.is_error()) __builtin_trap();
  // Up to the first "|" is the message, the rest the signature.
  size_t cut = text.find('|');
  std::string_view message = cut == std::string_view::npos ? std::string_view() : text.substr(0, cut);
  std::string_view signature = cut == std::string_view::npos ? text : text.substr(cut + 1);
  (void)parse_signature(signature);
  (void)verify(*key, signature, message);
  return 0;
}
