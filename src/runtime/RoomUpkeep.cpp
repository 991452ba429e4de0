// Upkeep of the running room's instance lists: removal of destroyed
// instances, activation changes and the per-frame layer step.
#include "runtime/Deferred.h"
#include "runtime/Frame.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "runtime/SubsystemHooks.h"

// The sweep looks at the lists only while this is above zero, so whatever sets INSTFLAG_DESTROYED
// has to raise it as well.
int32_t g_DestroyedInstanceCount = 0;

namespace {

// A count of 250 leaves the trees standing during the sweep; 251 clears them before it and resets
// them after.
constexpr int32_t kTreeRebuildThreshold = 250;

void OffLayer(CRoom* room, CInstance* instance) {
    if (instance->flags & INSTFLAG_ON_LAYER) g_LayerHooks.removeInstance(room, instance);
}

// Out of the id map, the deferred sets, the spatial tree and the object
// type's lists.
void OutOfWorld(CInstance* instance, bool release) {
    InstanceIdMap_Remove(instance);
    Deferred_RemoveInstance(instance, release);
    g_CollisionHooks.removeFromTree(instance);
    instance->LeaveObjectLists();
}

void DropPhysics(CInstance* instance) {
    if (instance->physics_body) {
        g_PhysicsHooks.destroyBody(instance);
        // Cleared so that a second call does not destroy the body again.
        instance->physics_body = nullptr;
    }
}

void RemoveAll(CRoom* room, RoomInstanceList& list, bool keepFlagged) {
    for (CInstance* inst = list.head; inst;) {
        // Read first, because the steps below can unlink inst and change its link.
        CInstance* next = inst->room_list_next;
        if (keepFlagged && (inst->flags & INSTFLAG_UI_LAYER)) {
            inst = next;
            continue;
        }
        OffLayer(room, inst);
        OutOfWorld(inst, true);
        DropPhysics(inst);
        InstanceRoots_Remove(inst);
        // The deferred-set step may have unlinked it already.
        if (inst->room_list) inst->room_list->Unlink(inst);
        inst = next;
    }
    // Skipped when flagged instances were kept, since those must remain in the list.
    if (!keepFlagged) list.Forget();
}

// Removes the destroyed instances of one list; returns how many.
int32_t RemoveDestroyed(CRoom* room, RoomInstanceList& list) {
    int32_t removed = 0;
    for (CInstance* inst = list.head; inst;) {
        CInstance* next = inst->room_list_next;
        if (inst->flags & INSTFLAG_DESTROYED) {
            g_DepthDirtyList.Remove(inst);
            OffLayer(room, inst);
            OutOfWorld(inst, true);
            DropPhysics(inst);
            InstanceRoots_Remove(inst);
            if (inst->room_list) inst->room_list->Unlink(inst);
            ++removed;
        }
        inst = next;
    }
    return removed;
}

}  // namespace

void CRoom::RemoveActiveInstances(bool keepFlagged) { RemoveAll(this, active, keepFlagged); }
void CRoom::RemoveInactiveInstances(bool keepFlagged) { RemoveAll(this, inactive, keepFlagged); }

// With release the instance is given up for good, so its physics body and root go too. Without it,
// the instance leaves the id map, the tree and the lists, and its layer only if removeFromLayer is
// set. onlyIfMember keeps an instance in another room's list linked there.
void CRoom::RemoveInstance(CInstance* instance, bool release, bool removeFromLayer, bool onlyIfMember) {
    if (!instance) return;
    if (release || removeFromLayer) OffLayer(this, instance);
    OutOfWorld(instance, release);
    if (release) {
        DropPhysics(instance);
        InstanceRoots_Remove(instance);
    }
    // The list the instance actually sits in decides (its deactivated flag
    // may not have been applied yet).
    RoomInstanceList* list = instance->room_list;
    const bool member = list == &active || list == &inactive;
    if (!member) {
        if (onlyIfMember || !list) return;
    }
    list->Unlink(instance);
}

void Room_UnlinkInstance(CInstance* instance, bool release) {
    CRoom* room = g_CurrentRoom;
    if (!room || !instance) return;
    // Being in one of these lists is also what makes room_list valid for the Unlink at the end.
    if (!room->inactive.Contains(instance) && !room->active.Contains(instance)) return;
    if (release) {
        DropPhysics(instance);
        InstanceRoots_Remove(instance);
    }
    instance->room_list->Unlink(instance);
}

void Room_RemoveDestroyedInstances() {
    CRoom* room = g_CurrentRoom;
    // Keeps the starting count, so that clearing and resetting the trees stay paired while the
    // global falls.
    const int32_t n = g_DestroyedInstanceCount;
    if (n > kTreeRebuildThreshold) g_CollisionHooks.clearTrees();
    if (n > 0 && room) {
        g_DestroyedInstanceCount -= RemoveDestroyed(room, room->active);
        // The inactive list is searched only for what is still owed: if the count was 3 and the
        // active list gave up 3, it is skipped.
        if (g_DestroyedInstanceCount > 0) g_DestroyedInstanceCount -= RemoveDestroyed(room, room->inactive);
    }
    if (n > kTreeRebuildThreshold) g_CollisionHooks.resetTrees(false);
    // Zeroed even if there was no room or fewer were found, so that a leftover count causes no
    // further sweeps.
    g_DestroyedInstanceCount = 0;
}

// Moves instances between the two lists to match their deactivated flag. One moved to the active
// list by the first loop has that flag clear, so the second loop passes it over.
void Room_ApplyActivation() {
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    for (CInstance* inst = room->inactive.head; inst;) {
        CInstance* next = inst->room_list_next;
        if (!(inst->flags & INSTFLAG_DEACTIVATED)) {
            room->inactive.Unlink(inst);
            room->active.Append(inst);
            inst->flags &= ~INSTFLAG_IN_INACTIVE_LIST;
            inst->JoinObjectLists();
            g_LayerHooks.reinsertInstance(room, inst);
        }
        inst = next;
    }
    for (CInstance* inst = room->active.head; inst;) {
        CInstance* next = inst->room_list_next;
        if (inst->flags & INSTFLAG_DEACTIVATED) {
            room->active.Unlink(inst);
            room->inactive.Append(inst);
            inst->LeaveObjectLists();
            inst->flags |= INSTFLAG_IN_INACTIVE_LIST;
            // Called last, when list, object lists and flag already agree.
            g_LayerHooks.reinsertInstance(room, inst);
        }
        inst = next;
    }
}

void Room_UpdateLayerAnimations() {
    if (g_CurrentRoom) g_LayerHooks.updateAnimations(g_CurrentRoom);
}

// Gives 0 for a negative sprite, for one without animation data and for a frame count below 1.
int32_t Sprite_GetFrameCount(int32_t sprite) {
    SpriteAnimationInfo info;
    if (sprite < 0 || !g_SpriteHooks.animation(sprite, &info)) return 0;
    return info.frameCount > 0 ? info.frameCount : 0;
}
