#include "vantor/sync/paths.hpp"

#include <vector>

namespace vantor::sync::detail {

static std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.emplace_back("/");
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // Only a leading "." of a relative path is kept, as a path's components are.
    if (!c.empty() && !(c == "." && !(out.empty() && i == 0))) out.push_back(c);
    i = j + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

}  // namespace vantor::sync::detail
