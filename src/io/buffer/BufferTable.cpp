/*
 * Keeps the global table that maps integer indexes to CBuffer objects. Creating a buffer reserves
 * a slot, constructs the object, then stores it, which also raises the slot's generation. A
 * pointer and a generation together form an identity that tells a buffer from a later one in the
 * same slot. Changes to the table happen under Buffer_Lock, while Buffer_Get takes no lock itself.
 * The graphics hooks start out as stubs that report failure.
 */
#include "io/buffer/BufferTable.h"

#include <cstring>
#include <unordered_map>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "platform/Lock.h"
#include "vm/Error.h"

CBuffer** g_BufferTable = nullptr;
int32_t g_BufferTableCount = 0;

namespace {

// Marks a slot that is reserved but not filled yet.
CBuffer* const kReserved = reinterpret_cast<CBuffer*>(uintptr_t(1));

// A reserved slot is taken for Buffer_AllocSlot but empty for lookups and deletes, which must not
// follow the marker as a pointer.
bool Filled(CBuffer* b) { return b && b != kReserved; }

bool DefaultSurfaceExists(int32_t) { return false; }
bool DefaultSurfaceCopy(CBuffer*, int32_t, int32_t, bool) { return false; }
bool DefaultVertexBufferInfo(int32_t, bool*, int32_t*, int32_t*, bool*, const uint8_t**) { return false; }

constexpr BufferGraphicsHooks kDefaults = {
    .surfaceExists = DefaultSurfaceExists,
    .getSurface = DefaultSurfaceCopy,
    .setSurface = DefaultSurfaceCopy,
    .vertexBufferInfo = DefaultVertexBufferInfo,
};

}  // namespace

BufferGraphicsHooks g_BufferGraphicsHooks = kDefaults;

void BufferGraphicsHooks_Reset() { g_BufferGraphicsHooks = kDefaults; }

PlatformLock& Buffer_Lock() {
    // Built on the first call, so the lock is ready even for code that runs during static
    // initialization.
    static PlatformLock lock;
    return lock;
}

PlatformLock& Buffer_FrameLock() {
    static PlatformLock lock;
    return lock;
}

int32_t Buffer_AllocSlot() {
    PlatformLockGuard guard(Buffer_Lock());
    for (int32_t i = 0; i < g_BufferTableCount; ++i) {
        if (!g_BufferTable[i]) {
            // The marker keeps another thread from getting this slot between the unlock here and
            // Buffer_StoreSlot.
            g_BufferTable[i] = kReserved;
            return i;
        }
    }
    const int32_t old = g_BufferTableCount;
    // Below this limit the doubled count is at most 2^29, which fits in int32_t.
    if (old >= (1 << 29)) return -1;
    const int32_t grown = old ? old * 2 : 32;
    auto** table = static_cast<CBuffer**>(MEM_REALLOC(g_BufferTable, uint64_t(grown) * sizeof(CBuffer*)));
    // The globals change only after this check, so a failed reallocation leaves the table pointer
    // and count as they were.
    if (!table) return -1;
    // Null means free, so the new part must be zeroed. The first new slot goes to the caller: a
    // full table of 32 grows to 64 and returns 32.
    std::memset(table + old, 0, size_t(grown - old) * sizeof(CBuffer*));
    g_BufferTable = table;
    g_BufferTableCount = grown;
    g_BufferTable[old] = kReserved;
    return old;
}

namespace {
// One count per slot, raised each time a buffer is stored in it.
std::unordered_map<int32_t, uint32_t> g_slotGenerations;
}  // namespace

void Buffer_StoreSlot(int32_t index, CBuffer* buffer) {
    // Job workers read slots and their generations under the lock.
    PlatformLockGuard guard(Buffer_Lock());
    if (index >= 0 && index < g_BufferTableCount) {
        g_BufferTable[index] = buffer;
        // Freeing a slot doesn't reset its count, so generations keep rising across reuse; 0 means
        // nothing was ever stored there.
        ++g_slotGenerations[index];
    }
}

