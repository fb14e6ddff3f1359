#pragma once
// Emission of a named event with a JSON payload to the page: the state-file
// sync's only way to tell the page something unasked.

#include <string>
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
  // The same with a text for its payload, taken over: the state file's text
  // runs to megabytes, and each copy of it costs time on the way to the page.
  virtual ErrorOr<void> emit_text(std::string_view event, std::string text) {
    return emit(event, json::Value(std::move(text)));
  }
};

}  // namespace vantor::sync
