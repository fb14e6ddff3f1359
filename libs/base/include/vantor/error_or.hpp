#pragma once
// Errors as values: a function that can fail returns ErrorOr<T>, holding
// either its result or the error. Texts of errors are part of what callers
// and peers see, so the error type carries them unchanged.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace vantor {

struct Error {
  std::string message;
};

// Tag for returning an error from a function that returns ErrorOr<T>:
//   return vantor::fail("State file does not exist");
inline Error fail(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ErrorOr(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(v_); }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] ErrorOr<void> {
 public:
  ErrorOr() = default;
  ErrorOr(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { assert(failed_); return error_; }
  const std::string& message() const { return error().message; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace vantor
