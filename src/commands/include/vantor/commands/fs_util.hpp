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

}  // namespace vantor::commands::detail
