#pragma once
// The native side of the page <-> shell bridge (docs/bridge.md), without any
// toolkit: one call from a frame comes in, one answer goes out through the
// reply.
//
//   - Only the application's own page (a frame on vantor://) is heard.
//   - One route table (commands/dispatch.hpp) names every method: the
//     shell's eight commands run unchecked; every other route, and every
//     `service.operation` without a route, passes the grant table's
//     admission (window `main`, the calling frame as origin, the
//     service-wide scopes) first; a granted operation without a route
//     answers "NAME is not available here".
//   - Anything else is "unknown command `NAME`".
//
// Calls arrive as messages {"method", "params"}, or, for the two commands
// that carry the whole state text, as requests on the application's scheme
// whose body is the text (state_request()).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vantor/commands/dispatch.hpp"
#include "vantor/commands/window.hpp"
#include "vantor/config/permissions.hpp"
#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::sync {
class StateSession;
}

namespace vantor::app {

using BridgeReply = commands::Reply;
using OperationHandler = commands::Handler;

class BridgeRouter {
 public:
  BridgeRouter(const config::GrantTable& grants, commands::AppHandle& app, sync::StateSession& session,
               std::string window_label = std::string(commands::kMainWindowLabel));

  // A platform operation: runs once the grant table admits the call.
  void add_operation(std::string name, OperationHandler handler);

  // Development builds only: documents under this address (the local
  // development server) count as the application's own page.
  void set_dev_origin(std::string prefix) { dev_origin_ = std::move(prefix); }

  // `message` is the JSON text the page posted; `frame_uri` the address of
  // the document that posted it.
  void handle(std::string_view frame_uri, std::string_view message, BridgeReply reply);

  // One call by name, with its params already read.
  void call(std::string_view frame_uri, const std::string& method, const json::Value& params, BridgeReply reply);

  // A request on the application's scheme under kStatePathPrefix: GET
  // .../load_state answers the state text itself as the body; POST
  // .../save_state takes the body as `stateJson` and `seen` from the query
  // (`query`: the text after "?", e.g. "seen=3"). nullopt: no such route
  // (the request is not found). `page_uri` is the address of the document
  // in the view, `origin` the request's Origin header (may be empty).
  struct StateAnswer {
    int status = 200;  // 200, or 500 with the error text as the body
    std::string content_type;
    std::string body;
  };
  std::optional<StateAnswer> state_request(std::string_view page_uri, std::string_view origin,
                                           std::string_view path, std::string_view method, std::string body,
                                           std::string_view query = {});

 private:
  bool own_page(std::string_view& uri) const;

  const config::GrantTable& grants_;
  std::string window_label_;
  std::string dev_origin_;
  commands::RouteTable routes_;
};

inline constexpr std::string_view kStatePathPrefix = "/__vantor/call/";

// The state text as load_state's response body: every character outside
// ASCII written as a JSON escape (\uXXXX, a surrogate pair above U+FFFF).
// JSON allows such characters only inside strings, where the escape is the
// same value, so the page reads the same document, or fails to read it just
// the same. A text that is not UTF-8, holds a character right after an
// escaping backslash (no JSON either way) or is ASCII already comes back as
// it is; a leading byte order mark stays as bytes (the page's text
// decoding drops it, as before).
std::string ascii_state_text(std::string text);

// Subscriptions of the page (event.listen / event.unlisten). Ids count up
// from 1 and are never reused.
class EventSubscriptions {
 public:
  int64_t listen(std::string event);
  // False when there was no such subscription.
  bool unlisten(std::string_view event, int64_t id);
  bool has_listener(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  int64_t next_id_ = 1;
  std::set<std::pair<std::string, int64_t>, std::less<>> subs_;
};

// Called on the main loop right before an event reaches the page; answers
// the script that delivers it. A "state-file-changed" text goes with the
// next delivery number, which the page names in the saves it builds once it
// has taken the text in. The text counts as seen by the page (the text its
// next save may replace) only while the page listens for that event; a text
// it dropped must not let its next save replace the change unseen.
std::string delivery_script(const EventSubscriptions& subs, sync::StateSession& session,
                            std::string_view state_file, std::string_view event, json::Value payload);

// Registers event.listen and event.unlisten on the router.
void add_event_operations(BridgeRouter& router, EventSubscriptions& subs);

// Registers app.name and app.version: the product's name and its version
// ("0.1.0").
void add_app_info_operations(BridgeRouter& router, std::string name, std::string version);

// The script that delivers one event to the page: calls
// window.__vantorBridge.onEvent(name, payload) when the page has set it,
// with both written as JSON literals, and with the delivery number as a
// third argument when there is one.
std::string event_script(std::string_view event, const json::Value& payload,
                         std::optional<uint64_t> delivery = std::nullopt);

// The client injected at document start in the top frame: defines
// window.__vantorBridge over the message handler `handler_name`.
std::string client_script(std::string_view handler_name);

// Reads a positive size in logical pixels from params[key]: a finite number
// from 1 to 100000, rounded to whole pixels.
ErrorOr<int> size_param(const json::Value& params, std::string_view key, std::string_view operation);

}  // namespace vantor::app
