// The bridge router: who may call, and where each call goes.

#include "vantor/app/bridge.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "vantor/sync/persistence.hpp"
#include "vantor/sync/watcher.hpp"

namespace vantor::app {

// Grants are held by reference and must outlive the router; the route table is built from the app
// handle and the session.
BridgeRouter::BridgeRouter(const config::GrantTable& grants, commands::AppHandle& app,
                           sync::StateSession& session, std::string window_label)
    : grants_(grants), window_label_(std::move(window_label)), routes_(app, session) {}

void BridgeRouter::add_operation(std::string name, OperationHandler handler) {
  routes_.add_operation(std::move(name), std::move(handler));
}

// Only the application's own page is heard, for commands as for
// operations: a foreign document in the view must not reach the state file
// or the agent configuration either.
bool BridgeRouter::own_page(std::string_view& uri) const {
  if (!dev_origin_.empty() && uri.substr(0, dev_origin_.size()) == dev_origin_) uri = "vantor://localhost/";
  return config::is_local_origin(uri);
}

void BridgeRouter::handle(std::string_view frame_uri, std::string_view message, BridgeReply reply) {
  auto parsed = json::parse(message);
  if (!parsed.ok()) return reply(fail("invalid bridge message: " + parsed.message()));
  const json::Value* method_value = parsed->find("method");
  if (!parsed->is_object() || !method_value || !method_value->is_string())
    return reply(fail(std::string("invalid bridge message: expected {\"method\": string, \"params\": object}")));
  // A missing or null `params` reads as this shared empty object, so handlers always get an
  // object-or-value, never null.
  static const json::Value kEmpty{json::Object{}};
  const json::Value* params = parsed->find("params");
  if (!params || params->is_null()) params = &kEmpty;
  call(frame_uri, method_value->as_string(), *params, std::move(reply));
}

void BridgeRouter::call(std::string_view frame_uri, const std::string& method, const json::Value& params,
                        BridgeReply reply) {
  // The origin check comes first, so even the unchecked shell commands refuse a foreign frame.
  if (!own_page(frame_uri)) return reply(fail(method + " not allowed from this origin"));

  const commands::Route* route = routes_.find(method);
  if (route && !route->checked_by_grants) return route->run(params, std::move(reply));
  // A name without a dot and without a route is an unknown command; a dotted name goes on to
  // admission even with no route.
  if (!route && method.find('.') == std::string::npos) return reply(fail(commands::unknown_command_text(method)));

  config::Call admission;
  admission.operation = method;
  admission.window_label = window_label_;
  // frame_uri here is the value own_page may have rewritten, so the dev server admits as the own
  // page.
  admission.origin = frame_uri;
  admission.params = &params;
  if (auto admitted = config::admit(grants_, admission); !admitted.ok()) return reply(admitted.error());
  // Admission runs before this check, so an ungranted caller gets the admission error whether or
  // not the route exists.
  if (!route) return reply(fail(method + " is not available here"));
  route->run(params, std::move(reply));
}

namespace {

// The value of `key` in a query "a=1&b=2", as written (the page sends only
// digits); the last one when the key repeats.
std::optional<std::string_view> query_member(std::string_view query, std::string_view key) {
  // Splits on '&', then on the first '='; e.g. "seen=3&x&seen=7" gives "7", and a bare "seen"
  // gives an empty view. No percent decoding is done.
  std::optional<std::string_view> found;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) found = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
  }
  return found;
}

// `seen` as the message route would carry it: digits become the number;
// anything else stays text, which the command refuses with its own words.
json::Value seen_value(std::string_view text) {
  uint64_t n = 0;
  // At most 19 digits keeps n below 10^19, inside uint64_t. "42" becomes the number 42; "4a" or ""
  // stays text.
  bool digits = !text.empty() && text.size() <= 19;
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    else n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return digits ? json::Value(n) : json::Value(text);
}

}  // namespace

