/*
 * Parameterised suites check several things: precedence pairs in both directions, pairs of equal
 * precedence, inputs that parse_tag must refuse, strict inputs that must print back unchanged or
 * fail, and the parts kept from one full version. Each suite's PrintTo makes a failing case show
 * its version text.
 */
#include "vantor/semver/version.hpp"

#include <gtest/gtest.h>

namespace vantor::semver {
namespace {

// One ordered pair, lower first, both read with parse_tag.
struct Order {
  const char* lower;
  const char* higher;
};
void PrintTo(const Order& o, std::ostream* os) { *os << o.lower << " < " << o.higher; }

class SemverOrder : public ::testing::TestWithParam<Order> {};

// Checking both argument orders catches a compare that is not antisymmetric.
TEST_P(SemverOrder, LowerRanksBelowHigher) {
  auto a = parse_tag(GetParam().lower);
  auto b = parse_tag(GetParam().higher);
  ASSERT_FALSE(a.is_error()) << a.message();
  ASSERT_FALSE(b.is_error()) << b.message();
  EXPECT_LT(compare(*a, *b), 0);
  EXPECT_GT(compare(*b, *a), 0);
}

// The last pair sits at the uint64_t maximum, 2^64 − 1, where the core numbers must still parse
// and compare.
INSTANTIATE_TEST_SUITE_P(
    Precedence, SemverOrder,
    ::testing::Values(
        Order{"0.1.0", "0.1.1"}, Order{"0.1.0", "0.2.0"}, Order{"0.1.0", "1.0.0"},
        Order{"0.9.0", "0.10.0"},      // numbers, not text
        Order{"1.9.9", "1.10.0"}, Order{"0.1.9", "0.2.0"},
        Order{"1.0.0-alpha", "1.0.0"},  // a pre-release ranks below its release
        Order{"0.1.0", "0.1.1-alpha"},  // ... but above the previous release
        // The chain from semver.org, item 11.4.
        Order{"1.0.0-alpha", "1.0.0-alpha.1"}, Order{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        Order{"1.0.0-alpha.beta", "1.0.0-beta"}, Order{"1.0.0-beta", "1.0.0-beta.2"},
        Order{"1.0.0-beta.2", "1.0.0-beta.11"}, Order{"1.0.0-beta.11", "1.0.0-rc.1"},
        Order{"1.0.0-rc.1", "1.0.0"},
        Order{"1.0.0-9", "1.0.0-10"},      // numeric identifiers by value
        Order{"1.0.0-99", "1.0.0-a"},      // numeric below alphanumeric
        Order{"1.0.0-A", "1.0.0-a"},       // ASCII order
        Order{"1.0.0-rc-1", "1.0.0-rc-2"},
        Order{"18446744073709551614.0.0", "18446744073709551615.0.0"}));

struct Same {
  const char* a;
  const char* b;
};
void PrintTo(const Same& s, std::ostream* os) { *os << s.a << " == " << s.b; }

class SemverEqual : public ::testing::TestWithParam<Same> {};

TEST_P(SemverEqual, SamePrecedence) {
  auto a = parse_tag(GetParam().a);
  auto b = parse_tag(GetParam().b);
  ASSERT_FALSE(a.is_error()) << a.message();
  ASSERT_FALSE(b.is_error()) << b.message();
  EXPECT_EQ(compare(*a, *b), 0);
}

// Build metadata never changes precedence, and a leading 'v' reads the same as none.
INSTANTIATE_TEST_SUITE_P(Precedence, SemverEqual,
                         ::testing::Values(Same{"0.1.0", "0.1.0"}, Same{"0.1.0+build.5", "0.1.0"},
                                           Same{"1.0.0-rc.1+a", "1.0.0-rc.1+b"}, Same{"v0.1.0", "0.1.0"}));

class SemverInvalid : public ::testing::TestWithParam<const char*> {};

TEST_P(SemverInvalid, IsRefused) {
  auto v = parse_tag(GetParam());
  EXPECT_TRUE(v.is_error());
  if (v.is_error()) { EXPECT_NE(v.message().find("is not a semantic version"), std::string::npos); }
}

// Whitespace is not trimmed. "1.2.-3" is cut at its dash into the core "1.2." and the pre-release
// "3", and the empty patch fails. "18446744073709551616.0.0" is one past the maximum.
INSTANTIATE_TEST_SUITE_P(Parsing, SemverInvalid,
                         ::testing::Values("", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03",
                                           "1.2.3-", "1.2.3-alpha..1", "1.2.3-01", "1.2.3+",
                                           "1.2.3-al_pha", "a.b.c", "1.2.-3", " 1.2.3",
                                           "1.2.3 ", "18446744073709551616.0.0", "vv1.2.3"));

// The strict form: what it takes is printed back unchanged.
struct Strict {
  const char* text;
  bool ok;
};
void PrintTo(const Strict& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SemverStrict : public ::testing::TestWithParam<Strict> {};

// A strict parse must print back exactly, so no part is normalised; "v0.1.0" is refused here
// though parse_tag takes it.
TEST_P(SemverStrict, ParsesOrFails) {
  const Strict& c = GetParam();
  auto v = parse(c.text);
  EXPECT_EQ(!v.is_error(), c.ok) << c.text;
  if (!v.is_error()) {
    EXPECT_EQ(v->to_string(), c.text);
  } else {
    EXPECT_NE(v.message().find("is not a semantic version"), std::string::npos);
  }
}

// "1.0.0+0017" passes because leading zeros are refused only in the core and in numeric
// pre-release identifiers.
INSTANTIATE_TEST_SUITE_P(
    Parsing, SemverStrict,
    ::testing::Values(Strict{"0.1.0", true}, Strict{"1.2.3-beta.1+build.5", true}, Strict{"10.20.30-rc.0", true},
                      Strict{"1.0.0+0017", true}, Strict{"0.1", false}, Strict{"0.1.0.0", false},
                      Strict{"01.1.0", false}, Strict{"0.1.0-", false}, Strict{"0.1.0-01", false},
                      Strict{"0.1.0-a..b", false}, Strict{"0.1.0+", false}, Strict{"v0.1.0", false},
                      Strict{"0.1.x", false}, Strict{"", false}, Strict{"99999999999999999999.0.0", false}));

// The hyphen stays inside "x-y" because only the first '-' starts the pre-release, and the build
// is kept whole, not split at its dots.
TEST(SemverParse, KeepsParts) {
  auto v = parse_tag("1.22.333-rc.1.x-y+exp.sha.5114f85");
  ASSERT_FALSE(v.is_error()) << v.message();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, "exp.sha.5114f85");
}

}  // namespace
}  // namespace vantor::semver
