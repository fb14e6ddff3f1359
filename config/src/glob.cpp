/*
 * Compiles a shell-style wildcard pattern once into a flat token list, then tests strings against
 * it without recursion. parse walks the pattern left to right. It turns each character, escape or
 * bracket class into one token and stops at the first syntax error, quoting the whole pattern.
 * matches then consumes the text one byte at a time against the token vector that parse produced.
 */
#include "vantor/config/glob.hpp"

namespace vantor::config {

ErrorOr<Glob> Glob::parse(std::string_view pattern) {
  Glob g;
  g.pattern_ = std::string(pattern);
  // Every error message embeds the full pattern between backticks, and the tests search for it
  // there.
  auto bad = [&](std::string_view why) {
    return fail("invalid glob pattern `" + std::string(pattern) + "`: " + std::string(why));
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    Token t;
    if (c == '*') {
      // Runs of "*" mean the same as one.
      if (!g.tokens_.empty() && g.tokens_.back().kind == Token::Kind::AnyRun) continue;
      t.kind = Token::Kind::AnyRun;
    } else if (c == '?') {
      t.kind = Token::Kind::AnyOne;
    } else if (c == '\\') {
      // A backslash makes the next character literal, so \* matches only an asterisk. A backslash
      // at the very end has nothing to escape and is rejected.
      if (i + 1 >= pattern.size()) return bad("trailing escape");
      t.literal = pattern[++i];
    } else if (c == '[') {
      t.kind = Token::Kind::Class;
      size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        t.negated = true;
        ++j;
      }
      bool closed = false;
      bool first = true;
      while (j < pattern.size()) {
        unsigned char lo = static_cast<unsigned char>(pattern[j]);
        // A ] right after [ or [! is a member, not the end of the class. So []] matches ], and []
        // is reported as unclosed.
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (lo == '\\') {
          if (j + 1 >= pattern.size()) return bad("trailing escape");
          lo = static_cast<unsigned char>(pattern[++j]);
        }
        unsigned char hi = lo;
        // A - forms a range only when a character other than ] follows it. So [a-] holds the two
        // members a and -, while [a-c] holds the single pair (a, c).
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          j += 2;
          hi = static_cast<unsigned char>(pattern[j]);
          if (hi == '\\') {
            if (j + 1 >= pattern.size()) return bad("trailing escape");
            hi = static_cast<unsigned char>(pattern[++j]);
          }
          // Bounds compare as unsigned bytes, so [z-a] is rejected.
          if (hi < lo) return bad("range out of order");
        }
        t.ranges.emplace_back(lo, hi);
        ++j;
      }
      if (!closed) return bad("unclosed character class");
      // Resume at the closing ]; the outer loop's ++i steps past it.
      i = j;
    } else {
      t.literal = c;
    }
    g.tokens_.push_back(std::move(t));
  }
  return g;
}

namespace {

bool one_matches(const Glob::Token& t, unsigned char c) {
  switch (t.kind) {
    case Glob::Token::Kind::Literal:
      return static_cast<unsigned char>(t.literal) == c;
    case Glob::Token::Kind::AnyOne:
      return true;
    case Glob::Token::Kind::Class: {
      bool in = false;
      for (auto [lo, hi] : t.ranges)
        if (c >= lo && c <= hi) in = true;
      // Negation flips membership. With [!a-c], b lies in a range so the token fails, while d
      // passes.
      return in != t.negated;
    }
    case Glob::Token::Kind::AnyRun:
      break;
  }
  return false;
}

}  // namespace

bool Glob::matches(std::string_view text) const {
  // Iterative matcher with one backtrack point per "*": linear in practice
  // and never exponential.
  size_t ti = 0, pi = 0;
  // star_p is the index of the latest * token, and star_t is the text position where that * is
  // assumed to stop. While star_p is npos there is nothing to retry, so a mismatch is final.
  size_t star_p = std::string::npos, star_t = 0;
  while (ti < text.size()) {
    if (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::AnyRun) {
      star_p = pi++;
      star_t = ti;
    } else if (pi < tokens_.size() &&
               one_matches(tokens_[pi], static_cast<unsigned char>(text[ti]))) {
      ++pi;
      ++ti;
    } else if (star_p != std::string::npos) {
      // After a mismatch, the latest * swallows one more character and the tokens after it are
      // retried. Example, a*b*c against aXbYc: a matches, and the first * records 1. b fails on X,
      // so the * takes X and b matches. The second * records 3. c fails on Y, so that * takes Y,
      // then c matches and every token is used.
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::AnyRun) ++pi;
  return pi == tokens_.size();
}

}  // namespace vantor::config
