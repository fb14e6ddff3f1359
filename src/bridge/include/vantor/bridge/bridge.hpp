#pragma once
// The native side of the page <-> shell bridge (docs/bridge.md), without any
// toolkit: one call from a frame comes in, one answer goes out through the
// reply.
//
//   - Only the application's own page (a frame on vantor://) is heard.
//   - One method table (commands/dispatch.hpp) names every method the page
//     can call, and the one lookup in call() decides: the shell's eight
//     commands run unchecked; every other method, and every
//     `service.operation` without one, passes the grant table's admission
//     (window `main`, the calling frame as origin, the service-wide scopes)
//     first; a granted operation without a method answers "NAME is not
//     available here".
//   - Anything else is "unknown command `NAME`".
//
// Calls arrive as messages {"method", "params"}, or, for the two commands
// that carry the whole state text, as requests on the application's scheme
// whose body is the text (state_request()).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/commands/dispatch.hpp"
#include "vantor/commands/window.hpp"
#include "vantor/config/permissions.hpp"
#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::sync {
class StateBase;
class StateSession;
}

namespace vantor::bridge {

using BridgeReply = commands::Reply;
// A platform operation that reads its params itself.
using OperationHandler = std::function<void(const json::Value& params, BridgeReply reply)>;
// Runs a job on the main loop (the application's post).
using LoopPost = std::function<void(std::function<void()>)>;

// A `state-file-changed` text made ready for the page: the file's own bytes,
// which the session compares the file with (shared, not copied), and, when
// the session held a base the text could be made against, what changed
// since: the base's name and the delta text, in ASCII. The page's whole
// text is made from the file's only when a page asks for it.
struct StateText {
  std::shared_ptr<const std::string> file;
  std::string base;  // empty: no delta
  std::string delta;

  // page_state_text of the file's bytes.
  std::string page() const;
};

// The state texts sent to the own page and not yet fetched: each waits
// under its delivery number until the page asks for it. A fetch takes its
// text and lets every older one go (the page fetches them in order); at most
// kHeld wait at once, the oldest going first, so a page that never asks
// holds no more than that.
class PendingTexts {
 public:
  static constexpr size_t kHeld = 4;
  void put(uint64_t delivery, StateText text);
  // nullopt when the text was fetched already, let go, or never sent.
  std::optional<StateText> take(uint64_t delivery);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, StateText> texts_;
};

class BridgeRouter {
 public:
  // Starts with the shell's eight commands bound; their file access goes
  // through `os`, which must outlive the router.
  BridgeRouter(const config::GrantTable& grants, commands::AppHandle& app, sync::StateSession& session,
               io::Os& os, std::string window_label = std::string(commands::kMainWindowLabel));

  // Binds one method; a name bound already is refused ("method `NAME` is
  // bound twice") and the first stays. Start-up binds every method before
  // the page can call.
  ErrorOr<void> bind(commands::Method method);
  // A platform operation on the main loop without string parameters: runs
  // once the grant table admits the call.
  ErrorOr<void> add_operation(std::string name, OperationHandler handler);

  // Where the answers of methods that run on a thread of their own go back
  // to the loop. Without one they answer on that thread.
  void set_loop_post(LoopPost post) { post_ = std::move(post); }

  // Every bound name, in ascending order.
  std::vector<std::string> method_names() const { return methods_.names(); }

  // Development builds only: documents under this address (the local
  // development server) count as the application's own page.
  void set_dev_origin(std::string prefix) { dev_origin_ = std::move(prefix); }

  // `message` is the JSON text the page posted; `frame_uri` the address of
  // the document that posted it.
  void handle(std::string_view frame_uri, std::string_view message, BridgeReply reply);

  // One call by name, with its params already read.
  // Takes the parameters over: a save's holds the whole state text.
  void call(std::string_view frame_uri, const std::string& method, json::Value params, BridgeReply reply);

