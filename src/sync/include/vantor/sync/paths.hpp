#pragma once
// Paths as the state-file sync compares them.

#include <string_view>

namespace vantor::sync::detail {

// Paths compared component by component, bytes exactly: repeated separators
// and "." components inside a path do not count; links are not resolved.
bool same_path(std::string_view a, std::string_view b);

}  // namespace vantor::sync::detail
