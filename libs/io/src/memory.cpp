#include "vantor/io/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace vantor::io {

namespace {
// Below this a buffer holds no whole huge page worth asking for.
constexpr size_t kWorthHugePages = 2 * kHugePage;
}  // namespace

void reserve_text(std::string& text, size_t size) {
  text.reserve(size);
#ifdef MADV_HUGEPAGE
  if (text.capacity() < kWorthHugePages) return;
  // Only the huge pages wholly inside the buffer: the advice covers whole
  // pages, and the memory around it belongs to others.
  const auto start = reinterpret_cast<uintptr_t>(text.data());
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + text.capacity()) & ~(kHugePage - 1);
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace vantor::io
