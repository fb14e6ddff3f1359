#pragma once
// How a row of a table-driven test shows in GoogleTest's output. GoogleTest
// finds a PrintTo beside the row's type; VANTOR_PRINT_ROW(Type, parts...)
// writes that one-liner, each part an expression of the row `c` or a literal,
// written one after the other:
//   VANTOR_PRINT_ROW(Order, c.lower, " < ", c.higher)
// and by_name names each instance after the row's `name` field:
//   INSTANTIATE_TEST_SUITE_P(Steps, Failure, ::testing::ValuesIn(kCases), vantor::testing::by_name);

#include <ostream>
#include <string>

namespace vantor::testing {

template <typename... Parts>
void print_parts(std::ostream& os, const Parts&... parts) {
  (os << ... << parts);
}

inline constexpr auto by_name = [](const auto& info) { return std::string(info.param.name); };

}  // namespace vantor::testing

#define VANTOR_PRINT_ROW(Type, ...) \
  [[maybe_unused]] inline void PrintTo(const Type& c, std::ostream* os) { ::vantor::testing::print_parts(*os, __VA_ARGS__); }
