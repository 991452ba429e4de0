// Allocation for the whole runtime. Requests of up to 512 bytes and of
// exactly 16384 bytes come from fixed-size block pools once the pools are
// enabled; every other request is a heap block carrying a 32-byte header with
// its size and two guard words in front of the address handed out.
//
// Builds configured with VORREL_SYSTEM_ALLOCATOR (the sanitizer builds) never
// enable the pools and keep the C++ runtime's own operator new, so that every
// allocation is a system allocation the sanitizers can watch.
#pragma once

#include <cstddef>
#include <cstdint>

// The most storage one script call may ask to be made at once by naming its
// size (an array's length, a vertex buffer's capacity): 1 GiB. A 2D game's
// arrays and buffers stay far below it; a count taken from a wrong or hostile
// value (2^31-1 elements is 32 GiB) is refused with a script error before
// anything is allocated, instead of tying up the machine's memory or ending
// the game on the allocation failure. Storage that grows as it is written is
// bounded by what is written, not by this.
constexpr uint64_t MEMORY_MAX_SCRIPT_REQUEST = uint64_t(1) << 30;

// A block of `size` bytes (zero-filled when asked); null for size 0 or when
// the heap refuses, after the failure report.
void* MemoryManager_Alloc(uint64_t size, const char* file, int line, bool zero);
// As MemoryManager_Alloc without the failure report.
void* MemoryManager_AllocBlock(uint64_t size, const char* file, int line, bool zero);
// MemoryManager_Alloc without zero fill / of count * size zero-filled bytes
// (null for a product of 0 or one that overflows).
void* MemoryManager_Malloc(uint64_t size);
void* MemoryManager_Calloc(uint64_t count, uint64_t size);
// Releases a pool block, a heap block of the manager (also one handed out
// by MemoryManager_AllocAligned) or a block of the C runtime heap; null is
// ignored. lockHeld: the caller already holds the address's stripe lock.
void MemoryManager_Free(void* p, bool lockHeld = false);
// Free function handed to libraries.
void MemoryManager_FreeHook(void* p);
// Resizes a block. Null p allocates; size 0 frees and yields null; on
// failure null is returned and p is left untouched. With zero set the bytes
// beyond the old size are cleared.
void* MemoryManager_Realloc(void* p, uint64_t size, const char* file, int line, bool zero);
// Doubles an array (to one entry from none) whose entries are written before
// they are read: the new part is not cleared. False, with the array left as
// it was, when the count would pass INT32_MAX or the heap refuses.
template <typename T>
bool GrowArray(T*& items, int32_t& capacity) {
    const int64_t cap = capacity == 0 ? 1 : int64_t(capacity) * 2;
    if (cap > 0x7FFFFFFF) return false;
    void* n = MemoryManager_Realloc(items, uint64_t(cap) * sizeof(T), __FILE__, __LINE__, false);
    if (!n) return false;
    items = static_cast<T*>(n);
    capacity = int32_t(cap);
    return true;
}

// Copy of a NUL-terminated text in a zero-filled block; null on failure.
char* MemoryManager_Strdup(const char* text);
// A heap block whose address is rounded up to `alignment` (a power of two);
// released and resized by MemoryManager_Free / MemoryManager_Realloc.
void* MemoryManager_AllocAligned(uint64_t size, uint64_t alignment, bool zero);

// Allocation hooks handed to libraries that take malloc/free/realloc
// replacements.
void* MemoryHook_Alloc(size_t size);
void MemoryHook_Free(void* p);
void* MemoryHook_Realloc(void* p, size_t size);

// Bytes in heap blocks currently handed out, and their peak; bytes of
// pool blocks waiting on the pools' free lists.
uint64_t MemoryManager_BytesInUse();
uint64_t MemoryManager_PeakBytesInUse();
uint64_t MemoryManager_PoolFreeBytes();
// The blocks the calling thread was handed so far: every pool or heap
// block, aligned block and resize of a heap block, and in builds with the
// manager's own operator new every new (benchmarks count the allocations
// of a steady state with it).
uint64_t MemoryManager_ThreadAllocations();

// The usage report: each of total used, free and peak bytes that is not
// zero, with its megabytes, line by line through `print` (null: the main
// output channel; printLines false: no lines). `key`, when given, receives
// every figure under its name ("totalUsed", "free", "peakUsage").
void MemoryManager_DumpUsage(void (*print)(const char* line) = nullptr,
                             void (*key)(const char* name, int64_t value, void* context) = nullptr,
                             void* context = nullptr, bool printLines = true);

// Reports a failed allocation of `size` bytes the way every checking caller
// does: the usage report, then the error.
void MemoryManager_ReportFailure(uint64_t size);

// Process start-up: enables the pools unless this is a system-allocator
// build. MemoryManager_SetPoolsEnabled sets the switch itself (tests).
void MemoryManager_StartUp();
void MemoryManager_SetPoolsEnabled(bool enabled);
bool MemoryManager_PoolsEnabled();
bool MemoryManager_IsSystemAllocatorBuild();

class BlockPool;

// A pool block of at least `size` bytes, or null when the request is to go
// to the heap (size outside the pool classes, pools not enabled yet).
void* MemoryManager_PoolAlloc(uint64_t size, bool zero);
// The pool owning an address, or null.
BlockPool* MemoryManager_FindPool(const void* p);
// Enters the byte range [first, last] of a chunk in the chunk table.
void MemoryManager_RegisterPoolChunk(const void* first, const void* last);
// Number of free blocks the last CheckFreeList calls counted, over all pools.
int64_t MemoryManager_CheckedFreeBlocks();
// Runs CheckFreeList on every pool of the manager.
void MemoryManager_CheckPools();

// Scoped lock on the address stripe (one of 32) of an address.
struct MemoryAddressGuard {
    int32_t stripe = -1;
};
void MemoryManager_LockAddress(MemoryAddressGuard* guard, const void* p, bool take);
void MemoryManager_UnlockAddress(MemoryAddressGuard* guard);

// Test hooks: the next `count` allocations through the functions above, or
// through operator new, fail as if the heap refused.
void MemoryManager_FailNextAllocations(int count);
void MemoryManager_FailNextNew(int count);

#define MEM_ALLOC(size) MemoryManager_Alloc((size), __FILE__, __LINE__, true)
#define MEM_REALLOC(p, size) MemoryManager_Realloc((p), (size), __FILE__, __LINE__, true)
#define MEM_FREE(p) MemoryManager_Free((p))

// Owns a block of the manager and frees it when the scope ends, also when a
// script error raised below unwinds past it.
template <typename T>
class MemoryBlockPtr {
public:
    explicit MemoryBlockPtr(T* p) : m_p(p) {}
    ~MemoryBlockPtr() { MemoryManager_Free(m_p); }
    MemoryBlockPtr(const MemoryBlockPtr&) = delete;
    MemoryBlockPtr& operator=(const MemoryBlockPtr&) = delete;
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p;
};
