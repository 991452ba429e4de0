/*
 * Gives each script object an integer slot in a growable table, with a bitmap kept in step that
 * marks the occupied slots. Allocation draws on a stack of free ranges, scans the table when that
 * runs dry, and grows it once the live count reaches the capacity. The ranges are only
 * suggestions: a slot counts as free when its entry is null, so a stale or lost range costs time,
 * not correctness.
 */
#include "core/ObjectTable.h"

#include <cstdlib>
#include <cstring>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"

namespace {

// Both ends are inclusive, so a single free slot n is {n, n}.
struct FreeRange {
    int32_t first;
    int32_t last;
};

CScriptObject** g_slots = nullptr;
int32_t g_capacity = 0;
int32_t g_live = 0;
FreeRange* g_ranges = nullptr;
int32_t g_rangeCount = 0;
int32_t g_rangeCapacity = 0;
uint32_t* g_bitmap = nullptr;
int32_t g_hint = 0;
int64_t g_taken = 0;

// On failure the range is simply not recorded; its slots can still be found by the scan in
// GC_AllocObjectSlot.
bool PushRange(int32_t first, int32_t last) {
    if (g_rangeCount == g_rangeCapacity) {
        const int64_t cap = g_rangeCapacity < 8 ? 8 : int64_t(g_rangeCapacity) * 2;
        void* n = MEM_REALLOC(g_ranges, uint64_t(cap) * sizeof(FreeRange));
        if (!n) return false;
        g_ranges = static_cast<FreeRange*>(n);
        g_rangeCapacity = int32_t(cap);
    }
    g_ranges[g_rangeCount++] = {first, last};
    return true;
}

// The table's first size: 128 slots, one free range over them and a
// 4-word occupancy bitmap.
constexpr int64_t kInitialSlots = 128;

// Sizes run 128, 193, 291 and so on. The capacity changes only after both reallocations succeed,
// so if the bitmap one fails the table keeps its old size and a later call can retry.
bool Grow() {
    const int64_t newCap = g_capacity == 0 ? kInitialSlots : (int64_t(g_capacity) + 1) * 3 / 2;
    if (newCap > 0x7FFFFFFF - 32) {
        MemoryManager_ReportFailure(uint64_t(newCap) * sizeof(CScriptObject*));
        return false;
    }
    void* slots = MEM_REALLOC(g_slots, uint64_t(newCap) * sizeof(CScriptObject*));
    if (!slots) return false;
    g_slots = static_cast<CScriptObject**>(slots);
    const int64_t words = (newCap + 31) / 32;
    void* bitmap = MEM_REALLOC(g_bitmap, uint64_t(words) * sizeof(uint32_t));
    if (!bitmap) return false;
    g_bitmap = static_cast<uint32_t*>(bitmap);
    const int32_t oldCap = g_capacity;
    // New entries read as free: the collector walks every slot below the
    // capacity.
    std::memset(g_slots + oldCap, 0, size_t(newCap - oldCap) * sizeof(CScriptObject*));
    const int64_t oldWords = (int64_t(oldCap) + 31) / 32;
    // Only whole new words need clearing: spare bits in the last old word are still 0, since no
    // bit at or above the capacity is ever set.
    if (words > oldWords) std::memset(g_bitmap + oldWords, 0, size_t(words - oldWords) * sizeof(uint32_t));
    g_capacity = int32_t(newCap);
    PushRange(oldCap, g_capacity - 1);
    return true;
}

}  // namespace

bool GC_CheckMainThread(const char* what) {
    if (Thread_IsMain()) return true;
    Core_DebugPrintf("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n", what);
    return false;
}

