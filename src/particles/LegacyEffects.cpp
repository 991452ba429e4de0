/*
 * Creates ready-made particle effects chosen by a kind from 0 to 11 and a size.
 * LegacyEffect_Create first makes sure that the two shared systems and the 35 particle types
 * exist, then writes the recipe into the type's slot and creates particles of it in the caller's
 * system. The recipe is written anew on each call, with speeds and lifetimes scaled by the current
 * speed factor. Systems and types are forgotten separately, and the next
 * LegacyEffects_EnsureSystems makes whichever is absent.
 */
#include "particles/LegacyEffects.h"

#include <cmath>

#include "core/Random.h"
#include "layers/Layers.h"
#include "particles/Particles.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"

namespace {

// -1 while not made. The ids can outlive their systems, so they are looked up again before being
// relied on.
int32_t g_below = -1, g_above = -1;
bool g_typesMade = false;

// The 35 types, in the order they are made.
enum : int32_t {
    kExplosion = 0,  // 6: per size, A then B
    // From here to kCloud each group has three slots, one per size index: the large ring is 6 + 2
    // = 8. Rain and snow have one slot each for all sizes.
    kRing = 6,
    kEllipse = 9,
    kFirework = 12,
    kSmoke = 15,
    kSmokeUp = 18,
    kStar = 21,
    kSpark = 24,
    kFlare = 27,
    kCloud = 30,
    kRain = 33,
    kSnow = 34,
    kTypeCount = 35,
};
// Holds valid ids only while g_typesMade is true.
int32_t g_types[kTypeCount];

// Sizes other than 0 and 2 count as medium, so the result can index the three-entry tables
// whatever a caller passes.
int SizeIndex(int32_t size) { return size == 0 ? 0 : size == 2 ? 2 : 1; }

// n / f rounded to the nearest integer, ties to even.
int32_t Life(float n, float f) { return static_cast<int32_t>(std::nearbyint(n / f)); }

// A type with the fields every recipe sets: no sprite, its shape, a size
// range on both axes with no wiggle.
CParticleType* Prepare(int32_t slot, int32_t shape, float smin, float smax, float sincr) {
    CParticleType* t = ParticleType_Get(g_types[slot]);
    // Null when the type no longer exists; callers then skip the recipe.
    if (!t) return nullptr;
    t->sprite = -1;
    t->shape = shape;
    t->size_xmin = t->size_ymin = smin;
    t->size_xmax = t->size_ymax = smax;
    t->size_xincr = t->size_yincr = sincr;
    t->size_xwiggle = t->size_ywiggle = 0;
    return t;
}

// Also resets the increment and wiggle, so nothing is left over from what the slot held before.
void Speed(CParticleType* t, float mn, float mx, float incr = 0) {
    t->speed_min = mn, t->speed_max = mx, t->speed_incr = incr, t->speed_wiggle = 0;
}
void Direction(CParticleType* t, float mn, float mx, float wiggle = 0) {
    t->dir_min = mn, t->dir_max = mx, t->dir_incr = 0, t->dir_wiggle = wiggle;
}
void Orientation(CParticleType* t, float mn, float mx, bool relative = false) {
    t->ang_min = mn, t->ang_max = mx, t->ang_incr = 0, t->ang_wiggle = 0, t->ang_relative = relative;
}
void Alpha(CParticleType* t, float a1, float a2, float a3) { t->alpha1 = a1, t->alpha2 = a2, t->alpha3 = a3; }
void LifeRange(CParticleType* t, int32_t mn, int32_t mx) { t->life_min = mn, t->life_max = mx; }

// Scales 32 random bits to the range 0 to 1. The very largest inputs round up to exactly 1 in a
// float.
float Fraction(uint32_t r) { return static_cast<float>(r * (1.0 / 4294967296.0)); }

}  // namespace

