#pragma once
// An event emitter for tests that records every emission.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/json/value.hpp"
#include "vantor/sync/event_emitter.hpp"

namespace vantor::testing {

struct Emission {
  std::string event;
  json::Value payload;
  std::chrono::steady_clock::time_point at;
};

// Records every emission; callable from any thread.
class RecordingEmitter : public sync::EventEmitter {
 public:
  ErrorOr<void> emit(std::string_view event, const json::Value& payload) override;
  std::vector<Emission> snapshot() const;
  size_t count() const;
  // Waits until at least n emissions arrived.
  bool wait_for_count(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Emission> emissions_;
};

}  // namespace vantor::testing
