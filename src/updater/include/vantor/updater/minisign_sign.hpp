#pragma once
// Key generation and signing in the minisign formats. Used by the release
// tool and by the tests; the application links only the verifying side.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/updater/minisign.hpp"

namespace vantor::updater::minisign {

struct SecretKey {
  KeyId key_id{};
  std::array<uint8_t, 64> key{};  // libsodium's Ed25519 secret key (seed + public key)
};

struct KeyPair {
  PublicKey public_key;
  SecretKey secret_key;
};

KeyPair generate_key_pair();

// "untrusted comment: minisign public key <ID>\n<key line>\n"
std::string public_key_file(const PublicKey& key);
// Base64 of public_key_file: the form the build setting holds.
std::string public_key_base64(const PublicKey& key);

// Unencrypted minisign secret key file (as `minisign -G -W` writes it).
std::string secret_key_file(const SecretKey& key);
ErrorOr<SecretKey> parse_secret_key_file(std::string_view text);

// The four-line signature file of `message`.
std::string sign(const SecretKey& key, std::string_view message, bool prehashed,
                 std::string_view trusted_comment,
                 std::string_view untrusted_comment = "signature from vantor secret key");

}  // namespace vantor::updater::minisign
