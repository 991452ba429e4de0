/*
 * Builds and changes ds_maps and lists for native code that holds only indices, such as event
 * producers and extensions. A new map is filled in private and then handed to the map table, which
 * owns it from there on. Later calls find the container by index under the data-structure lock and
 * do nothing when it is gone. The extension entries wrap their indices as tagged references so
 * that they pass the same check as script arguments.
 */
#include "library/ds/DsEventMaps.h"

#include <cstdarg>

#include "library/ds/DsContainers.h"
#include "library/ds/DsSupport.h"

int32_t DsMap_CreateFromArgs(int32_t n, ...) {
    // Filled before it is in the table: private to this caller, no lock.
    DsMap* m = new DsMap();
    if (!m) return -1;
    // A map without buckets could not be set up; it is deleted here because no table owns it yet.
    if (!m->buckets) {
        delete m;
        return -1;
    }
    va_list ap;
    va_start(ap, n);
    for (int32_t i = 0; i < n; ++i) {
        const char* key = va_arg(ap, const char*);
        // Variable arguments are not converted: the caller must write 5.0, as a plain 5 would be
        // read wrongly. With n = 2, six arguments are consumed.
        const double real = va_arg(ap, double);
        const char* text = va_arg(ap, const char*);
        m->AddRealOrString(key ? key : "", real, text);
    }
    va_end(ap);
    DsLockGuard lock;
    return g_DsMaps.Adopt(m);
}

DsMap* DsMap_Get(int32_t index) {
    DsLockGuard lock;
    return g_DsMaps.Get(index);
}

// Callers may already hold DsLock here, so the lock has to let the same thread enter twice.
uint64_t DsMap_Serial(int32_t index) {
    DsLockGuard lock;
    const DsMap* m = g_DsMaps.Get(index);
    return m ? m->serial : 0;
}

namespace {

bool AddUnderLock(int32_t index, const char* key, double x, const char* text) {
    DsLockGuard lock;
    DsMap* m = g_DsMaps.Get(index);
    if (!m) return false;
    return m->AddRealOrString(key ? key : "", x, text);
}

}  // namespace

bool DsMap_AddReal(int32_t index, const char* key, double x) {
    if (!key) return false;
    DsLockGuard lock;
    DsMap* m = g_DsMaps.Get(index);
    if (!m) return false;
    m->AddRealOrString(key, x, nullptr);
    return true;
}

bool DsMap_AddRealUnchecked(int32_t index, const char* key, double x) { return AddUnderLock(index, key, x, nullptr); }

bool DsMap_AddStringUnchecked(int32_t index, const char* key, const char* text) {
    // A null text would make the map store the real 0, so it becomes an empty string.
    return AddUnderLock(index, key, 0, text ? text : "");
}

bool DsMap_Destroy(int32_t index) {
    DsLockGuard lock;
    return Ds_DestroySlot(g_DsMaps, index);
}

// ---- data-structure entries of the extension interface -----------------------

namespace {
RValue RefArg(uint32_t tag, int32_t index) { return RValue_MakeRef(tag, index); }
}  // namespace

int32_t ExtDs_CreateList() { return DsList_Create(); }

void ExtDs_MapAddList(int32_t map, const char* key, int32_t list) {
    DsLockGuard lock;
    const RValue args[2] = {RefArg(REFTAG_DS_MAP, map), RefArg(REFTAG_DS_LIST, list)};
    DsMap* m = g_DsMaps.Get(g_DsMaps.Check(args, 0, REFTAG_DS_MAP));
    if (!m || g_DsLists.Check(args, 1, REFTAG_DS_LIST) < 0) return;
    RValue k;
    RValue_InitString(&k, key ? key : "");
    k.flags = 0;
    RValue v = RValue_MakeReal(list);
    // The list is stored as its index with a mark beside the kind; the mark makes the map its
    // owner, so destroying the map destroys the list.
    v.kind |= DS_MARK_LIST;
    m->Add(&k, &v);
    RValue_Free(&k);
}

void ExtDs_ListAddMap(int32_t list, int32_t map) {
    DsLockGuard lock;
    const RValue arg = RefArg(REFTAG_DS_LIST, list);
    DsList* l = g_DsLists.Get(g_DsLists.Check(&arg, 0, REFTAG_DS_LIST));
    if (!l) return;
    RValue v = RValue_MakeReal(map);
    // Marks the stored element in place, and only after a successful add; otherwise the last
    // element would be an older value.
    if (l->Add(&v)) l->values[l->count - 1].kind |= DS_MARK_MAP;
}

void ExtDs_ClearMap(int32_t map) {
    DsLockGuard lock;
    const RValue arg = RefArg(REFTAG_DS_MAP, map);
    if (DsMap* m = g_DsMaps.Get(g_DsMaps.Check(&arg, 0, REFTAG_DS_MAP))) m->Clear();
}

void ExtDs_ClearList(int32_t list) {
    DsLockGuard lock;
    const RValue arg = RefArg(REFTAG_DS_LIST, list);
    if (DsList* l = g_DsLists.Get(g_DsLists.Check(&arg, 0, REFTAG_DS_LIST))) l->Clear();
}

void ExtDs_ListAddInt64(int32_t list, int64_t value) {
    // Extensions may call this from their own threads: under the lock.
    DsLockGuard lock;
    const RValue arg = RefArg(REFTAG_DS_LIST, list);
    DsList* l = g_DsLists.Get(g_DsLists.Check(&arg, 0, REFTAG_DS_LIST));
    if (!l) return;
    const RValue v = RValue_MakeInt64(value);
    l->Add(&v);
}
