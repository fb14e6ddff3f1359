#pragma once
// The one place where the updater's failures reach standard error. The
// steps below the public calls only return their errors; each public call
// hands its result through `reported` once.

#include <cstdio>

#include "vantor/error_or.hpp"

namespace vantor::updater {

// A failure with a fixed text. Copying a literal of known length into a
// std::string, GCC keeps the text as separate 16-byte pieces, and lintian's
// spelling check then reads a word cut at a piece's end ("itsel" of
// "itself") in the packaged program. Behind a call that GCC may neither
// inline nor specialise, the literal stays one whole string. (clang knows
// no noipa; not inlining is what matters there.)
#if __has_cpp_attribute(gnu::noipa)
[[gnu::noipa]]
#else
[[gnu::noinline]]
#endif
inline Error fail_with(const char* text) { return fail(text); }

template <typename T>
ErrorOr<T> reported(const char* what, ErrorOr<T> result) {
  if (result.is_error()) {
    std::fprintf(stderr, "vantor: %s: %s\n", what, result.message().c_str());
    std::fflush(stderr);
  }
  return result;
}

}  // namespace vantor::updater
