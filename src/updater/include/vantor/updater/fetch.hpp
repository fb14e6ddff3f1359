#pragma once
// One HTTP(S) GET into memory, with the system's certificate verification.

#include <cstdint>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"

namespace vantor::updater {

// https:// URLs are allowed; http:// only when the host is 127.0.0.1,
// localhost or [::1] (a local test server). Everything else is refused.
ErrorOr<void> check_url_allowed(std::string_view url);

// The last segment of the URL's path, percent-decoded ("a%20b.tar.gz" ->
// "a b.tar.gz"); query and fragment are not part of it. Fails when the URL
// is not valid or its path ends without a file name.
ErrorOr<std::string> url_file_name(std::string_view url);

struct FetchLimits {
  uint64_t max_bytes = 1u << 20;
  long connect_timeout_seconds = 15;
  long total_timeout_seconds = 30;
  long stall_timeout_seconds = 30;  // below 1 byte/s for this long: give up
};

// The body of a 2xx answer. Fails on a refused URL, a transport error, a
// non-2xx status, a body over the limit or a transfer cut short.
ErrorOr<std::string> http_get(std::string_view url, const FetchLimits& limits);

}  // namespace vantor::updater
