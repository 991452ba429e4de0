#include "runtime/Deferred.h"

#include "core/GarbageCollector.h"
#include "runtime/AudioHooks.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/ParticleHooks.h"
#include "runtime/ProfilerHooks.h"
#include "runtime/Room.h"

void Deferred_RemoveInstance(CInstance* instance, bool free) {
    if (!instance) return;
    if (!g_ActivationChangeSet.Empty()) {
        g_ActivationChangeSet.Remove(instance);
        Room_UnlinkInstance(instance, free);
    }
    g_DepthDirtyList.Remove(instance);
    g_ObjectChangeList.Remove(instance);
}

void Frame_SubTick() {
    const ProfileSection sample(PROFILE_SECTION_UPDATE_ACTIVE_LISTS);
    if (!g_ActivationChangeSet.Empty()) {
        Room_ApplyActivation();
        g_ActivationChangeSet.Clear();
    }

    for (int32_t i = 0; i < g_ObjectChangeList.Count(); ++i) {
        auto* instance = static_cast<CInstance*>(g_ObjectChangeList.At(i));
        instance->LeaveObjectLists();
        instance->previous_object = nullptr;
        // Instances of the inactive list join object lists when activated.
        if (!(instance->flags & INSTFLAG_IN_INACTIVE_LIST)) instance->JoinObjectLists();
        instance->flags &= ~INSTFLAG_OBJECT_CHANGE;
    }
    g_ObjectChangeList.Clear();

    if (g_CurrentRoom) {
        for (int32_t i = 0; i < g_DepthDirtyList.Count(); ++i)
            g_LayerHooks.applyDepthChange(g_CurrentRoom, g_DepthDirtyList.At(i));
    }
    g_DepthDirtyList.Clear();

    g_ParticleHooks.applyDepths();
    g_LayerHooks.applyElementRemovals();
    g_AudioHooks.subTick();

    // Between the frame's phases no script runs: the collector goes on with
    // a cycle that the game's allocation has run ahead of (not while a room
    // change waits: the frame's own step waits for it too).
    if (!Room_ChangePending()) GC_Assist();
}
