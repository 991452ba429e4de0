// One update step of a system: ageing with spawns, compaction, motion,
// appearance and the emitters' delays and streams; and the system matrix.
#include <cmath>
#include <cstdlib>

#include "assets/Sprite.h"
#include "core/Random.h"
#include "layers/Layers.h"
#include "particles/Particles.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "vm/Error.h"

namespace {

// Advances particle systems by one step and builds their matrices. For each active emitter,
// particles first age, spawn and are compacted, then move and change appearance, and last the
// emitter's delay or interval may set off a burst. Particles refer to their type by index, so each
// pass looks the type up and leaves out motion and appearance when it is gone. Ageing must come
// before the other passes, which treat every slot below count as live.
constexpr float kPi = 3.1415927f;
// Spawns one ageing walk may make: a type that spawns itself at death with a
// life below one step would otherwise never let the walk end.
constexpr int64_t kMaxSpawnsPerWalk = 250000;

// A count of zero or more is used as it is; a negative one means a chance of one in that many.
// With -4, a draw of 0.2 gives 0.8, cut to 0, so one particle; a draw of 0.5 gives 2, so none.
int32_t SpawnCount(int32_t k) {
    if (k >= 0) return k;
    const double r = Random_Next() * (1.0 / 4294967296.0);
    return static_cast<int64_t>(std::fabs(k * r)) == 0 ? 1 : 0;
}

void Multiply(const float* a, const float* b, float* out) {
    // The product is built aside because callers pass the same matrix as input and output.
    float r[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    }
    for (int i = 0; i < 16; ++i) out[i] = r[i];
}

void Identity(float* m) {
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void Translate(float* m, float a, float b) {
    Identity(m);
    // The offsets sit in the last row, so in a product the left matrix acts first.
    m[12] = a;
    m[13] = b;
}

// Checks the range but not whether the emitter is in use, because draining emitters must be
// stepped too. The system is written only on success.
CParticleEmitter* EmitterAt(int32_t systemId, int32_t index, CParticleSystem** system) {
    CParticleSystem* s = ParticleSystem_Get(systemId);
    if (!s || index < 0 || static_cast<size_t>(index) >= s->emitters.size()) return nullptr;
    *system = s;
    return s->emitters[static_cast<size_t>(index)];
}

// Unit 1 counts steps; any other unit takes the frame's deltaTime times a millionth, so 16667
// gives about 0.0167.
float StepTime(int32_t unit) {
    return unit == 1 ? 1.0f : static_cast<float>(static_cast<double>(g_FrameTiming.deltaTime) * 0.000001);
}

}  // namespace

// A triangle wave from -1 up to 1 and back. With period 24 and seed 0, age 0 gives -1, age 6 gives
// 0, age 12 gives 1 and age 18 gives 0 again. The seed times the phase shifts the start, so
// particles do not swing together.
float Particle_Wiggle(int32_t age, int32_t seed, int32_t period, int32_t phase) {
    // Ages and seeds are never negative; each term is reduced first so that
    // the sum stays in range.
    const int32_t t = (age % period + (phase * (seed % period)) % period) % period;
    float w = static_cast<float>(t) / (static_cast<float>(period) / 4.0f);
    if (w > 2) w = 4 - w;
    return w - 1;
}

// Builds the matrix so that rotation and element scale turn about the draw position. At angle 0
// and scale 1 the draw offset cancels out: xdraw 10 and xorigin 4 give -10 - 4 + 10 = -4, and an
// element at x 100 makes that 96.
void ParticleSystem_PrepareDraw(CParticleSystem* s) {
    if (s->ownerMatrix) return;
    CLayerElement* e = g_CurrentRoom ? Room_FindElement(g_CurrentRoom, s->elementId, nullptr) : nullptr;
    float a[16], b[16], r[16];
    Identity(r);
    if (e) {
        const float th = (e->particles.angle + s->angle) * 0.017453292f;
        Translate(a, -s->xdraw, -s->ydraw);
        Translate(b, -s->xorigin, -s->yorigin);
        Multiply(a, b, s->matrix);
        Identity(b);
        b[0] = e->particles.xscale;
        b[5] = e->particles.yscale;
        Multiply(s->matrix, b, s->matrix);
        r[0] = std::cos(th), r[1] = -std::sin(th), r[4] = std::sin(th), r[5] = std::cos(th);
        Multiply(s->matrix, r, s->matrix);
        // Added after the rotation, so the shift back and the element's position are not
        // themselves turned or scaled.
        s->matrix[12] += s->xdraw + e->particles.x;
        s->matrix[13] += s->ydraw + e->particles.y;
        return;
    }
    const float th = s->angle * 0.017453292f;
    Translate(a, -s->xorigin, -s->yorigin);
    Translate(b, -s->xdraw, -s->ydraw);
    Multiply(a, b, s->matrix);
    r[0] = std::cos(th), r[1] = -std::sin(th), r[4] = std::sin(th), r[5] = std::cos(th);
    Multiply(s->matrix, r, s->matrix);
    s->matrix[12] += s->xdraw;
    s->matrix[13] += s->ydraw;
}

// Ages every particle of an emitter, lets deaths and steps spawn others, then closes the gaps.
// Spawned particles are appended to the same emitter, so the walk reaches and ages them in this
// same step.
void ParticleEmitter_AgeParticles(int32_t systemId, int32_t index) {
    CParticleSystem* s = nullptr;
    CParticleEmitter* e = EmitterAt(systemId, index, &s);
    if (!e) return;
    int64_t spawned = 0;
    bool cut = false;
    auto spawn = [&](float x, float y, int32_t type, int32_t k) {
        if (k <= 0 || cut) return;
        // A request that would pass the limit is refused whole, and cut then refuses all later
        // ones in this walk, so the message appears once.
        if (spawned + k > kMaxSpawnsPerWalk) {
            cut = true;
            Debug_Printf("Particle spawns cut at %lld in one step: a particle type keeps spawning itself\n",
                         static_cast<long long>(kMaxSpawnsPerWalk));
            return;
        }
        spawned += k;
        s->SpawnParticles(e, x, y, type, k, false, 0);
    };
    // The count is read again on each turn because spawning raises it.
    for (int32_t i = 0; i < e->count; ++i) {
        CParticle& p = e->particles[static_cast<size_t>(i)];
        const int32_t typeIndex = p.type;
        const CParticleType* t = ParticleType_Get(typeIndex);
        ++p.age;
        // Copied because a spawn may grow the array and leave p pointing at freed storage.
        const float x = p.x, y = p.y;
        if (p.age >= p.life) {
            p.alive = false;
            if (t) spawn(x, y, t->death_type, SpawnCount(t->death_number));
        }
        // The record may have moved when the array grew.
        if (!e->particles[static_cast<size_t>(i)].alive || !t) continue;
        const int32_t k = SpawnCount(t->step_number);
        if (k > 0) {
            if (t->step_type == typeIndex) {
                // A type may name itself for its death spawn, but not for its step spawn.
                Error_Raise("Error: a particle cannot spawn another of the same type");
            } else {
                spawn(x, y, t->step_type, k);
            }
        }
    }
    // Moves survivors down in their old order: live, dead, live becomes two live particles at 0
    // and 1. Slots past the new count stay allocated for reuse.
    int32_t j = 0;
    for (int32_t i = 0; i < e->count; ++i) {
        if (!e->particles[static_cast<size_t>(i)].alive) continue;
        if (i != j) e->particles[static_cast<size_t>(j)] = e->particles[static_cast<size_t>(i)];
        ++j;
    }
    e->count = j;
}

namespace {

// The type of the particles being walked, looked up again only when the
// type index changes (the types do not change during a step's passes).
struct TypeCache {
    // Differs from -1 as well, so a first particle of type -1 still goes through a lookup.
    int32_t index = -2;
    const CParticleType* type = nullptr;
    const CSprite* sprite = nullptr;  // the type's sprite when it has frames