  // A request on the application's scheme under kStatePathPrefix: GET
  // .../load_state answers the state text itself as the body; POST
  // .../save_state takes the body as `stateJson` and `seen` from the query
  // (`query`: the text after "?", e.g. "seen=3"); with `base=OLD` the body
  // is a delta against the session's base OLD, made whole before the
  // command sees it, and with `as=NAME` the text saved becomes the
  // session's base NAME. Under kEventPathPrefix: GET .../N answers the text
  // of the `state-file-changed` delivery N (from pending_texts()): its delta
  // (kDeltaContentType, "NAME\n" and the delta) when it was made against
  // one of the bases `bases=a,b` names, else the whole text; or status 404
  // when there is none waiting. nullopt: no
  // such route (the request is not found). `page_uri` is the address of the document
  // in the view, `origin` the request's Origin header (may be empty).
  struct StateAnswer {
    int status = 200;  // 200, or 500 with the error text as the body
    std::string content_type;
    std::string body;
  };
  std::optional<StateAnswer> state_request(std::string_view page_uri, std::string_view origin,
                                           std::string_view path, std::string_view method, std::string body,
                                           std::string_view query = {});

  PendingTexts& pending_texts() { return pending_; }

 private:
  bool own_page(std::string_view& uri) const;
  // The page's address for a request: `page_uri`, or `origin` when that is
  // another page's.
  std::string_view request_origin(std::string_view page_uri, std::string_view origin) const;
  std::optional<StateAnswer> event_request(std::string_view from, std::string_view path, std::string_view method,
                                           std::string_view query);
  // call() on parameters the caller keeps: a save's text stays there for
  // the base it may become.
  void call_in_place(std::string_view frame_uri, const std::string& method, json::Value& params, BridgeReply reply);
  void run(const commands::Method& method, json::Value& params, BridgeReply reply) const;

  const config::GrantTable& grants_;
  sync::StateSession& session_;
  std::string window_label_;
  std::string dev_origin_;
  commands::MethodTable methods_;
  LoopPost post_;
  PendingTexts pending_;
};

inline constexpr std::string_view kStatePathPrefix = "/__vantor/call/";
inline constexpr std::string_view kEventPathPrefix = "/__vantor/event/";
// The content type of an outside change's text against a base.
inline constexpr std::string_view kDeltaContentType = "application/x-vantor-delta";

// The state text as load_state's response body: every character outside
// ASCII written as a JSON escape (\uXXXX, a surrogate pair above U+FFFF).
// JSON allows such characters only inside strings, where the escape is the
// same value, so the page reads the same document, or fails to read it just
// the same. A text that is not UTF-8, holds a character right after an
// escaping backslash (no JSON either way) or is ASCII already comes back as
// it is; a leading byte order mark stays as bytes (the page's text
// decoding drops it, as before).
std::string ascii_state_text(std::string text);

// The state text as the page reads it, on every road (load_state's body,
// a delivered `state-file-changed`): without a leading byte order mark, and
// in ASCII (ascii_state_text).
std::string page_state_text(std::string text);

// The file's text, and its delta against `base` when there is one and the
// walk follows both. Takes a whole-text walk: off the main loop.
StateText prepare_state_text(std::string file_text, const sync::StateBase* base = nullptr);

// Where a queue finds the base to make a text against as it makes it ready.
using BaseSource = std::function<std::shared_ptr<const sync::StateBase>()>;

// Makes each state text ready on a thread of its own, in the order they are
// pushed, against the base `base` gives at that moment, and hands it to
// `deliver` through `post` (the main loop). The thread starts with the
// first text and lives as long as the process; when none can be started
// the text is made ready by the caller.
class StateTextQueue {
 public:
  StateTextQueue(LoopPost post, std::function<void(StateText)> deliver, BaseSource base = {});
  // Any thread.
  void push(std::string file_text);
  // The same, handed over only once released (dropped if let go before):
  // it is made ready meanwhile. The texts pushed after it wait for it.
  std::unique_ptr<sync::HeldEmission> push_held(std::string file_text);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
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

// Called on the main loop right before a "state-file-changed" reaches the
// page; answers the script that delivers it. The text goes with the next
// delivery number, which the page names in the saves it builds once it has
// taken the text in. With `pending` (the own page) the text waits there and
// the script only tells the page's client its number, so that no script is
// built from the whole text; without (a page elsewhere, the development
// server) the script carries the text. The text counts as seen by the page
// (the text its next save may replace) only while the page listens for that
// event; a text it dropped must not let its next save replace the change
// unseen.
std::string deliver_state_text(const EventSubscriptions& subs, sync::StateSession& session,
                               std::string_view state_file, StateText text, PendingTexts* pending);

// The script that tells the page's client that the text of delivery
// `delivery` of `event` waits under kEventPathPrefix.
std::string notice_script(std::string_view event, uint64_t delivery);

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

}  // namespace vantor::bridge
