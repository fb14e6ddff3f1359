#pragma once
// Opening a URL with the user's default handler. The URL is checked against
// the opener scope of the grant table first; only then is the handler
// program (xdg-open) started directly, with the URL as its one argument and
// no shell in between. The child is reaped on a thread of its own, so a
// handler that stays in the foreground does not hold up the caller.

#include <string>
#include <string_view>
#include <vector>

#include "vantor/config/permissions.hpp"
#include "vantor/error_or.hpp"

namespace vantor::platform {

struct OpenerOptions {
  // Looked up on PATH unless it contains a "/".
  std::string program = "xdg-open";
};

// Fails with the scope's refusal (nothing is started) or with
// "failed to launch PROGRAM: <system text> (os error N)".
ErrorOr<void> open_url(const config::GrantTable& table, std::string_view url,
                       const OpenerOptions& options = {});

// Starts argv[0] (PATH lookup) with argv, without a shell, and reaps it in
// the background. Fails when the program cannot be started.
ErrorOr<void> spawn_detached(const std::vector<std::string>& argv);

}  // namespace vantor::platform
