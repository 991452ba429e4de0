// Handle tables, the data-structure lock, the collector proxy, ds_exists,
// ds_set_precision, destroy-all and the registrar of every ds builtin.
#include <cmath>
#include <vector>

#include "core/GarbageCollector.h"
#include "core/ObjectTable.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsSecureMaps.h"
#include "library/ds/DsSupport.h"
#include "platform/Lock.h"
#include "runtime/Async.h"
#include "vm/Function.h"
#include "vm/VMServices.h"

// Tolerance that the grid sort, searches and extremes pass to RValue_Compare; ds_set_precision
// replaces it.
double g_DsPrecision = 1e-08;

// Each kind has its own table and index range, so index 2 may name a live list and a live map at
// once. A kind code or reference tag has to say which one is meant.
DsTable<DsList> g_DsLists;
DsTable<DsMap> g_DsMaps;
DsTable<DsStack> g_DsStacks;
DsTable<DsQueue> g_DsQueues;
DsTable<DsGrid> g_DsGrids;
DsTable<DsPriority> g_DsPriorities;

// ---- lock ----------------------------------------------------------------------

namespace {
PlatformLock& DsLock() {
    // A function-local static is built on first use, so the lock exists even when another static
    // initialiser asks for it.
    static PlatformLock lock;
    return lock;
}
}  // namespace

void DsLock_Enter() { DsLock().Enter(); }
void DsLock_Leave() { DsLock().Leave(); }

// ---- proxy ---------------------------------------------------------------------

namespace {

// Proxies of live containers: the roots through which the collector reaches
// what the containers hold. Main thread only, like the collector.
std::vector<DsGcProxy*>& PinnedProxies() {
    static std::vector<DsGcProxy*> pinned;
    return pinned;
}

// Fills the gap with the last entry, so order is not kept: removing A from A, B, C leaves C, B. A
// proxy that is not listed changes nothing.
void Unpin(DsGcProxy* proxy) {
    std::vector<DsGcProxy*>& pinned = PinnedProxies();
    for (size_t i = 0; i < pinned.size(); ++i) {
        if (pinned[i] == proxy) {
            pinned[i] = pinned.back();
            pinned.pop_back();
            return;
        }
    }
}

}  // namespace

// The proxy borrows the container and never deletes it. The code must match the container's real
// type, because Mark casts the untyped pointer by it.
DsGcProxy::DsGcProxy(int32_t containerCode, void* container)
    : m_containerCode(containerCode), m_container(container) {
    TakeGCSlot();
    m_objectKind = OBJECT_KIND_DS_PROXY;
    PinnedProxies().push_back(this);
}

bool DsGcProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
    // A false from the base ends the walk here, and the container's values are not visited.
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    switch (m_containerCode) {
    case DS_KIND_MAP: static_cast<const DsMap*>(m_container)->Mark(); break;
    case DS_KIND_LIST: static_cast<const DsList*>(m_container)->Mark(); break;
    case DS_KIND_STACK: static_cast<const DsStack*>(m_container)->Mark(); break;
    case DS_KIND_QUEUE: static_cast<const DsQueue*>(m_container)->Mark(); break;
    case DS_KIND_GRID: static_cast<const DsGrid*>(m_container)->Mark(); break;
    case DS_KIND_PRIORITY: static_cast<const DsPriority*>(m_container)->Mark(); break;
    // A detached proxy carries code -1 and lands here, so it no longer reaches its former
    // container.
    default: break;
    }
    return true;
}

// Leaves the pinned list alone: Ds_DetachProxy must have taken the proxy out before, or the list
// would keep a pointer to deleted memory. The same holds for FreeDeferred.
void DsGcProxy::Free(bool keepMap) {
    FreeMembers(keepMap, nullptr);
    m_prototype = nullptr;
    GiveBackGCSlot();
    delete this;
}

void DsGcProxy::FreeDeferred(bool keepMap, GCDeferredRelease* list) {
    FreeMembersDeferred(keepMap, list);
    GiveBackGCSlot();
    delete this;
}

void Ds_ForEachPinnedProxy(void (*visit)(CScriptObject* proxy, void* data), void* data) {
    // A visit may not pin or unpin; walk a copy all the same.
    const std::vector<DsGcProxy*> pinned = PinnedProxies();
    for (DsGcProxy* p : pinned) visit(p, data);
}

int32_t Ds_PinnedProxyCount() { return static_cast<int32_t>(PinnedProxies().size()); }

// Arrays are reported through their wrapper, objects and accessors directly. Other kinds, handles
// to other containers among them, are passed over.
void Ds_MarkValue(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_ARRAY:
        if (v->arr && v->arr->wrapper) GC_Remember(v->arr->wrapper, false);
        break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        if (v->obj) GC_Remember(v->obj, false);
        break;
    default: break;
    }
}

// Makes the proxy when the first traced value arrives, so a container of plain numbers needs none.
// Callers run it before storing the value, and the proxy then stays until it is detached, even if
// that value is overwritten.
void Ds_EnsureProxy(DsGcProxy*& proxy, int32_t code, void* container, const RValue* v) {
    if (proxy || !v || !RValueKind_IsTraced(RValue_GetKind(v))) return;
    proxy = new DsGcProxy(code, container);
}

// For bulk stores, where the caller already knows whether a traced value may be among them.
void Ds_EnsureProxyWhen(DsGcProxy*& proxy, int32_t code, void* container, bool needed) {
    if (proxy || !needed) return;
    proxy = new DsGcProxy(code, container);
}