std::string ascii_state_text(std::string text) {
  // A leading byte order mark is skipped for scanning but copied as bytes by the first append.
  const size_t start = std::string_view(text).starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  auto next_non_ascii = [p, n](size_t i) {
    while (i < n && p[i] < 0x80) ++i;
    return i;
  };
  size_t i = next_non_ascii(start);
  // An all-ASCII text comes back unchanged without building a copy.
  if (i == n) return text;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n + n / 8);
  out.append(text, 0, i);
  auto escape = [&out](uint32_t unit) {
    const char e[6] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(e, 6);
  };
  while (i < n) {
    // After an odd run of backslashes the escape's own backslash would be
    // the character escaped: such a text is no JSON and must stay none.
    size_t backslashes = 0;
    while (i - backslashes > start && p[i - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 1) return text;
    const unsigned char c = p[i];
    size_t len;
    uint32_t cp, min;
    // Lead bytes C2..DF, E0..EF, F0..F4 start 2-, 3- and 4-byte sequences; C0, C1, F5 and above,
    // or a stray continuation byte, leave the whole text unchanged.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return text;
    }
    // A sequence cut off by the end of the text is not UTF-8.
    if (n - i < len) return text;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return text;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return text;
    if (cp < 0x10000) {
      escape(cp);
    } else {
      escape(0xD800 + ((cp - 0x10000) >> 10));
      escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    // The ASCII run up to the next non-ASCII byte is copied as it is.
    const size_t next = next_non_ascii(i + len);
    out.append(text, i + len, next - (i + len));
    i = next;
  }
  return out;
}

std::optional<BridgeRouter::StateAnswer> BridgeRouter::state_request(std::string_view page_uri,
                                                                     std::string_view origin,
                                                                     std::string_view path,
                                                                     std::string_view method,
                                                                     std::string body,
                                                                     std::string_view query) {
  // Any path outside the prefix, or any other name or method below, answers nullopt so the request
  // is not found.
  if (path.substr(0, kStatePathPrefix.size()) != kStatePathPrefix) return std::nullopt;
  const std::string name(path.substr(kStatePathPrefix.size()));
  json::Value params{json::Object{}};
  if (name == "load_state" && method == "GET") {
  } else if (name == "save_state" && method == "POST") {
    params = json::Value(json::Object{{"stateJson", json::Value(std::move(body))}});
    // `seen` is added only when the query names it; otherwise the params carry just the text.
    if (auto seen = query_member(query, "seen")) params.as_object().emplace("seen", seen_value(*seen));
  } else {
    return std::nullopt;
  }
  // A request from another origin (a frame of a foreign page) carries its
  // Origin header; the document in the view must be the own page as well.
  std::string_view from = page_uri;
  // An empty or "null" Origin leaves the page address as caller. A foreign Origin becomes the
  // caller, so call() refuses it; an own Origin keeps page_uri, which must pass as well.
  if (!origin.empty() && origin != "null") {
    std::string_view o = origin;
    if (!own_page(o)) from = origin;
  }

  StateAnswer answer;
  bool answered = false;
  // The reply writes into locals, so only an answer given before call() returns fills in `answer`.
  call(from, name, params, [&](ErrorOr<json::Value> r) {
    answered = true;
    if (!r.ok()) {
      answer.status = 500;
      answer.content_type = "text/plain; charset=utf-8";
      answer.body = r.message();
    } else if (r->is_string()) {
      // The state text itself, not a JSON literal of it; in ASCII, so that
      // the engine holds the text and every string the page parses from it
      // at one byte per character (one character beyond Latin-1 anywhere in
      // the file would make all of them two).
      answer.content_type = "text/plain; charset=utf-8";
      // A string result is the state text, sent in ASCII form.
      answer.body = ascii_state_text(std::move(r->as_string()));
    } else {
      answer.content_type = "application/json";
      // Any other result goes out as compact JSON, e.g. the save result.
      answer.body = json::write_compact(*r);
    }
  });
  if (!answered) {
    answer.status = 500;
    answer.content_type = "text/plain; charset=utf-8";
    answer.body = name + " did not answer";
  }
  return answer;
}

