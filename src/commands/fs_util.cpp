#include "vantor/commands/fs_util.hpp"

#include <vector>

namespace vantor::commands::detail {

std::optional<std::string> parent_path(std::string_view path) {
  // Trailing separators do not make a component.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return std::string();
  std::string_view head = path.substr(0, pos);
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  if (head.empty()) return std::string("/");
  return std::string(head);
}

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

}  // namespace vantor::commands::detail
