#pragma once
// The decimal form of a double shared by the writer and the failure texts.

#include <string>

namespace vantor::json::detail {

// Shortest digits that read back as d. Plain notation when the power of ten
// of the first digit lies in -5..15 (with at least one digit after the
// point), else d[.ddd]e<exp>. `plus_sign` writes "e+16" instead of "e16".
// d must be finite.
void append_shortest(std::string& out, double d, bool plus_sign);

}  // namespace vantor::json::detail
