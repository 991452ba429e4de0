#include "particles/ParticlesModule.h"

#include "particles/Particles.h"
#include "runtime/SubsystemHooks.h"

namespace {

void RoomStart(CRoom*) { ParticleSystem_AttachAllToRoom(); }
void RoomEnd(CRoom*) { ParticleSystem_DetachAllFromRoom(); }

}  // namespace

void Particles_Install() {
    g_ParticleHooks.roomStart = RoomStart;
    g_ParticleHooks.roomEnd = RoomEnd;
    g_ParticleHooks.update = Particles_UpdateAll;
    g_ParticleHooks.applyDepths = ParticleSystem_ApplyDepths;
    g_ParticleHooks.drawRoom = Particles_DrawRoom;
}

void Particles_FreeAll() {
    // Systems first: their emitters hold particles of the types.
    ParticleSystem_DestroyAll();
    ParticleType_FreeAll();
}

// Types and systems belong to one game run: freed before a run loads and
// when it ends (while its room still exists).
extern const Module g_ParticlesModule = {
    .name = "particles",
    .builtinGroup = "Particle..",
    .installHooks = Particles_Install,
    .registerBuiltins = Particles_RegisterBuiltins,
    .loadBegin = Particles_FreeAll,
    .gameEnd = Particles_FreeAll,
};
