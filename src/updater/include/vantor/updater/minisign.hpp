#pragma once
// Verification of minisign signatures (Ed25519): the legacy form "Ed" signs
// the file itself, the pre-hashed form "ED" signs its BLAKE2b-512 digest;
// both carry a trusted comment bound to the signature by a second, global
// signature.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"

namespace vantor::updater::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

// The key id as minisign prints it: 16 upper-case hex digits of the id read
// as a little-endian number.
std::string key_id_hex(const KeyId& id);

// A public key from the Base64 text of a whole public key file (the build
// setting), from the file's text itself, or from its key line alone.
ErrorOr<PublicKey> parse_public_key(std::string_view text);

struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// A signature file's text (four lines), or the Base64 text of that file as
// update feeds carry it.
ErrorOr<Signature> parse_signature(std::string_view text);

// Checks that `signature_text` is a valid signature of `message` by `key`,
// trusted comment included; the signature, whose trusted comment can then
// be relied on.
ErrorOr<Signature> verify(const PublicKey& key, std::string_view signature_text,
                     std::string_view message);

// Base64 (standard alphabet, padded) helpers shared with the signing side.
std::string base64_encode(std::string_view bytes);
ErrorOr<std::string> base64_decode(std::string_view text);

}  // namespace vantor::updater::minisign
