/*
 * Runs fn on a new thread with the requested stack size and name, blocking until it returns; a
 * refused size or failed creation comes back as an error with the system's text.
 */
#include "vantor/app/big_stack.hpp"

#include <pthread.h>

#include <cstring>

namespace vantor::app {

namespace {

struct Job {
  std::string name;
  std::function<void()> fn;
};

void* trampoline(void* data) {
  auto* job = static_cast<Job*>(data);
  // Thread names hold 15 characters plus the terminator, so longer names are cut.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  job->fn();
  return nullptr;
}

}  // namespace

ErrorOr<void> run_on_big_stack(std::size_t stack_bytes, const std::string& name, std::function<void()> fn) {
  Job job{name, std::move(fn)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // E.g. 8388608 becomes "8MiB"; 1000 becomes "1000 bytes".
    std::string size = stack_bytes % (1024 * 1024) == 0 ? std::to_string(stack_bytes / (1024 * 1024)) + "MiB"
                                                        : std::to_string(stack_bytes) + " bytes";
    return fail("unable to create thread with " + size + " stack: " + std::strerror(rc));
  }
  // The join keeps job, which lives in this frame, valid while the thread uses it.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace vantor::app
