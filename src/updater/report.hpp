#pragma once
// The one place where the updater's failures reach standard error. The
// steps below the public calls only return their errors; each public call
// hands its result through `reported` once.

#include <cstdio>

#include "vantor/error_or.hpp"

namespace vantor::updater {

template <typename T>
ErrorOr<T> reported(const char* what, ErrorOr<T> result) {
  if (!result.ok()) {
    std::fprintf(stderr, "vantor: %s: %s\n", what, result.message().c_str());
    std::fflush(stderr);
  }
  return result;
}

}  // namespace vantor::updater
