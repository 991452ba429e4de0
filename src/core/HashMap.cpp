/*
 * Allocates and frees hash map slot arrays through the memory manager, refusing sizes that would
 * overflow 64 bits.
 */
#include "core/HashMap.h"

#include "core/MemoryManager.h"

void* HashMap_AllocSlots(uint64_t count, uint64_t slotSize) {
  if (slotSize != 0 && count > UINT64_MAX / slotSize) {
    MemoryManager_ReportFailure(UINT64_MAX);
    return nullptr;
  }
  return MemoryManager_Alloc(count * slotSize, __FILE__, __LINE__, true);
}

void HashMap_FreeSlots(void* slots) { MemoryManager_Free(slots); }
