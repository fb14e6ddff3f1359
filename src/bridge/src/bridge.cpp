// The bridge router: who may call, and where each call goes.

#include "vantor/bridge/bridge.hpp"

#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "vantor/bridge/assets.hpp"
#include "vantor/io/memory.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/sync/state_delta.hpp"
#include "vantor/sync/watcher.hpp"
#include "vantor/text/utf8.hpp"

namespace vantor::bridge {

// The generated table of the bridge client (src/bridge/CMakeLists.txt).
const config::AssetTable& bridge_client_files();

BridgeRouter::BridgeRouter(const config::GrantTable& grants, commands::AppHandle& app, sync::StateSession& session,
                           io::Os& os, std::string window_label)
    : grants_(grants), session_(session), window_label_(std::move(window_label)) {
  // Eight distinct names into an empty table: this cannot be refused.
  MUST(commands::bind_commands(methods_, app, session, os));
}

ErrorOr<void> BridgeRouter::bind(commands::Method method) { return methods_.bind(std::move(method)); }

ErrorOr<void> BridgeRouter::add_operation(std::string name, OperationHandler handler) {
  return bind(commands::Method{std::move(name), {}, commands::Admission::Grants, commands::RunsOn::MainLoop,
                               [handler = std::move(handler)](const commands::Args& args, BridgeReply reply) {
                                 handler(args.params, std::move(reply));
                               }});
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
  if (parsed.is_error()) return reply(fail("invalid bridge message: " + parsed.message()));
  const json::Value* method_value = parsed->find("method");
  if (!parsed->is_object() || !method_value || !method_value->is_string())
    return reply(fail(std::string("invalid bridge message: expected {\"method\": string, \"params\": object}")));
  const std::string method = method_value->as_string();
  json::Value params{json::Object{}};
  json::Object& members = parsed->as_object();
  if (auto it = members.find("params"); it != members.end() && !it->second.is_null()) params = std::move(it->second);
  call(frame_uri, method, std::move(params), std::move(reply));
}

void BridgeRouter::call(std::string_view frame_uri, const std::string& method, json::Value params,
                        BridgeReply reply) {
  call_in_place(frame_uri, method, params, std::move(reply));
  // A save here names no base: the file it wrote is not held open.
  if (method == "save_state") (void)session_.take_written_file();
}

void BridgeRouter::call_in_place(std::string_view frame_uri, const std::string& method, json::Value& params,
                                 BridgeReply reply) {
  if (!own_page(frame_uri)) return reply(fail(method + " not allowed from this origin"));

  const commands::Method* found = methods_.find(method);
  if (found && found->admission == commands::Admission::Open) return run(*found, params, std::move(reply));
  if (!found && method.find('.') == std::string::npos) return reply(fail(commands::unknown_command_text(method)));

  config::Call admission;
  admission.operation = method;
  admission.window_label = window_label_;
  admission.origin = frame_uri;
  admission.params = &params;
  if (auto admitted = config::admit(grants_, admission); admitted.is_error()) return reply(admitted.error());
  if (!found) return reply(fail(method + " is not available here"));
  run(*found, params, std::move(reply));
}

void BridgeRouter::run(const commands::Method& method, json::Value& params, BridgeReply reply) const {
  if (method.runs_on == commands::RunsOn::MainLoop) return method.call(params, std::move(reply));
  // The method may block: it runs on a thread of its own, and its answer
  // goes back to the loop.
  auto answer = [post = post_, reply = std::move(reply)](ErrorOr<json::Value> result) mutable {
    if (!post) return reply(std::move(result));
    post([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
  };
  // Shared, not copied (a save's parameters hold the whole state text), and
  // still here for the fallback when no thread can be made.
  auto held = std::make_shared<const json::Value>(std::move(params));
  try {
    std::thread([&method, held, answer]() mutable { method.call(*held, std::move(answer)); }).detach();
  } catch (const std::system_error&) {
    method.call(*held, std::move(answer));  // no thread to spare: here and now
  }
}

namespace {

// The value of `key` in a query "a=1&b=2", as written (the page sends only
// digits); the last one when the key repeats.
std::optional<std::string_view> query_member(std::string_view query, std::string_view key) {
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
  bool digits = !text.empty() && text.size() <= 19;
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    else n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return digits ? json::Value(n) : json::Value(text);
}

// The text with every character beyond ASCII written as a JSON escape, or
// nothing when it is to stay as it is (ASCII already, or no JSON text).
// Reads a view, so that a caller keeping the original makes no copy of it.
std::optional<std::string> escaped_beyond_ascii(std::string_view text) {
  const size_t start = text.size() - vantor::text::without_byte_order_mark(text).size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  auto next_non_ascii = [p, n](size_t i) {
    while (i < n && vantor::text::is_ascii(p[i])) ++i;
    return i;
  };
  size_t i = next_non_ascii(start);
  if (i == n) return std::nullopt;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  io::reserve_text(out, n + n / 8);
  out.append(text.substr(0, i));
  auto escape = [&out](uint32_t unit) {
    const char e[6] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(e, 6);
  };
  while (i < n) {
    // After an odd run of backslashes the escape's own backslash would be
    // the character escaped: such a text is no JSON and must stay none.
    size_t backslashes = 0;
    while (i - backslashes > start && p[i - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 1) return std::nullopt;
    char32_t cp;
    const size_t len = vantor::text::decode_utf8(p + i, n - i, cp);
    if (len == 0) return std::nullopt;
    if (cp < 0x10000) {
      escape(cp);
    } else {
      const vantor::text::SurrogatePair pair = vantor::text::to_surrogates(cp);
      escape(pair.leading);
      escape(pair.trailing);
    }
    const size_t next = next_non_ascii(i + len);
    out.append(text.substr(i + len, next - (i + len)));
    i = next;
  }
  return out;
}

}  // namespace

std::string ascii_state_text(std::string text) {
  if (auto escaped = escaped_beyond_ascii(text)) return std::move(*escaped);
  return text;
}

std::string_view BridgeRouter::request_origin(std::string_view page_uri, std::string_view origin) const {
  // A request from another origin (a frame of a foreign page) carries its
  // Origin header; the document in the view must be the own page as well.
  if (!origin.empty() && origin != "null") {
    std::string_view o = origin;
    if (!own_page(o)) return origin;
  }
  return page_uri;
}

// Whether `name` is one of the comma-separated names of `list`.
bool names_one_of(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

std::string invalid_base_name_text(std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `save_state`";
}

std::optional<BridgeRouter::StateAnswer> BridgeRouter::event_request(std::string_view from, std::string_view path,
                                                                     std::string_view method, std::string_view query) {
  const std::string_view number = path.substr(kEventPathPrefix.size());
  uint64_t delivery = 0;
  bool digits = method == "GET" && !number.empty() && number.size() <= 19;
  for (char c : number) {
    if (c < '0' || c > '9') digits = false;
    else delivery = delivery * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!digits) return std::nullopt;
  StateAnswer answer;
  answer.content_type = "text/plain; charset=utf-8";
  if (!own_page(from)) {
    answer.status = 500;
    answer.body = std::string(sync::kStateFileChangedEvent) + " not allowed from this origin";
  } else if (auto text = pending_.take(delivery)) {
    const std::optional<std::string_view> bases = query_member(query, "bases");
    if (!text->base.empty() && bases && names_one_of(*bases, text->base)) {
      answer.content_type = std::string(kDeltaContentType);
      io::reserve_text(answer.body, text->base.size() + 1 + text->delta.size());
      answer.body.append(text->base).append("\n").append(text->delta);
    } else {
      answer.body = text->page();
    }
  } else {
    answer.status = 404;
    answer.body = "no such delivery";
  }
  return answer;
}

std::optional<BridgeRouter::StateAnswer> BridgeRouter::state_request(std::string_view page_uri,
                                                                     std::string_view origin,
                                                                     std::string_view path,
                                                                     std::string_view method,
                                                                     std::string body,
                                                                     std::string_view query) {
  if (path.substr(0, kEventPathPrefix.size()) == kEventPathPrefix)
    return event_request(request_origin(page_uri, origin), path, method, query);
  if (path.substr(0, kStatePathPrefix.size()) != kStatePathPrefix) return std::nullopt;
  const std::string name(path.substr(kStatePathPrefix.size()));
  json::Value params{json::Object{}};
  const std::string_view from = request_origin(page_uri, origin);
  StateAnswer answer;
  auto refuse = [&answer](std::string text) {
    answer.status = 500;
    answer.content_type = "text/plain; charset=utf-8";
    answer.body = std::move(text);
    return answer;
  };
  // The name the saved text is to be held under, and its members' places.
  std::optional<std::string> save_as;
  std::optional<sync::StateShape> saved_shape;
  // A delta made whole: pieces of `body` and of the base's mapped text.
  std::optional<sync::ExpandedSave> whole;
  if (name == "load_state" && method == "GET") {
  } else if (name == "save_state" && method == "POST") {
    std::string_view own = from;
    const std::optional<std::string_view> as = query_member(query, "as");
    const std::optional<std::string_view> base = query_member(query, "base");
    // A foreign page's save is refused by call(), before any of this.
    if (own_page(own)) {
      if (as && !sync::is_base_name(*as)) return refuse(invalid_base_name_text("as"));
      if (base && !sync::is_base_name(*base)) return refuse(invalid_base_name_text("base"));
      if (base) {
        // The body is a delta: made whole here, so the command saves the
        // whole text as ever. Nothing is written when it cannot be.
        const std::shared_ptr<const sync::StateBase> held = session_.base();
        if (held && held->name() == *base) whole = sync::expand_save(body, *held);
        if (!whole) return refuse("no base `" + std::string(*base) + "` to save against");
        saved_shape = std::move(whole->shape);
      }
      if (as) save_as = std::string(*as);
    }
    // Not through an initializer list, whose elements are copied: the body
    // is the whole state text.
    // A delta's pieces are saved instead (staged below), and `body` stays
    // where they point.
    params.as_object().emplace("stateJson", json::Value(whole ? std::string() : std::move(body)));
    if (auto seen = query_member(query, "seen")) params.as_object().emplace("seen", seen_value(*seen));
  } else {
    return std::nullopt;
  }

  bool answered = false;
  bool saved = false;
  if (whole) session_.stage_save_text(&whole->text);
  call_in_place(from, name, params, [&](ErrorOr<json::Value> r) {
    answered = true;
    if (r.is_error()) {
      answer.status = 500;
      answer.content_type = "text/plain; charset=utf-8";
      answer.body = r.message();
    } else if (r->is_string()) {
      // The state text itself, not a JSON literal of it; as every road
      // hands it to the page.
      answer.content_type = "text/plain; charset=utf-8";
      answer.body = page_state_text(std::move(r->as_string()));
    } else {
      saved = true;
      answer.content_type = "application/json";
      answer.body = json::write_compact(*r);
    }
  });
  session_.stage_save_text(nullptr);
  whole.reset();  // the base's text mapped for this save
  // The file just written becomes the base. A whole text is walked for its
  // members on a thread that holds it until done, taken from the parameters
  // that held it for the command rather than copied.
  std::shared_ptr<const sync::BaseFile> written = name == "save_state" ? session_.take_written_file() : nullptr;
  if (saved && save_as && written) {
    std::shared_ptr<const std::string> walked;
    json::Value* text = params.find("stateJson");
    if (!saved_shape && text && text->is_string()) walked = std::make_shared<const std::string>(std::move(text->as_string()));
    session_.set_base(sync::StateBase::of_save(std::move(*save_as), std::move(written), std::move(saved_shape),
                                               std::move(walked)));
  }
  if (!answered) {
    answer.status = 500;
    answer.content_type = "text/plain; charset=utf-8";
    answer.body = name + " did not answer";
  }
  return answer;
}

void PendingTexts::put(uint64_t delivery, StateText text) {
  std::lock_guard lock(mutex_);
  texts_.insert_or_assign(delivery, std::move(text));
  while (texts_.size() > kHeld) texts_.erase(texts_.begin());
}

std::optional<StateText> PendingTexts::take(uint64_t delivery) {
  std::lock_guard lock(mutex_);
  auto it = texts_.find(delivery);
  if (it == texts_.end()) return std::nullopt;
  StateText text = std::move(it->second);
  texts_.erase(texts_.begin(), std::next(it));
  return text;
}

size_t PendingTexts::size() const {
  std::lock_guard lock(mutex_);
  return texts_.size();
}

std::string page_state_text(std::string text) {
  // An editor may start the file with a byte order mark; the page reads the
  // document behind it, whichever road the text takes.
  if (std::string_view(text).starts_with(text::kByteOrderMark)) text.erase(0, text::kByteOrderMark.size());
  return ascii_state_text(std::move(text));
}

std::string StateText::page() const {
  // As page_state_text, from a view of the file's text, which stays as read:
  // one new buffer for the page's text, not a copy and then another.
  if (!file) return std::string();
  const std::string_view page = text::without_byte_order_mark(*file);
  if (auto escaped = escaped_beyond_ascii(page)) return std::move(*escaped);
  std::string out;
  io::reserve_text(out, page.size());
  out.append(page);
  return out;
}

StateText prepare_state_text(std::string file_text, const sync::StateBase* base) {
  StateText t;
  if (base) {
    if (auto delta = sync::event_delta(file_text, *base)) {
      t.base = base->name();
      t.delta = ascii_state_text(std::move(*delta));
    }
  }
  t.file = std::make_shared<const std::string>(std::move(file_text));
  return t;
}

namespace {

// Whether a held text may go: waited for on the queue's thread.
class Gate {
 public:
  // True once released, false once dropped.
  bool wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return state_ != State::Held; });
    return state_ == State::Released;
  }
  void settle(bool release) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Held) return;
    state_ = release ? State::Released : State::Dropped;
    opened_.notify_all();
  }

 private:
  enum class State { Held, Released, Dropped };
  std::mutex mutex_;
  std::condition_variable opened_;
  State state_ = State::Held;
};

class GatedText final : public sync::HeldEmission {
 public:
  explicit GatedText(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~GatedText() override { gate_->settle(false); }
  void release() override { gate_->settle(true); }

 private:
  std::shared_ptr<Gate> gate_;
};

}  // namespace

struct StateTextQueue::Shared {
  struct Entry {
    std::string text;
    std::shared_ptr<Gate> gate;  // null: it goes once ready
  };

