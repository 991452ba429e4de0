// The particle-type table: slots reused from the lowest, never shrunk while a
// game runs.
#include <cstring>
#include <vector>

#include "particles/LegacyEffects.h"
#include "particles/Particles.h"

namespace {

// Holds the particle types in a table of owned pointers whose index is the type id that particles
// and emitters store. Creation zeroes a record and then applies the defaults; a reset applies the
// same defaults to an existing one. Destroying a type empties its slot without moving the others,
// so a lookup can give null and callers must test for it.
std::vector<CParticleType*> g_types;

void ApplyDefaults(CParticleType* t) {
    // color4..color6 and additive keep their values: a fresh record is zeroed.
    t->sprite = -1;
    t->frame = 0;
    t->animate = true;
    t->stretch = false;
    t->random = false;
    t->shape = 0;
    t->size_xmin = t->size_xmax = t->size_ymin = t->size_ymax = 1.0f;
    t->size_xincr = t->size_yincr = t->size_xwiggle = t->size_ywiggle = 0.0f;
    t->xscale = t->yscale = 1.0f;
    t->life_min = t->life_max = 100;
    // Type 0 is a valid index; it is the counts of 0 that keep a default type from spawning
    // anything.
    t->death_type = t->death_number = t->step_type = t->step_number = 0;
    t->speed_min = t->speed_max = t->speed_incr = t->speed_wiggle = 0.0f;
    t->dir_min = t->dir_max = t->dir_incr = t->dir_wiggle = 0.0f;
    t->grav_amount = 0.0f;
    // The motion step subtracts the sine from y, so 270 degrees makes y grow.
    t->grav_dir = 270.0f;
    t->ang_min = t->ang_max = t->ang_incr = t->ang_wiggle = 0.0f;
    t->ang_relative = false;
    t->color_mode = 0;
    t->color[0] = t->color[1] = t->color[2] = 0xFFFFFF;
    t->alpha1 = t->alpha2 = t->alpha3 = 1.0f;
}

}  // namespace

CParticleType* ParticleType_Get(int32_t index) {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || static_cast<size_t>(index) >= g_types.size()) return nullptr;
    return g_types[static_cast<size_t>(index)];
}

int32_t ParticleType_TableSize() { return static_cast<int32_t>(g_types.size()); }

int32_t ParticleType_Count() {
    int32_t n = 0;
    for (const CParticleType* t : g_types) n += t != nullptr;
    return n;
}

int32_t ParticleType_Create() {
    size_t slot = 0;
    while (slot < g_types.size() && g_types[slot]) ++slot;
    if (slot == g_types.size()) g_types.push_back(nullptr);
    auto* t = new CParticleType;
    // Must come before the defaults, which do not set every field. It works because the record
    // holds plain numbers and flags; a member such as a string would be corrupted by it.
    std::memset(t, 0, sizeof(*t));
    ApplyDefaults(t);
    g_types[slot] = t;
    return static_cast<int32_t>(slot);
}

void ParticleType_Reset(int32_t index) {
    if (CParticleType* t = ParticleType_Get(index)) ApplyDefaults(t);
}

// Particles of this type still age and die, but they no longer move or change. If the slot is
// reused, they follow the new type.
void ParticleType_Destroy(int32_t index) {
    CParticleType* t = ParticleType_Get(index);
    if (!t) return;
    delete t;
    g_types[static_cast<size_t>(index)] = nullptr;
}

void ParticleType_FreeAll() {
    for (CParticleType*& t : g_types) {
        delete t;
        t = nullptr;
    }
    // Drops the slots as well, so the next type gets index 0.
    std::vector<CParticleType*>().swap(g_types);
    LegacyEffects_ForgetTypes();
}

// Sets both axes alike. The increments are read from the type at each step, so a change also
// reaches particles already alive.
void ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle) {
    CParticleType* t = ParticleType_Get(index);
    if (!t) return;
    t->size_xmin = t->size_ymin = min;
    t->size_xmax = t->size_ymax = max;
    t->size_xincr = t->size_yincr = incr;
    t->size_xwiggle = t->size_ywiggle = wiggle;
}

void ParticleType_SetOrientation(int32_t index, float min, float max, float incr, float wiggle, bool relative) {
    CParticleType* t = ParticleType_Get(index);
    if (!t) return;
    t->ang_min = min;
    t->ang_max = max;
    t->ang_incr = incr;
    t->ang_wiggle = wiggle;
    t->ang_relative = relative;
}
