// GTK 3 backend of the application loop.

#include <gtk/gtk.h>

#include <utility>

#include "vantor/platform/application.hpp"

namespace vantor::platform {

// Holds the loop, the exit status that quit() stores for run() to return, and the ready callback
// until its one idle dispatch.
struct Application::Impl {
  GMainLoop* loop = nullptr;
  int status = 0;
  std::function<void()> ready;
};

Application::Application() : impl_(std::make_unique<Impl>()) {}

Application::~Application() {
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

ErrorOr<std::unique_ptr<Application>> Application::create(const std::string& name) {
  g_set_prgname(name.c_str());
  GError* error = nullptr;
  int argc = 0;
  char** argv = nullptr;
  // Command-line arguments are not the toolkit's to read: the program takes
  // none and ignores what it is given.
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
    // GTK may fail with no GError or with an empty message; both cases fall back to the fixed
    // text.
    std::string text = error ? error->message : "cannot open display";
    if (error) g_error_free(error);
    if (text.empty()) text = "cannot open display";
    return fail(text);
  }
  std::unique_ptr<Application> app(new Application());
  // The loop runs on the default main context (nullptr), the same context that post() queues onto.
  app->impl_->loop = g_main_loop_new(nullptr, FALSE);
  return app;
}

int Application::run(std::function<void()> ready) {
  impl_->ready = std::move(ready);
  // High-idle priority lets ready run before default-idle callbacks already queued by post() once
  // the loop starts dispatching.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (impl->ready) {
          // Moved out before the call so impl->ready is empty while fn runs and nothing runs
          // twice.
          auto fn = std::move(impl->ready);
          fn();
        }
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  g_main_loop_run(impl_->loop);
  return impl_->status;
}

void Application::quit(int status) {
  impl_->status = status;
  g_main_loop_quit(impl_->loop);
}

void Application::post(std::function<void()> fn) {
  // Heap copy owned by the idle source; the destroy notify deletes it after its one run, or if the
  // source is removed without running.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vantor::platform