  LoopPost post;
  std::function<void(StateText)> deliver;
  BaseSource base;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Entry> texts;
  bool started = false;

  void hand_over(StateText text) {
    auto job = [deliver = deliver, text = std::make_shared<StateText>(std::move(text))]() mutable {
      deliver(std::move(*text));
    };
    if (post) post(std::move(job));
    else job();
  }
  void run() {
    for (;;) {
      std::unique_lock lock(mutex);
      ready.wait(lock, [this] { return !texts.empty(); });
      Entry entry = std::move(texts.front());
      texts.pop_front();
      lock.unlock();
      StateText text = prepare(std::move(entry.text));
      if (entry.gate && !entry.gate->wait()) continue;
      hand_over(std::move(text));
    }
  }
  // The thread, started with the first text (under `mutex`); false when
  // none can be.
  bool start(const std::shared_ptr<Shared>& self) {
    if (started) return true;
    try {
      std::thread([self] { self->run(); }).detach();
      started = true;
    } catch (const std::system_error&) {
    }
    return started;
  }
  StateText prepare(std::string text) {
    const std::shared_ptr<const sync::StateBase> held = base ? base() : nullptr;
    return prepare_state_text(std::move(text), held.get());
  }
};

StateTextQueue::StateTextQueue(LoopPost post, std::function<void(StateText)> deliver, BaseSource base)
    : shared_(std::make_shared<Shared>()) {
  shared_->post = std::move(post);
  shared_->deliver = std::move(deliver);
  shared_->base = std::move(base);
}

void StateTextQueue::push(std::string file_text) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->start(shared_)) {
    // No thread to spare: made ready here, after any texts before it.
    lock.unlock();
    shared_->hand_over(shared_->prepare(std::move(file_text)));
    return;
  }
  shared_->texts.push_back({std::move(file_text), nullptr});
  shared_->ready.notify_one();
}

