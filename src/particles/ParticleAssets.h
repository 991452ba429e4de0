// Particle-system assets from the game data (PSEM emitters, PSYS systems)
// and their instantiation into runtime systems.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "particles/Particles.h"

struct CLayerElement;

struct CParticleSystemAsset {
    std::string name;
    bool hasName = false;
    int32_t xorigin = 0, yorigin = 0;
    int32_t newToOld = 0;
    bool global_space = false;
    std::vector<int32_t> ownedEmitters;  // emitter assets it frees with itself
    std::vector<int32_t> ownedTypes;     // particle types it frees with itself
    int32_t index = -1;
    std::vector<int32_t> emitters;  // emitter-asset indices, in editor order

    // A runtime system made from the asset; -1 when none could be made.
    int32_t Instantiate(int32_t layerId, bool persistent, CLayerElement* element, int32_t id) const;
};

// The emitter asset of an index; null for an empty slot or an index outside
// the table (a system listing such an index has an empty slot there).
CParticleEmitter* ParticleEmitterAsset_Get(int32_t index);
int32_t ParticleEmitterAsset_Add(CParticleEmitter* emitter);
void ParticleEmitterAsset_Free(int32_t index);
int32_t ParticleEmitterAsset_TableSize();

CParticleSystemAsset* ParticleSystemAsset_Create();
CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);
int32_t ParticleSystemAsset_TableSize();
// Frees an asset with what it owns and empties its slot.
void ParticleSystemAsset_Delete(int32_t index);
int32_t ParticleSystemAsset_Find(const char* name);
void ParticleAssets_FreeAll();

// The chunk readers (the module's chunk registry).
bool PSEM_Load(uint8_t* body, uint32_t length, uint8_t* imageStart);
bool PSYS_Load(uint8_t* body, uint32_t length, uint8_t* imageStart);

// Bursts every emitter of an asset once at a point into a system.
void Particles_BurstAsset(int32_t systemId, float x, float y, int32_t assetIndex);