int64_t EventSubscriptions::listen(std::string event) {
  std::lock_guard lock(mutex_);
  // Each call takes a fresh id under the lock, so listening twice to one event gives two separate
  // subscriptions.
  int64_t id = next_id_++;
  subs_.emplace(std::move(event), id);
  return id;
}

bool EventSubscriptions::unlisten(std::string_view event, int64_t id) {
  std::lock_guard lock(mutex_);
  // Removal needs both the event name and the id to match.
  auto it = subs_.find(std::pair<std::string, int64_t>(std::string(event), id));
  if (it == subs_.end()) return false;
  subs_.erase(it);
  return true;
}

bool EventSubscriptions::has_listener(std::string_view event) const {
  std::lock_guard lock(mutex_);
  // INT64_MIN sorts before every id, so lower_bound lands on the event's first pair if it has one.
  auto it = subs_.lower_bound(std::pair<std::string, int64_t>(std::string(event), INT64_MIN));
  return it != subs_.end() && it->first == event;
}

std::string delivery_script(const EventSubscriptions& subs, sync::StateSession& session,
                            std::string_view state_file, std::string_view event, json::Value payload) {
  // Other events, and a state event whose payload is not text, go out without a delivery number.
  if (event != sync::kStateFileChangedEvent || !payload.is_string()) return event_script(event, payload);
  // A delivery number is taken for every state text, whether or not the page listens.
  const uint64_t delivery = session.next_delivery();
  // The state text goes to the page in ASCII, as load_state's body does;
  // the session keeps the file's own bytes for its comparisons.
  std::string script = event_script(event, json::Value(ascii_state_text(payload.as_string())), delivery);
  // The script is built from a converted copy before the payload is moved, so the session keeps
  // the file's original bytes.
  if (subs.has_listener(event)) session.handed_out(state_file, std::move(payload.as_string()), delivery);
  return script;
}

namespace {

ErrorOr<std::string> event_name_param(const json::Value& params, std::string_view operation) {
  const json::Value* v = params.find("event");
  // An empty name is refused as well as a missing or non-string one.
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
    // The id may arrive as an unsigned or a signed integer kind; both are read into int64_t.
    int64_t n = id->kind() == json::Value::Kind::UInt ? static_cast<int64_t>(id->as_uint()) : id->as_int();
    // Ending a subscription that is already gone is not an error: the page
    // may unsubscribe while the listen call is still on its way.
    subs.unlisten(*name, n);
    // Null is the answer whether or not a subscription was removed.
    reply(json::Value(nullptr));
  });
}

void add_app_info_operations(BridgeRouter& router, std::string name, std::string version) {
  // Each lambda owns its moved-in string and answers the same text on every call.
  router.add_operation("app.name", [name = std::move(name)](const json::Value&, BridgeReply reply) {
    reply(json::Value(name));
  });
  router.add_operation("app.version", [version = std::move(version)](const json::Value&, BridgeReply reply) {
    reply(json::Value(version));
  });
}

std::string event_script(std::string_view event, const json::Value& payload, std::optional<uint64_t> delivery) {
  std::string name = json::quote(event);
  // With delivery 5 the call ends ",5);", so the page gets name, payload and 5.
  std::string tail = delivery ? "," + std::to_string(*delivery) + ");" : std::string(");");
  // The && chain makes the script do nothing when the bridge or its onEvent is missing.
  return "window.__vantorBridge&&window.__vantorBridge.onEvent&&window.__vantorBridge.onEvent(" + name + "," +
         json::write_compact(payload) + tail;
}