std::unique_ptr<sync::HeldEmission> StateTextQueue::push_held(std::string file_text) {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->start(shared_)) {
    // No thread to spare: made ready here when released.
    struct Later final : sync::HeldEmission {
      std::shared_ptr<Shared> shared;
      std::string text;
      void release() override { shared->hand_over(shared->prepare(std::move(text))); }
    };
    auto later = std::make_unique<Later>();
    later->shared = shared_;
    later->text = std::move(file_text);
    return later;
  }
  auto gate = std::make_shared<Gate>();
  shared_->texts.push_back({std::move(file_text), gate});
  shared_->ready.notify_one();
  return std::make_unique<GatedText>(std::move(gate));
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

std::string deliver_state_text(const EventSubscriptions& subs, sync::StateSession& session,
                               std::string_view state_file, StateText text, PendingTexts* pending) {
  const std::string_view event = sync::kStateFileChangedEvent;
  const uint64_t delivery = session.next_delivery();
  std::string script;
  // The session keeps the file's own bytes for its comparisons, shared with
  // the text waiting for the page.
  std::shared_ptr<const std::string> file = text.file;
  if (pending) {
    pending->put(delivery, std::move(text));
    script = notice_script(event, delivery);
  } else {
    script = event_script(event, json::Value(text.page()), delivery);
  }
  if (subs.has_listener(event) && file) session.handed_out(state_file, std::move(file), delivery);
  return script;
}

