#pragma once
// Start-up of the desktop application: builds the application, runs its
// event loop and ends the process with the loop's exit status (0 on Quit,
// 101 on a failed start-up). Does not return.

#include "vantor/io/os.hpp"

namespace vantor::app {

// Every file the shell reads or writes goes through `os`, which must last
// until the process ends (the watcher thread runs to the end).
[[noreturn]] void run(io::Os& os);

// Exit status of every failed start-up.
inline constexpr int kStartupFailureStatus = 101;

}  // namespace vantor::app
