// Making particles: the set-up of one particle from its type, colours at
// birth and over the life, region bursts and creation at a point. The order
// of the random draws is fixed: the same generator state gives the same
// particles.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/Colour.h"
#include "core/Random.h"
#include "core/Truncation.h"
#include "particles/Particles.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

// Creates particles and puts them into an emitter's array. BurstRegion turns a requested number
// into a whole count and picks points inside a shape, Particles_CreateAt uses one given point, and
// both go through SpawnParticles, which appends slots and has InitParticle fill them from the
// type. InitParticle ends up in UpdateColour, which also computes the colour at later ages. All
// randomness comes from the shared generator, and several draws are conditional, so adding,
// dropping or reordering one changes everything after it.
float Fraction() { return static_cast<float>(Random_Next() * (1.0 / 4294967296.0)); }

// An empty or reversed range returns mn without drawing from the generator, so a type with fixed
// values uses fewer draws.
float InRange(float mn, float mx) { return mx - mn > 0 ? mn + static_cast<float>(Random_Real(1.0)) * (mx - mn) : mn; }

int32_t Channel(int32_t lo, int32_t hi) {
    return Real_TruncToInt32Low(Particle_RandomInRange(static_cast<float>(lo), static_cast<float>(hi), 0));
}

}  // namespace

void CParticle::UpdateColour() {
    const int32_t* p = colourParams;
    // At birth the random modes 3, 4 and 5 pick their colour. Later calls fall into the second
    // switch's default and leave that pick alone, otherwise the particle would flicker.
    if (age < 1 || life < 1) {
        switch (colourMode) {
        case 0:
        case 1:
        case 2: colour = p[0]; break;
        case 3: {
            const int32_t r = Channel(p[0], p[1]) & 0xFF;
            const int32_t g = Channel(p[2], p[3]) & 0xFF;
            const int32_t b = Channel(p[4], p[5]) & 0xFF;
            // Red sits in the low byte: r 255, g 128, b 0 gives 255 + 32768 = 33023. The masks
            // keep a channel from spilling into its neighbour.
            colour = r + g * 256 + b * 65536;
            break;
        }
        case 4: {
            ColourHSV hsv;
            // HSV parts are clamped where mode 3 wraps: 300 becomes 255 here but 44 there.
            hsv.hue = static_cast<float>(std::clamp(Channel(p[0], p[1]), 0, 255));
            hsv.saturation = static_cast<float>(std::clamp(Channel(p[2], p[3]), 0, 255));
            hsv.value = static_cast<float>(std::clamp(Channel(p[4], p[5]), 0, 255));
            colour = Colour_FromHSV(hsv);
            break;
        }
        case 5: colour = Colour_Merge(p[0], p[1], static_cast<float>(Random_Real(1.0))); break;
        default: break;
        }
        return;
    }
    const float f = static_cast<float>(age) / static_cast<float>(life);
    switch (colourMode) {
    case 0: colour = p[0]; break;
    case 1: colour = Colour_Merge(p[0], p[1], std::min(1.0f, f)); break;
    case 2: {
        // Doubling the life fraction splits the life into two blends. At age 15 of 60, g is 0.5,
        // halfway from p[0] to p[1]; at age 45, g is 1.5, halfway from p[1] to p[2].
        const float g = std::min(2.0f, 2.0f * f);
        colour = g < 1.0f ? Colour_Merge(p[0], p[1], g) : Colour_Merge(p[1], p[2], g - 1.0f);
        break;
    }
    default: break;
    }
}

float Particle_RandomInRange(float mn, float mx, int32_t distribution) {
    const float range = mx - mn;
    if (range <= 0) return mn;
    if (distribution == 1 || distribution == 2) {
        float h = 0;
        for (;;) {
            // Rejection sampling of a bell curve: h is uniform from -3 to 3 and kept with
            // probability exp(-h²/2), so the number of draws varies from call to call.
            h = (Fraction() - 0.5f) * 6.0f;
            const float p = std::exp(-h * h * 0.5f);
            if (p > Fraction()) break;
        }
        // Distribution 1 shifts the bell to the middle of the range, while 2 wraps its negative
        // half to the far end, so values gather at both ends. For h = -1.5 the first gives 0.25 of
        // the range, the second 0.75.
        if (distribution == 1) h += 3.0f;
        else if (h < 0) h += 6.0f;
        return h * 0.16666667f * range + mn;
    }
    return mn + static_cast<float>(Random_Real(1.0)) * range;
}

