// Drawing a system: emitter by emitter in draw order, each particle as a
// sprite frame, the game's image for its shape or a built-in shape quad,
// with additive blending switched only when it changes.
#include <cmath>

#include "assets/Sprite.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/QuadDraw.h"
#include "graphics/RenderState.h"
#include "layers/Layers.h"
#include "particles/ParticleShapes.h"
#include "particles/Particles.h"
#include "runtime/Room.h"

namespace {

// Draws the particles of a system and passes its placement on to the graphics code.
// Particles_DrawRoom walks the visible layers and hands each element to Particles_DrawElement,
// which goes through ParticleSystem_DrawTransformed and ParticleSystem_Draw to
// CParticleSystem_DrawEmitter for each enabled emitter. The world matrix and the blend states are
// shared global state: each function that changes them saves the old values first and puts them
// back before returning.
constexpr int32_t kBlendStates[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
// Source alpha and one, for colour and alpha.
constexpr uint32_t kAdditive[4] = {5, 2, 5, 2};

bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

int32_t Channel(int32_t colour, int shift) { return (colour >> shift) & 0xFF; }

// Multiplies the three colours channel by channel, dropping the remainder after each step: 200
// with 128 gives 100, and with another 128 gives 50. The top byte stays zero.
uint32_t Tint(int32_t particle, int32_t argument, int32_t system) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t c = Channel(particle, shift) * Channel(argument, shift) / 255;
        out |= static_cast<uint32_t>(c * Channel(system, shift) / 255) << shift;
    }
    return out;
}

// hx and hy are half sizes and angle is in degrees. Draws nothing if the batch gives no vertices.
void ShapeQuad(CTexture* texture, float px, float py, float hx, float hy, float angle, uint32_t colour, float alpha) {
    auto* v =
        static_cast<VertexUVCXYZ*>(Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, texture, VERTEX_FORMAT_UVCXYZ, 6));
    if (!v) return;
    // Snaps the centre to whole units towards zero, so 10.7 becomes 10 and -10.7 becomes -10; the
    // corners keep their fractions.
    const float cx = std::trunc(px), cy = std::trunc(py);
    const float corners[6][2] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {hx, hy}, {-hx, hy}, {-hx, -hy}};
    const float uvs[6][2] = {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}};
    // Maps the six vertices of the two triangles to the four corner colours, with corners 0 and 2
    // shared. It must follow the order of corners and uvs.
    const int quad[6] = {0, 1, 2, 2, 3, 0};
    const uint32_t* colours = Draw_GetQuadColours(colour, alpha);
    const float z = g_DrawState.depth;
    if (std::fabs(angle) >= 0.0001f) {
        const float a = angle * 3.1415927f / 180.0f, ca = std::cos(a), sa = std::sin(a);
        for (int i = 0; i < 6; ++i) {
            const float dx = corners[i][0], dy = corners[i][1];
            // A positive angle turns towards smaller y: at 90 degrees the offset (hx, 0) lands at
            // (0, -hx).
            v[i] = {uvs[i][0], uvs[i][1], colours[quad[i]], cx + dx * ca + dy * sa, cy - dx * sa + dy * ca, z};
        }
        return;
    }
    for (int i = 0; i < 6; ++i) {
        v[i] = {uvs[i][0], uvs[i][1], colours[quad[i]], cx + corners[i][0], cy + corners[i][1], z};
    }
}

}  // namespace

