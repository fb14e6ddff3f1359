#pragma once
// Path helpers shared by the command modules; reading and writing files is
// vantor/io/file.hpp.

#include <optional>
#include <string>
#include <string_view>

#include "vantor/io/file.hpp"

namespace vantor::commands::detail {

// The folder part of a path the way path parents work: "a/b" -> "a",
// "b" -> "" , "/b" -> "/", "/" and "" -> none.
std::optional<std::string> parent_path(std::string_view path);

// Paths compared component by component, bytes exactly: repeated separators
// and "." components inside a path do not count; links are not resolved.
bool same_path(std::string_view a, std::string_view b);

}  // namespace vantor::commands::detail
