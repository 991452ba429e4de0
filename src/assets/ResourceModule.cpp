#include "assets/ResourceModule.h"

#include "assets/AssetLookup.h"
#include "assets/AssetTags.h"
#include "assets/ResourceBuiltins.h"
#include "assets/Sprite.h"
#include "graphics/Effects.h"

namespace {

const ModuleChunkReader kResourceChunks[] = {
    {"TAGS", TAGS_Read},
    {nullptr, nullptr},
};

// What the layer filters need of sprites: names, and the first frame's
// texture and size of a sampler's sprite.
int32_t EffectSpriteCount() { return Sprite_Count(); }
bool EffectSpriteInfoOf(int32_t index, EffectSpriteInfo* out) {
    const CSprite* s = Sprite_Get(index);
    if (!s) return false;
    out->kind = s->m_kind;
    out->texture = -1;
    if (s->m_numFrames > 0) {
        if (!s->m_tpes.empty() && s->m_tpes[0]) out->texture = s->m_tpes[0]->texture;
        else if (!s->m_textures.empty()) out->texture = s->m_textures[0];
    }
    out->width = float(s->m_width);
    out->height = float(s->m_height);
    return true;
}

void InstallHooks() {
    AssetLookup_InstallHooks();
    g_EffectSpriteHooks.find = Sprite_Find;
    g_EffectSpriteHooks.count = EffectSpriteCount;
    g_EffectSpriteHooks.info = EffectSpriteInfoOf;
}

}  // namespace

extern const Module g_ResourceModule = {
    .name = "resource",
    .installHooks = InstallHooks,
    .chunkReaders = kResourceChunks,
    .registerBuiltins = Function_RegisterResource,
    .loaderReset = Tags_Reset,
    // The tag names point into the image.
    .imageFreed = Tags_Reset,
};
