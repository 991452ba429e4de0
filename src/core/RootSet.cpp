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

CRootSet* GC_RootSetObject() {
    if (!g_rootSet) g_rootSet = new CRootSet();
    return g_rootSet;
}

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
    g_rootSet->m_roots.Remove(obj);
}

bool GC_IsRoot(CScriptObject* obj) { return obj && g_rootSet && g_rootSet->m_roots.Contains(obj); }