// Recipes are written for 30 steps a second. Speeds are multiplied by this factor and lifetimes
// divided by it, so a particle at constant speed covers about the same distance: at 0.5, speed 4
// for 12 steps becomes 2 for 24.
float LegacyEffect_SpeedFactor() {
    const auto target = static_cast<int32_t>(GameSpeed_Get());
    if (target <= 30) return 1.0f;
    const int32_t measured = g_FrameTiming.fps;
    if (measured <= 30) return 1.0f;
    // Near the target the target itself is used, so small swings in the measured rate do not
    // matter: 60 wanted and 58 measured gives 0.5. At 40 measured the ratio is 1.5, and the factor
    // becomes 30 / 40 = 0.75.
    if (static_cast<float>(target) / static_cast<float>(measured) < 1.2f) return 30.0f / static_cast<float>(target);
    return 30.0f / static_cast<float>(measured);
}

int32_t LegacyEffects_BelowSystem() { return ParticleSystem_Get(g_below) ? g_below : -1; }
int32_t LegacyEffects_AboveSystem() { return ParticleSystem_Get(g_above) ? g_above : -1; }

// Destroys nothing; it only makes the next LegacyEffects_EnsureSystems create a new set of types.
void LegacyEffects_ForgetTypes() { g_typesMade = false; }

void LegacyEffects_ForgetSystems() { g_below = g_above = -1; }

// Removes the particles but keeps both ids and the types for the next effect.
void LegacyEffects_Clear() {
    ParticleSystem_ClearParticles(g_below);
    ParticleSystem_ClearParticles(g_above);
}

void LegacyEffects_EnsureSystems() {
    if (!ParticleSystem_Get(g_below)) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_PARTICLES);
        // On failure the element belongs to no layer, so it goes back to the pool here and no
        // system is made. The next call tries again, because the lookup of g_below fails once
        // more.
        if (Layer_AddElementAtDepth(0, e) == -1) {
            LayerElementPool_Free(e);
            e = nullptr;
        }
        g_below = e ? ParticleSystem_Create(-1, true, e, -1) : -1;
        ParticleSystem_SetDepth(g_below, 50);
    }
    if (!ParticleSystem_Get(g_above)) {
        g_above = ParticleSystem_Create(-1, true, ParticleSystem_CreateElement(-1), -1);
        ParticleSystem_SetDepth(g_above, -15000);
    }
    if (!g_typesMade) {
        g_typesMade = true;
        for (int32_t& t : g_types) t = ParticleType_Create();
    }
}

