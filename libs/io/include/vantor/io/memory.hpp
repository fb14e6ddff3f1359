#pragma once
// Room for large texts. The state file's text runs to megabytes and passes
// through a few fresh buffers on each load, save and outside change; on a
// virtual machine a fault on each new 4 KiB page of them costs more than the
// copying itself.

#include <cstddef>
#include <string>

namespace vantor::io {

// The size of a transparent huge page on the systems we run on.
inline constexpr size_t kHugePage = size_t{2} << 20;

// Makes room for `size` bytes in `text` (as reserve) without touching it.
// A buffer of some megabytes is asked to be backed by transparent huge pages
// where the system hands them out on request (one fault per 2 MiB): only a
// hint, which a system without them ignores.
void reserve_text(std::string& text, size_t size);

}  // namespace vantor::io
