// The bridge router: who may call, and where each call goes.

#include "vantor/app/bridge.hpp"

#include <cmath>
#include <utility>

#include "vantor/commands/dispatch.hpp"

namespace vantor::app {

BridgeRouter::BridgeRouter(const config::GrantTable& grants, commands::AppHandle& app, std::string window_label)
    : grants_(grants), app_(app), window_label_(std::move(window_label)) {}

void BridgeRouter::add_operation(std::string name, OperationHandler handler) {
  operations_[std::move(name)] = std::move(handler);
}

void BridgeRouter::handle(std::string_view frame_uri, std::string_view message, BridgeReply reply) {
  auto parsed = json::parse(message);
  if (!parsed.ok()) return reply(fail("invalid bridge message: " + parsed.message()));
  const json::Value* method_value = parsed->find("method");
  if (!parsed->is_object() || !method_value || !method_value->is_string())
    return reply(fail(std::string("invalid bridge message: expected {\"method\": string, \"params\": object}")));
  const std::string& method = method_value->as_string();
  static const json::Value kEmpty{json::Object{}};
  const json::Value* params = parsed->find("params");
  if (!params || params->is_null()) params = &kEmpty;

  // Only the application's own page is heard, for commands as for
  // operations: a foreign document in the view must not reach the state
  // file or the agent configuration either.
  const bool dev_page = !dev_origin_.empty() && frame_uri.substr(0, dev_origin_.size()) == dev_origin_;
  if (dev_page) frame_uri = "vantor://localhost/";
  if (!config::is_local_origin(frame_uri)) return reply(fail(method + " not allowed from this origin"));

  if (commands::is_command(method)) return reply(commands::call_command(method, *params, app_));

  if (method.find('.') == std::string::npos) return reply(fail(commands::unknown_command_text(method)));

  config::Call call;
  call.operation = method;
  call.window_label = window_label_;
  call.origin = frame_uri;
  call.params = params;
  if (auto admitted = config::admit(grants_, call); !admitted.ok()) return reply(admitted.error());

  auto it = operations_.find(method);
  if (it == operations_.end()) return reply(fail(method + " is not available here"));
  it->second(*params, std::move(reply));
}

int64_t EventSubscriptions::listen(std::string event) {
  std::lock_guard lock(mutex_);
  int64_t id = next_id_++;
  subs_.emplace(std::move(event), id);
  return id;
}

bool EventSubscriptions::unlisten(std::string_view event, int64_t id) {
  std::lock_guard lock(mutex_);
  auto it = subs_.find(std::pair<std::string, int64_t>(std::string(event), id));
  if (it == subs_.end()) return false;
  subs_.erase(it);
  return true;
}

bool EventSubscriptions::has_listener(std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto it = subs_.lower_bound(std::pair<std::string, int64_t>(std::string(event), INT64_MIN));
  return it != subs_.end() && it->first == event;
}

namespace {

ErrorOr<std::string> event_name_param(const json::Value& params, std::string_view operation) {
  const json::Value* v = params.find("event");
  if (!v || !v->is_string() || v->as_string().empty())
    return fail(std::string(operation) + ": `event` must be a non-empty string");
  return v->as_string();
}

}  // namespace

void add_event_operations(BridgeRouter& router, EventSubscriptions& subs) {
  router.add_operation("event.listen", [&subs](const json::Value& params, BridgeReply reply) {
    auto name = event_name_param(params, "event.listen");
    if (!name.ok()) return reply(name.error());
    reply(json::Value(subs.listen(std::move(*name))));
  });
  router.add_operation("event.unlisten", [&subs](const json::Value& params, BridgeReply reply) {
    auto name = event_name_param(params, "event.unlisten");
    if (!name.ok()) return reply(name.error());
    const json::Value* id = params.find("id");
    if (!id || !id->is_integer()) return reply(fail(std::string("event.unlisten: `id` must be an integer")));
    int64_t n = id->kind() == json::Value::Kind::UInt ? static_cast<int64_t>(id->as_uint()) : id->as_int();
    // Ending a subscription that is already gone is not an error: the page
    // may unsubscribe while the listen call is still on its way.
    subs.unlisten(*name, n);
    reply(json::Value(nullptr));
  });
}

std::string event_script(std::string_view event, const json::Value& payload) {
  std::string name = json::quote(event);
  return "window.__vantorBridge&&window.__vantorBridge.onEvent&&window.__vantorBridge.onEvent(" + name + "," +
         json::write_compact(payload) + ");";
}

std::string client_script(std::string_view handler_name) {
  std::string handler = json::quote(handler_name);
  return R"JS((function () {
  if (window.__vantorBridge) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[)JS" +
         handler + R"JS(];
  function asError(e) {
    if (e instanceof Error) return e;
    if (typeof e === 'string') return new Error(e);
    if (e && typeof e.message === 'string') return new Error(e.message);
    return new Error(String(e));
  }
  var bridge = {
    call: function (method, params) {
      if (!channel) return Promise.reject(new Error('vantor bridge not available'));
      var message = { method: String(method), params: params == null ? {} : params };
      try {
        return Promise.resolve(channel.postMessage(message)).catch(function (e) { throw asError(e); });
      } catch (e) {
        return Promise.reject(asError(e));
      }
    },
    onEvent: null
  };
  Object.defineProperty(window, '__vantorBridge', { value: bridge, writable: false, configurable: false });
})();
)JS";
}

ErrorOr<int> size_param(const json::Value& params, std::string_view key, std::string_view operation) {
  const json::Value* v = params.find(key);
  if (!v || !v->is_number() || !std::isfinite(v->as_double()) || v->as_double() < 1 || v->as_double() > 100000)
    return fail(std::string(operation) + ": `" + std::string(key) + "` must be a number of logical pixels from 1 to 100000");
  return static_cast<int>(std::lround(v->as_double()));
}

}  // namespace vantor::app
