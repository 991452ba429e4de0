// The six script containers (ds_list, ds_map, ds_grid, ds_queue, ds_stack,
// ds_priority): their handle tables, the data-structure lock, the collector
// proxy that keeps the arrays and objects stored in a container alive, and
// the registrar of every ds builtin.
//
// Containers live in native memory; scripts hold them by handle (a ref value
// whose upper 32 bits are the kind's tag and lower 32 bits the table index).
// Lists and maps are also filled by other subsystems, some on threads of
// their own: they hold DsLock around that work (the lock is re-entrant).
#pragma once

#include <cstdint>

#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/NumberParse.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

// Container kind codes (ds_exists, the proxy's container code).
enum DsKind : int32_t {
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

// Marks of a value stored in a list or map: the holder owns the container
// whose index the value holds (destroyed with the holder, written as a
// nested array or object by the JSON writer).
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARKS = DS_MARK_LIST | DS_MARK_MAP;

// Largest number of values one container holds (list positions, grid cells,
// queue slots): sizes asked for beyond it are refused.
constexpr int64_t DS_MAX_ELEMENTS = int64_t{1} << 27;

// Epsilon of every value comparison of the containers (ds_set_precision).
extern double g_DsPrecision;

// ---- the data-structure lock --------------------------------------------------

void DsLock_Enter();
void DsLock_Leave();

class DsLockGuard {
public:
    DsLockGuard() { DsLock_Enter(); }
    ~DsLockGuard() { DsLock_Leave(); }
    DsLockGuard(const DsLockGuard&) = delete;
    DsLockGuard& operator=(const DsLockGuard&) = delete;
};

// ---- the collector proxy --------------------------------------------------------

// A script object (object kind 7) standing for one container in the object
// world: pinned while the container lives, it marks every array and object
// the container holds. Made on the first traced store, detached by clear and
// destroy; a detached proxy holds nothing and is left to the collector.
class DsGcProxy : public CScriptObject {
public:
    DsGcProxy(int32_t containerCode, void* container);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    int32_t m_containerCode;  // DsKind, or -1 once detached
    void* m_container;
};

// Proxies pinned by a live container. The collector queues each of them as a
// root at every step (through the root provider the ds registrar adds).
void Ds_ForEachPinnedProxy(void (*visit)(CScriptObject* proxy, void* data), void* data);
// Marks every pinned proxy for the collector (the ds record's roots).
void Ds_MarkPinnedProxies();
int32_t Ds_PinnedProxyCount();

// Queues a stored value's array or object for the collector.
void Ds_MarkValue(const RValue* v);

// Makes the container's proxy when `v` is of a traced kind and it has none.
void Ds_EnsureProxy(DsGcProxy*& proxy, int32_t code, void* container, const RValue* v);
// Makes the container's proxy when `needed` and it has none (a copy whose
// source has a proxy, a read whose values include traced ones).
void Ds_EnsureProxyWhen(DsGcProxy*& proxy, int32_t code, void* container, bool needed);
// The store bracket: the container's proxy is the owner of the values copied
// in while the scope lives. A container without a proxy holds no traced
// values and is being given none (Ds_EnsureProxy ran first), so nothing is
// pushed then: producers on other threads never touch the owner stack.
class DsOwnerScope {
public:
    explicit DsOwnerScope(DsGcProxy* proxy) : m_pushed(proxy != nullptr) {
        if (m_pushed) GC_PushOwner(proxy);
    }
    ~DsOwnerScope() {
        if (m_pushed) GC_PopOwner();
    }
    DsOwnerScope(const DsOwnerScope&) = delete;
    DsOwnerScope& operator=(const DsOwnerScope&) = delete;

private:
    bool m_pushed;
};

// Unpins and detaches the container's proxy (clear and destroy).
void Ds_DetachProxy(DsGcProxy*& proxy);

// ---- handle tables ------------------------------------------------------------

// One table per kind: slot i holds the container whose handles carry index i.
// `count` never decreases; freed slots are handed to the next container.
template <typename T>
struct DsTable {
    T** entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    T* Get(int64_t index) const {
        return (index >= 0 && index < count) ? entries[index] : nullptr;
    }
    // First free slot, or a new one (the entry array grows by 16); -1 when
    // memory runs out.
    int32_t AllocSlot() {
        for (int32_t i = 0; i < count; ++i)
            if (!entries[i]) return i;
        if (count >= capacity) {
            const int64_t cap = int64_t(count) + 16;
            if (cap > 0x7FFFFFFF) return -1;
            void* n = MEM_REALLOC(entries, uint64_t(cap) * sizeof(T*));
            if (!n) return -1;
            entries = static_cast<T**>(n);
            for (int64_t i = capacity; i < cap; ++i) entries[i] = nullptr;
            capacity = int32_t(cap);
        }
        return count++;
    }
    // Places a new container in a free slot and returns its index; without
    // a slot the container is deleted and the result is -1.
    int32_t Adopt(T* item) {
        const int32_t index = AllocSlot();
        if (index < 0) {
            delete item;
            return -1;
        }
        entries[index] = item;
        return index;
    }
    // The handle check of a builtin argument: the index of a live container,
    // or -1 after "... invalid reference to ..." (or the reader's own error).
    int32_t Check(const RValue* args, int argIndex, uint32_t tag) const {
        return ZBGetRefInRange(args, argIndex, tag, count, reinterpret_cast<void* const*>(entries), false, false);
    }
};

class DsList;
class DsMap;
class DsStack;
class DsQueue;
class DsGrid;
class DsPriority;

extern DsTable<DsList> g_DsLists;
extern DsTable<DsMap> g_DsMaps;
extern DsTable<DsStack> g_DsStacks;
extern DsTable<DsQueue> g_DsQueues;
extern DsTable<DsGrid> g_DsGrids;
extern DsTable<DsPriority> g_DsPriorities;

// ds_exists: whether `value` (a handle or a plain index) names a live
// container of the kind code.
bool Ds_Exists(const RValue* value, int32_t kindCode);

// Destroys every container (program shutdown and game change). Indexes are
// reused from 0 afterwards.
void Ds_DestroyAll();

// Registers every ds builtin, in the order scripts' builtin indexes expect.
void Ds_RegisterBuiltins();

// Frees the tables themselves after Ds_DestroyAll (program exit, tests).
void Ds_FreeTables();