int32_t GC_AllocObjectSlot(CScriptObject* obj) {
    GC_CheckMainThread(
        "You are allocating a struct/array on a thread - this can also be caused by putting an "
        "object\\array into a data structure (i.e. a ds_map) on a thread");
    if (g_live == g_capacity && !Grow()) return -1;
    int32_t slot = -1;
    // Takes the lowest slot of the newest range: {4, 6} yields 4 and becomes {5, 6}. Occupied
    // candidates are skipped, because the scan or a move may have filled a slot that a range still
    // lists.
    while (g_rangeCount > 0 && slot < 0) {
        FreeRange& r = g_ranges[g_rangeCount - 1];
        const int32_t candidate = r.first;
        ++r.first;
        if (r.first > r.last) --g_rangeCount;
        if (g_slots[candidate] == nullptr) slot = candidate;
    }
    if (slot < 0) {
        // Visits each slot at most once, wrapping at the end: with capacity 128 and hint 126 the
        // order is 126, 127, 0, 1.
        for (int32_t n = 0, i = g_hint; n < g_capacity; ++n, i = (i + 1) % g_capacity) {
            if (g_slots[i] == nullptr) {
                slot = i;
                break;
            }
        }
    }
    if (slot < 0) return -1;
    g_slots[slot] = obj;
    g_hint = slot;
    // Slot 37 is bit 5 of word 1.
    g_bitmap[slot >> 5] |= 1u << (slot & 31);
    ++g_live;
    ++g_taken;
    return slot;
}

// Records no free range, so a caller releasing many slots can report them as one range afterwards.
void ObjectTable_ReleaseSlot(int32_t slot) {
    if (slot < 0 || slot >= g_capacity || g_slots[slot] == nullptr) return;
    // An object leaving while the collector still names it (queued, or in
    // a remembered set) is dropped from those lists first.
    CScriptObject* obj = g_slots[slot];
    if (obj->m_flags & (OBJFLAG_QUEUED | OBJFLAG_REMEMBERED | OBJFLAG_REMEMBERED_OLD)) GC_ForgetObject(obj);
    g_slots[slot] = nullptr;
    if (slot < g_hint) g_hint = slot;
    g_bitmap[slot >> 5] &= ~(1u << (slot & 31));
    --g_live;
}

void ObjectTable_PushFreeRange(int32_t first, int32_t last) {
    if (first >= 0 && first <= last && last < g_capacity) PushRange(first, last);
}

// Tests the slot before releasing it, so that a repeated or out-of-range call pushes no range.
void GC_FreeObjectSlot(int32_t slot) {
    if (slot < 0 || slot >= g_capacity || g_slots[slot] == nullptr) return;
    ObjectTable_ReleaseSlot(slot);
    PushRange(slot, slot);
}

CScriptObject* ObjectTable_Get(int32_t slot) {
    return (slot >= 0 && slot < g_capacity) ? g_slots[slot] : nullptr;
}
// Compares addresses without dereferencing the argument, at the cost of a walk over the whole
// table.
CScriptObject* ObjectTable_FindLive(const void* address) {
    if (!address) return nullptr;
    for (int32_t i = 0; i < g_capacity; ++i)
        if (g_slots[i] == address) return g_slots[i];
    return nullptr;
}

// Growing may relocate the array, so the pointer must be fetched again after an allocation.
CScriptObject* const* ObjectTable_Entries() { return g_slots; }
int32_t ObjectTable_Capacity() { return g_capacity; }
int32_t ObjectTable_LiveCount() { return g_live; }
int64_t ObjectTable_SlotsTaken() { return g_taken; }
const uint32_t* ObjectTable_Bitmap() { return g_bitmap; }

void (*g_GCSlotMoveWatch)(int32_t, int32_t) = nullptr;

// Moves only into an empty slot and leaves the live count and the free ranges as they were.
void ObjectTable_MoveSlot(int32_t from, int32_t to) {
    if (from < 0 || from >= g_capacity || to < 0 || to >= g_capacity || from == to) return;
    CScriptObject* obj = g_slots[from];
    if (!obj || g_slots[to]) return;
    g_slots[to] = obj;
    g_slots[from] = nullptr;
    g_bitmap[to >> 5] |= 1u << (to & 31);
    g_bitmap[from >> 5] &= ~(1u << (from & 31));
    // The free worker may read a live array wrapper's slot meanwhile (only
    // whether it is below 0, which a move never changes).
    __atomic_store_n(&obj->m_gcSlot, to, __ATOMIC_RELAXED);
    if (g_GCSlotMoveWatch) g_GCSlotMoveWatch(from, to);
}

// Replaces all recorded ranges with one; first > last leaves none.
void ObjectTable_SetFreeRange(int32_t first, int32_t last) {
    g_rangeCount = 0;
    if (first <= last) PushRange(first, last);
}
