// The root set: objects pinned so that the collector keeps them alive
// whatever refers to them (prototypes, installed handlers). The collector
// queues the current root set object as a root when a cycle begins and
// before its marking ends; a pin added meanwhile goes through the barrier.
#pragma once

#include "core/HashMap.h"
#include "core/ScriptObject.h"

// The root set object (object kind 7) holding the pinned objects.
class CRootSet : public CScriptObject {
public:
    CRootSet();
    // Marks every pinned object.
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;
    PtrHashMap m_roots{8};
};

// The current root set object, created on first need.
CRootSet* GC_RootSetObject();
// The current root set object, or null (never creates one).
CRootSet* GC_CurrentRootSet();
// A new, empty root set object (game load); the old one is dropped.
CRootSet* GC_CreateRootSet();
void GC_AddRoot(CScriptObject* obj);
// Unpins; the set shrinks once it is sparse.
void GC_RemoveRoot(CScriptObject* obj);
bool GC_IsRoot(CScriptObject* obj);
