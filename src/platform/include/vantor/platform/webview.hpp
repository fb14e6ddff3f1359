#pragma once
// The web view inside a NativeWindow: the application's own URL scheme, a
// script injected at document start, page-to-host messages that are
// answered later, and script evaluation for host-to-page events. Linux
// backend: linux/gtk.webview.cpp (WebKitGTK).

#include <functional>
#include <memory>
#include <string>

#include "vantor/error_or.hpp"

namespace vantor::platform {

class NativeWindow;

struct SchemeRequest {
  std::string path;        // no query, no fragment
  std::string query;       // the text between "?" and "#", e.g. "seen=3"
  std::string method;      // "GET", "POST", ...
  std::string body;        // the request's body, if it carried one
  std::string page_uri;    // the address of the document in the view that asked
  std::string origin;      // the request's Origin header; empty when it had none
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// An error means "not found" and makes the page's request fail.
using SchemeHandler = std::function<ErrorOr<SchemeResponse>(SchemeRequest& request)>;

// The answer to one page message. Main thread only; the first answer wins,
// later ones are ignored. Dropping it unanswered leaves the page's promise
// pending, which is what a call that replaces the process wants.
class Reply {
 public:
  virtual ~Reply() = default;
  // `json` is the result as JSON text.
  virtual void resolve_json(const std::string& json) = 0;
  // A string result, handed over as it is (no JSON literal to parse).
  virtual void resolve_string(std::string text) = 0;
  virtual void reject(const std::string& message) = 0;
};

// `frame_uri` is the address of the document that sent the message; `body`
// the message as JSON text.
using MessageHandler =
    std::function<void(const std::string& frame_uri, const std::string& body, std::shared_ptr<Reply> reply)>;

struct WebViewOptions {
  bool transparent = false;
  // Lets WebKitWebDriver drive this view. Honoured only by builds configured
  // for test automation; a release build ignores it.
  bool automation = false;
  std::string app_name = "vantor";
  std::string app_version = "0.0.0";
};

class WebView {
 public:
  WebView(NativeWindow& window, const WebViewOptions& options);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Before load(): serve `scheme`:// from the handler.
  void register_scheme(const std::string& scheme, SchemeHandler handler);
  // Injected into the top frame at document start of every load.
  void add_init_script(const std::string& source);
  // Page-side: window.webkit.messageHandlers.<name>.postMessage(x) returns
  // a Promise settled by the Reply.
  void on_message(const std::string& name, MessageHandler handler);
  // Navigations of any frame to an address for which this returns false
  // are refused (links never replace the page).
  void set_navigation_filter(std::function<bool(const std::string& uri)> allow);
  // Links the user opens outside the page: a link that asks for a new
  // window, or any link clicked with Ctrl or Shift held. The navigation is
  // refused in the page and the address handed here.
  void on_external_link(std::function<void(const std::string& uri)> handler);

  void load(const std::string& url);
  std::string uri() const;
  // Fire-and-forget evaluation in the page's main world. Main thread only.
  void evaluate(const std::string& script);
  // Runs `body` as the body of an async function in the page's main world
  // and calls `done` once when the promise it returns settles, when it
  // throws, or after `timeout_ms`, whichever comes first. Main thread only.
  void call_async(const std::string& body, int timeout_ms, std::function<void()> done);

  void on_process_terminated(std::function<void(const std::string& reason)> handler);

 // Backend state, opaque here.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::platform
