// WebKitGTK 4.1 backend of WebView.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "gtk.internal.hpp"
#include "vantor/io/memory.hpp"
#include "vantor/platform/webview.hpp"

namespace vantor::platform {

namespace {

// Reply bound to one WebKit script message. It holds references on the reply and the JS context so
// the answer can come later from any main-loop callback, and answered_ makes the first resolve or
// reject final.
class GtkReply final : public Reply {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~GtkReply() override {
    // An unanswered call (the process is being replaced) is left pending;
    // WebKit settles it when the reply object goes away.
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void resolve_json(const std::string& json) override {
    if (answered_) return;
    answered_ = true;
    // When the text parses to no value, the page receives null instead of a failure.
    JSCValue* value = jsc_value_new_from_json(context_, json.c_str());
    if (!value) value = jsc_value_new_null(context_);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  void resolve_string(std::string text) override {
    if (answered_) return;
    answered_ = true;
    // The text moves to the heap and is wrapped in GBytes without a copy; the free function
    // deletes it when the bytes are released.
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  void reject(const std::string& message) override {
    if (answered_) return;
    answered_ = true;
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

// The handler plus the view it belongs to. Its address is the signal's user data, so it must not
// move while connected, which is why the map stores it by unique_ptr.
struct MessageSlot {
  WebView* owner;
  MessageHandler handler;
};

}  // namespace

// window points into the NativeWindow's own Impl. messages owns the slots whose raw addresses were
// handed to the content manager's signal handlers.
struct WebView::Impl {
  NativeWindow::Impl* window = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, SchemeHandler> schemes;
  std::map<std::string, std::unique_ptr<MessageSlot>> messages;
  std::function<bool(const std::string&)> navigation_filter;
  std::function<void(const std::string&)> external_link;
  std::function<void(const std::string&)> terminated;
  WebViewOptions options;
};

namespace {

// A response body read in pieces that each fit into one inline IPC message.
// WebKit reads a scheme response 8 KiB at a time and sends every piece to
// the web process as one message; a message over 4 KiB goes through a
// freshly mapped shared-memory segment instead of the socket, whose setting
// up and tearing down costs far more than the copy (a 15 MB state text
// took seconds in pieces of 8 KiB). Pollable, so that WebKit's asynchronous
// reads complete on the main loop without a worker thread.
constexpr gsize kBodyPiece = 3968;

// GInputStream over an in-memory GBytes; offset counts the bytes already handed out.
struct BodyStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
};
struct BodyStreamClass {
  GInputStreamClass parent_class;
};

GType body_stream_get_type();
void body_stream_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(BodyStream, body_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, body_stream_pollable_init))

gssize body_stream_take(BodyStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  // Each read gives at most kBodyPiece bytes. For example, a 10000-byte body read with 8192-byte
  // requests goes out as 3968, 3968 and 2064 bytes, then 0 marks the end.
  gsize n = std::min({count, kBodyPiece, size - self->offset});
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return body_stream_take(reinterpret_cast<BodyStream*>(stream), buffer, count);
}

gssize body_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError**) {
  return body_stream_take(reinterpret_cast<BodyStream*>(stream), buffer, count);
}

// Always readable because the whole body is in memory, so a nonblocking read never has to wait.
gboolean body_stream_can_poll(GPollableInputStream*) { return TRUE; }
gboolean body_stream_is_readable(GPollableInputStream*) { return TRUE; }

GSource* body_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // There is no file descriptor to watch; a zero-timeout child source makes the pollable source
  // dispatch on the next loop iteration.
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

void body_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = body_stream_can_poll;
  iface->is_readable = body_stream_is_readable;
  iface->create_source = body_stream_create_source;
  iface->read_nonblocking = body_stream_read_nonblocking;
}

void body_stream_finalize(GObject* object) {
  // Drops the stream's reference on the body bytes; once no references remain, the bytes' free
  // function deletes the body string.
  g_bytes_unref(reinterpret_cast<BodyStream*>(object)->bytes);
  G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

void body_stream_class_init(BodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = body_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = body_stream_read;
}

void body_stream_init(BodyStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
}

// Takes its own reference on bytes; the caller still releases its own.
GInputStream* body_stream_new(GBytes* bytes) {
  auto* self = static_cast<BodyStream*>(g_object_new(body_stream_get_type(), nullptr));
  self->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(self);
}

// A request body (a save's state text runs to megabytes) read straight into
// the one buffer it ends in, sized by the request's length when it has one.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  // Content-Length sizes the buffer. When the length is absent or zero, expected stays 0 and the 1
  // MiB piece size decides.
  size_t expected = 0;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const goffset length = soup_message_headers_get_content_length(headers);
    if (length > 0) expected = static_cast<size_t>(length);
  }
  constexpr size_t kPiece = 1024 * 1024;
  size_t filled = 0;
  io::reserve_text(body, std::max(expected + 1, kPiece));
  body.resize(std::max(expected + 1, kPiece));  // one byte over: the end is seen without another resize
  for (;;) {
    // Doubles when full. With no length the buffer grows 1 MiB, 2 MiB, 4 MiB and so on; with a 3
    // MB length the buffer is 3 MB+1, so it never fills and never grows.
    if (filled == body.size()) body.resize(body.size() * 2);
    gssize n = g_input_stream_read(stream, body.data() + filled, body.size() - filled, nullptr, nullptr);
    // 0 means end of stream; a negative result also stops the loop, and the body keeps what was
    // read so far.
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  body.resize(filled);
  g_object_unref(stream);
  return body;
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* handler = static_cast<SchemeHandler*>(data);
  SchemeRequest in;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is treated as the root.
  in.path = path ? path : "/";
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) {
    std::string_view u(uri);
    u = u.substr(0, u.find('#'));
    if (size_t q = u.find('?'); q != std::string_view::npos) in.query = std::string(u.substr(q + 1));
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  in.method = method ? method : "GET";
  // Only methods other than GET and HEAD have their body read.
  if (in.method != "GET" && in.method != "HEAD") in.body = read_body(request);
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    const char* uri = webkit_web_view_get_uri(view);
    in.page_uri = uri ? uri : "";
  }
  if (SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(request_headers, "Origin");
    in.origin = origin ? origin : "";
  }
  auto result = (*handler)(in);
  // The request body can run to megabytes; it is freed here rather than when the function returns,
  // before the response is built.
  in.body.clear();
  in.body.shrink_to_fit();
  if (result.is_error()) {
    // Every handler error becomes a not-found error carrying the handler's message.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, result.message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The response body moves to the heap and is exposed through GBytes without a copy, and the
  // stream takes its own reference on those bytes.
  auto* body = new std::string(std::move(result->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = body_stream_new(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // Only status 200 gets a reason phrase; other statuses pass nullptr.
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(result->status), result->status == 200 ? "OK" : nullptr);
  webkit_uri_scheme_response_set_content_type(response, result->content_type.c_str());
  // Setting headers replaces what set_content_type gave, so the type goes
  // into the headers as well; fetch() reads it from there.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", result->content_type.c_str());
  // Content-Length is the same byte count given to the response constructor.
  soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The local references are released here; the stream's own reference keeps the bytes alive.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* slot = static_cast<MessageSlot*>(data);
  // The posted value is turned back into JSON text; a value with no JSON form arrives as null.
  char* json = jsc_value_to_json(value, 0);
  std::string body = json ? json : "null";
  g_free(json);
  // Shared ownership lets the handler keep the answer past this call; the promise stays pending
  // until one copy answers or all copies are dropped.
  auto answer = std::make_shared<GtkReply>(reply, jsc_value_get_context(value));
  // frame_uri is the view's current top-level URI at the moment the message arrives.
  slot->handler(slot->owner->uri(), body, answer);
  // TRUE tells WebKit that a reply will be given, now or later.
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<WebView::Impl*>(data);
  // Response and other decision types are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool modified = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  // New-window requests and links clicked with Ctrl or Shift are both refused and handed to
  // external_link. With no handler set, they are only refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (link && modified)) {
    // The page never opens a second window; such links go to the system.
    webkit_policy_decision_ignore(decision);
    if (impl->external_link) impl->external_link(uri);
    return TRUE;
  }
  // Every other navigation goes through the filter when one is set; with no filter, WebKit
  // decides.
  if (impl->navigation_filter && !impl->navigation_filter(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* impl = static_cast<WebView::Impl*>(data);
  // Maps the termination reason to text: crashed, over its memory limit, or any other termination.
  const char* text = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "the web process crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web process exceeded its memory limit"
                                                                          : "the web process was terminated";
  if (impl->terminated) impl->terminated(text);
}

// Records presses and clears them on release in the window's state, so start_dragging has a
// current press to start from.
gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<NativeWindow::Impl*>(data);
  if (event->type == GDK_BUTTON_RELEASE)
    window->note_release();
  else
    window->note_press(event);
  return FALSE;  // the page still gets the event
}

#if defined(VANTOR_TEST_AUTOMATION)
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<WebView::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<WebView::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->options.app_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Missing version parts stay 0, e.g. "2.1" gives 2.1.0.
  sscanf(impl->options.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Every automation session gets this same view rather than a newly created one.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}
#endif

}  // namespace

WebView::WebView(NativeWindow& window, const WebViewOptions& options) : impl_(std::make_unique<Impl>()) {
  // Borrows the window's Impl; the button handlers and the container both use it, so the
  // NativeWindow must outlive this view.
  impl_->window = window.impl_.get();
  impl_->options = options;
  // The default context is process-wide, so the schemes and cache model set through it apply to
  // every view that uses it.
  impl_->context = webkit_web_context_get_default();
  impl_->content = webkit_user_content_manager_new();
  bool automation = false;
#if defined(VANTOR_TEST_AUTOMATION)
  automation = options.automation;
  if (automation) {
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
  }
#endif
  // is-controlled-by-automation can only be set at construction, so it is passed to g_object_new.
  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                             "user-content-manager", impl_->content, "is-controlled-by-automation",
                                             automation ? TRUE : FALSE, nullptr));
  // Takes its own reference on the floating view, released in the destructor; after
  // gtk_container_add, the window holds another.
  g_object_ref_sink(impl_->view);
  // One small local page: the document-viewer cache model keeps WebKit's
  // memory caches minimal, and painting on the CPU spares the web process
  // a GL context (hundreds of MiB with a software GL) for a window this
  // size.
  webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(impl_->view, &clear);
  }
  g_signal_connect(impl_->view, "decide-policy", G_CALLBACK(on_decide_policy), impl_.get());
  g_signal_connect(impl_->view, "web-process-terminated", G_CALLBACK(on_terminated), impl_.get());
  // The button signals get the window Impl as data rather than the view Impl; the destructor
  // disconnects both sets.
  g_signal_connect(impl_->view, "button-press-event", G_CALLBACK(on_button), impl_->window);
  g_signal_connect(impl_->view, "button-release-event", G_CALLBACK(on_button), impl_->window);
  gtk_container_add(GTK_CONTAINER(impl_->window->window), GTK_WIDGET(impl_->view));
  gtk_widget_show(GTK_WIDGET(impl_->view));
}

WebView::~WebView() {
  // Handlers are disconnected before the unref because the widget can outlive this object inside
  // its window, and they must not reach the freed Impl.
  g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->view, impl_->window);
  for (auto& [name, slot] : impl_->messages) {
    g_signal_handlers_disconnect_by_data(impl_->content, slot.get());
  }
  g_object_unref(impl_->view);
  g_object_unref(impl_->content);
}

