#pragma once
// Whether the page could read a state text: the shell keeps aside a state
// file the page could not read before a save of the page replaces it.

#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace vantor::sync {

// Whether the page's reader takes `text` as a document or as "no document"
// (true), or fails on it and starts from its defaults (false).
bool page_can_read(std::string_view text);

// page_can_read(*text), worked out on a thread of its own (here and now when
// no thread is to be had); with `utf8_unknown`, a text that is not UTF-8 is
// unreadable as well. The thread holds `text` until it has the answer.
std::shared_future<bool> readability_of(std::shared_ptr<const std::string> text, bool utf8_unknown = false);

}  // namespace vantor::sync
