// The page is built and packaged with a version of its own in ui/package.json
// (and its lock file); a release that bumps one and not the other would ship
// a page that claims another version than the programs around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantor/io/file.hpp"
#include "vantor/json/value.hpp"
#include "vantor/version.hpp"

namespace {

struct Place {
  const char* name;
  const char* file;                 // in ui/
  std::vector<std::string> member;  // the path of keys to the version text
};

std::string version_at(const Place& place) {
  auto text = vantor::io::read_text(std::string(VANTOR_UI_DIR) + "/" + place.file, vantor::io::real_os());
  if (text.is_error()) return "unreadable: " + text.message();
  auto doc = vantor::json::parse(*text);
  if (doc.is_error()) return "not JSON: " + doc.message();
  const vantor::json::Value* v = &*doc;
  for (const auto& key : place.member) v = v ? v->find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : "no version text";
}

class PageVersion : public testing::TestWithParam<Place> {};

TEST_P(PageVersion, IsTheProjectVersion) { EXPECT_EQ(version_at(GetParam()), vantor::version); }

INSTANTIATE_TEST_SUITE_P(Ui, PageVersion,
                         testing::Values(Place{"package_json", "package.json", {"version"}},
                                         Place{"lock_file", "package-lock.json", {"version"}},
                                         Place{"lock_file_root_package", "package-lock.json", {"packages", "", "version"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