    const CParticleType* Get(int32_t i) {
        if (i != index) {
            index = i;
            type = ParticleType_Get(i);
            const CSprite* s = type ? Sprite_Get(type->sprite) : nullptr;
            sprite = s && s->m_numFrames >= 1 ? s : nullptr;
        }
        return type;
    }
};

// Applies the increments, folds gravity into speed and direction, then moves the particle. Gravity
// changes the stored values and so builds up from step to step; wiggle does not.
void Move(CParticle& p, const CParticleType* t) {
    p.xprevious = p.x;
    p.yprevious = p.y;
    p.speed += t->speed_incr;
    if (p.speed < 0) p.speed = 0;
    p.direction += t->dir_incr;
    p.angle += t->ang_incr;
    if (t->grav_amount != 0) {
        const float d = p.direction * kPi / 180.0f, g = t->grav_dir * kPi / 180.0f;
        const float vx = std::cos(d) * p.speed + std::cos(g) * t->grav_amount;
        // Angles run counterclockwise while y grows downwards, hence the minus signs.
        const float vy = -std::sin(d) * p.speed - std::sin(g) * t->grav_amount;
        if (vx != 0) {
            const float a = std::atan2(vy, vx) * 180.0f / kPi;
            // Turns the downward-positive angle back into a direction: 90, straight down, becomes
            // 270, and -90 becomes 90.
            p.direction = a <= 0 ? -a : 360.0f - a;
        } else if (vy > 0) {
            p.direction = 270;
        } else if (vy < 0) {
            p.direction = 90;
        }
        // Brings the direction into 0 to 360: -30 becomes 330.
        p.direction = p.direction - std::floor(p.direction / 360.0f) * 360.0f;
        p.speed = std::sqrt(vx * vx + vy * vy);
    }
    // Wiggle goes into these copies, so it sways the path without adding up in the particle.
    float dir = p.direction, speed = p.speed;
    if (t->dir_wiggle != 0) dir += Particle_Wiggle(p.age, p.seed, 24, 3) * t->dir_wiggle;
    if (t->speed_wiggle != 0) speed += Particle_Wiggle(p.age, p.seed, 20, 4) * t->speed_wiggle;
    dir *= kPi / 180.0f;
    p.x += std::cos(dir) * speed;
    p.y -= std::sin(dir) * speed;
}

void Appear(CParticle& p, const CParticleType* t, const CSprite* sprite) {
    p.xsize += t->size_xincr;
    if (p.xsize < 0) p.xsize = 0;
    p.ysize += t->size_yincr;
    if (p.ysize < 0) p.ysize = 0;
    p.UpdateColour();
    // Runs from 0 at birth to 2 at the end of life; the test avoids a division by zero.
    const float f = p.life <= 0 ? 1.0f : 2.0f * static_cast<float>(p.age) / static_cast<float>(p.life);
    // Blends alpha1 to alpha2 over the first half and alpha2 to alpha3 over the second. With life
    // 100, age 25 gives f = 0.5, an even mix of the first two; age 75 gives 1.5, an even mix of
    // the last two.
    p.alpha = f < 1 ? (1 - f) * t->alpha1 + f * t->alpha2 : (f - 1) * t->alpha3 + (2 - f) * t->alpha2;
    if (!sprite) return;
    if (!t->animate) {
        p.frame = static_cast<float>(p.startFrame);
    } else if (t->stretch) {
        // Spreads the sprite's frames over the life: 8 frames, life 100 and age 50 give 4, plus
        // the start frame.
        p.frame = static_cast<float>(p.age) * static_cast<float>(sprite->m_numFrames) / static_cast<float>(p.life) +
                  static_cast<float>(p.startFrame);
    } else {
        p.frame += 1.0f;
    }
}

}  // namespace

void ParticleEmitter_MoveParticles(int32_t systemId, int32_t index) {
    CParticleSystem* s = nullptr;
    CParticleEmitter* e = EmitterAt(systemId, index, &s);
    if (!e) return;
    TypeCache types;
    for (int32_t i = 0; i < e->count; ++i) {
        CParticle& p = e->particles[static_cast<size_t>(i)];
        if (const CParticleType* t = types.Get(p.type)) Move(p, t);
    }
}

void ParticleEmitter_UpdateAppearance(int32_t systemId, int32_t index) {
    CParticleSystem* s = nullptr;
    CParticleEmitter* e = EmitterAt(systemId, index, &s);
    if (!e) return;
    TypeCache types;
    for (int32_t i = 0; i < e->count; ++i) {
        CParticle& p = e->particles[static_cast<size_t>(i)];
        if (const CParticleType* t = types.Get(p.type)) Appear(p, t, types.sprite);
    }
}

namespace {

// Motion then appearance of every particle in one walk: each particle's
// fields come out as the two passes one after the other give them.
void MoveAndAppear(CParticleEmitter* e) {
    TypeCache types;
    // Taken once for the whole walk, so nothing called in it may grow the array.
    CParticle* ps = e->particles.data();
    for (int32_t i = 0; i < e->count; ++i) {
        CParticle& p = ps[i];
        const CParticleType* t = types.Get(p.type);
        if (!t) continue;
        Move(p, t);
        Appear(p, t, types.sprite);
    }
}

}  // namespace

// Steps one system whether or not it updates automatically; an unknown id does nothing.
void ParticleSystem_Update(int32_t id) {
    CParticleSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    ParticleSystem_PrepareDraw(s);
    for (size_t i = 0; i < s->emitters.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        {
            CParticleEmitter* e = s->emitters[i];
            // Draining emitters go on until their last particle has died.
            if (!e->enabled || (!e->inUse && !e->draining)) continue;
        }
        ParticleEmitter_AgeParticles(id, index);
        // Particles spawned by the ageing walk are moved in this same step.
        MoveAndAppear(s->emitters[i]);
        // Bursts may not free emitters, but a script error may end the step.
        CParticleEmitter* e = s->emitters[i];
        // The interval does not run while a delay does. A delay of 2 steps bursts on the second
        // step, and the interval starts counting on the one after.
        if (e->delayLeft > 0) {
            e->delayLeft -= StepTime(e->delay_unit);
            if (e->delayLeft <= 0) ParticleEmitter_Burst(id, index, e->parttype, e->number);
        } else {
            // In mode 1 the only burst made here is the one at the end of the delay.
            if (e->mode != 1) {
                e->intervalLeft -= StepTime(e->interval_unit);
                if (e->intervalLeft <= 0) {
                    ParticleEmitter_Burst(id, index, e->parttype, e->number);
                    // The new wait replaces the old value, so time past the end is not carried
                    // over.
                    ParticleEmitter_RollInterval(e);
                }
            }
            // Tested after the burst, so particles just made keep the slot; at zero,
            // ParticleEmitter_Create may reuse it.
            if (e->count == 0) e->draining = false;
        }
    }
}

void Particles_UpdateAll() { ParticleSystem_UpdateAutomatic(); }
