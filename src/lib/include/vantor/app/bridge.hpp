#pragma once
// The native side of the page <-> shell bridge (docs/bridge.md), without any
// toolkit: one message {"method", "params"} from a frame comes in, one
// answer goes out through the reply.
//
//   - Only the application's own page (a frame on vantor://) is heard.
//   - The shell's eight commands go to the command dispatcher, unchecked.
//   - Every `service.operation` passes the grant table's admission (window
//     `main`, the calling frame as origin, the service-wide scopes) and then
//     runs its registered handler; a granted operation without a handler
//     answers "NAME is not available here".
//   - Anything else is "unknown command `NAME`".

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "vantor/commands/window.hpp"
#include "vantor/config/permissions.hpp"
#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::app {

// Called exactly once per call, on the thread that runs the loop.
using BridgeReply = std::function<void(ErrorOr<json::Value>)>;
// An operation: may answer at once or later (from the loop's thread).
using OperationHandler = std::function<void(const json::Value& params, BridgeReply reply)>;

class BridgeRouter {
 public:
  BridgeRouter(const config::GrantTable& grants, commands::AppHandle& app,
               std::string window_label = std::string(commands::kMainWindowLabel));

  void add_operation(std::string name, OperationHandler handler);

  // Development builds only: documents under this address (the local
  // development server) count as the application's own page.
  void set_dev_origin(std::string prefix) { dev_origin_ = std::move(prefix); }

  // `message` is the JSON text the page posted; `frame_uri` the address of
  // the document that posted it.
  void handle(std::string_view frame_uri, std::string_view message, BridgeReply reply);

 private:
  const config::GrantTable& grants_;
  commands::AppHandle& app_;
  std::string window_label_;
  std::string dev_origin_;
  std::map<std::string, OperationHandler, std::less<>> operations_;
};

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

// Registers event.listen and event.unlisten on the router.
void add_event_operations(BridgeRouter& router, EventSubscriptions& subs);

// The script that delivers one event to the page: calls
// window.__vantorBridge.onEvent(name, payload) when the page has set it,
// with both written as JSON literals.
std::string event_script(std::string_view event, const json::Value& payload);

// The client injected at document start in the top frame: defines
// window.__vantorBridge over the message handler `handler_name`.
std::string client_script(std::string_view handler_name);

// Reads a positive size in logical pixels from params[key]: a finite number
// from 1 to 100000, rounded to whole pixels.
ErrorOr<int> size_param(const json::Value& params, std::string_view key, std::string_view operation);

}  // namespace vantor::app
