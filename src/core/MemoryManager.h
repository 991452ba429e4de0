// Allocation for the whole runtime. Every block carries a 32-byte header
// with its size and two guard words in front of the address handed out.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of `size` bytes (zero-filled when asked); null for size 0 or when
// the heap refuses, after the failure report.
void* MemoryManager_Alloc(uint64_t size, const char* file, int line, bool zero);
// As MemoryManager_Alloc without the failure report.
void* MemoryManager_AllocBlock(uint64_t size, const char* file, int line, bool zero);
// Releases a block of the manager or of the C runtime heap; null is ignored.
void MemoryManager_Free(void* p, bool lockHeld = false);
// Resizes a block. Null p allocates; size 0 frees and yields null; on
// failure null is returned and p is left untouched. With zero set the bytes
// beyond the old size are cleared.
void* MemoryManager_Realloc(void* p, uint64_t size, const char* file, int line, bool zero);
// Copy of a NUL-terminated text in a zero-filled block; null on failure.
char* MemoryManager_Strdup(const char* text);

// Bytes in heap blocks currently handed out, and their peak.
uint64_t MemoryManager_BytesInUse();
uint64_t MemoryManager_PeakBytesInUse();

// Reports a failed allocation of `size` bytes the way every checking caller
// does.
void MemoryManager_ReportFailure(uint64_t size);

// Test hook: the next `count` heap allocations fail as if the heap refused.
void MemoryManager_FailNextAllocations(int count);

#define MEM_ALLOC(size) MemoryManager_Alloc((size), __FILE__, __LINE__, true)
#define MEM_REALLOC(p, size) MemoryManager_Realloc((p), (size), __FILE__, __LINE__, true)
#define MEM_FREE(p) MemoryManager_Free((p))
