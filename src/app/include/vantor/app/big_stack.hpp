#pragma once
// Runs one function on a thread of its own with a given stack size and
// waits for it: start-up builds the configuration this way (8 MiB).

#include <cstddef>
#include <functional>
#include <string>

#include "vantor/error_or.hpp"

namespace vantor::app {

inline constexpr std::size_t kConfigStackSize = 8u * 1024u * 1024u;

// Fails only when the thread cannot be created, with
// "unable to create thread with 8MiB stack: <system text>" (the size in the
// text follows `stack_bytes`). `name` is the thread's name (at most 15
// characters are kept).
ErrorOr<void> run_on_big_stack(std::size_t stack_bytes, const std::string& name, std::function<void()> fn);

}  // namespace vantor::app
