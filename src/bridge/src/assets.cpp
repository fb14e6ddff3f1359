// Serving the embedded page files: one brotli stream per file, decompressed
// on each request.

#include <brotli/decode.h>

#include "vantor/bridge/assets.hpp"

namespace vantor::bridge {

// A query or fragment is cut off before the lookup, so "/index.html?v=2" and "/index.html#top"
// both find "/index.html". An empty path or "/" also maps to "/index.html".
ErrorOr<ServedAsset> serve_asset(const config::AssetTable& table, std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string wanted = path.empty() || path == "/" ? std::string("/index.html") : std::string(path);
  // Table keys start with a slash, so a bare "app.js" is looked up as "/app.js".
  if (wanted.front() != '/') wanted.insert(wanted.begin(), '/');
  const config::Asset* asset = table.find(wanted);
  if (!asset) return fail("asset not found: " + wanted);

  ServedAsset served;
  served.content_type = std::string(asset->content_type);
  served.body.resize(asset->original_size);
  // The decoder reads `decoded` as the room in `body` and writes back how many bytes it produced.
  size_t decoded = asset->original_size;
  BrotliDecoderResult r = BrotliDecoderDecompress(asset->brotli.size(), asset->brotli.data(), &decoded,
                                                  reinterpret_cast<uint8_t*>(served.body.data()));
  // The result is refused in three cases: the stream fails, it does not fit the recorded size, or
  // it decodes to fewer bytes than recorded. This keeps a truncated body from being served.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->original_size)
    return fail("asset is corrupt: " + wanted);
  return served;
}

}  // namespace vantor::bridge
