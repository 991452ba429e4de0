// The hook table of the sprites: calls that rooms, instances, the frame and the
// main loop make up into the subsystem that owns it (see
// runtime/SubsystemHooks.h for how the tables are filled and reset).
#pragma once

#include <cstdint>

class CAsyncRequest;
class CInstance;
struct SpriteAnimationInfo;

// ---- sprites ---------------------------------------------------------------------------------
struct SpriteHooks {
    // Animation facts of a sprite; false when the index names no sprite.
    // Default: false.
    bool (*animation)(int32_t sprite, SpriteAnimationInfo* out);
    void (*messageEvents)();  // the frame's sprite-message phase; default: no events
    // Unscaled size and origin of a sprite; false when the index names no
    // sprite. Default: false.
    bool (*size)(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin);
    // Draws the sprite of a visible instance that has no Draw event. Default:
    // nothing drawn.
    void (*drawInstance)(CInstance* instance);
    // A download that native code starts for a new sprite, as sprite_add
    // starts one for a URL: the new empty sprite (its index through
    // `sprite`) and the record the completion reads. Default: no sprite
    // (-1) and no record.
    void* (*downloadRecord)(int32_t* sprite, int32_t xorigin, int32_t yorigin, int32_t frames, int32_t flags);
    // The HTTP completion and free callbacks of such a download (the record
    // is the request's user data): the Image Loaded event's map and subtype,
    // the sprite filled from the data. Default: no map, no event; nothing freed.
    int32_t (*downloadLoaded)(CAsyncRequest* request, void* record, int32_t* outMap);
    void (*downloadFree)(CAsyncRequest* request);
};
extern SpriteHooks g_SpriteHooks;
