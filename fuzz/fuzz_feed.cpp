// The update feed, the release comment of a signature and the archive URL's
// file name on any text.
#include <cstdint>
#include <string_view>

#include "vantor/updater/feed.hpp"
#include "vantor/updater/fetch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vantor::updater;
  auto found = parse_feed(text, "0.1.0", "linux-x86_64");
  if (!found.is_error() && found->has_value()) {
    const UpdateInfo& info = **found;
    (void)check_signed_release(info.signature, info, "0.1.0");
    (void)url_file_name(info.url);
  }
  if (auto bound = parse_release_comment(text); !bound.is_error()) {
    UpdateInfo info{bound->version, "", "", "https://updates.example/r/" + bound->file, ""};
    (void)check_signed_release(text, info, "0.0.1");
  }
  (void)url_file_name(text);
  return 0;
}
