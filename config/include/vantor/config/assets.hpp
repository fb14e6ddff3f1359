#pragma once
// The embedded page files. Each file is stored brotli-compressed (one stream
// per file) and decompressed when served. The table itself is generated from
// the page build: the generated code defines the byte arrays with static
// storage and builds an AssetTable that views them, so a table and every
// Asset in it may be copied and moved freely, across threads as well.
//
//   static const std::uint8_t k_index_html[] = {...};
//   const vantor::config::AssetTable& embedded_assets() {
//     static const vantor::config::AssetTable table{
//         {{"/index.html", "text/html", {k_index_html, sizeof k_index_html}, 391}},
//         {{vantor::config::CspHashKind::Script, "'sha256-...'"}}};
//     return table;
//   }

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantor::config {

struct Asset {
  std::string_view path;          // the request path, beginning with "/": "/index.html"
  std::string_view content_type;  // "text/html", "application/javascript", ...
  std::span<const std::uint8_t> brotli;  // the compressed bytes
  std::size_t original_size = 0;         // bytes after decompression
};

enum class CspHashKind { Script, Style };

// One content-security hash: "'sha256-" + Base64 SHA-256 digest + "'".
// No content security policy is configured, so the list has no effect on
// how the page is served; it is carried for completeness.
struct CspHash {
  CspHashKind kind = CspHashKind::Script;
  std::string_view value;
};

struct AssetTable {
  std::vector<Asset> assets;
  std::vector<CspHash> csp_hashes;

  // The asset with exactly this request path, or nullptr.
  const Asset* find(std::string_view path) const {
    for (const Asset& a : assets)
      if (a.path == path) return &a;
    return nullptr;
  }
};

}  // namespace vantor::config