// Does not delete the proxy: unpinned, it is no longer a root and is left to the collector. Code
// and pointer are cleared first so that a Mark in the meantime cannot touch the dying container.
void Ds_DetachProxy(DsGcProxy*& proxy) {
    if (!proxy) return;
    proxy->m_containerCode = -1;
    proxy->m_container = nullptr;
    Unpin(proxy);
    proxy = nullptr;
}

// ---- ds_exists, precision ------------------------------------------------------

namespace {

// A view of one table with the element type erased. It copies the count and the array pointer, so
// it is good only while the lock under which it was taken is held.
struct KindTable {
    uint32_t tag;
    int32_t count;
    void* const* entries;
};

KindTable SelectKind(int32_t code) {
    switch (code) {
    case DS_KIND_MAP: return {REFTAG_DS_MAP, g_DsMaps.count, reinterpret_cast<void* const*>(g_DsMaps.entries)};
    case DS_KIND_LIST: return {REFTAG_DS_LIST, g_DsLists.count, reinterpret_cast<void* const*>(g_DsLists.entries)};
    case DS_KIND_STACK:
        return {REFTAG_DS_STACK, g_DsStacks.count, reinterpret_cast<void* const*>(g_DsStacks.entries)};
    case DS_KIND_QUEUE:
        return {REFTAG_DS_QUEUE, g_DsQueues.count, reinterpret_cast<void* const*>(g_DsQueues.entries)};
    case DS_KIND_GRID: return {REFTAG_DS_GRID, g_DsGrids.count, reinterpret_cast<void* const*>(g_DsGrids.entries)};
    case DS_KIND_PRIORITY:
        return {REFTAG_DS_PRIORITY, g_DsPriorities.count, reinterpret_cast<void* const*>(g_DsPriorities.entries)};
    // No entries and a count of -1 make LiveIn answer false for every index of an unknown kind.
    default: return {0, -1, nullptr};
    }
}

bool LiveIn(const KindTable& t, int64_t index) { return t.entries && index >= 0 && index < t.count && t.entries[index]; }

void F_DsSetPrecision(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    g_DsPrecision = std::fabs(ZBGetReal(args, 0));
}

void F_DsExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set before the checks, so missing arguments and an undefined handle answer false instead of
    // reaching a conversion.
    result = RValue_MakeBool(false);
    if (argc < 2) return;
    if (RValue_GetKind(&args[0]) == VALUE_UNDEFINED) return;
    const int32_t code = ZBGetInt32(args, 1);
    result = RValue_MakeBool(Ds_Exists(&args[0], code));
}

bool ExistsService(int32_t index, int32_t type) {
    DsLockGuard lock;
    return LiveIn(SelectKind(type), index);
}

}  // namespace

bool Ds_Exists(const RValue* value, int32_t kindCode) {
    DsLockGuard lock;
    const KindTable t = SelectKind(kindCode);
    // A reference must also carry the right tag: a list reference with index 2 is not a map, even
    // if map 2 is live. A plain number is judged by its index alone.
    if (RValue_GetKind(value) == VALUE_REF) return Ref_Tag(value) == t.tag && LiveIn(t, Ref_Index(value));
    return LiveIn(t, ZBGetInt32(value, 0));
}

// ---- destroy-all ------------------------------------------------------------

namespace {
// The count is read again after each slot (a destructor's cascade runs in
// between).
template <typename T>
void DestroyEvery(DsTable<T>& table) {
    for (int32_t i = 0; i < table.count; ++i) Ds_DestroySlot(table, i);
}
}  // namespace

void Ds_DestroyAll() {
    DsLockGuard lock;
    // Destroying one container may take others with it, so a later pass can meet slots that are
    // already empty.
    DestroyEvery(g_DsMaps);
    DestroyEvery(g_DsLists);
    DestroyEvery(g_DsStacks);
    DestroyEvery(g_DsQueues);
    DestroyEvery(g_DsGrids);
    DestroyEvery(g_DsPriorities);
    // The map async_load named is gone with the others.
    g_AsyncLoad = -1;
}

// Destroys the containers first, because freeing the arrays alone would lose the only pointers to
// them.
void Ds_FreeTables() {
    Ds_DestroyAll();
    DsLockGuard lock;
    auto freeTable = [](auto& t) {
        MEM_FREE(t.entries);
        t.entries = nullptr;
        t.count = 0;
        t.capacity = 0;
    };
    freeTable(g_DsLists);
    freeTable(g_DsMaps);
    freeTable(g_DsStacks);
    freeTable(g_DsQueues);
    freeTable(g_DsGrids);
    freeTable(g_DsPriorities);
}

void Ds_MarkPinnedProxies() {
    // The lambda captures nothing, which lets it convert to the plain function pointer the walk
    // expects.
    Ds_ForEachPinnedProxy([](CScriptObject* proxy, void*) { GC_MarkRoot(proxy); }, nullptr);
}

void Ds_RegisterBuiltins() {
    g_VMResourceHooks.dsExists = ExistsService;
    Function_Add("ds_set_precision", F_DsSetPrecision, 1);
    Function_Add("ds_exists", F_DsExists, 2);
    Ds_RegisterStackBuiltins();
    Ds_RegisterQueueBuiltins();
    Ds_RegisterListBuiltins();
    Ds_RegisterMapBuiltins();
    DsSecureMaps_RegisterBuiltins();
    Ds_RegisterPriorityBuiltins();
    Ds_RegisterGridBuiltins();
}
