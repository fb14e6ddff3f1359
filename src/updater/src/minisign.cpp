/*
 * Parses minisign public keys and signature files, and verifies a message against them with
 * libsodium's Ed25519. Both kinds of file may come as their own text or as the Base64 of that
 * text. verify checks the key id first, then the signature over the message (or over its BLAKE2b
 * hash in the prehashed form), then the global signature over the signature bytes followed by the
 * trusted comment. It returns the parsed signature, so the caller can use the trusted comment once
 * it is verified.
 */
#include "vantor/updater/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace vantor::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source or CPU support
  });
}

std::string_view trim_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Splits on LF, drops a trailing CR from each line and removes trailing empty lines, so a file
// that ends in blank lines still has its real line count.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(trim_cr(text.substr(start, nl - start)));
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

ErrorOr<PublicKey> key_from_line(std::string_view line) {
  auto raw = base64_decode(trim_spaces(line));
  if (raw.is_error()) return fail("public key is not Base64");
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and the 32-byte Ed25519 key, copied
  // out at offsets 2 and 10.
  if (raw->size() != 42) return fail("public key has the wrong length");
  if (raw->compare(0, 2, "Ed") != 0) return fail("public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// A minisign file given as its own text or as the Base64 of that text.
ErrorOr<std::string> file_text(std::string_view text, std::string_view what) {
  // Text that already starts with the untrusted comment is taken as it is; any other text must
  // decode as Base64.
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  auto decoded = base64_decode(text);
  if (decoded.is_error()) return fail(std::string(what) + " is not Base64");
  return decoded;
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  char out[17];
  // The id is written from its last byte to its first, as 16 uppercase hex digits: bytes 01 02 …
  // 08 print as 0807060504030201.
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02X", id[7 - i]);
  return std::string(out, 16);
}

std::string base64_encode(std::string_view bytes) {
  ensure_sodium();
  const size_t len = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // drop the terminating NUL
  return out;
}

ErrorOr<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // The buffer allows three bytes for every four characters, plus some slack; a 4-character input
  // gets 6 bytes, of which at most 3 are used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // sodium_base642bin stops at the first character it cannot use. Requiring end to reach the end
  // of the input rejects trailing junk, so a valid prefix is never decoded on its own.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("invalid Base64");
  out.resize(len);
  return out;
}

ErrorOr<PublicKey> parse_public_key(std::string_view text) {
  text = trim_spaces(text);
  if (text.empty()) return fail("no public key is configured");
  auto file = file_text(text, "public key");
  if (file.is_error()) return file.error();
  // The bare key line decodes to the 42 key bytes themselves.
  if (file->size() == 42 && file->compare(0, 2, "Ed") == 0) return key_from_line(text);
  auto lines = split_lines(*file);
  // Otherwise exactly two lines are needed: the untrusted comment and the key line.
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    return fail("public key is not a minisign public key file");
  return key_from_line(lines[1]);
}

ErrorOr<Signature> parse_signature(std::string_view text) {
  text = trim_spaces(text);
  auto file = file_text(text, "signature");
  if (file.is_error()) return file.error();
  auto lines = split_lines(*file);
  if (lines.size() != 4) return fail("signature file does not have four lines");
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    return fail("signature file does not start with an untrusted comment");
  auto sig = base64_decode(trim_spaces(lines[1]));
  // The 74 bytes are the algorithm tag, the 8-byte key id and the 64-byte signature. With the tag
  // Ed the message itself was signed; with ED its hash was signed.
  if (sig.is_error() || sig->size() != 74) return fail("signature line is malformed");
  Signature s;
  if (sig->compare(0, 2, "Ed") == 0) {
    s.prehashed = false;
  } else if (sig->compare(0, 2, "ED") == 0) {
    s.prehashed = true;
  } else {
    return fail("unsupported signature algorithm");
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  if (lines[2].substr(0, kTrusted.size()) != kTrusted)
    return fail("signature file has no trusted comment");
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim_spaces(lines[3]));
  if (global.is_error() || global->size() != 64) return fail("global signature is malformed");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

ErrorOr<Signature> verify(const PublicKey& key, std::string_view signature_text,
                     std::string_view message) {
  ensure_sodium();
  auto sig = parse_signature(signature_text);
  if (sig.is_error()) return sig.error();
  // A key id mismatch is reported before any cryptography runs, and the message names both ids in
  // hex.
  if (sig->key_id != key.key_id)
    return fail("signature was made with key " + key_id_hex(sig->key_id) + ", expected key " +
                key_id_hex(key.key_id));

  int rc;
  if (sig->prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig->signature.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig->signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data());
  }
  if (rc != 0) return fail("signature verification failed");

  // The global signature covers the 64 signature bytes followed by the trusted comment, so any
  // change to the comment makes this check fail.
  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), 64);
  global_message += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return fail("trusted comment verification failed");
  return std::move(*sig);
}

}  // namespace vantor::updater::minisign