// Walks from first up to but not including end, which is compared with !=, so step must land
// exactly on it. An empty emitter gives 0 and 0 forwards or -1 and -1 backwards, and the loop
// doesn't run.
void CParticleSystem_DrawEmitter(CParticleSystem* s, CParticleEmitter* e, int32_t first, int32_t end, int32_t step,
                                 int32_t colour, float alpha) {
    // Global-space particles already hold their final position, so adding the system's position
    // would move them twice.
    const float ox = s->global_space ? 0.0f : s->xdraw, oy = s->global_space ? 0.0f : s->ydraw;
    uint32_t saved[4];
    for (int i = 0; i < 4; ++i) saved[i] = g_RenderStateManager.RenderState(kBlendStates[i]);
    bool additive = false;
    // With both tints white, Tint would return the particle's own colour, so the multiplication is
    // skipped.
    const bool plainTint = (colour & 0xFFFFFF) == 0xFFFFFF && (s->color & 0xFFFFFF) == 0xFFFFFF;
    // What the particles of one type are drawn with, looked up again only
    // when the type changes.
    int32_t typeIndex = -2;
    const CParticleType* t = nullptr;
    CSprite* sprite = nullptr;
    TexturePageEntry* entry = nullptr;
    CTexture* texture = nullptr;
    bool drawable = false;
    for (int32_t i = first; i != end; i += step) {
        const CParticle& p = e->particles[static_cast<size_t>(i)];
        if (p.type != typeIndex) {
            typeIndex = p.type;
            t = ParticleType_Get(typeIndex);
            // A sprite takes precedence over the shape. One without frames makes the type
            // undrawable rather than falling back to the shape.
            sprite = t ? Sprite_Get(t->sprite) : nullptr;
            entry = nullptr;
            texture = nullptr;
            if (!t) drawable = false;
            else if (sprite) drawable = sprite->m_numFrames > 0;
            else if (t->shape < 0 || t->shape >= PARTICLE_SHAPE_COUNT) drawable = false;
            else {
                entry = ParticleShape_BoundEntry(t->shape);
                if (!entry) texture = ParticleShape_Texture(t->shape);
                drawable = entry || texture;
            }
        }
        // The drawable test also protects the code below, which uses t freely: a type that no
        // longer exists leaves t null and drawable false.
        if (p.life < 1 || !drawable) continue;
        // The wiggle is worked out from age and seed for this draw only and never written back, so
        // the stored angle and size don't drift.
        const float wo = t->ang_wiggle != 0 ? Particle_Wiggle(p.age, p.seed, 16, 2) : 0.0f;
        const bool sizeWiggle = t->size_xwiggle != 0 || t->size_ywiggle != 0;
        const float ws = sizeWiggle ? Particle_Wiggle(p.age, p.seed, 16, 1) : 0.0f;
        const float angle = p.angle + (t->ang_relative ? p.direction : 0.0f) + wo * t->ang_wiggle;
        // The wiggle is added before the type's scale: size 1, ws 0.5, size_xwiggle 0.2 and xscale
        // 2 give 2.2.
        const float xs = (p.xsize + ws * t->size_xwiggle) * t->xscale;
        const float ys = (p.ysize + ws * t->size_ywiggle) * t->yscale;
        if (t->additive != additive) {
            for (int k = 0; k < 4; ++k) {
                // Leaving additive mode restores the states found on entry, not fixed defaults, so
                // the caller's blending applies to the other particles.
                g_RenderStateManager.SetRenderState(kBlendStates[k], t->additive ? kAdditive[k] : saved[k]);
            }
            additive = t->additive;
        }
        const uint32_t tint = plainTint ? static_cast<uint32_t>(p.colour) & 0xFFFFFF : Tint(p.colour, colour, s->color);
        const float a = s->alpha * p.alpha * alpha;
        const float x = ox + p.x, y = oy + p.y;
        if (sprite) sprite->Draw(p.frame, x, y, xs, ys, angle, tint, a);
        else if (entry) TPE_DrawExt(entry, 32, 32, x, y, xs, ys, angle * 3.1415927f / 180.0f, tint, a);
        else ShapeQuad(texture, x, y, 32.0f * xs, 32.0f * ys, angle, tint, a);
    }
    // Needed when the last particle drawn was additive, otherwise its blending would leak into
    // whatever is drawn next.
    if (additive) {
        for (int k = 0; k < 4; ++k) g_RenderStateManager.SetRenderState(kBlendStates[k], saved[k]);
    }
}

void ParticleSystem_Draw(int32_t id, int32_t colour, float alpha) {
    CParticleSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    const bool resetWorld = s->global_space && HaveDevice();
    const Matrix world = g_Matrices[MATRIX_WORLD];
    // Particles of a global-space system were placed through the system matrix at birth, so the
    // world matrix must not move them again.
    if (resetWorld) Graphics_SetMatrix(MATRIX_WORLD, Matrix_Identity());
    for (CParticleEmitter* e : s->emitters) {
        if (!e->enabled) continue;
        // SpawnParticles appends at the end, so rising indices put later additions on top, and the
        // reverse walk puts them underneath.
        if (s->oldtonew) CParticleSystem_DrawEmitter(s, e, 0, e->count, 1, colour, alpha);
        else CParticleSystem_DrawEmitter(s, e, e->count - 1, -1, -1, colour, alpha);
    }
    if (resetWorld) Graphics_SetMatrix(MATRIX_WORLD, world);
}

// Draws a system under its matrix times the current world matrix.
void ParticleSystem_DrawTransformed(int32_t id, int32_t colour, float alpha) {
    CParticleSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    if (!s->global_space) ParticleSystem_PrepareDraw(s);
    const Matrix world = g_Matrices[MATRIX_WORLD];
    Matrix system;
    for (int i = 0; i < 16; ++i) system.m[i] = s->matrix[i];
    const bool device = HaveDevice();
    // For a global-space system ParticleSystem_Draw swaps this product for the identity and then
    // puts it back, so the restore below still has to return to the caller's matrix.
    if (device) Graphics_SetMatrix(MATRIX_WORLD, Matrix_Multiply(system, world));
    ParticleSystem_Draw(id, colour, alpha);
    if (device) Graphics_SetMatrix(MATRIX_WORLD, world);
}

void Particles_DrawElement(CLayerElement* element) {
    // The kind is checked before the particle fields are read, since other kinds of element share
    // the same list.
    if (!element || element->Kind() != LAYER_ELEMENT_PARTICLES) return;
    const CParticleSystem* s = ParticleSystem_Get(element->particles.system);
    // A system with automaticDraw off is skipped here but can still be drawn by calling
    // ParticleSystem_Draw directly.
    if (!s || !s->automaticDraw) return;
    ParticleSystem_DrawTransformed(s->id, element->particles.blend, element->particles.alpha);
}

void Particles_DrawRoom() {
    if (!g_CurrentRoom || !g_CurrentRoom->layers) return;
    // Deepest layer first, as the room draws.
    for (CLayer* l = Room_Layers(g_CurrentRoom)->layers.last; l; l = l->prev) {
        // Hiding a layer hides its particle systems too; this affects drawing only.
        if (!l->visible) continue;
        for (CLayerElement* e = l->elements.first; e; e = e->next) Particles_DrawElement(e);
    }
}
