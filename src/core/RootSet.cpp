/*
 * Keeps the pinned objects as keys of one collected set object, reached through a pointer that the
 * first pin fills. Marking that object passes every key to the collector. Freeing it clears the
 * pointer if that still names it, so the next pin builds a new set.
 */
#include "core/RootSet.h"

#include "core/GCBarrier.h"

namespace {
CRootSet* g_rootSet = nullptr;
}

CRootSet::CRootSet() {
    m_objectKind = OBJECT_KIND_DS_PROXY;
    m_className = "RootSet";
    TakeGCSlot();
}

bool CRootSet::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    for (auto& e : m_roots) GC_Remember(e.key, true);
    return true;
}

void CRootSet::Free(bool keepMap) {
    // After GC_CreateRootSet the pointer names a newer set, and freeing the old one must leave it
    // alone.
    if (g_rootSet == this) g_rootSet = nullptr;
    CScriptObject::Free(keepMap);
    delete this;
}

void CRootSet::FreeDeferred(bool keepMap, GCDeferredRelease* list) {
    if (g_rootSet == this) g_rootSet = nullptr;
    FreeMembersAndDelete(keepMap, list);
}

CRootSet* GC_RootSetObject() {
    if (!g_rootSet) g_rootSet = new CRootSet();
    return g_rootSet;
}

CRootSet* GC_CurrentRootSet() { return g_rootSet; }

CRootSet* GC_CreateRootSet() {
    g_rootSet = new CRootSet();
    return g_rootSet;
}

void GC_AddRoot(CScriptObject* obj) {
    if (!obj) return;
    CRootSet* set = GC_RootSetObject();
    if (!set) return;
    set->m_roots.Insert(obj, obj);
    GC_WriteBarrier(set, obj);
}

void GC_RemoveRoot(CScriptObject* obj) {
    if (!obj || !g_rootSet) return;
    if (g_rootSet->m_roots.Remove(obj)) g_rootSet->m_roots.Shrink();
}

bool GC_IsRoot(CScriptObject* obj) { return obj && g_rootSet && g_rootSet->m_roots.Contains(obj); }
