// The number form of doubles written by both programs.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "vantor/json/value.hpp"

namespace vantor::json {
namespace {

// One table row: a double and the exact text format_double must give for it.
struct Form {
  double value;
  const char* text;
};

class NumberForm : public ::testing::TestWithParam<Form> {};

TEST_P(NumberForm, WritesShortestDigitsInItsNotation) {
  EXPECT_EQ(format_double(GetParam().value), GetParam().text);
}

// Exponents from -5 to 15 are written plainly, with whole values ending in ".0"; others use
// scientific form with a signed exponent. So 1e-5 is "0.00001" but 1e-6 is "1e-6", and 1e15 keeps
// all its digits while 1e16 becomes "1e+16". The literal 9007199254740993.0 is already 2^53 as a
// double. NaN and both infinities write as null.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberForm,
    ::testing::Values(
        Form{25.0, "25.0"}, Form{0.5, "0.5"}, Form{0.001, "0.001"}, Form{0.0, "0.0"},
        Form{-0.0, "-0.0"}, Form{-2.5, "-2.5"}, Form{123.456, "123.456"},
        Form{0.1 + 0.2, "0.30000000000000004"}, Form{1e-5, "0.00001"},
        Form{0.000012345, "0.000012345"}, Form{1e-6, "1e-6"}, Form{1.2345e-6, "1.2345e-6"},
        Form{1.5e-7, "1.5e-7"}, Form{1e15, "1000000000000000.0"},
        Form{999999999999999.9, "999999999999999.9"}, Form{1e16, "1e+16"},
        Form{1.2345e20, "1.2345e+20"}, Form{-1e21, "-1e+21"},
        Form{1700000000000.0, "1700000000000.0"}, Form{1734567890123.0, "1734567890123.0"},
        Form{9007199254740993.0, "9007199254740992.0"}, Form{5e-324, "5e-324"},
        Form{DBL_MAX, "1.7976931348623157e+308"}, Form{DBL_MIN, "2.2250738585072014e-308"},
        Form{std::numeric_limits<double>::quiet_NaN(), "null"},
        Form{std::numeric_limits<double>::infinity(), "null"},
        Form{-std::numeric_limits<double>::infinity(), "null"}));

// Values held as Int or UInt are written as plain digits, while 25.0 held as a double gains ".0".
TEST(NumberForm, IntegersHeldAsIntegersArePlainDigits) {
  EXPECT_EQ(write_compact(Value(uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(write_compact(Value(int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(write_compact(Value(25)), "25");
  EXPECT_EQ(write_compact(Value(25.0)), "25.0");
}

// Random bit patterns reach subnormals, negative zero and extreme exponents.
TEST(NumberForm, EveryWrittenDoubleReadsBackUnchanged) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    static_assert(sizeof d == sizeof bits);
    std::memcpy(&d, &bits, sizeof d);
    // Non-finite doubles are skipped because they write as null.
    if (!std::isfinite(d)) continue;
    std::string text = format_double(d);
    ErrorOr<Value> back = parse(text);
    ASSERT_FALSE(back.is_error()) << text << ": " << back.message();
    // The ".0" or exponent keeps whole values from reading back as integers.
    ASSERT_TRUE(back->kind() == Value::Kind::Double) << text;
    // Checked on its own, since -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(std::signbit(back->as_double()), std::signbit(d)) << text;
    EXPECT_EQ(back->as_double(), d) << text;
  }
}

}  // namespace
}  // namespace vantor::json