std::string client_script(std::string_view handler_name) {
  // Both values are quoted as JSON strings, which the script reads as JavaScript string literals.
  std::string handler = json::quote(handler_name);
  std::string state_prefix = json::quote(kStatePathPrefix);
  // In the script, load_state and save_state go through fetch on the own scheme, chained on
  // stateQueue so they run in order; run follows both a success and a failure, so one failed call
  // does not block the rest. A save whose `seen` seenOf refuses goes as a message. defineProperty
  // makes the bridge non-writable and non-configurable, and the first guard keeps a second
  // injection from running.
  return R"JS((function () {
  if (window.__vantorBridge) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[)JS" +
         handler + R"JS(];
  var statePrefix = )JS" + state_prefix + R"JS(;
  function asError(e) {
    if (e instanceof Error) return e;
    if (typeof e === 'string') return new Error(e);
    if (e && typeof e.message === 'string') return new Error(e.message);
    return new Error(String(e));
  }
  function post(method, params) {
    if (!channel) return Promise.reject(new Error('vantor bridge not available'));
    var message = { method: String(method), params: params == null ? {} : params };
    try {
      return Promise.resolve(channel.postMessage(message)).catch(function (e) { throw asError(e); });
    } catch (e) {
      return Promise.reject(asError(e));
    }
  }
  // The state text travels as a request body and a response body on the
  // own scheme, not as a message value; the calls keep their order.
  var ownScheme = typeof location !== 'undefined' && location.protocol === 'vantor:' && typeof fetch === 'function';
  var stateQueue = Promise.resolve();
  // save_state's `seen` (the last outside change the page had taken in)
  // travels in the query; one the shell would refuse goes as a message.
  function seenOf(params) {
    var seen = params.seen;
    if (seen === undefined || seen === null) return '';
    return Number.isSafeInteger(seen) && seen >= 0 ? '?seen=' + seen : null;
  }
  function viaRequest(method, params) {
    var init = { method: 'GET', cache: 'no-store' };
    var url = statePrefix + method;
    if (method === 'save_state') {
      init = { method: 'POST', cache: 'no-store', body: params.stateJson,
               headers: { 'Content-Type': 'text/plain;charset=utf-8' } };
      url += seenOf(params);
    }
    var run = function () {
      return fetch(url, init).then(function (r) {
        return r.text().then(function (t) {
          if (!r.ok) throw new Error(t);
          return method === 'load_state' ? t : JSON.parse(t);
        });
      });
    };
    var result = stateQueue.then(run, run);
    stateQueue = result.catch(function () {});
    return result;
  }
  var bridge = {
    call: function (method, params) {
      if (ownScheme && (method === 'load_state' ||
          (method === 'save_state' && params && typeof params.stateJson === 'string' && seenOf(params) !== null)))
        return viaRequest(method, params);
      return post(method, params);
    },
    onEvent: null,
    // Set by the page: makes a pending save now. The shell calls flush()
    // before it quits or restarts.
    onFlush: null,
    flush: function () {
      var f = bridge.onFlush;
      if (!f) return Promise.resolve();
      try {
        return Promise.resolve(f()).then(function () {});
      } catch (e) {
        return Promise.reject(asError(e));
      }
    }
  };
  Object.defineProperty(window, '__vantorBridge', { value: bridge, writable: false, configurable: false });
})();
)JS";
}

ErrorOr<int> size_param(const json::Value& params, std::string_view key, std::string_view operation) {
  const json::Value* v = params.find(key);
  // isfinite refuses NaN and infinities before the 1 to 100000 range check on the double.
  if (!v || !v->is_number() || !std::isfinite(v->as_double()) || v->as_double() < 1 || v->as_double() > 100000)
    return fail(std::string(operation) + ": `" + std::string(key) + "` must be a number of logical pixels from 1 to 100000");
  // Rounds to the nearest pixel, halves away from zero: 1.5 gives 2, and 99999.6 gives 100000.
  return static_cast<int>(std::lround(v->as_double()));
}

}  // namespace vantor::app