// The type is used without a null check, so callers must have looked it up first, as
// SpawnParticles does.
void CParticleSystem::InitParticle(float x, float y, int32_t type, CParticle* p) const {
    const CParticleType* t = ParticleType_Get(type);
    p->alive = true;
    p->type = type;
    p->x = p->xprevious = x;
    p->y = p->yprevious = y;
    p->speed = InRange(t->speed_min, t->speed_max);
    p->direction = InRange(t->dir_min, t->dir_max);
    p->angle = InRange(t->ang_min, t->ang_max);
    p->life = Real_TruncToInt32Low(InRange(static_cast<float>(t->life_min), static_cast<float>(t->life_max)));
    p->age = 0;
    p->colourMode = t->color_mode;
    for (int i = 0; i < 6; ++i) p->colourParams[i] = t->color[i];
    // Needs age, life, colourMode and colourParams already set, because it reads all four.
    p->UpdateColour();
    p->alpha = t->alpha1;
    // One draw serves both axes, so width and height sit at the same point of their ranges instead
    // of varying separately.
    const float r = Fraction();
    p->xsize = t->size_xmin + r * (t->size_xmax - t->size_xmin);
    p->ysize = t->size_ymin + r * (t->size_ymax - t->size_ymin);
    p->startFrame = t->random ? static_cast<int32_t>(Random_Next() % 10000) : t->frame;
    p->frame = static_cast<float>(p->startFrame);
    // Adds the matrix's rotation, converted from radians to degrees, since a global-space particle
    // no longer turns with its system.
    if (global_space) p->direction += std::atan2(matrix[4], matrix[0]) * 57.295776f;
    p->seed = static_cast<int32_t>(Random_Next() % 100000);
}

bool CParticleSystem::SpawnParticles(CParticleEmitter* e, float x, float y, int32_t type, int32_t n, bool forceColour,
                                     int32_t colour) {
    if (!ParticleType_Get(type) || n <= 0) return true;
    const int64_t need = int64_t{e->count} + n;
    // Grows while one slot would still be left, with 100 to spare: 95 particles plus 5 in an array
    // of 100 resizes to 200. A refusal comes before any particle is made, so the emitter stays
    // unchanged.
    if (need >= static_cast<int64_t>(e->particles.size())) {
        const int64_t capacity = need + 100;
        if (capacity > PARTICLE_EMITTER_MAX_SLOTS) return false;
        e->particles.resize(static_cast<size_t>(capacity));
    }
    for (int32_t i = 0; i < n; ++i) {
        CParticle* p = &e->particles[static_cast<size_t>(e->count)];
        InitParticle(x, y, type, p);
        // Applied after InitParticle, so forcing a colour doesn't alter the random sequence. Mode
        // 0 with the colour in colourParams[0] makes later UpdateColour calls return it too.
        if (forceColour) {
            p->colourMode = 0;
            p->colourParams[0] = colour;
            p->colour = colour;
        }
        ++e->count;
    }
    return true;
}

