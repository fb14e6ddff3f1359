// The update installer on any bytes: it must refuse or install, never crash,
// and never write outside its install folder. Each input is installed into
// the same folder, which is emptied again afterwards.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vantor/updater/install.hpp"

namespace fs = std::filesystem;

namespace {

fs::path g_root;  // holds the install folder; nothing may appear beside it

void remove_root() {
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantor-fuzz-install-XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  g_root = tmpl;
  fs::create_directory(g_root / "app");
  atexit(remove_root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vantor::updater::InstallOptions options;
  options.install_dir = g_root / "app";
  options.max_unpacked_bytes = 1 << 20;
  (void)vantor::updater::install_archive(bytes, options);

  // Whatever happened, only the install folder is in the root.
  for (const auto& e : fs::directory_iterator(g_root))
    if (e.path().filename() != "app") abort();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_root / "app")) fs::remove_all(e.path(), ec);
  return 0;
}
