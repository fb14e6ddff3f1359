// Start-up, the setup step and the glue between the bridge, the window layer
// and the shell's commands.

#include "vantor/app/app.hpp"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vantor/app/big_stack.hpp"
#include "vantor/bridge/assets.hpp"
#include "vantor/bridge/bridge.hpp"
#include "vantor/bridge/page_methods.hpp"
#include "vantor/sync/persistence.hpp"
#include "vantor/sync/watcher.hpp"
#include "vantor/commands/window.hpp"
#include "vantor/config/app_config.hpp"
#include "vantor/platform/application.hpp"
#include "vantor/platform/autostart.hpp"
#include "vantor/platform/opener.hpp"
#include "vantor/platform/process.hpp"
#include "vantor/platform/tray.hpp"
#include "vantor/platform/webview.hpp"
#include "vantor/platform/window.hpp"
#include "vantor/tray/controller.hpp"
#include "vantor/updater/updater.hpp"

namespace vantor::app {

using bridge::AppInfo;
using bridge::bind_page_operations;
using bridge::BridgeReply;
using bridge::BridgeRouter;
using bridge::client_script;
using bridge::deliver_state_text;
using bridge::embedded_assets;
using bridge::event_script;
using bridge::EventSubscriptions;
using bridge::kStatePathPrefix;
using bridge::PagePlatform;
using bridge::PendingTexts;
using bridge::serve_asset;
using bridge::StateText;
using bridge::StateTextQueue;

namespace {

constexpr const char* kBridgeHandler = "vantor";
// Messages above this size are followed by handing freed memory back.
constexpr size_t kLargeMessage = 256 * 1024;
#if defined(VANTOR_TEST_AUTOMATION)
constexpr bool kTestAutomation = true;  // WebKitWebDriver may drive the view
#else
constexpr bool kTestAutomation = false;
#endif

// Ends the process at once with this status. The watcher thread is
// detached and runs to the end, so no destructor of shared state may run
// under it.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "vantor: %s\n", message.c_str());
  end_process(kStartupFailureStatus);
}

// --- configuration thread ---------------------------------------------------

config::AppConfig build_config_on_big_stack() {
  std::unique_ptr<ErrorOr<config::AppConfig>> result;
  auto ran = run_on_big_stack(kConfigStackSize, "gen-app-config", [&result] {
    result = std::make_unique<ErrorOr<config::AppConfig>>(config::build_app_config(embedded_assets()));
  });
  if (ran.is_error()) fatal(ran.message());
  if (!result || result->is_error())
    fatal("creating the generated application configuration failed: " +
          (result ? result->message() : std::string("no result")));
  return std::move(*result).value();
}

// --- the running application -----------------------------------------------

class MainWindow final : public commands::Window {
 public:
  explicit MainWindow(platform::NativeWindow& window) : window_(window) {}
  ErrorOr<void> show() override { return window_.show(); }
  ErrorOr<void> set_focus() override { return window_.focus(); }
  ErrorOr<void> hide() override { return window_.hide(); }
  ErrorOr<bool> is_visible() override { return window_.is_visible(); }

 private:
  platform::NativeWindow& window_;
};

class Shell final : public commands::AppHandle, public PagePlatform {
 public:
  Shell(config::AppConfig cfg, io::Os& os) : config(std::move(cfg)), os(os), updater(updater::default_config()) {}

  commands::Window* find_window(std::string_view label) override {
    if (label != commands::kMainWindowLabel || !main_window) return nullptr;
    return main_window.get();
  }

  // Callable from any thread: the delivery is queued on the main loop.
  // A state text is first made ready for the page on a thread of its own
  // (a walk over the whole text), in the order the texts come; its delivery
  // number is given on the main loop, in the order the page will run them.
  ErrorOr<void> emit(std::string_view event, const json::Value& payload) override {
    if (event == sync::kStateFileChangedEvent && payload.is_string()) {
      state_texts.push(payload.as_string());
      return {};
    }
    platform::Application::post([this, event = std::string(event), payload = payload] {
      if (webview) webview->evaluate(event_script(event, payload));
    });
    return {};
  }
  ErrorOr<void> emit_text(std::string_view event, std::string text) override {
    if (event != sync::kStateFileChangedEvent) return emit(event, json::Value(std::move(text)));
    state_texts.push(std::move(text));
    return {};
  }
  std::unique_ptr<sync::HeldEmission> emit_text_held(std::string_view event, std::string text) override {
    if (event != sync::kStateFileChangedEvent) return EventEmitter::emit_text_held(event, std::move(text));
    return state_texts.push_held(std::move(text));
  }