void LegacyEffect_Create(int32_t systemId, int32_t kind, float x, float y, int32_t size, int32_t colour) {
    // May create the shared systems, but systemId is used as given, so a caller wanting one of
    // them must have ensured it before reading its id.
    LegacyEffects_EnsureSystems();
    const float f = LegacyEffect_SpeedFactor();
    const int s = SizeIndex(size);
    switch (kind) {
    case 0: {
        static const float kSize[3] = {0.1f, 0.3f, 0.4f}, kIncrA[3] = {0.05f, 0.1f, 0.2f};
        static const float kSpeed[3] = {2, 4, 7}, kSpeedIncr[3] = {-0.1f, -0.18f, -0.2f};
        static const float kLifeMin[3] = {10, 12, 15}, kLifeMax[3] = {15, 17, 20}, kIncrB[3] = {0.1f, 0.2f, 0.4f};
        // Two slots per size: large uses 4 and 5.
        const int32_t a = kExplosion + 2 * s, b = a + 1;
        if (CParticleType* t = Prepare(a, 10, kSize[s], kSize[s], kIncrA[s] * f)) {
            Speed(t, kSpeed[s] * f, kSpeed[s] * f, kSpeedIncr[s] * f);
            Direction(t, 0, 360);
            Orientation(t, 0, 360);
            Alpha(t, 0.6f, 0.3f, 0);
            LifeRange(t, Life(kLifeMin[s], f), Life(kLifeMax[s], f));
        }
        // The second type gets no speed and grows twice as fast as the first or more. One particle
        // of it is created, with colour 0 instead of the caller's.
        if (CParticleType* t = Prepare(b, 10, kSize[s], kSize[s], kIncrB[s] * f)) {
            Orientation(t, 0, 360);
            Alpha(t, 0.8f, 0.4f, 0);
            LifeRange(t, Life(kLifeMax[s], f), Life(kLifeMax[s], f));
        }
        Particles_Create(systemId, x, y, g_types[a], colour, 20);
        Particles_Create(systemId, x, y, g_types[b], 0, 1);
        return;
    }
    case 1:
    case 2: {
        static const float kRingIncr[3] = {0.15f, 0.25f, 0.4f}, kEllipseIncr[3] = {0.2f, 0.35f, 0.6f};
        static const float kLifeMin[3] = {10, 13, 18}, kLifeMax[3] = {12, 15, 20};
        const int32_t slot = (kind == 1 ? kRing : kEllipse) + s;
        // Starts at size 0 and only grows: with a factor of 1 the large ring gains 0.4 a step and
        // ends between about 7 and 8 after 18 to 20 steps.
        if (CParticleType* t = Prepare(slot, 6, 0, 0, (kind == 1 ? kRingIncr[s] : kEllipseIncr[s]) * f)) {
            Alpha(t, 1, 0.5f, 0);
            if (kind == 2) t->xscale = 1, t->yscale = 0.5f;
            LifeRange(t, Life(kLifeMin[s], f), Life(kLifeMax[s], f));
        }
        Particles_Create(systemId, x, y, g_types[slot], colour, 1);
        return;
    }
    case 3: {
        static const float kSpeedMax[3] = {3, 6, 8}, kLifeMin[3] = {15, 20, 30}, kLifeMax[3] = {25, 30, 40};
        static const float kGravity[3] = {0.1f, 0.15f, 0.17f};
        static const int32_t kCount[3] = {75, 150, 250};
        const int32_t slot = kFirework + 1;
        if (CParticleType* t = Prepare(slot, 8, 0.1f, 0.2f, 0)) {
            Speed(t, 0.5f * f, kSpeedMax[s] * f);
            Direction(t, 0, 360);
            t->grav_amount = kGravity[s] * f;
            t->grav_dir = 270;
            Alpha(t, 1, 0.7f, 0.4f);
            LifeRange(t, Life(kLifeMin[s], f), Life(kLifeMax[s], f));
        }
        Particles_Create(systemId, x, y, g_types[slot], colour, kCount[s]);
        return;
    }
    case 4:
    case 5: {
        static const float kMin[3] = {0.2f, 0.4f, 0.4f}, kMax[3] = {0.4f, 0.7f, 1.0f}, kLife[3] = {25, 30, 50};
        static const int32_t kCount[3] = {6, 11, 16}, kWidth[3] = {10, 30, 60};
        static const float kSpeedMin[3] = {3, 5, 6}, kSpeedMax[3] = {4, 6, 7};
        // Rising smoke has slots of its own, so the direction and speed set for it below do not
        // reach plain smoke.
        const int32_t slot = (kind == 4 ? kSmoke : kSmokeUp) + s;
        if (CParticleType* t = Prepare(slot, 10, kMin[s], kMax[s], -0.01f * f)) {
            Alpha(t, 0.4f, 0.2f, 0);
            LifeRange(t, Life(kLife[s], f), Life(kLife[s], f));
            if (kind == 5) {
                Direction(t, 90, 90);
                Speed(t, kSpeedMin[s] * f, kSpeedMax[s] * f);
            }
        }
        // Unsigned, so the remainders below are never negative: a width of 30 gives offsets from
        // -15 to 14.
        const auto w = static_cast<uint32_t>(kWidth[s]);
        for (int32_t i = 0; i < kCount[s]; ++i) {
            // The first number drawn goes to y and the second to x; swapping them would change the
            // positions that a given random seed produces.
            const uint32_t r1 = Random_Next(), r2 = Random_Next();
            Particles_Create(systemId, x + static_cast<float>(r2 % w) - static_cast<float>(w / 2),
                             y + static_cast<float>(r1 % w) - static_cast<float>(w / 2), g_types[slot], colour, 1);
        }
        return;
    }
    case 6:
    case 7:
    case 8: {
        static const float kSize[3] = {0.4f, 0.75f, 1.2f}, kIncr[3] = {-0.02f, -0.03f, -0.04f};
        static const float kLife[3] = {20, 25, 30};
        const int32_t shape = kind == 6 ? 4 : kind == 7 ? 9 : 8;
        const int32_t slot = (kind == 6 ? kStar : kind == 7 ? kSpark : kFlare) + s;
        const float smax = kind == 6 && s == 0 ? 0.3f : kSize[s];
        if (CParticleType* t = Prepare(slot, shape, kSize[s], smax, kIncr[s] * f)) {
            Orientation(t, 0, 360);
            LifeRange(t, Life(kLife[s], f), Life(kLife[s], f));
        }
        Particles_Create(systemId, x, y, g_types[slot], colour, 1);
        return;
    }
    case 9: {
        static const float kSize[3] = {2, 4, 8};
        const int32_t slot = kCloud + s;
        if (CParticleType* t = Prepare(slot, 10, kSize[s], kSize[s], 0)) {
            t->xscale = 1, t->yscale = 0.5f;
            // Fades in from nothing to 0.3 and out again.
            Alpha(t, 0, 0.3f, 0);
            LifeRange(t, Life(100, f), Life(100, f));
        }
        Particles_Create(systemId, x, y, g_types[slot], colour, 1);
        return;
    }
    case 10:
    case 11: {
        // Rain and snow take their spread and lifetime from the room's size, so without a room
        // nothing is created.
        if (!g_CurrentRoom) return;
        const bool rain = kind == 10;
        static const int32_t kRainDrops[3] = {2, 5, 9}, kSnowDrops[3] = {1, 3, 7};
        const int32_t slot = rain ? kRain : kSnow;
        const auto height = static_cast<float>(g_CurrentRoom->height);
        if (CParticleType* t = Prepare(slot, rain ? 3 : 13, rain ? 0.2f : 0.1f, rain ? 0.3f : 0.25f, 0)) {
            if (rain) {
                Orientation(t, 0, 0, true);
                Speed(t, 7 * f, 7 * f);
                Direction(t, 260, 260);
                Alpha(t, 0.4f, 0.4f, 0.4f);
                // Speed and life scale in opposite ways, so the path is about 1.4 room heights at
                // any factor: a room 480 high gives 96 steps of 7, or 672 pixels.
                const int32_t life = Life(height * 0.2f, f);
                LifeRange(t, life, life);
            } else {
                Orientation(t, 0, 360);
                Speed(t, 2.5f * f, 3 * f);
                Direction(t, 240, 300, 20);
                Alpha(t, 0.6f, 0.6f, 0.6f);
                const int32_t life = Life(height * 0.5f, f);
                LifeRange(t, life, life);
            }
        }
        const auto width = static_cast<float>(g_CurrentRoom->width);
        const int32_t drops = rain ? kRainDrops[s] : kSnowDrops[s];
        for (int32_t i = 0; i < drops; ++i) {
            const uint32_t r1 = Random_Next(), r2 = Random_Next();
            // Starts 10 to 30 pixels above the room's top edge, so drops do not appear in view.
            const float dy = Fraction(r1) * 20 - 30;
            // Spreads over 1.2 room widths. In a room 1000 wide, rain starts from 0 to 1200, and
            // snow, which drifts both ways, from -60 to 1140.
            const float dx = width * Fraction(r2) * 1.2f - (rain ? 0.0f : 60.0f);
            Particles_Create(systemId, dx, dy, g_types[slot], colour, 1);
        }
        return;
    }
    // An unknown kind creates no particles, though the systems and types have been made by then.
    default: return;
    }
}
