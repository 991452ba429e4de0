// The hook table of the skeleton sprites: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class CInstance;

// ---- skeletons ---------------------------------------------------------------------------------
struct SkeletonHooks {
    // The frame count of an instance whose sprite is a skeleton sprite (its
    // track-0 animation at the sprite's speed); below 0 for other sprites.
    // Default: -1.
    float (*imageNumber)(CInstance* instance);
    // Frees the instance's skeleton states. Default: nothing.
    void (*releaseInstance)(CInstance* instance);
    // Gives a copy of an instance the source's skeleton states (tracks,
    // skin, custom and slot attachments, mixes, the pose). Default: nothing.
    void (*copyInstance)(CInstance* copy, const CInstance* source);
};
extern SkeletonHooks g_SkeletonHooks;
