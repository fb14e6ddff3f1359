/*
 * Tests Glob::parse and Glob::matches. A parameterized table of pattern, text and expected result
 * covers literals, *, ?, classes, negation and escapes. It is followed by a timing guard for many
 * stars and a set of malformed patterns whose errors must quote them.
 */
#include "vantor/config/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor::config {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

std::ostream& operator<<(std::ostream& os, const MatchCase& c) { return os << c.pattern << " ~ " << c.text; }

class GlobMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(GlobMatch, MatchesAsExpected) {
  const MatchCase& c = GetParam();
  auto g = Glob::parse(c.pattern);
  ASSERT_FALSE(g.is_error()) << g.message();
  EXPECT_EQ(g->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
}

// Notable cases: []] takes the first ] as a member, and [*] and \* make * literal. a**b behaves
// like a*b. *cb fails on abcbc because the text must end in cb.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatch,
    ::testing::Values(
        MatchCase{"main", "main", true}, MatchCase{"main", "Main", false},
        MatchCase{"main", "main2", false}, MatchCase{"main", "mai", false},
        MatchCase{"main", "", false}, MatchCase{"", "", true}, MatchCase{"", "x", false},
        MatchCase{"*", "", true}, MatchCase{"*", "a/b/c", true},
        MatchCase{"https://*", "https://", true},
        MatchCase{"https://*", "https://example.com/a?b#c", true},
        MatchCase{"https://*", "http://example.com", false},
        MatchCase{"https://*", "xhttps://example.com", false},
        MatchCase{"a*b*c", "abc", true}, MatchCase{"a*b*c", "aXbYc", true},
        MatchCase{"a*b*c", "aXbY", false}, MatchCase{"a**b", "ab", true},
        MatchCase{"*c", "abcbc", true}, MatchCase{"*cb", "abcbc", false},
        MatchCase{"m?in", "main", true}, MatchCase{"m?in", "min", false},
        MatchCase{"[mn]ain", "nain", true}, MatchCase{"[mn]ain", "lain", false},
        MatchCase{"[a-c]x", "bx", true}, MatchCase{"[!a-c]x", "bx", false},
        MatchCase{"[!a-c]x", "dx", true}, MatchCase{"[]]", "]", true},
        MatchCase{"\\*", "*", true}, MatchCase{"\\*", "x", false},
        MatchCase{"[*]", "*", true}, MatchCase{"[*]", "a", false}));

TEST(Glob, ManyStarsStayFast) {
  // A pattern that backtracks exponentially in a naive matcher.
  auto g = Glob::parse("a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_FALSE(g.is_error());
  EXPECT_FALSE(g->matches(std::string(5000, 'a')));
}

TEST(Glob, InvalidPatternsFailWithTheirText) {
  for (const char* p : {"[abc", "[", "[!", "abc\\", "[z-a]", "[]"}) {
    auto g = Glob::parse(p);
    ASSERT_TRUE(g.is_error()) << p;
    EXPECT_NE(g.message().find(std::string("`") + p + "`"), std::string::npos) << g.message();
  }
}

}  // namespace
}  // namespace vantor::config
