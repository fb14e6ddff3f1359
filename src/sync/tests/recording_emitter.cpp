/*
 * Records each emitted event with its payload and a steady-clock time under one mutex, and wakes
 * every waiter on a condition variable so a test thread can block until enough emissions have
 * arrived; snapshot returns a copy taken under the lock.
 */
#include "recording_emitter.hpp"

namespace vantor::testing {

ErrorOr<void> RecordingEmitter::emit(std::string_view event, const json::Value& payload) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    emissions_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
  }
  cv_.notify_all();
  return {};
}

std::vector<Emission> RecordingEmitter::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return emissions_;
}

size_t RecordingEmitter::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return emissions_.size();
}

bool RecordingEmitter::wait_for_count(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return emissions_.size() >= n; });
}

}  // namespace vantor::testing
