#pragma once
// Glob patterns as the permission table uses them: window labels and the
// URL opener's scope. Matching is on bytes and case-sensitive.
//   *      any run of characters (also empty, also across "/")
//   ?      exactly one character
//   [abc]  one of the listed characters; ranges a-z; [!...] negates
//   \x     the character x itself
// Parsing fails on an unclosed "[", an empty class "[]" or a trailing "\".

#include <string>
#include <string_view>
#include <vector>

#include "vantor/error_or.hpp"

namespace vantor::config {

class Glob {
 public:
  static ErrorOr<Glob> parse(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

  // One compiled element of the pattern; public for the matcher only.
  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Class } kind = Kind::Literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;  // Class: inclusive ranges
  };

 private:
  std::string pattern_;
  std::vector<Token> tokens_;
};

}  // namespace vantor::config
