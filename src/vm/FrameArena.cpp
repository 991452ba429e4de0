// Per-frame scratch memory for temporary texts and values of the readers.
#include "vm/FrameArena.h"

#include <new>

#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "platform/Lock.h"

namespace {

// State of a bump allocator: position and remaining describe the block in use, which is the base
// block until it runs out and then the newest overflow block. The fields are read and written
// under ArenaLock.
struct FrameArenaState {
    uint8_t* base = nullptr;
    uint64_t baseSize = 0;
    uint64_t nextSize = 0;  // size the base block gets at the next frame end
    uint8_t* position = nullptr;
    uint64_t remaining = 0;
    uint8_t* lastAlloc = nullptr;
    uint64_t lastSize = 0;
    uint8_t* overflow = nullptr;  // chain; each block starts with the link
    struct ValueSlot* values = nullptr;  // value slots to release at the frame's end
};

// A value slot handed out by FrameArena_AllocValue, chained for release.
struct ValueSlot {
    RValue value;
    ValueSlot* next;
};

FrameArenaState g_arena;

PlatformLock& ArenaLock() {
    static PlatformLock lock;  // created on first use
    return lock;
}

constexpr uint64_t kAlign = 16;
constexpr uint64_t kLinkSize = 16;  // link word, padded to keep alignment

uint64_t AlignUp(uint64_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

void FrameArena_Lock() { ArenaLock().Enter(); }
void FrameArena_Unlock() { ArenaLock().Leave(); }

void* FrameArena_Alloc(uint64_t n) {
    // The cap keeps the rounding and the size + size / 2 below from overflowing.
    if (n > (uint64_t{1} << 40)) return nullptr;
    const uint64_t size = AlignUp(n == 0 ? 1 : n);
    PlatformLockGuard guard(ArenaLock());
    FrameArenaState& a = g_arena;
    if (a.remaining < size) {
        // The new block is half again the planned size or the request, whichever is larger: with
        // nextSize 176, a request of 112 compares 264 with 168 and gets 272 after rounding. The
        // rest of the old block stays unused until the frame ends.
        const uint64_t grown = a.nextSize + a.nextSize / 2;
        const uint64_t wanted = size + size / 2;
        uint64_t blockSize = AlignUp(grown > wanted ? grown : wanted);
        a.nextSize = blockSize;
        auto* block = static_cast<uint8_t*>(MEM_ALLOC(blockSize + kLinkSize));
        if (!block) return nullptr;
        *reinterpret_cast<uint8_t**>(block) = a.overflow;
        a.overflow = block;
        a.position = block + kLinkSize;
        a.remaining = blockSize;
    }
    uint8_t* result = a.position;
    a.position += size;
    a.remaining -= size;
    a.lastAlloc = result;
    a.lastSize = size;
    return result;
}

RValue* FrameArena_AllocValue() {
    void* block = FrameArena_Alloc(sizeof(ValueSlot));
    if (!block) return nullptr;
    auto* slot = new (block) ValueSlot{RValue_MakeUndefined(), nullptr};
    PlatformLockGuard guard(ArenaLock());
    slot->next = g_arena.values;
    g_arena.values = slot;
    // Not a plain allocation any more: it cannot be given back.
    g_arena.lastAlloc = nullptr;
    g_arena.lastSize = 0;
    return &slot->value;
}

void FrameArena_GiveBackLast() {
    PlatformLockGuard guard(ArenaLock());
    FrameArenaState& a = g_arena;
    // Only one step back is possible: lastAlloc is cleared below, so a second call does nothing
    // until the next plain allocation.
    if (!a.lastAlloc) return;
    a.position = a.lastAlloc;
    a.remaining += a.lastSize;
    a.lastAlloc = nullptr;
    a.lastSize = 0;
}

void FrameArena_EndFrame() {
    PlatformLockGuard guard(ArenaLock());
    FrameArenaState& a = g_arena;
    // The values go first, because their slots and links lie inside the blocks freed below.
    for (ValueSlot* v = a.values; v; v = v->next) RValue_Free(&v->value);
    a.values = nullptr;
    while (a.overflow) {
        uint8_t* next = *reinterpret_cast<uint8_t**>(a.overflow);
        MEM_FREE(a.overflow);
        a.overflow = next;
    }
    // A frame that overflowed has raised nextSize, so the next one starts with a single block of
    // that size. If this allocation fails, baseSize becomes 0, the sizes still differ, and the
    // next frame end tries again.
    if (a.nextSize != a.baseSize) {
        MEM_FREE(a.base);
        a.base = a.nextSize ? static_cast<uint8_t*>(MEM_ALLOC(a.nextSize)) : nullptr;
        a.baseSize = a.base ? a.nextSize : 0;
    }
    a.position = a.base;
    a.remaining = a.baseSize;
    a.lastAlloc = nullptr;
    a.lastSize = 0;
}

uint64_t FrameArena_BaseSize() {
    PlatformLockGuard guard(ArenaLock());
    return g_arena.baseSize;
}

void* Mem_AllocReport(uint64_t n) {
    if (n == 0) return nullptr;
    // The place passed on is this line, not that of the caller.
    return MemoryManager_Alloc(n, __FILE__, __LINE__, false);
}

void* Mem_Realloc(void* block, uint64_t n) { return MemoryManager_Realloc(block, n, __FILE__, __LINE__, false); }

void Mem_Free(void* block) { MemoryManager_Free(block); }
