#pragma once
// Start-up of the desktop application: builds the application, runs its
// event loop and ends the process with the loop's exit status (0 on Quit,
// 101 on a failed start-up). Does not return.

namespace vantor::app {

[[noreturn]] void run();

// Exit status of every failed start-up.
inline constexpr int kStartupFailureStatus = 101;

}  // namespace vantor::app
