// Weak references: objects that point at a target without keeping it alive.
// The target keeps the list of weak references that point at it and clears
// them when it dies.
#pragma once

#include "core/ScriptObject.h"

class CWeakRef : public CScriptObject {
public:
    // A weak reference with no target (object kind 6, class "WeakRef"),
    // holding a GC slot.
    CWeakRef();
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;
    // Leaves the target's list, then clears the weak references to itself.
    void DetachWeakRefs() override;

    // Moves the weak reference to a new target (leaving the old target's
    // list); the new target's list is not touched.
    void SetTarget(CScriptObject* target);

    CScriptObject* m_target = nullptr;
};

// The target as scripts see it: null once it is gone, and already while
// the collector is freeing it.
CScriptObject* WeakRef_Target(const CWeakRef* w);

// Points w at target and enters w in the target's list. Returns false (w
// unchanged) when the list cannot grow.
bool WeakRef_Register(CWeakRef* w, CScriptObject* target);
