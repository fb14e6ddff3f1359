#pragma once
// Emission of a named event with a JSON payload to the page: the state-file
// sync's only way to tell the page something unasked.

#include <memory>
#include <string>
#include <string_view>

#include "vantor/error_or.hpp"
#include "vantor/json/value.hpp"

namespace vantor::sync {

// A text given to an emitter before it may go out: the emitter may make it
// ready at once, and emits it on release(). Let go unreleased, it is
// dropped.
class HeldEmission {
 public:
  virtual ~HeldEmission() = default;
  virtual void release() = 0;
};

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
  // The same, held back until released: the state-file watcher reads the
  // file while a change settles, and whatever the text needs before it can
  // go (a walk over megabytes) is done by the time the settle ends. An
  // emitter that makes nothing ready ahead keeps the text until then.
  virtual std::unique_ptr<HeldEmission> emit_text_held(std::string_view event, std::string text) {
    struct Kept final : HeldEmission {
      EventEmitter& to;
      std::string event, text;
      Kept(EventEmitter& to, std::string_view event, std::string text) : to(to), event(event), text(std::move(text)) {}
      void release() override { (void)to.emit_text(event, std::move(text)); }
    };
    return std::make_unique<Kept>(*this, event, std::move(text));
  }
};

}  // namespace vantor::sync
