// vantor-sign: makes the key pair that signs updates and signs release
// archives in the minisign format that the updater verifies.
//
//   vantor-sign keygen SECRET_KEY_FILE     new key pair; prints the public key
//   vantor-sign pubkey SECRET_KEY_FILE     prints the public key again
//   vantor-sign sign SECRET_KEY_FILE FILE --version VERSION [--legacy]
//       writes FILE.minisig and prints the feed's `signature` text; the
//       trusted comment binds the archive's file name and VERSION
//       ("timestamp:<unix>\tfile:<name>\tversion:<VERSION>"), which the
//       updater compares with the feed
//   vantor-sign sign SECRET_KEY_FILE FILE -t TRUSTED_COMMENT [--legacy]
//       the same with a trusted comment of the caller's own
//   vantor-sign verify PUBKEY_BASE64 FILE [SIGNATURE_FILE]
//
// The secret key file is written unencrypted with mode 0600; keep it off
// the repository and off any machine that does not sign releases.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "vantor/updater/feed.hpp"
#include "vantor/updater/minisign.hpp"
#include "vantor/updater/minisign_sign.hpp"
#include "vantor/io/file.hpp"
#include "vantor/semver/version.hpp"

using namespace vantor::updater::minisign;

namespace {

int usage() {
  std::cerr << "usage: vantor-sign keygen SECRET_KEY_FILE\n"
               "       vantor-sign pubkey SECRET_KEY_FILE\n"
               "       vantor-sign sign SECRET_KEY_FILE FILE --version VERSION [--legacy]\n"
               "       vantor-sign sign SECRET_KEY_FILE FILE -t TRUSTED_COMMENT [--legacy]\n"
               "       vantor-sign verify PUBKEY_BASE64 FILE [SIGNATURE_FILE]\n";
  return 2;
}

bool read_file(const std::string& path, std::string& out, vantor::io::Os& os) {
  auto bytes = vantor::io::read_file(path, os);
  if (bytes.is_error()) return false;
  out = bytes.release_value();
  return true;
}

PublicKey public_of(const SecretKey& sk) {
  PublicKey pk;
  pk.key_id = sk.key_id;
  std::memcpy(pk.key.data(), sk.key.data() + 32, 32);  // libsodium keeps it in the upper half
  return pk;
}

void print_public(const PublicKey& pk) {
  std::cout << public_key_file(pk) << "\nBuild setting (VANTOR_UPDATE_PUBKEY):\n"
            << public_key_base64(pk) << "\n";
}

bool load_secret(const std::string& path, SecretKey& out, vantor::io::Os& os) {
  std::string text;
  if (!read_file(path, text, os)) {
    std::cerr << "vantor-sign: cannot read " << path << "\n";
    return false;
  }
  auto key = parse_secret_key_file(text);
  if (key.is_error()) {
    std::cerr << "vantor-sign: " << path << ": " << key.message() << "\n";
    return false;
  }
  out = *key;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  vantor::io::Os& os = vantor::io::real_os();
  std::string cmd = argv[1];
  if (cmd == "keygen" && argc == 3) {
    auto kp = generate_key_pair();
    std::string text = secret_key_file(kp.secret_key);
    int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::cerr << "vantor-sign: cannot create " << argv[2] << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
      std::cerr << "vantor-sign: cannot write " << argv[2] << "\n";
      return 1;
    }
    print_public(kp.public_key);
    return 0;
  }
  if (cmd == "pubkey" && argc == 3) {
    SecretKey sk;
    if (!load_secret(argv[2], sk, os)) return 1;
    print_public(public_of(sk));
    return 0;
  }
  if (cmd == "sign" && argc >= 4) {
    SecretKey sk;
    if (!load_secret(argv[2], sk, os)) return 1;
    std::string file = argv[3];
    bool legacy = false;
    std::string trusted, version;
    for (int i = 4; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--legacy") {
        legacy = true;
      } else if (a == "-t" && i + 1 < argc) {
        trusted = argv[++i];
      } else if (a == "--version" && i + 1 < argc) {
        version = argv[++i];
      } else {
        return usage();
      }
    }
    if (trusted.empty() == version.empty()) {
      std::cerr << "vantor-sign: sign needs either --version VERSION or -t TRUSTED_COMMENT\n";
      return usage();
    }
    if (!version.empty()) {
      if (auto v = vantor::semver::parse_tag(version); v.is_error()) {
        std::cerr << "vantor-sign: version " << v.message() << "\n";
        return 1;
      }
      trusted = vantor::updater::release_comment(std::time(nullptr),
                                                 std::filesystem::path(file).filename().string(), version);
    }
    std::string data;
    if (!read_file(file, data, os)) {
      std::cerr << "vantor-sign: cannot read " << file << "\n";
      return 1;
    }
    std::string sig = sign(sk, data, !legacy, trusted);
    std::ofstream out(file + ".minisig", std::ios::binary | std::ios::trunc);
    out << sig;
    if (!out.flush()) {
      std::cerr << "vantor-sign: cannot write " << file << ".minisig\n";
      return 1;
    }
    std::cout << base64_encode(sig) << "\n";
    return 0;
  }
  if (cmd == "verify" && (argc == 4 || argc == 5)) {
    auto key = parse_public_key(argv[2]);
    if (key.is_error()) {
      std::cerr << "vantor-sign: " << key.message() << "\n";
      return 1;
    }
    std::string file = argv[3];
    std::string sig_path = argc == 5 ? argv[4] : file + ".minisig";
    std::string data, sig;
    if (!read_file(file, data, os) || !read_file(sig_path, sig, os)) {
      std::cerr << "vantor-sign: cannot read " << file << " or " << sig_path << "\n";
      return 1;
    }
    auto ok = verify(*key, sig, data);
    if (ok.is_error()) {
      std::cerr << "vantor-sign: " << ok.message() << "\n";
      return 1;
    }
    std::cout << "Signature and comment signature verified\n";
    return 0;
  }
  return usage();
}
