// The hook table of the collision trees, bounding boxes and collision events: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class CInstance;

// ---- collision trees, bounding boxes and collision events -----------------------------
struct CollisionHooks {
    void (*markTreeDirty)(CInstance* instance);       // default: nothing
    void (*removeFromTree)(CInstance* instance);      // default: nothing
    void (*markCandidate)(CInstance* instance);       // default: nothing
    void (*computeBoundingBox)(CInstance* instance);  // default: the box is left as it is
    void (*resetTrees)(bool full);                    // default: nothing
    void (*clearTrees)();                             // default: nothing
    // The cached instance lists of the collision code went stale. Default: nothing.
    void (*instanceListsChanged)(bool active, bool deactivated);
    void (*outsideRoomEvents)();  // the frame's outside-room phase; default: no events
    void (*collisionEvents)();    // the frame's collision phase; default: no events
    // Whether the point (room, view or GUI coordinates of the instance's
    // collision space) touches the instance, per pixel where its mask
    // allows. Default: false.
    bool (*pointInInstance)(CInstance* instance, float x, float y);
};
extern CollisionHooks g_CollisionHooks;
