#pragma once
// Errors as values: a function that can fail returns ErrorOr<T>, holding
// either its result or the error. Texts of errors are part of what callers
// and peers see, so the error type carries them unchanged.
//
// An error from the operating system keeps its errno and the step it failed
// in (`context`), so a program puts its own prefix in front of the
// description once, where the error leaves it, with with_prefix, which keeps
// the errno and the step:
//   return r.release_error().with_prefix("Failed to write config: ");
//
// is_error() is the one question asked of a result. TRY(expr) returns an
// error from the enclosing function and otherwise yields the value:
//   int fd = TRY(open_config(path));
// MUST(expr) yields the value of an expression that cannot fail, and ends the
// process with the error's text on stderr if it does anyway. Outside tests,
// every MUST says beside it why its failure is impossible.

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vantor {

// "<strerror(err)> (os error <err>)", the description every file error of
// both programs uses.
inline std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

struct Error {
  std::string message;        // the description (no program prefix)
  int code = 0;               // errno for a failed system call, else 0
  std::string_view context;   // the step that failed, a static text; may be empty

  static Error from_syscall(std::string_view context, int err) {
    return Error{os_error_text(err), err, context};
  }
  static Error from_string(std::string message, std::string_view context = {}) { return {std::move(message), 0, context}; }
  bool is_syscall() const { return code != 0; }
  // The same error, its description preceded by `prefix`; errno and step stay.
  Error with_prefix(std::string_view prefix) && {
    message.insert(0, prefix);
    return std::move(*this);
  }
  Error with_prefix(std::string_view prefix) const& { return Error(*this).with_prefix(prefix); }
};

// Tag for returning an error from a function that returns ErrorOr<T>:
//   return vantor::fail("State file does not exist");
inline Error fail(std::string message) { return Error{std::move(message), 0, {}}; }

template <typename T, typename E = Error>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ErrorOr(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool is_error() const { return v_.index() != 0; }

  T& value() & { assert(!is_error()); return std::get<0>(v_); }
  const T& value() const& { assert(!is_error()); return std::get<0>(v_); }
  T&& value() && { assert(!is_error()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T release_value() { return std::get<0>(std::move(v_)); }

  const E& error() const { assert(is_error()); return std::get<1>(v_); }
  E release_error() { return std::get<1>(std::move(v_)); }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] ErrorOr<void, E> {
 public:
  ErrorOr() = default;
  ErrorOr(E error) : error_(std::move(error)), failed_(true) {}

  bool is_error() const { return failed_; }
  void release_value() {}
  const E& error() const { assert(failed_); return error_; }
  E release_error() { return std::move(error_); }
  const std::string& message() const { return error().message; }

 private:
  E error_;
  bool failed_ = false;
};

}  // namespace vantor

namespace vantor::detail {
// The failure of a MUST: the text and where it was written, then abort, so a
// core dump or the test runner shows the place.
[[noreturn]] inline void must_failed(const char* expression, const std::string& message, const char* file,
                                     int line) {
  std::fprintf(stderr, "%s:%d: MUST(%s) failed: %s\n", file, line, expression, message.c_str());
  std::fflush(stderr);
  std::abort();
}
}  // namespace vantor::detail

#define MUST(expression)                                                                   \
  ({                                                                                       \
    auto _vantor_must = (expression);                                                      \
    if (_vantor_must.is_error()) [[unlikely]]                                              \
      ::vantor::detail::must_failed(#expression, _vantor_must.error().message, __FILE__, __LINE__); \
    _vantor_must.release_value();                                                          \
  })

#define TRY(expression)                                  \
  ({                                                     \
    auto _vantor_try = (expression);                     \
    if (_vantor_try.is_error()) [[unlikely]]             \
      return _vantor_try.release_error();                \
    _vantor_try.release_value();                         \
  })
