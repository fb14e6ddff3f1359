/*
 * Produces minisign-format keys, key files and signatures with libsodium. generate_key_pair makes
 * an Ed25519 pair and one random 8-byte key id that both halves share. public_key_file and
 * secret_key_file put the raw bytes behind a two-letter algorithm tag and Base64 them under a
 * comment line, and parse_secret_key_file reads the unencrypted secret form back. sign builds four
 * lines of text: a signature over the message, or over its BLAKE2b-512 digest when prehashed, and
 * then a second signature that binds the first one to the trusted comment.
 */
#include "vantor/updater/minisign_sign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace vantor::updater::minisign {
namespace {

// sig_alg(2) kdf_alg(2) cksum_alg(2) salt(32) opslimit(8) memlimit(8)
// key_id(8) secret_key(64) checksum(32)
constexpr size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

// Hashes "Ed", the 8-byte key id and the 64-byte secret key (74 bytes in all) with BLAKE2b into 32
// bytes. The result fills the last field of the secret key layout, so a damaged id or key no
// longer matches it.
std::array<uint8_t, 32> checksum(const SecretKey& key) {
  std::string data = "Ed";
  data.append(reinterpret_cast<const char*>(key.key_id.data()), 8);
  data.append(reinterpret_cast<const char*>(key.key.data()), 64);
  std::array<uint8_t, 32> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  return out;
}

std::string_view bytes(const uint8_t* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

}  // namespace

KeyPair generate_key_pair() {
  // sodium_init has to succeed before randombytes_buf and crypto_sign_keypair are used. A negative
  // result aborts rather than making keys from an uninitialised library.
  if (sodium_init() < 0) std::abort();
  KeyPair kp;
  randombytes_buf(kp.public_key.key_id.data(), 8);
  crypto_sign_keypair(kp.public_key.key.data(), kp.secret_key.key.data());
  // The secret half carries the same id, so every signature it makes names the public key that
  // verifies it.
  kp.secret_key.key_id = kp.public_key.key_id;
  return kp;
}

std::string public_key_file(const PublicKey& key) {
  std::string raw = "Ed";
  raw += bytes(key.key_id.data(), 8);
  // The raw key line is 2 + 8 + 32 = 42 bytes before Base64.
  raw += bytes(key.key.data(), 32);
  return "untrusted comment: minisign public key " + key_id_hex(key.key_id) + "\n" +
         base64_encode(raw) + "\n";
}

// Encodes the whole two-line file, not only the key line, and gives one line that parse_public_key
// accepts as a setting.
std::string public_key_base64(const PublicKey& key) { return base64_encode(public_key_file(key)); }

std::string secret_key_file(const SecretKey& key) {
  std::string raw = "Ed";
  raw += std::string("\0\0", 2);  // no key derivation: the key is stored unencrypted
  raw += "B2";
  // Salt, opslimit and memlimit are left zero because no key derivation is used.
  raw += std::string(32 + 8 + 8, '\0');
  raw += bytes(key.key_id.data(), 8);
  raw += bytes(key.key.data(), 64);
  auto sum = checksum(key);
  raw += bytes(sum.data(), sum.size());
  return "untrusted comment: minisign encrypted secret key\n" + base64_encode(raw) + "\n";
}

// Only the text after the first newline is read. The comment line before it is skipped without
// being checked, and trailing CR/LF is trimmed from the key line.
ErrorOr<SecretKey> parse_secret_key_file(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return fail("secret key file has no key line");
  std::string_view line = text.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto raw = base64_decode(line);
  // The decoded key must be exactly kSecretKeyBytes (158) bytes, so the fixed offsets below stay
  // in range.
  if (raw.is_error() || raw->size() != kSecretKeyBytes) return fail("secret key is malformed");
  if (raw->compare(0, 2, "Ed") != 0) return fail("secret key is not an Ed25519 key");
  if (raw->compare(2, 2, std::string("\0\0", 2)) != 0)
    return fail("secret key is encrypted; this tool reads only unencrypted keys");
  SecretKey key;
  // The offsets come from the layout: 2+2+2+32+8+8 = 54 for the key id, 54+8 = 62 for the secret
  // key, and 62+64 = 126 for the 32-byte checksum.
  std::memcpy(key.key_id.data(), raw->data() + 54, 8);
  std::memcpy(key.key.data(), raw->data() + 62, 64);
  // `minisign -W` leaves the checksum of an unencrypted key zeroed.
  auto sum = checksum(key);
  const std::string stored = raw->substr(126, 32);
  // Any stored checksum other than all zeros must equal the one recomputed from the id and key
  // just read.
  if (stored != std::string(32, '\0') && std::memcmp(sum.data(), stored.data(), 32) != 0)
    return fail("secret key checksum mismatch");
  return key;
}

std::string sign(const SecretKey& key, std::string_view message, bool prehashed,
                 std::string_view trusted_comment, std::string_view untrusted_comment) {
  if (sodium_init() < 0) std::abort();
  std::array<uint8_t, 64> sig{};
  // When prehashed, the 64-byte BLAKE2b digest of the message is signed and the line is tagged
  // "ED". Otherwise the raw message is signed and the tag is "Ed", so a verifier knows which bytes
  // to check.
  if (prehashed) {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, digest, sizeof digest, key.key.data());
  } else {
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.key.data());
  }
  std::string sig_line = prehashed ? "ED" : "Ed";
  sig_line += bytes(key.key_id.data(), 8);
  sig_line += bytes(sig.data(), 64);

  // The global signature covers the 64 signature bytes followed by the trusted comment text.
  // Changing either one makes the fourth line fail to verify.
  std::string global_message = std::string(bytes(sig.data(), 64)) + std::string(trusted_comment);
  std::array<uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), key.key.data());

  // The four lines are: untrusted comment, Base64 of tag+id+signature, trusted comment, and Base64
  // of the global signature.
  return "untrusted comment: " + std::string(untrusted_comment) + "\n" + base64_encode(sig_line) +
         "\n" + "trusted comment: " + std::string(trusted_comment) + "\n" +
         base64_encode(bytes(global.data(), 64)) + "\n";
}

}  // namespace vantor::updater::minisign
