#include "core/HashMap.h"

#include <cstdio>
#include <cstdlib>

void* HashMap_AllocSlots(uint64_t count, uint64_t slotSize) {
  const uint64_t limit = static_cast<uint64_t>(SIZE_MAX);
  const bool overflow = slotSize != 0 && count > limit / slotSize;
  void* slots = overflow ? nullptr : std::calloc(static_cast<size_t>(count), static_cast<size_t>(slotSize));
  if (!slots) {
    const unsigned long long bytes =
        overflow ? ~0ULL : static_cast<unsigned long long>(count * slotSize);
    std::fprintf(stderr, "Memory allocation failed: Attempting to allocate %llu bytes\n", bytes);
  }
  return slots;
}

void HashMap_FreeSlots(void* slots) { std::free(slots); }
