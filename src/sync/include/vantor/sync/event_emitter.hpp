#pragma once
// Emission of a named event with a JSON payload to the page: the state-file
// sync's only way to tell the page something unasked.

#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::sync {

// Must be callable from any thread (the state-file watcher calls it from its
// own); an implementation posts the delivery to its main loop.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual ErrorOr<void> emit(std::string_view event, const json::Value& payload) = 0;
};

}  // namespace vantor::sync