std::string notice_script(std::string_view event, uint64_t delivery) {
  return "window.__vantorBridge&&window.__vantorBridge.receive&&window.__vantorBridge.receive(" + json::quote(event) +
         "," + std::to_string(delivery) + ");";
}

std::string event_script(std::string_view event, const json::Value& payload, std::optional<uint64_t> delivery) {
  std::string name = json::quote(event);
  std::string tail = delivery ? "," + std::to_string(*delivery) + ");" : std::string(");");
  return "window.__vantorBridge&&window.__vantorBridge.onEvent&&window.__vantorBridge.onEvent(" + name + "," +
         json::write_compact(payload) + tail;
}

std::string client_script(std::string_view handler_name) {
  // Built from ui/src/host/bridge-client.js: one function expression, called
  // here with what it needs to know of the shell.
  // The build embeds that file in the table it serves from, so it is there.
  auto client = MUST(serve_asset(bridge_client_files(), "/bridge-client.js"));
  return client.body + "(window," + json::quote(handler_name) + "," + json::quote(kStatePathPrefix) + "," +
         json::quote(kEventPathPrefix) + ");\n";
}

ErrorOr<int> size_param(const json::Value& params, std::string_view key, std::string_view operation) {
  const json::Value* v = params.find(key);
  if (!v || !v->is_number() || !std::isfinite(v->as_double()) || v->as_double() < 1 || v->as_double() > 100000)
    return fail(std::string(operation) + ": `" + std::string(key) + "` must be a number of logical pixels from 1 to 100000");
  return static_cast<int>(std::lround(v->as_double()));
}

}  // namespace vantor::bridge
