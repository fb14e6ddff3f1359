/*
 * Downloads a URL into memory with libcurl under one policy: https to any host, plain http only to
 * a loopback host. split_url parses a URL with libcurl's URL API, and check_url_allowed and
 * url_file_name build on it. http_get checks the URL first, then runs a single transfer whose body
 * collects in a Sink through on_data until the byte limit is reached.
 */
#include "vantor/updater/fetch.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace vantor::updater {
namespace {

// call_once makes the global libcurl setup happen a single time, even when several threads start
// transfers at the same moment.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;  // percent-decoded
};

ErrorOr<UrlParts> split_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return fail("out of memory");
  std::string text(url);
  // No guessing of a missing scheme: "updates.example/x" is not a URL here.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return fail("`" + text + "` is not a valid URL");
  auto get = [&](CURLUPart which, unsigned flags) {
    char* part = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &part, flags) == CURLUE_OK && part) out = part;
    curl_free(part);
    return out;
  };
  UrlParts parts{get(CURLUPART_SCHEME, 0), get(CURLUPART_HOST, 0), get(CURLUPART_PATH, CURLU_URLDECODE)};
  // The host is lowercased so that LOCALHOST or LocalHost still count as loopback.
  for (auto& c : parts.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return parts;
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

struct Sink {
  std::string body;
  uint64_t max_bytes = 0;
  bool too_large = false;
};

// Returning fewer bytes than offered makes libcurl abort the transfer. With max_bytes 10, a body
// of 8 and a chunk of 4, the total is 12 > 10, so none of that chunk is kept.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

}  // namespace

ErrorOr<void> check_url_allowed(std::string_view url) {
  auto parts = split_url(url);
  if (parts.is_error()) return parts.error();
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && is_loopback_host(parts->host)) return {};
  return fail("refusing `" + std::string(url) + "`: only https is allowed");
}

ErrorOr<std::string> url_file_name(std::string_view url) {
  auto parts = split_url(url);
  if (parts.is_error()) return parts.error();
  // rfind gives npos when the path has no slash, and npos + 1 wraps to 0, which keeps the whole
  // path. Because the path is decoded, .../my%20app.tgz yields `my app.tgz`, and a path that ends
  // in a slash yields an empty name.
  std::string name = parts->path.substr(parts->path.rfind('/') + 1);
  if (name.empty()) return fail("`" + std::string(url) + "` names no file");
  return name;
}

ErrorOr<std::string> http_get(std::string_view url, const FetchLimits& limits) {
  if (auto checked = check_url_allowed(url); checked.is_error()) return checked.error();
  auto parts = split_url(url);
  ensure_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("cannot start an HTTP transfer");
  CURL* c = curl.get();
  std::string text(url);
  Sink sink;
  sink.max_bytes = limits.max_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, text.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // we run on worker threads
  // Only the URL's own scheme may be used, so the http case stays limited to the loopback URL that
  // was already checked.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, parts->scheme == "http" ? "http" : "https");
  // Redirects may only lead to https; a loopback test server never redirects.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy set in the environment is bypassed for the loopback http case.
  if (parts->scheme == "http") curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vantor-updater");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.total_timeout_seconds);
  // The transfer is aborted when it stays below one byte per second for stall_timeout_seconds.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_seconds);
  // MAXFILESIZE lets libcurl refuse early when the server announces a size that is too large; the
  // sink also covers bodies that announce no size.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(c);
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return fail(text + ": download larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (rc != CURLE_OK) {
    // The text in errbuf, when libcurl filled it, is used in place of the generic text for the
    // code.
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return fail(text + ": " + why);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error page still ends the transfer with CURLE_OK, so the status is checked here, and
  // the body is dropped for any status outside 200–299.
  if (status < 200 || status > 299) return fail(text + ": HTTP status " + std::to_string(status));
  return std::move(sink.body);
}

}  // namespace vantor::updater
