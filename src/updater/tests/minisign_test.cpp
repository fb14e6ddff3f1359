/*
 * Tests the minisign verifier against signatures made by the signing code. One table lists valid
 * forms (legacy, prehashed, Base64-wrapped, CRLF, empty message); another lists forgeries and
 * damage, each expected to fail with a given piece of message text. Other tests read public keys
 * in every accepted form and round-trip secret key files. When the reference minisign tool is
 * installed, they check that each side accepts the other's signatures. The last test drives the
 * release signing tool named by VANTOR_SIGN_TOOL through keygen, sign and verify.
 */
#include "vantor/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "test_support.hpp"
#include "vantor/updater/feed.hpp"
#include "vantor/updater/minisign_sign.hpp"
#include "vantor/testing/print.hpp"

namespace vantor::updater::minisign {
namespace {

using vantor::testing::TempDir;
using vantor::updater::testing::read_file;
using vantor::updater::testing::write_file;

// Bytes 1, 2 and 3 are in the message, so non-text content must be signed and verified unchanged.
const std::string kMessage = "the archive bytes \x01\x02\x03 and more";

struct VerifyCase {
  const char* name;
  // Builds the signature text from the signing key, a second key pair and
  // the message; `expect_error` is a piece of the failure text, or "" when
  // the signature must verify.
  std::function<std::string(const KeyPair& key, const KeyPair& other)> make;
  // By default each row verifies against kMessage and expects success. Rows that test a different
  // message or an error override these fields.
  std::string message = kMessage;
  const char* expect_error = "";
};
VANTOR_PRINT_ROW(VerifyCase, c.name)

std::string replace_line(const std::string& sig, int index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < sig.size()) {
    size_t nl = sig.find('\n', start);
    lines.push_back(sig.substr(start, nl - start));
    start = nl + 1;
  }
  lines[index] = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Returns line number index, counted from 0, without its newline.
std::string line_of(const std::string& sig, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = sig.find('\n', start) + 1;
  return sig.substr(start, sig.find('\n', start) - start);
}

class Verify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, Table) {
  // static: both pairs are made once and shared by every row instead of being generated per case.
  static const KeyPair key = generate_key_pair();
  static const KeyPair other = generate_key_pair();
  const auto& c = GetParam();
  auto result = verify(key.public_key, c.make(key, other), c.message);
  if (std::string(c.expect_error).empty()) {
    EXPECT_FALSE(result.is_error()) << result.message();
  } else {
    ASSERT_TRUE(result.is_error());
    EXPECT_NE(result.message().find(c.expect_error), std::string::npos) << result.message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, Verify,
    ::testing::Values(
        VerifyCase{"legacy", [](auto& k, auto&) { return sign(k.secret_key, kMessage, false, "c"); }},
        VerifyCase{"prehashed", [](auto& k, auto&) { return sign(k.secret_key, kMessage, true, "c"); }},
        VerifyCase{"base64_of_file",
                   [](auto& k, auto&) { return base64_encode(sign(k.secret_key, kMessage, true, "c")); }},
        VerifyCase{"crlf_lines",
                   [](auto& k, auto&) {
                     std::string s = sign(k.secret_key, kMessage, true, "c"), out;
                     for (char ch : s) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                     return out;
                   }},
        VerifyCase{"empty_message", [](auto& k, auto&) { return sign(k.secret_key, "", true, "c"); }, "", ""},
        VerifyCase{"other_message_legacy", [](auto& k, auto&) { return sign(k.secret_key, "other", false, "c"); },
                   kMessage, "signature verification failed"},
        VerifyCase{"other_message_prehashed",
                   [](auto& k, auto&) { return sign(k.secret_key, "other", true, "c"); }, kMessage,
                   "signature verification failed"},
        VerifyCase{"truncated_message", [](auto& k, auto&) { return sign(k.secret_key, kMessage, true, "c"); },
                   kMessage.substr(0, 10), "signature verification failed"},
        VerifyCase{"wrong_key_id",
                   [](auto&, auto& o) { return sign(o.secret_key, kMessage, true, "c"); }, kMessage,
                   "expected key"},
        VerifyCase{"other_key_same_id",
                   [](auto& k, auto& o) {
                     // Uses the other secret key under the expected key id. The id check passes,
                     // so only the Ed25519 check can reject it.
                     SecretKey forged = o.secret_key;
                     forged.key_id = k.secret_key.key_id;
                     return sign(forged, kMessage, true, "c");
                   },
                   kMessage, "signature verification failed"},
        VerifyCase{"tampered_trusted_comment",
                   [](auto& k, auto&) {
                     // Only the comment line changes. The global signature still covers
                     // "timestamp:1", so the altered comment is caught.
                     return replace_line(sign(k.secret_key, kMessage, true, "timestamp:1"), 2,
                                         "trusted comment: timestamp:2");
                   },
                   kMessage, "trusted comment verification failed"},
        VerifyCase{"prehashed_flag_flipped",
                   [](auto& k, auto&) {
                     // A legacy signature relabelled "ED" must not verify.
                     std::string s = sign(k.secret_key, kMessage, false, "c");
                     // Bytes 0 and 1 of the decoded line are the tag "Ed". Setting byte 1 to 'D'
                     // claims the signature covers a digest, so the verifier checks the wrong
                     // bytes.
                     auto raw = base64_decode(line_of(s, 1)).value();
                     raw[1] = 'D';
                     return replace_line(s, 1, base64_encode(raw));
                   },
                   kMessage, "signature verification failed"},
        VerifyCase{"unknown_algorithm",
                   [](auto& k, auto&) {
                     std::string s = sign(k.secret_key, kMessage, false, "c");
                     auto raw = base64_decode(line_of(s, 1)).value();
                     // Changing the first tag byte to 'X' gives a tag the verifier does not know.
                     raw[0] = 'X';
                     return replace_line(s, 1, base64_encode(raw));
                   },
                   kMessage, "unsupported signature algorithm"},
        VerifyCase{"missing_trusted_comment",
                   [](auto& k, auto&) {
                     return replace_line(sign(k.secret_key, kMessage, true, "c"), 2, "comment: c");
                   },
                   kMessage, "no trusted comment"},
        VerifyCase{"three_lines",
                   [](auto& k, auto&) {
                     std::string s = sign(k.secret_key, kMessage, true, "c");
                     // Searches from size-2 to skip the final newline. This finds the newline
                     // before the last line and keeps everything up to it, so three lines remain.
                     return s.substr(0, s.rfind('\n', s.size() - 2) + 1);
                   },
                   kMessage, "four lines"},
        VerifyCase{"not_base64", [](auto&, auto&) { return std::string("%%%"); }, kMessage, "not Base64"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PublicKey, ReadsEveryForm) {
  auto kp = generate_key_pair();
  const std::string file = public_key_file(kp.public_key);
  const std::string b64 = public_key_base64(kp.public_key);
  // 152 characters is the Base64 length of the whole two-line public key file.
  EXPECT_EQ(b64.size(), 152u);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key " + key_id_hex(kp.public_key.key_id) + "\n", 0), 0u);
  std::string key_line = file.substr(file.find('\n') + 1);
  key_line.pop_back();
  // The four forms are Base64 of the file, the file itself, the bare key line, and Base64 with
  // leading space and a trailing newline.
  for (const std::string& text : {b64, file, key_line, " " + b64 + "\n"}) {
    auto key = parse_public_key(text);
    ASSERT_FALSE(key.is_error()) << key.message() << " for " << text;
    EXPECT_EQ(key->key_id, kp.public_key.key_id);
    EXPECT_EQ(key->key, kp.public_key.key);
  }
}

TEST(PublicKey, RefusesMalformedKeys) {
  auto kp = generate_key_pair();
  std::string file = public_key_file(kp.public_key);
  std::string key_line = file.substr(file.find('\n') + 1);
  key_line.pop_back();
  auto raw = base64_decode(key_line).value();
  std::string wrong_alg = raw;
  wrong_alg[1] = 'D';
  // The cases are: empty text, text that is not a key, a file with no key line, a key cut to 41 of
  // its 42 bytes, the tag "ED" in place of "Ed", and a first line without "untrusted comment:".
  for (const std::string& text :
       {std::string(), std::string("not a key"), base64_encode("untrusted comment: x\n"),
        base64_encode("untrusted comment: x\n" + base64_encode(raw.substr(0, 41)) + "\n"),
        base64_encode("untrusted comment: x\n" + base64_encode(wrong_alg) + "\n"),
        base64_encode("comment: x\n" + key_line + "\n")}) {
    EXPECT_TRUE(parse_public_key(text).is_error()) << text;
  }
}

TEST(SecretKey, FileRoundTrip) {
  auto kp = generate_key_pair();
  auto back = parse_secret_key_file(secret_key_file(kp.secret_key));
  ASSERT_FALSE(back.is_error()) << back.message();
  EXPECT_EQ(back->key_id, kp.secret_key.key_id);
  EXPECT_EQ(back->key, kp.secret_key.key);
  std::string damaged = secret_key_file(kp.secret_key);
  // Changes one Base64 character mid-file, in the key line, which must fail either as malformed or
  // on the checksum.
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(parse_secret_key_file(damaged).is_error());
}

// The reference minisign tool, when it is installed, must accept our
// signatures and we must accept its own.
TEST(MinisignInterop, ReferenceToolAgrees) {
  // Without the tool installed, the test is skipped rather than failed.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  TempDir dir;
  auto p = [&](const char* name) { return dir / name; };
  auto kp = generate_key_pair();
  write_file(p("data.bin"), kMessage);
  write_file(p("our.pub"), public_key_file(kp.public_key));
  for (bool prehashed : {false, true}) {
    write_file(p("data.bin.minisig"), sign(kp.secret_key, kMessage, prehashed, "ours"));
    // minisign looks for the signature beside the file, in data.bin.minisig, which was just
    // written.
    std::string cmd = "minisign -V -q -p " + p("our.pub") + " -m " + p("data.bin");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "prehashed=" << prehashed;
  }
  // -W writes an unencrypted secret key, the only kind parse_secret_key_file reads. Only the
  // public key is needed here, though.
  std::string gen = "minisign -G -W -p " + p("their.pub") + " -s " + p("their.key") + " >/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  auto their = parse_public_key(read_file(p("their.pub")));
  ASSERT_FALSE(their.is_error()) << their.message();
  // Signs once by default and once with "-l" (legacy, over the raw file), so both signature tags
  // are accepted from the reference tool.
  for (const char* legacy : {"", "-l "}) {
    std::string cmd = std::string("minisign -S ") + legacy + "-s " + p("their.key") + " -t theirs -m " +
                      p("data.bin") + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto ok = verify(*their, read_file(p("data.bin.minisig")), kMessage);
    EXPECT_FALSE(ok.is_error()) << ok.message() << " legacy=" << legacy;
  }
}

}  // namespace
}  // namespace vantor::updater::minisign

namespace vantor::updater::minisign {
namespace {

// The release tool: a new key file is private to its owner, never
// overwritten, and what it signs verifies against the key it printed.
TEST(SignTool, KeygenSignVerify) {
  TempDir dir;
  const std::string tool = VANTOR_SIGN_TOOL;
  auto p = [&](const char* name) { return dir / name; };
  auto run = [](const std::string& cmd) { return std::system(cmd.c_str()); };
  ASSERT_EQ(run(tool + " keygen " + p("k.key") + " > " + p("keygen.out")), 0);
  // The new key file must be readable and writable only by its owner.
  EXPECT_EQ(static_cast<int>(std::filesystem::status(p("k.key")).permissions()) & 0777, 0600);
  EXPECT_NE(run(tool + " keygen " + p("k.key") + " > /dev/null 2>&1"), 0);  // refuses to overwrite

  std::string printed = read_file(p("keygen.out"));
  // Searches from size-2 to skip the trailing newline, so the last printed line is the
  // 152-character public key setting.
  std::string setting = printed.substr(printed.rfind('\n', printed.size() - 2) + 1);
  setting.pop_back();
  ASSERT_EQ(setting.size(), 152u) << printed;
  auto key = parse_public_key(setting);
  ASSERT_FALSE(key.is_error()) << key.message();

  write_file(p("release.tar.gz"), kMessage);
  // The first run signs with a version and builds the release comment. The second signs legacy
  // with a trusted comment of its own.
  for (const std::string& flags : {std::string(" --version 0.2.0-rc.1"), std::string(" --legacy -t 'release 0.2.0'")}) {
    ASSERT_EQ(run(tool + " sign " + p("k.key") + " " + p("release.tar.gz") + flags + " > " + p("sig.out")), 0);
    std::string feed_text = read_file(p("sig.out"));
    // sig.out holds the signature text printed for the feed, so its final newline is dropped
    // before verifying.
    feed_text.pop_back();
    auto from_feed = verify(*key, feed_text, kMessage);
    ASSERT_FALSE(from_feed.is_error()) << from_feed.message();
    EXPECT_FALSE(verify(*key, read_file(p("release.tar.gz.minisig")), kMessage).is_error());
    EXPECT_EQ(run(tool + " verify " + setting + " " + p("release.tar.gz") + " > /dev/null"), 0);
    if (flags.find("--version") != std::string::npos) {
      // The release comment: minisign's own fields and the version.
      const std::string& comment = from_feed->trusted_comment;
      EXPECT_EQ(comment.rfind("timestamp:", 0), 0u) << comment;
      EXPECT_TRUE(comment.ends_with("\tfile:release.tar.gz\tversion:0.2.0-rc.1")) << comment;
      auto bound = parse_release_comment(comment);
      ASSERT_FALSE(bound.is_error()) << bound.message();
      EXPECT_EQ(bound->file, "release.tar.gz");
      EXPECT_EQ(bound->version, "0.2.0-rc.1");
    }
  }
  // After the loop, the .minisig file comes from the second, legacy run, so it carries the -t
  // comment.
  EXPECT_NE(read_file(p("release.tar.gz.minisig")).find("trusted comment: release 0.2.0\n"), std::string::npos);
  // A release is signed with its version (or a comment of the signer's
  // own), and the version must be one.
  for (const std::string& flags : {std::string(), std::string(" --version 0.2"), std::string(" --version")})
    EXPECT_NE(run(tool + " sign " + p("k.key") + " " + p("release.tar.gz") + flags + " > /dev/null 2>&1"), 0) << flags;
  // Once the file's bytes change after signing, verify must fail.
  write_file(p("release.tar.gz"), kMessage + "tampered");
  EXPECT_NE(run(tool + " verify " + setting + " " + p("release.tar.gz") + " > /dev/null 2>&1"), 0);
}

}  // namespace
}  // namespace vantor::updater::minisign
