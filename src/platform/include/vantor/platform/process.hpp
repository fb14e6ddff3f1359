#pragma once
// Process-level housekeeping of the application.

namespace vantor::platform {

// A restart replaces the program image in the same process, so the children
// of the old image (its web and network helper processes) become children of
// the new one, which knows nothing of them: when they end they would stay
// behind as zombies. Call first thing at start: every child that exists at
// that moment is such a leftover, and a background thread waits for each.
void reap_children_of_previous_image();

}  // namespace vantor::platform
