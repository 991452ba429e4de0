// Particle types, systems, emitters and their particles: the records, the
// tables and the operations that the builtins, the frame and rooms use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- types ------------------------------------------------------------------------------------------
struct CParticleType {
    int32_t sprite;
    int32_t frame;
    bool animate, stretch, random;
    int32_t shape;
    float size_xmin, size_xmax, size_ymin, size_ymax;
    float size_xincr, size_yincr, size_xwiggle, size_ywiggle;
    float xscale, yscale;
    int32_t life_min, life_max;
    int32_t death_type, death_number, step_type, step_number;
    float speed_min, speed_max, speed_incr, speed_wiggle;
    float dir_min, dir_max, dir_incr, dir_wiggle;
    float grav_amount, grav_dir;
    float ang_min, ang_max, ang_incr, ang_wiggle;
    bool ang_relative;
    int32_t color_mode;
    int32_t color[6];  // color1 .. color6
    float alpha1, alpha2, alpha3;
    bool additive;
};

constexpr int32_t PARTICLE_SHAPE_COUNT = 14;

int32_t ParticleType_Create();
void ParticleType_Reset(int32_t index);
void ParticleType_Destroy(int32_t index);
void ParticleType_FreeAll();
void ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SetOrientation(int32_t index, float min, float max, float incr, float wiggle, bool relative);
// The type of a valid index, else null.
CParticleType* ParticleType_Get(int32_t index);
// Number of slots, empty ones included.
int32_t ParticleType_TableSize();
// Number of slots holding a type.
int32_t ParticleType_Count();

// ---- particles --------------------------------------------------------------------------------------
struct CParticle {
    bool alive;
    int32_t type, age, life;
    float x, y, xprevious, yprevious;
    float speed, direction, angle;
    int32_t colourMode;
    int32_t colourParams[6];
    int32_t colour;
    float alpha;
    float xsize, ysize;
    int32_t startFrame;
    float frame;
    int32_t seed;

    void UpdateColour();
};

// ---- emitters ---------------------------------------------------------------------------------------
struct CParticleEmitter {
    // Slots below count hold live particles; the others are kept for reuse.
    std::vector<CParticle> particles;
    int32_t count = 0;
    bool inUse = false;
    bool draining = false;
    std::string name;
    bool enabled = true;
    int32_t mode = -1;
    float number = 0;
    bool relative = false;
    double delay_min = 0, delay_max = 0, delayLeft = 0;
    int32_t delay_unit = 1;
    double interval_min = 0, interval_max = 0, intervalLeft = 0;
    int32_t interval_unit = 1;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = 0;
    int32_t shape = 0;
    int32_t parttype = 0;
};

// ---- systems ----------------------------------------------------------------------------------------
constexpr int32_t PARTICLE_SYSTEM_EXPLICIT_ID_BASE = 0x800000;
// Largest number of particle slots one emitter may hold; larger requests are
// refused with a script error.
constexpr int64_t PARTICLE_EMITTER_MAX_SLOTS = int64_t{1} << 22;

struct CParticleSystem {
    int32_t id = -1;
    int32_t asset = -1;
    std::vector<CParticleEmitter*> emitters;
    bool oldtonew = true;
    float depth = 0;
    float xorigin = 0, yorigin = 0;
    float xdraw = 0, ydraw = 0;
    bool automaticUpdate = true;
    bool automaticDraw = true;
    int32_t color = 0xFFFFFF;
    float alpha = 1;
    float angle = 0;
    bool global_space = false;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Set by an owner that places the system itself (a sequence's particle
    // track writes the matrix every update): draw preparation keeps it.
    bool ownerMatrix = false;
    int32_t elementId = -1;
    bool roomBound = false;

    // Particle creation (appends to the emitter; false when the request is
    // too large, after the script error).
    bool SpawnParticles(CParticleEmitter* e, float x, float y, int32_t type, int32_t n, bool forceColour,
                        int32_t colour);
    void InitParticle(float x, float y, int32_t type, CParticle* p) const;
    // False when the burst would exceed an emitter's slots (nothing made).
    bool BurstRegion(CParticleEmitter* e, float xmin, float ymin, float width, float height, int32_t shape,
                     int32_t distribution, int32_t type, float number);
};

struct CLayerElement;

CParticleSystem* ParticleSystem_Get(int32_t id);
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerElement* element, int32_t id);
CLayerElement* ParticleSystem_CreateElement(int32_t layerId);
void ParticleSystem_Clear(int32_t id, bool placeAtDepthZero);
void ParticleSystem_Destroy(int32_t id);
void ParticleSystem_Free(int32_t id);
void ParticleSystem_DestroyAll();
void ParticleSystem_SetLayer(int32_t id, int32_t layerId);
void ParticleSystem_SetDepth(int32_t id, float depth);
void ParticleSystem_ApplyDepths();
void ParticleSystem_ClearParticles(int32_t id);
void ParticleSystem_FreeEmitters(int32_t id);
void ParticleSystem_DetachAllFromRoom();
void ParticleSystem_AttachAllToRoom();
// Number of systems in both tables.
int32_t ParticleSystem_Count();
// Slots of the table of automatically numbered systems.
int32_t ParticleSystem_DenseSize();
// Capacity of the table of explicitly numbered systems.
int32_t ParticleSystem_SortedCapacity();
// Ids of every system, in table order.
std::vector<int32_t> ParticleSystem_Ids();

