#pragma once
// The application's event loop, kept behind a narrow interface so that the
// shell never sees a toolkit header. The Linux backend (linux/gtk.application.cpp)
// runs GTK's main loop; another backend can sit beside it.

#include <functional>
#include <memory>
#include <string>

#include "vantor/error_or.hpp"

namespace vantor::platform {

class Application {
 public:
  // Initialises the toolkit. Fails with a description when there is no
  // display to open.
  static ErrorOr<std::unique_ptr<Application>> create(const std::string& name);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs `ready` once the loop runs, then the loop until quit(); returns the
  // exit status given to quit().
  int run(std::function<void()> ready);
  // Ends the loop with this status. Main thread only.
  void quit(int status);

  // Runs `fn` on the main loop's thread, later. Callable from any thread:
  // it queues an idle callback on the default main context, which is safe
  // even before the loop runs (unlike invoking the context directly, which
  // would run `fn` on the calling thread in that case).
  static void post(std::function<void()> fn);

 struct Impl;

 private:
  Application();
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::platform
