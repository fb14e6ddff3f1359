#pragma once
// State texts as other writers put them, and documents compared as the page
// reads them: for the tests (and fuzz targets) of the deltas between texts.

#include <string>
#include <string_view>

#include "vantor/json/value.hpp"

namespace vantor::testing {

struct Indent {
  // The tool server writes every number as a double: 7 comes out "7.0".
  // Only numbers of one digit get it here, which is enough for the tests
  // and keeps the rewriting simple.
  bool fraction_on_digits = false;
};

// `compact` (JSON without white space) re-indented as the tool server
// writes its file: two spaces a level, a space after each colon, empty
// objects and arrays kept on one line, a line feed at the end. The keys stay
// in the order they come (a writer of json::Value would sort them).
std::string indented_json(std::string_view compact, Indent options = {});

// The same document as JSON.parse reads it: a number is a number, however
// written (25 and 25.0 are the same); keys compared in order.
bool same_document(const json::Value& a, const json::Value& b);

}  // namespace vantor::testing