// ---- emitters of a system ---------------------------------------------------------------------------
int32_t ParticleEmitter_Create(int32_t systemId);
void ParticleEmitter_Reset(int32_t systemId, int32_t index);
void ParticleEmitter_Destroy(int32_t systemId, int32_t index);
void ParticleEmitter_Stream(int32_t systemId, int32_t index, int32_t type, float number);
double ParticleEmitter_RollDelay(CParticleEmitter* e);
double ParticleEmitter_RollInterval(CParticleEmitter* e);
// The emitter when the system exists, the index is in range and it is in use.
CParticleEmitter* ParticleEmitter_GetInUse(int32_t systemId, int32_t index);
// Emitters in use over all systems.
int32_t ParticleEmitter_InUseCount();

// ---- creation ---------------------------------------------------------------------------------------
float Particle_RandomInRange(float min, float max, int32_t distribution);
// False when the burst is too large (nothing made).
bool ParticleEmitter_Burst(int32_t systemId, int32_t index, int32_t type, float number);
void Particles_Create(int32_t systemId, float x, float y, int32_t type, int32_t colour, int32_t number);
// Creates number particles at a point in the first enabled emitter in use
// (made when there is none), without or with a forced colour.
void Particles_CreateAt(int32_t systemId, float x, float y, int32_t type, int32_t number, bool forceColour,
                        int32_t colour);

// ---- update -----------------------------------------------------------------------------------------
void ParticleSystem_Update(int32_t id);
void ParticleSystem_PrepareDraw(CParticleSystem* system);
void ParticleEmitter_AgeParticles(int32_t systemId, int32_t index);
void ParticleEmitter_MoveParticles(int32_t systemId, int32_t index);
void ParticleEmitter_UpdateAppearance(int32_t systemId, int32_t index);
// The frame's particles phase: steps every automatic system in table order.
void Particles_UpdateAll();
void ParticleSystem_UpdateAutomatic();
// Wiggle in [-1, 1] of a particle's age and seed for a period and phase.
float Particle_Wiggle(int32_t age, int32_t seed, int32_t period, int32_t phase);

// ---- drawing ----------------------------------------------------------------------------------------
struct CLayerElement;
// Draws all enabled emitters; colour and alpha multiply into every particle.
void ParticleSystem_Draw(int32_t id, int32_t colour, float alpha);
void CParticleSystem_DrawEmitter(CParticleSystem* s, CParticleEmitter* e, int32_t first, int32_t end, int32_t step,
                                 int32_t colour, float alpha);
// Draws a system under its matrix times the world matrix (part_system_drawit
// with white and 1, the room renderer with its element's blend and alpha).
void ParticleSystem_DrawTransformed(int32_t id, int32_t colour, float alpha);
// The room renderer's step for a particle-system element.
void Particles_DrawElement(CLayerElement* element);
// Draws the current room's particle elements, deepest layer first.
void Particles_DrawRoom();

// ---- lifecycle --------------------------------------------------------------------------------------
// Frees every system and type (game end, and before a new run).
void Particles_FreeAll();
void Particles_RegisterBuiltins();
// The particle-system layer element rows of the layer builtin table.
void LayerParticle_RegisterBuiltins();
void Particles_Install();