  // On the main loop. The own page fetches the text from the router by its
  // number; a page elsewhere (the development server) gets it in the script.
  void deliver(StateText text) {
    if (!webview) return;
    PendingTexts* pending = config::is_local_origin(webview->uri()) ? &router->pending_texts() : nullptr;
    std::string script = deliver_state_text(subscriptions, session,
                                            sync::state_file_path(sync::get_data_dir()), std::move(text),
                                            pending);
    webview->evaluate(script);
    script.clear();
    script.shrink_to_fit();
    hand_back_memory();
  }

  // Large texts (the state document) pass through the heap with each load,
  // save and event; glibc keeps the freed pages unless asked.
  static void hand_back_memory() { malloc_trim(0); }

  // Lets the page make a pending save first (at most about a second), then
  // runs `then`.
  void after_page_flush(std::function<void()> then) {
    if (flushing) return;  // the first request ends the process
    if (!webview) return then();
    flushing = true;
    webview->call_async("const b = window.__vantorBridge; if (b && b.flush) await b.flush();", kFlushWaitMs,
                        [this, then = std::move(then)] {
                          flushing = false;
                          then();
                        });
  }

  void quit(int status) {
    after_page_flush([this, status] { application->quit(status); });
  }

  // What the page's platform operations reach.
  ErrorOr<void> set_window_size(int width, int height) override { return window->set_size(width, height); }
  ErrorOr<void> hide_window() override { return window->hide(); }
  ErrorOr<void> start_dragging() override { return window->start_dragging(); }
  void toggle_maximize() override {
    // The window is not maximizable: the drag handles' double click does
    // nothing, as the zoom control would do nothing.
    if (config.window.maximizable) (void)window->toggle_maximize();
  }
  ErrorOr<void> open_url(const std::string& url) override { return platform::open_url(config.permissions, url); }
  ErrorOr<json::Value> check_for_update() override { return updater::to_bridge_json(TRY(updater.check())); }
  ErrorOr<void> download_and_install_update() override { return updater.download_and_install(); }
  void restart(BridgeReply reply) override {
    after_page_flush([reply = std::move(reply)] {
      auto restarted = updater::restart_process();
      if (restarted.is_error()) reply(restarted.error());
    });
  }
  ErrorOr<void> set_autostart(bool enabled) override {
    auto entry = TRY(platform::Autostart::for_current_user(os));
    return enabled ? entry.enable() : entry.disable();
  }
  ErrorOr<bool> autostart_enabled() override {
    auto entry = TRY(platform::Autostart::for_current_user(os));
    return entry.is_enabled();
  }

  void install_operations();
  void create_window();
  void serve_app_scheme();
  void keep_navigation_on_the_page();
  void connect_bridge();
  void reload_after_crash();
#if defined(VANTOR_TEST_AUTOMATION)
  void add_test_hooks();
#endif
  void setup_step();

  static constexpr int kFlushWaitMs = 1000;

  config::AppConfig config;
  // Carries every file access of the shell; lives as long as the process.
  io::Os& os;
  sync::StateSession session;
  bool flushing = false;
  updater::Updater updater;
  std::unique_ptr<platform::Application> application;
  std::unique_ptr<platform::NativeWindow> window;
  std::unique_ptr<platform::WebView> webview;
  std::unique_ptr<MainWindow> main_window;
  std::unique_ptr<BridgeRouter> router;
  EventSubscriptions subscriptions;
  // Each outside change is made against the base the page holds at that
  // moment, on the queue's thread.
  StateTextQueue state_texts{&platform::Application::post, [this](StateText text) { deliver(std::move(text)); },
                             [this] { return session.base(); }};
  std::unique_ptr<tray::TrayController> tray_controller;
  std::unique_ptr<platform::Tray> tray;
};

void Shell::install_operations() {
  router = std::make_unique<BridgeRouter>(config.permissions, *this, session, os);
  router->set_loop_post(&platform::Application::post);
#if defined(VANTOR_DEV_SERVER)
  router->set_dev_origin(config.build.dev_url.to_string());
#endif
  // A name bound twice is a fault of this program: it does not start.
  if (auto bound = bind_page_operations(*router, subscriptions, *this,
                                        AppInfo{config.package.name, config.package.version.to_string()});
      bound.is_error())
    fatal(bound.message());
}

std::string page_url(const config::AppConfig& cfg) {
#if defined(VANTOR_DEV_SERVER)
  return cfg.build.dev_url.to_string();
#else
  return std::string(config::kAppScheme) + "://localhost/" + cfg.window.url;
#endif
}

bool navigation_allowed(const config::AppConfig& cfg, const std::string& uri) {
  if (config::is_local_origin(uri) || uri == "about:blank") return true;
#if defined(VANTOR_DEV_SERVER)
  std::string dev = cfg.build.dev_url.to_string();
  if (uri.compare(0, dev.size(), dev) == 0) return true;
#else
  (void)cfg;
#endif
  return false;
}

#if defined(VANTOR_TEST_AUTOMATION)
// Test builds report when the page's first frame with content has been
// painted, for the start-up benchmark.
constexpr const char* kFirstFrameScript = R"JS((function () {
  function painted() {
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      try { window.webkit.messageHandlers.vantorTiming.postMessage(Date.now()); } catch (e) {}
    }); });
  }
  function wait() {
    var root = document.getElementById('root');
    if (root && root.childNodes.length > 0) painted(); else requestAnimationFrame(wait);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wait); else wait();
})();)JS";

