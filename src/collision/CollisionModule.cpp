/*
 * Connects the collision, path and planning code to the runtime through one module record.
 * Collision_Install fills two hook tables, so code that goes through them needs none of the
 * headers included here. Loading reads the PATH chunk and copies a game option into
 * g_IntegerCollisionBoxes, which the box and mask tests then consult. Unload clears that flag
 * again, together with the trees, grids, paths, caches and planner settings.
 */
#include "collision/CollisionModule.h"

#include "collision/CollisionBuiltins.h"
#include "collision/InstanceCollision.h"
#include "collision/InstanceLifecycle.h"
#include "collision/OutsideRoom.h"
#include "collision/Trees.h"
#include "collision/planning/GridPlanning.h"
#include "collision/planning/MotionBuiltins.h"
#include "collision/planning/Path.h"
#include "collision/planning/PathBuiltins.h"
#include "collision/planning/StepPlanners.h"
#include "gamedata/GameHeader.h"
#include "runtime/CollisionHooks.h"
#include "runtime/MotionHooks.h"

void Collision_Install() {
    CollisionHooks& h = g_CollisionHooks;
    h.markTreeDirty = Collision_MarkTreeDirty;
    h.removeFromTree = Collision_RemoveFromTree;
    h.markCandidate = Collision_MarkCandidate;
    h.computeBoundingBox = [](CInstance* instance) { Collision_ComputeBoundingBox(instance, true); };
    // A full reset also drops g_AllTracked; a partial one leaves the flag as it was.
    h.resetTrees = [](bool full) {
        SpatialTree_Reset(full);
        if (full) g_AllTracked = false;
    };
    h.clearTrees = SpatialTree_ClearAll;
    h.collisionEvents = Collision_ProcessEvents;
    h.outsideRoomEvents = Collision_CheckOutsideRoom;
    h.pointInInstance = [](CInstance* instance, float x, float y) { return Collision_Point(instance, x, y, true); };
    h.instanceListsChanged = InstanceCaches_MarkStale;
    // An unknown path id returns false and leaves the three outputs unwritten, so read them only
    // after true.
    g_MotionHooks.pathPosition = [](int32_t id, float t, float* x, float* y, float* speed) {
        const CPath* path = Path_Get(id);
        if (!path) return false;
        const PathPosition p = path->GetPosition(t);
        *x = p.x, *y = p.y, *speed = p.speed;
        return true;
    };
    g_MotionHooks.mpGridFromDsGrid = MPGrid_FromDsGrid;
    g_MotionHooks.pathLength = [](int32_t id) {
        const CPath* path = Path_Get(id);
        // -1 marks an unknown id and keeps it apart from a path of length 0.
        return path ? path->Length() : -1.0f;
    };
}

namespace {

void GameLoaded(const ModuleGame&) { g_IntegerCollisionBoxes = g_GameOptions.collisionCompatibility; }

// Keep this order, since function indices follow registration.
void RegisterBuiltins() {
    Motion_RegisterBuiltins();
    StepPlanner_RegisterBuiltins();  // mp_linear_* and mp_potential_*
    MPGrid_RegisterBuiltins();       // mp_grid_create ... mp_grid_to_ds_grid
    Collision_RegisterBuiltins();    // collision_point ... instance_place_list
    Lifecycle_RegisterBuiltins();    // instance_create_depth ... instance_activate_region
    Path_RegisterBuiltins();
    Path_RegisterDrawBuiltins();
}

const ModuleChunkReader kReaders[] = {
    {"PATH", PATH_Load},
    {nullptr, nullptr},
};

void Unload() {
    InstanceCaches_Reset();
    MPGrid_FreeAll();
    Path_FreeAll();
    g_MPPotentialSettings = MPPotentialSettings{};
    SpatialTree_ClearAll();
    g_AllTracked = false;
    g_IntegerCollisionBoxes = false;
}

}  // namespace

// Paths are freed at loadBegin as well as on a loader reset, so those of an earlier load don't mix
// with new ones.
extern const Module g_CollisionModule = {
    .name = "collision",
    .installHooks = Collision_Install,
    .chunkReaders = kReaders,
    .registerBuiltins = RegisterBuiltins,
    .loadBegin = Path_FreeAll,
    .gameLoaded = GameLoaded,
    .loaderReset = Path_FreeAll,
    .unload = Unload,
};
