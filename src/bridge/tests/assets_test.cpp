// The embedded page table: every file of the page build is in it once,
// decompresses to the same bytes and carries its content type; scripts have
// their content-security hash.

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "vantor/bridge/assets.hpp"

namespace vantor::bridge {
// This is the test fixture's table, reached through an accessor of the same shape as
// embedded_assets.
const config::AssetTable& fixture_assets();
}

namespace {

namespace fs = std::filesystem;
using vantor::bridge::serve_asset;
using vantor::config::Asset;
using vantor::config::AssetTable;

// Reads in binary mode so the bytes compare exactly with the decompressed body, with no newline
// translation.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Request path -> file, for every regular file below `dir`.
std::map<std::string, fs::path> files_below(const fs::path& dir) {
  std::map<std::string, fs::path> out;
  // Each key is "/" plus the path relative to `dir` with forward slashes. For example,
  // dir/assets/a.js becomes "/assets/a.js", the form the table's paths take.
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), dir).generic_string()] = e.path();
  return out;
}

// Extensions not listed yield "", so a file of another kind must carry an empty content type in
// the table.
std::string expected_type(const std::string& path) {
  static const std::map<std::string, std::string> types{
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},  {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},   {".json", "application/json"},
      {".woff2", "font/woff2"}, {".bin", "application/octet-stream"}};
  auto it = types.find(fs::path(path).extension().string());
  return it == types.end() ? "" : it->second;
}

// The CSP form of a script's digest: SHA-256, base64 with padding, wrapped as 'sha256-…'. The
// 32-byte digest gives 44 characters, and with "'sha256-" (8) and the closing quote (1) that makes
// the 53 checked below.
std::string csp_hash_of(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The encoded length includes the terminating NUL, so `b64` can be appended as a C string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Each case gives the suite instance its name, the accessor of the table under test, and the
// directory of files that table must mirror.
struct TableCase {
  const char* name;
  const AssetTable& (*table)();
  const char* dir;
};

class AssetTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(AssetTableTest, HoldsEveryFileOnceAndServesItByteIdentical) {
  const AssetTable& table = GetParam().table();
  auto files = files_below(GetParam().dir);
  ASSERT_FALSE(files.empty());
  ASSERT_TRUE(files.count("/index.html"));
  // Equal sizes alone could hide a duplicate paired with a missing file, so `seen` below counts
  // each path as well.
  EXPECT_EQ(table.assets.size(), files.size());

  std::map<std::string, int> seen;
  for (const Asset& a : table.assets) {
    ++seen[std::string(a.path)];
    ASSERT_TRUE(files.count(std::string(a.path))) << "table has a path with no file: " << a.path;
  }
  for (auto& [path, file] : files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(seen[path], 1);
    const Asset* a = table.find(path);
    ASSERT_NE(a, nullptr);
    std::string want = slurp(file);
    // The recorded size is checked on its own as well, because serve_asset sizes its output buffer
    // from it.
    EXPECT_EQ(a->original_size, want.size());
    auto served = serve_asset(table, path);
    ASSERT_FALSE(served.is_error()) << served.message();
    EXPECT_TRUE(served->body == want) << "decompressed bytes differ from the file";
    EXPECT_EQ(served->content_type, expected_type(path));
    EXPECT_EQ(std::string(a->content_type), served->content_type);
  }
}

TEST_P(AssetTableTest, KeepsTheContentSecurityHashOfEachScript) {
  const AssetTable& table = GetParam().table();
  std::vector<std::string> want;
  for (auto& [path, file] : files_below(GetParam().dir))
    if (fs::path(path).extension() == ".js") want.push_back(csp_hash_of(slurp(file)));
  std::vector<std::string> got;
  // Every hash must be of script kind. Both lists are sorted before comparing, so the table's
  // order does not matter.
  for (auto& h : table.csp_hashes) {
    EXPECT_EQ(h.kind, vantor::config::CspHashKind::Script);
    EXPECT_EQ(h.value.size(), 53u) << h.value;
    got.emplace_back(h.value);
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// The suite runs once for the page build and once for the fixture build, with test names taken
// from TableCase::name.
INSTANTIATE_TEST_SUITE_P(Tables, AssetTableTest,
                         ::testing::Values(TableCase{"page", &vantor::bridge::embedded_assets, VANTOR_TEST_UI_DIST},
                                           TableCase{"fixture", &vantor::bridge::fixture_assets,
                                                     VANTOR_TEST_FIXTURE_DIST}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServeAsset, RootAndQueriesServeThePageAndUnknownPathsFail) {
  const AssetTable& table = vantor::bridge::fixture_assets();
  auto index = serve_asset(table, "/index.html");
  ASSERT_FALSE(index.is_error());
  // Each of these is an empty or root path, or index.html with a query or fragment, and each must
  // serve the same body as "/index.html".
  for (const char* p : {"/", "", "/?x=1", "/index.html#top", "/index.html?v=2"}) {
    auto r = serve_asset(table, p);
    ASSERT_FALSE(r.is_error()) << p;
    EXPECT_EQ(r->body, index->body) << p;
  }
  struct Missing {
    const char* path;
    const char* error;
  };
  // Lookups are exact: ".." is not resolved, case matters, and a directory path with a trailing
  // slash serves nothing.
  for (auto m : {Missing{"/nope.js", "asset not found: /nope.js"},
                 Missing{"/assets/../index.html", "asset not found: /assets/../index.html"},
                 Missing{"/INDEX.HTML", "asset not found: /INDEX.HTML"},
                 Missing{"/assets/", "asset not found: /assets/"}}) {
    auto r = serve_asset(table, m.path);
    ASSERT_TRUE(r.is_error()) << m.path;
    EXPECT_EQ(r.message(), m.error);
  }
}

TEST(ServeAsset, ACorruptOrMisSizedStreamIsAnErrorNotGarbage) {
  const AssetTable& real = vantor::bridge::fixture_assets();
  const Asset* css = real.find("/assets/index-fixture.css");
  ASSERT_NE(css, nullptr);
  // A few arbitrary bytes that do not form a valid brotli stream.
  static const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  AssetTable table;
  table.assets.push_back({"/junk.css", "text/css", {junk, sizeof junk}, 10});
  // "short" records one byte more than the stream yields, so the decoded count mismatches. "long"
  // leaves one byte too little room, so the decoder fails. "cut" keeps only half the stream.
  table.assets.push_back({"/short.css", "text/css", css->brotli, css->original_size + 1});
  table.assets.push_back({"/long.css", "text/css", css->brotli, css->original_size - 1});
  table.assets.push_back({"/cut.css", "text/css", css->brotli.first(css->brotli.size() / 2), css->original_size});
  for (const char* p : {"/junk.css", "/short.css", "/long.css", "/cut.css"}) {
    auto r = serve_asset(table, p);
    ASSERT_TRUE(r.is_error()) << p;
    EXPECT_EQ(r.message(), std::string("asset is corrupt: ") + p);
  }
}

}  // namespace