// With VANTOR_TEST_PAINT_WATCH naming a CSS selector, test builds also
// report the frame after the first element matching it is in the page
// (two animation frames after the DOM shows it), with the times of the
// page's load_state request beside it, all in the page's own clock: when
// it was made, when the answer's head came, when the page had its text.
// WebKit keeps no Resource Timing of the own scheme, so fetch is watched.
std::string paint_watch_script(const std::string& selector) {
  return "(function (selector, loadPath) {\n" R"JS(
  var r = { selector: selector };
  var realFetch = window.fetch;
  window.fetch = function (input) {
    var url = typeof input === 'string' ? input : (input && input.url) || '';
    if (r.loadStart !== undefined || String(url).indexOf(loadPath) < 0) return realFetch.apply(this, arguments);
    r.loadStart = performance.now();
    return realFetch.apply(this, arguments).then(function (response) {
      r.loadResponse = performance.now();
      var text = response.text.bind(response);
      response.text = function () {
        return text().then(function (t) { r.loadAnswered = performance.now(); return t; });
      };
      return response;
    });
  };
  var mo = new MutationObserver(function () {
    if (!document.querySelector(selector)) return;
    mo.disconnect();
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      r.painted = performance.now();
      try { window.webkit.messageHandlers.vantorTiming.postMessage(r); } catch (e) {}
    }); });
  });
  mo.observe(document, { childList: true, subtree: true });
})()JS" + json::quote(selector) + ", " + json::quote(std::string(kStatePathPrefix) + "load_state") + ");\n";
}
#endif

void Shell::create_window() {
  window = std::make_unique<platform::NativeWindow>(config.window, config.default_icon);
  webview =
      std::make_unique<platform::WebView>(*window, platform::WebViewOptions{.transparent = config.window.transparent,
                                                                            .automation = kTestAutomation,
                                                                            .app_name = config.identity.product_name,
                                                                            .app_version = config.identity.version});
  main_window = std::make_unique<MainWindow>(*window);
  serve_app_scheme();
  keep_navigation_on_the_page();
  connect_bridge();
  reload_after_crash();
#if defined(VANTOR_TEST_AUTOMATION)
  add_test_hooks();
#endif
  // Linux counterparts of the standard application menu's keys: Close
  // Window sends the close request (which hides), Quit ends the process.
  window->on_shortcut([this](const std::string& key) {
    if (key == "w") window->request_close();
    if (key == "q") quit(0);
  });
  webview->load(page_url(config));
}

// The page's files and the state route, both under the application's scheme.
void Shell::serve_app_scheme() {
  webview->register_scheme(std::string(config::kAppScheme), [this](platform::SchemeRequest& request) {
    if (auto state = router->state_request(request.page_uri, request.origin, request.path, request.method,
                                           std::move(request.body), request.query)) {
      platform::SchemeResponse response{state->status, std::move(state->content_type), std::move(state->body)};
      // The reply's text is copied into WebKit's buffers; ours goes at once.
      platform::Application::post([] { hand_back_memory(); });
      return ErrorOr<platform::SchemeResponse>(std::move(response));
    }
    auto served = serve_asset(config.assets, request.path);
    if (served.is_error()) return ErrorOr<platform::SchemeResponse>(served.error());
    return ErrorOr<platform::SchemeResponse>(
        platform::SchemeResponse{200, std::move(served->content_type), std::move(served->body)});
  });
}

void Shell::keep_navigation_on_the_page() {
  webview->set_navigation_filter([this](const std::string& uri) { return navigation_allowed(config, uri); });
  // The URL opener's link handling: only web, mail and telephone addresses
  // (the opener's scope) reach the default handler; others are dropped.
  webview->on_external_link([this](const std::string& uri) {
    if (auto opened = platform::open_url(config.permissions, uri); opened.is_error())
      std::fprintf(stderr, "vantor: link not opened: %s\n", opened.message().c_str());
  });
}