void WebView::register_scheme(const std::string& scheme, SchemeHandler handler) {
  // The handler moves to the heap and is owned by the context, whose destroy notify frees it.
  auto* heap = new SchemeHandler(std::move(handler));
  webkit_web_context_register_uri_scheme(impl_->context, scheme.c_str(), serve_scheme, heap,
                                         [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  // Registers the scheme with the security manager as secure and as CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void WebView::add_init_script(const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->content, script);
  webkit_user_script_unref(script);
}

void WebView::on_message(const std::string& name, MessageHandler handler) {
  auto slot = std::make_unique<MessageSlot>(MessageSlot{this, std::move(handler)});
  // The null world name registers the handler in the page's main world.
  webkit_user_content_manager_register_script_message_handler_with_reply(impl_->content, name.c_str(), nullptr);
  // Detailed signal name, so this slot gets only the messages posted under its own name.
  std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(impl_->content, signal.c_str(), G_CALLBACK(on_script_message), slot.get());
  // The map keeps the slot alive; its raw pointer is the signal's data.
  impl_->messages[name] = std::move(slot);
}

void WebView::set_navigation_filter(std::function<bool(const std::string&)> allow) {
  impl_->navigation_filter = std::move(allow);
}

void WebView::on_external_link(std::function<void(const std::string&)> handler) {
  impl_->external_link = std::move(handler);
}

void WebView::load(const std::string& url) { webkit_web_view_load_uri(impl_->view, url.c_str()); }

std::string WebView::uri() const {
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri ? uri : "";
}

void WebView::evaluate(const std::string& script) {
  // Cancellable, callback and data are all null, so no result or error is reported back.
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

namespace {
// finish can be called any number of times: the first call removes a pending timer and runs done,
// and later calls find both cleared.
struct AsyncCall {
  std::function<void()> done;
  guint timer = 0;
  void finish() {
    if (timer) g_source_remove(timer);
    timer = 0;
    if (auto d = std::move(done)) {
      done = nullptr;
      d();
    }
  }
};
}  // namespace

void WebView::call_async(const std::string& body, int timeout_ms, std::function<void()> done) {
  // Shared by the settle callback and the timer; the later of the two frees it.
  auto* call = new std::shared_ptr<AsyncCall>(std::make_shared<AsyncCall>());
  (*call)->done = std::move(done);
  auto* for_timer = new std::shared_ptr<AsyncCall>(*call);
  (*call)->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timeout_ms),
      [](gpointer p) -> gboolean {
        auto& c = *static_cast<std::shared_ptr<AsyncCall>*>(p);
        // Cleared before finish so that finish does not remove the source that is dispatching
        // right now.
        c->timer = 0;
        c->finish();
        return G_SOURCE_REMOVE;
      },
      for_timer, [](gpointer p) { delete static_cast<std::shared_ptr<AsyncCall>*>(p); });
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        auto* c = static_cast<std::shared_ptr<AsyncCall>*>(p);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        (*c)->finish();
        delete c;
      },
      call);
}

// Replaces any earlier handler; only the latest one is called.
void WebView::on_process_terminated(std::function<void(const std::string&)> handler) {
  impl_->terminated = std::move(handler);
}

}  // namespace vantor::platform