uint32_t Buffer_SlotGeneration(int32_t index) {
    PlatformLockGuard guard(Buffer_Lock());
    auto it = g_slotGenerations.find(index);
    return it == g_slotGenerations.end() ? 0 : it->second;
}

BufferIdentity Buffer_Identity(int32_t index) {
    // Held over both calls so that the pointer and generation belong together.
    // Buffer_SlotGeneration takes the same lock again, so it must allow re-entry by its own
    // thread.
    PlatformLockGuard guard(Buffer_Lock());
    const CBuffer* b = Buffer_Get(index);
    return b ? BufferIdentity{b, Buffer_SlotGeneration(index)} : BufferIdentity{};
}

bool Buffer_Holds(int32_t index, const BufferIdentity& identity) {
    PlatformLockGuard guard(Buffer_Lock());
    const CBuffer* b = Buffer_Get(index);
    // The pointer alone isn't enough: a new buffer can be allocated at the address of a freed one
    // and land in the same slot, but its generation is then higher.
    return identity && b == identity.buffer && Buffer_SlotGeneration(index) == identity.generation;
}

void Buffer_FreeSlot(int32_t index) {
    PlatformLockGuard guard(Buffer_Lock());
    if (index < 0 || index >= g_BufferTableCount) return;
    CBuffer* b = g_BufferTable[index];
    // The slot is emptied before the delete, so the table doesn't point at a buffer being
    // destroyed. A mere reservation is cleared the same way, with nothing to delete.
    g_BufferTable[index] = nullptr;
    if (Filled(b)) delete b;
}

CBuffer* Buffer_Get(int32_t index) {
    if (index < 0 || index >= g_BufferTableCount) return nullptr;
    CBuffer* b = g_BufferTable[index];
    return Filled(b) ? b : nullptr;
}

int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment) {
    // Checked before a slot is reserved, so an unknown type leaves no slot marked as taken.
    if (type < 0 || type > int32_t(BUFFER_VBUFFER)) {
        Error_Raise("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                    "buffer_vbuffer");
        return -1;
    }
    const int32_t index = Buffer_AllocSlot();
    if (index < 0) return -1;
    const uint32_t a = alignment < 1 ? 1u : static_cast<uint32_t>(alignment);
    CBuffer* b = type == BUFFER_FAST ? new CBufferFast(size, a) : new CBuffer(size, uint32_t(type), a);
    Buffer_StoreSlot(index, b);
    return index;
}

int32_t Buffer_CreateFromMemory(void* memory, int32_t size, bool owns, int32_t type, int32_t alignment) {
    const int32_t index = Buffer_AllocSlot();
    if (index < 0) return -1;
    const uint32_t a = alignment < 1 ? 1u : static_cast<uint32_t>(alignment);
    CBuffer* b;
    if (type == BUFFER_FAST) {
        b = new CBufferFast(size, a);
        b->WriteBytes(BUFFER_U8, memory, size);
    } else {
        b = Buffer_NewOverMemory(memory, size, uint32_t(type), a, owns);
    }
    // The whole memory counts as used from the start; operations limited to the used part, such as
    // SaveToFile, would otherwise not cover all of it.
    b->m_usedSize = b->m_size;
    Buffer_StoreSlot(index, b);
    return index;
}

// Only lowers the count and logs when it drops below zero; the buffer is never deleted here.
void Buffer_ReleaseUse(CBuffer* buffer) {
    if (!buffer) return;
    if (--buffer->m_refCount < 0) g_DebugOutputChannel.Printf("Decrementing buffer ref count to less than zero\n");
}

void Buffer_FreeTable() {
    PlatformLockGuard guard(Buffer_Lock());
    for (int32_t i = 0; i < g_BufferTableCount; ++i) {
        if (Filled(g_BufferTable[i])) delete g_BufferTable[i];
    }
    MEM_FREE(g_BufferTable);
    // A null table with count 0 lets Buffer_AllocSlot start again at 32 slots. The generations are
    // kept, so identities taken earlier don't match buffers stored later.
    g_BufferTable = nullptr;
    g_BufferTableCount = 0;
}
