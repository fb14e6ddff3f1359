/*
 * Derives the parent folder of a slash-separated path from its text alone, without touching the
 * filesystem.
 */
#include "vantor/commands/fs_util.hpp"

namespace vantor::commands::detail {

std::optional<std::string> parent_path(std::string_view path) {
  // Trailing separators do not make a component.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return std::string();
  // Repeated slashes before the last name are dropped too: "a//b/" becomes "a//b", splits at index
  // 2, and yields "a".
  std::string_view head = path.substr(0, pos);
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  if (head.empty()) return std::string("/");
  return std::string(head);
}

}  // namespace vantor::commands::detail
