/*
 * Parses strict semantic versions by cutting off build metadata after the first '+', then the
 * pre-release after the first '-' of what remains, and then requiring exactly three numeric core
 * parts. Cutting at '+' first keeps a '-' inside build metadata from starting a pre-release.
 * Cutting at the first '-' keeps later hyphens, as in rc-1, inside an identifier. parse_tag drops
 * one leading 'v' but still reports errors with the full text, to_string rebuilds the text from
 * the fields, and compare ranks versions without looking at the build.
 */
#include "vantor/semver/version.hpp"

#include <charconv>

namespace vantor::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Rejects empty text, any sign or other non-digit, a leading zero in anything but "0" itself, and
// values past the uint64_t maximum, which from_chars reports as an error.
ErrorOr<uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty() || !all_digits(part))
    return fail(std::string(what) + " is not a number");
  if (part.size() > 1 && part[0] == '0')
    return fail(std::string(what) + " has a leading zero");
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  if (ec != std::errc() || p != part.data() + part.size())
    return fail(std::string(what) + " is too large");
  return n;
}

// Splits on '.', keeping empty parts so that "1..2" is caught.
std::vector<std::string_view> split_dots(std::string_view s) {
  // "1..2" gives the parts 1, empty and 2, and an empty input gives one empty part, so "" fails
  // the three-part core check.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

ErrorOr<Version> parse_from(std::string_view original, std::string_view text) {
  // Every error names the original text, with any leading 'v', and contains "is not a semantic
  // version".
  auto bad = [&](const std::string& why) {
    return fail("`" + std::string(original) + "` is not a semantic version: " + why);
  };
  Version v;

  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    text = text.substr(0, plus);
    for (auto id : split_dots(build)) {
      if (id.empty()) return bad("empty build identifier");
      for (char c : id)
        if (!is_ident_char(c)) return bad("invalid character in build metadata");
    }
    // Build metadata is kept as one string, and unlike pre-release identifiers its numeric
    // identifiers may have leading zeros, as "0017" may.
    v.build = std::string(build);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    for (auto id : split_dots(pre)) {
      if (id.empty()) return bad("empty pre-release identifier");
      for (char c : id)
        if (!is_ident_char(c)) return bad("invalid character in pre-release");
      if (all_digits(id) && id.size() > 1 && id[0] == '0')
        return bad("numeric pre-release identifier has a leading zero");
      v.pre_release.emplace_back(id);
    }
  }
  auto core = split_dots(text);
  if (core.size() != 3) return bad("expected MAJOR.MINOR.PATCH");
  const char* names[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(core[i], names[i]);
    if (n.is_error()) return bad(n.message());
    *fields[i] = *n;
  }
  return v;
}

}  // namespace

ErrorOr<Version> parse(std::string_view text) { return parse_from(text, text); }

ErrorOr<Version> parse_tag(std::string_view text) {
  // Only one 'v' is dropped, so "vv1.2.3" fails on the core part "v1".
  return parse_from(text, text.starts_with('v') ? text.substr(1) : text);
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre_release.size(); ++i) s += (i == 0 ? "-" : ".") + pre_release[i];
  // parse refuses an empty build after '+', so leaving out an empty one keeps printing and parsing
  // in step.
  if (!build.empty()) s += "+" + build;
  return s;
}

int compare(const Version& a, const Version& b) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() ? (b.pre_release.empty() ? 0 : 1) : -1;
  size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // No leading zeros, so the longer digit string is the larger number.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (int c = x.compare(y)) {
      // Alphanumeric identifiers compare by byte, so "A" ranks below "a".
      return c < 0 ? -1 : 1;
    }
  }
  // Every shared identifier ties, so the longer list wins: alpha ranks below alpha.1.
  return cmp(a.pre_release.size(), b.pre_release.size());
}

}  // namespace vantor::semver