// The injected client and the message handler that hands its calls to the
// router.
void Shell::connect_bridge() {
  webview->add_init_script(client_script(kBridgeHandler));
  webview->on_message(kBridgeHandler, [this](const std::string& frame_uri, const std::string& body,
                                             std::shared_ptr<platform::Reply> answer) {
    router->handle(frame_uri, body, [answer](ErrorOr<json::Value> result) {
      if (!result.is_error() && result->is_string())
        answer->resolve_string(std::move(result->as_string()));
      else if (!result.is_error())
        answer->resolve_json(json::write_compact(*result));
      else
        answer->reject(result.message());
    });
    if (body.size() > kLargeMessage) platform::Application::post([] { hand_back_memory(); });
  });
}

// A crashed web process would leave an empty window for good: load the
// page again (it reads the state file anew). A page that keeps crashing
// is given up after a few tries a minute.
void Shell::reload_after_crash() {
  webview->on_process_terminated([this](const std::string& reason) {
    static std::vector<std::chrono::steady_clock::time_point> recent;
    auto now = std::chrono::steady_clock::now();
    std::erase_if(recent, [&](auto t) { return now - t > std::chrono::minutes(1); });
    if (recent.size() >= 3) {
      std::fprintf(stderr, "vantor: %s; not reloading the page again within a minute\n", reason.c_str());
      return;
    }
    recent.push_back(now);
    std::fprintf(stderr, "vantor: %s; reloading the page\n", reason.c_str());
    webview->load(page_url(config));
  });
}

#if defined(VANTOR_TEST_AUTOMATION)
void Shell::add_test_hooks() {
  webview->add_init_script(kFirstFrameScript);
  if (const char* watch = std::getenv("VANTOR_TEST_PAINT_WATCH"); watch && *watch)
    webview->add_init_script(paint_watch_script(watch));
  webview->on_message("vantorTiming", [](const std::string&, const std::string& body, std::shared_ptr<platform::Reply> answer) {
    if (!body.empty() && body[0] == '{')
      std::fprintf(stderr, "vantor: watched element painted %s\n", body.c_str());
    else
      std::fprintf(stderr, "vantor: first frame painted at %s\n", body.c_str());
    std::fflush(stderr);
    answer->resolve_json("null");
  });
}
#endif

ErrorOr<void> build_tray(Shell& shell) {
#if defined(VANTOR_TEST_AUTOMATION)
  // Test builds only: lets the end-to-end tests see a failing tray.
  if (const char* forced = std::getenv("VANTOR_TEST_FAIL_TRAY"); forced && *forced && std::strcmp(forced, "0") != 0)
    return fail(std::string("tray icon could not be built (forced by VANTOR_TEST_FAIL_TRAY)"));
#endif
  shell.tray_controller = std::make_unique<tray::TrayController>(shell, [&shell](int status) { shell.quit(status); });
  shell.tray = TRY(platform::setup_tray(*shell.tray_controller, shell.os));
  return {};
}

void Shell::setup_step() {
  // 1. The tray; its failure ends start-up before anything else happens.
  if (auto t = build_tray(*this); t.is_error()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", t.message().c_str());
    application->quit(kStartupFailureStatus);
    return;
  }
  // 2. The state-file watcher.
  if (auto w = sync::start_watcher(*this, session, os); w.is_error()) fatal(w.message());
  // 3. The window `main` with its web view.
  commands::Window* main = find_window(commands::kMainWindowLabel);
  if (!main || !webview || window->label() != commands::kMainWindowLabel)
    fatal("the window `main` with its web view does not exist");
  // 4. Close requests hide the window; it is never destroyed.
  window->on_close_request([this] {
    (void)main_window->hide();
    return true;
  });
  // 5. Show it (no focus request).
  if (auto shown = main->show(); shown.is_error()) fatal("showing the window `main` failed: " + shown.message());
}

}  // namespace

void run(io::Os& os) {
  platform::reap_children_of_previous_image();
  // Blocks of the state text's size come straight from the system and go
  // straight back when freed, instead of growing the heap for good.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The configuration is built on its big-stack thread; then the window
  // and the page it declares, the bridge's routes, and the loop.
  config::AppConfig cfg = build_config_on_big_stack();
  auto* shell = new Shell(std::move(cfg), os);  // lives until the process ends
  shell->install_operations();

  auto application = platform::Application::create(shell->config.package.program_name);
  if (application.is_error()) fatal("failed to run the application: " + application.message());
  shell->application = std::move(*application);
  shell->create_window();
  int status = shell->application->run([shell] { shell->setup_step(); });
  end_process(status);
}

}  // namespace vantor::app