bool CParticleSystem::BurstRegion(CParticleEmitter* e, float xmin, float ymin, float width, float height, int32_t shape,
                                  int32_t distribution, int32_t type, float number) {
    // For a relative emitter the number is a density over the area: 100 by 100 with number 10
    // gives 3 particles.
    if (e->relative) number = width * height * number * 0.00003f;
    if (std::isnan(number)) return true;
    // A negative number is a chance per call: -5 makes one particle about one time in five. The
    // cap at 2^32 bounds the divisor.
    if (number < 0) {
        const int64_t k = Real_TruncToInt64(-std::max(number, -4294967296.0f));
        // A chance of one in less than one: nothing.
        if (k == 0 || Random_Next() % static_cast<uint64_t>(k) != 0) return true;
        number = 1;
    }
    if (!(number < static_cast<float>(PARTICLE_EMITTER_MAX_SLOTS))) return false;
    int64_t n = Real_TruncToInt64(number);
    const float frac = number - static_cast<float>(n);
    // The fraction becomes a chance of one more: 2.25 gives 2 particles, and a third about a
    // quarter of the time.
    if (frac > 0 && Fraction() <= frac) ++n;
    if (n == 0) return true;
    const int64_t need = int64_t{e->count} + n;
    if (need + 100 > PARTICLE_EMITTER_MAX_SLOTS) return false;
    // Makes room for the whole burst at once, so the single spawns below never need to grow the
    // array and their result can be ignored.
    if (need >= static_cast<int64_t>(e->particles.size())) e->particles.resize(static_cast<size_t>(need + 100));

    float ox = xmin, oy = ymin, ax = width, ay = 0, bx = 0, by = height;
    if (global_space) {
        const float px = xmin + xdraw, py = ymin + ydraw;
        // The origin takes the matrix's translation, but the two edge vectors take only its
        // rotation and scale, because they are directions added to that origin.
        ox = px * matrix[0] + py * matrix[4] + matrix[12];
        oy = px * matrix[1] + py * matrix[5] + matrix[13];
        ax = width * matrix[0];
        ay = width * matrix[1];
        bx = height * matrix[4];
        by = height * matrix[5];
    }
    for (int64_t i = 0; i < n; ++i) {
        float a = 0, b = 0;
        for (;;) {
            a = Particle_RandomInRange(0, 1, distribution);
            b = Particle_RandomInRange(0, 1, distribution);
            // With both coordinates gathered at the ends, points would crowd the corners. Making
            // one of them uniform, chosen by r1, spreads them along the edges instead.
            if (distribution == 2 && shape != 3) {
                const float r1 = Fraction(), r2 = Fraction();
                if (r1 >= 0.5f) b = r2;
                else a = r2;
            }
            // Keeps points within 0.5 of the centre, an ellipse once scaled to the region. (0.9,
            // 0.9) gives 0.32, over 0.25, and both coordinates are drawn again.
            if (shape == 1 && (a - 0.5f) * (a - 0.5f) + (b - 0.5f) * (b - 0.5f) > 0.25f) continue;
            // The same test for a diamond: (0.2, 0.2) gives 0.6 and is redrawn.
            if (shape == 2 && std::fabs(a - 0.5f) + std::fabs(b - 0.5f) > 0.5f) continue;
            // Equal coordinates put the point on the line from the region's origin to its opposite
            // corner.
            if (shape == 3) b = a;
            break;
        }
        SpawnParticles(e, ox + a * ax + b * bx, oy + a * ay + b * by, type, 1, false, 0);
    }
    return true;
}

bool ParticleEmitter_Burst(int32_t systemId, int32_t index, int32_t type, float number) {
    CParticleSystem* s = ParticleSystem_Get(systemId);
    CParticleEmitter* e = ParticleEmitter_GetInUse(systemId, index);
    // A missing or disabled emitter counts as success; false is kept for a burst that exceeds the
    // slot limit.
    if (!s || !e || !e->enabled) return true;
    return s->BurstRegion(e, e->xmin, e->ymin, e->xmax - e->xmin, e->ymax - e->ymin, e->shape, e->distribution, type,
                          number);
}

void Particles_CreateAt(int32_t systemId, float x, float y, int32_t type, int32_t number, bool forceColour,
                        int32_t colour) {
    CParticleSystem* s = ParticleSystem_Get(systemId);
    if (!s || !ParticleType_Get(type)) return;
    int32_t index = -1;
    // Reuses the first emitter that is in use and enabled, and creates one only if there is none.
    for (size_t i = 0; i < s->emitters.size() && index < 0; ++i) {
        if (s->emitters[i]->inUse && s->emitters[i]->enabled) index = static_cast<int32_t>(i);
    }
    if (index < 0) index = ParticleEmitter_Create(systemId);
    CParticleEmitter* e = s->emitters[static_cast<size_t>(index)];
    if (!s->SpawnParticles(e, x, y, type, number, forceColour, colour)) {
        Error_Raise("%s particle count too large: %d more in an emitter of %d", Function_CurrentName(), number,
                    e->count);
    }
}

void Particles_Create(int32_t systemId, float x, float y, int32_t type, int32_t colour, int32_t number) {
    if (!ParticleSystem_Get(systemId)) {
        Debug_Printf("part_particles_create :: particle system does not exist!\n");
        return;
    }
    // Checked here although Particles_CreateAt checks again, because that one returns silently and
    // this one reports the reason.
    if (!ParticleType_Get(type)) {
        Debug_Printf("part_particles_create :: particle type does not exist!\n");
        return;
    }
    Particles_CreateAt(systemId, x, y, type, number, true, colour);
}
