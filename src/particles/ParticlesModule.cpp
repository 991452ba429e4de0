#include "particles/ParticlesModule.h"

#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "graphics/RoomRender.h"
#include "graphics/TexturePages.h"
#include "layers/Layers.h"
#include "library/DebugBuiltins.h"
#include "particles/LegacyEffects.h"
#include "particles/ParticleAssets.h"
#include "particles/ParticleShapes.h"
#include "particles/Particles.h"
#include "runtime/ParticleHooks.h"

namespace {

void RoomStart(CRoom*) {
    ParticleSystem_AttachAllToRoom();
    LegacyEffects_Clear();
}
void RoomEnd(CRoom*) { ParticleSystem_DetachAllFromRoom(); }

// A particle element of the room data whose system is gone makes it again
// from its asset, under the id the room gave it.
void ElementStart(CLayerElement* e) {
    if (ParticleSystem_Get(e->particles.system)) return;
    if (const CParticleSystemAsset* a = ParticleSystemAsset_Get(e->particles.asset)) {
        a->Instantiate(-1, false, e, e->particles.system);
    }
}

// The game's embedded images stand in for the built-in shapes whose names
// they contain; an entry whose record does not fit in the file is left out.
void BindShapes(const ModuleGame&) {
    std::vector<ParticleShapeEntry> entries;
    for (const EmbeddedImage& image : GameData_EmbeddedImages()) {
        ParticleShapeEntry entry{image.name, nullptr};
        const uint64_t at = image.data ? static_cast<uint64_t>(image.data - g_GameImage.start) : 0;
        if (image.data && GameImage_Contains(at, sizeof(TexturePageEntry))) {
            entry.entry = reinterpret_cast<TexturePageEntry*>(g_GameImage.start + at);
            TexturePageEntry_Register(entry.entry);
        }
        entries.push_back(entry);
    }
    ParticleShapes_SetEntries(std::move(entries));
}

// debug_event("ResourceCounts"): the particle type and system tables and
// the emitters in use.
void CountTypes(ResourceTableCounts* out) {
    out->count = ParticleType_Count();
    out->allocatedSize = ParticleType_TableSize();
    out->maxIndex = -1;
    for (int32_t i = 0; i < out->allocatedSize; ++i) {
        if (ParticleType_Get(i)) out->maxIndex = i;
    }
}

void CountSystems(ResourceTableCounts* out) {
    const std::vector<int32_t> ids = ParticleSystem_Ids();
    out->count = static_cast<int32_t>(ids.size());
    out->maxIndex = ids.empty() ? -1 : ids.back();
    out->allocatedSize = ParticleSystem_DenseSize() + ParticleSystem_SortedCapacity();
}

const ModuleChunkReader kReaders[] = {
    {"PSEM", PSEM_Load},
    {"PSYS", PSYS_Load},
    {nullptr, nullptr},
};

}  // namespace

void Particles_Install() {
    g_ParticleHooks.roomStart = RoomStart;
    g_ParticleHooks.roomEnd = RoomEnd;
    g_ParticleHooks.update = Particles_UpdateAll;
    g_ParticleHooks.applyDepths = ParticleSystem_ApplyDepths;
    g_ParticleHooks.drawRoom = Particles_DrawRoom;
    g_RoomElementHooks.particles = Particles_DrawElement;
    g_ParticleHooks.elementStart = ElementStart;
    Library_SetResourceTableCounter(ResourceTable::ParticleType, CountTypes);
    Library_SetResourceTableCounter(ResourceTable::ParticleSystem, CountSystems);
    Library_SetResourceSingleCounter(ResourceSingle::ParticleEmitter, ParticleEmitter_InUseCount);
}

namespace {
// The particle builtins and the particle-system element rows of the layer
// builtins.
void RegisterBuiltins() {
    Particles_RegisterBuiltins();
    LayerParticle_RegisterBuiltins();
}
}  // namespace

void Particles_FreeAll() {
    // Systems first: their emitters hold particles of the types.
    ParticleSystem_DestroyAll();
    ParticleAssets_FreeAll();
    ParticleType_FreeAll();
    ParticleShapes_SetEntries({});
}

// Types, assets and systems belong to one game run: freed before a run
// loads, when it ends (while its room still exists), and when the game is
// unloaded (a refused load keeps the types and assets its chunks made).
extern const Module g_ParticlesModule = {
    .name = "particles",
    .installHooks = Particles_Install,
    .chunkReaders = kReaders,
    .registerBuiltins = RegisterBuiltins,
    .loadBegin = Particles_FreeAll,
    .gameLoaded = BindShapes,
    .gameEnd = Particles_FreeAll,
    .unload = Particles_FreeAll,
};
