/*
 * Gives sprites a working table of skeleton services before any skeletal-animation code has filled
 * it in. Calls through the table need no null test, since the defaults answer as if no sprite had
 * a skeleton.
 */
#include "assets/SkeletonSpriteHooks.h"

namespace {

constexpr SkeletonSpriteHooks kDefaults = {
    .loadFromGameData =
        [](CSprite*, const char*, const uint8_t*, uint64_t, CSkeletonSprite** out, std::string* error) {
            *out = nullptr;
            *error = "no skeleton reader";
            // The reason goes out through `error`, which CSprite::LoadFromData prints before it
            // refuses the record.
            return false;
        },
    .loadFromFile = [](CSprite*, const char*, int32_t, int32_t) { return false; },
    .loadAsync = [](SpriteLoadRequest*) { return false; },
    .completeAsyncLoad = [](CSprite*, SpriteLoadRequest*) { return false; },
    .free = [](CSkeletonSprite*) {},
    .pageCount = [](const CSkeletonSprite*) { return 0; },
    .pageTexture = [](const CSkeletonSprite*, int32_t) { return -1; },
    .draw = [](CSprite*, CInstance*, float, float, float, float, float, float, uint32_t, float) {},
    .boundsBox = [](CInstance*, float*) { return -1; },
    .usesSkeletonCollision = [](CInstance*) { return false; },
    .poseCollision = [](CInstance*) { return false; },
    .collideShape = [](CInstance*, const SkeletonShape&) { return false; },
    .collideMask = [](CInstance*, const float*, SkeletonMaskPixel, const void*) { return false; },
    .collideSkeletons = [](CInstance*, CInstance*) { return false; },
    .writeInfo = [](const CSkeletonSprite*, CScriptObject*) {},
};

}  // namespace

// Copied from a constexpr table, so it is filled before dynamic initialisers run.
SkeletonSpriteHooks g_SkeletonSpriteHooks = kDefaults;

// Puts back the whole table, so hooks installed earlier must be installed again.
void SkeletonSpriteHooks_Reset() { g_SkeletonSpriteHooks = kDefaults; }
