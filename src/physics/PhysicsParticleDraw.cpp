// Physics particles drawn as sprite quads straight into the primitive batch,
// one quad per particle, in runs the batch can hold.
#include <algorithm>
#include <cmath>

#include "assets/Sprite.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/TexturePages.h"
#include "physics/Physics.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

// Particles per batch request: 16,380 vertices.
constexpr int32_t kParticlesPerRun = 2730;

// What a sprite frame draws from.
struct ParticleFrame {
    CTexture* texture = nullptr;
    // The frame's rectangle on its page in texture coordinates; the offsets, crop sizes and origin
    // below are in sprite pixels.
    float uL = 0, vT = 0, uR = 0, vB = 0;
    float xoffset = 0, yoffset = 0;
    float cropWidth = 1, cropHeight = 1;
    float xorigin = 0, yorigin = 0;
};

bool FrameOf(int32_t spriteIndex, int32_t subimage, ParticleFrame* out) {
    CSprite* sprite = Sprite_Get(spriteIndex);
    if (!sprite || sprite->m_numFrames <= 0) return false;
    // Wraps any subimage into the sprite's frames. In C++ the remainder keeps the sign of the
    // dividend, so with 4 frames -1 stays -1 and the added 4 makes it 3, while 5 gives 1.
    int32_t frame = subimage % sprite->m_numFrames;
    if (frame < 0) frame += sprite->m_numFrames;
    float x = 0, y = 0, w = 0, h = 0;
    int32_t page = -1;
    if (!sprite->m_tpes.empty()) {
        TexturePageEntry* e = static_cast<size_t>(frame) < sprite->m_tpes.size() ? sprite->m_tpes[frame] : nullptr;
        if (!e) return false;
        // A zero crop size becomes 1 so that the quad has some area. The change is made in the
        // entry itself, so it outlasts this call.
        if (e->crop_width == 0) e->crop_width = 1;
        if (e->crop_height == 0) e->crop_height = 1;
        x = e->x, y = e->y, w = e->w, h = e->h;
        out->xoffset = e->x_offset;
        out->yoffset = e->y_offset;
        out->cropWidth = e->crop_width;
        out->cropHeight = e->crop_height;
        page = e->texture;
    } else {
        // A frame with a page of its own: the whole page.
        if (static_cast<size_t>(frame) >= sprite->m_textures.size()) return false;
        page = sprite->m_textures[static_cast<size_t>(frame)];
        w = static_cast<float>(sprite->m_width);
        h = static_cast<float>(sprite->m_height);
        out->cropWidth = w;
        out->cropHeight = h;
    }
    CTexturePage* p = TexturePage_Get(page);
    if (!p) return false;
    out->texture = static_cast<CTexture*>(p->texture);
    // Page pixels become fractions of the page: with a texelWidth of 1/1024, x 256 and w 64 give
    // 0.25 and 0.3125.
    out->uL = x * p->texelWidth;
    out->vT = y * p->texelHeight;
    out->uR = (x + w) * p->texelWidth;
    out->vB = (y + h) * p->texelHeight;
    out->xorigin = static_cast<float>(sprite->m_xOrigin);
    out->yorigin = static_cast<float>(sprite->m_yOrigin);
    return true;
}

bool Matches(const PhysicsParticleSystem& ps, size_t i, uint32_t typeMask, int32_t category) {
    // A particle without flags passes whatever the mask; otherwise one shared bit is enough, so
    // flags 6 pass mask 2 but not mask 1. Category 0 lets all user data through.
    return (ps.flags[i] == 0 || (ps.flags[i] & typeMask) != 0) && (category == 0 || ps.userData[i] == category);
}

// Calls emit(particle index, six vertices) for every matching particle, the
// vertices asked of the batch in runs.
template <typename Emit>
void EmitRuns(const PhysicsParticleSystem& ps, const ParticleFrame& f, uint32_t typeMask, int32_t category, Emit emit) {
    int32_t matching = 0;
    // Counted first so that each request asks for exactly the vertices it fills. The count is also
    // the only bound on next in the second pass, so emit must not change flags or user data.
    for (size_t i = 0; i < ps.flags.size(); ++i) matching += Matches(ps, i, typeMask, category) ? 1 : 0;
    size_t next = 0;
    while (matching > 0) {
        // 6000 matching particles go out as runs of 2730, 2730 and 540. next carries on from run
        // to run, so no particle is drawn twice.
        const int32_t run = std::min(matching, kParticlesPerRun);
        auto* v = static_cast<VertexUVCXYZ*>(
            Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, f.texture, VERTEX_FORMAT_UVCXYZ, run * 6));
        if (!v) return;
        for (int32_t filled = 0; filled < run; ++next) {
            if (!Matches(ps, next, typeMask, category)) continue;
            emit(next, v + 6 * filled);
            ++filled;
        }
        matching -= run;
    }
}

void PutQuad(VertexUVCXYZ* v, const ParticleFrame& f, const float x[4], const float y[4], const uint32_t c[4]) {
    const float z = g_DrawState.depth;
    // Two triangles cover the quad: corners 0, 1, 2 and 2, 3, 0. The shared corners are copied, so
    // both triangles meet with identical values.
    v[0] = {f.uL, f.vT, c[0], x[0], y[0], z};
    v[1] = {f.uR, f.vT, c[1], x[1], y[1], z};
    v[2] = {f.uR, f.vB, c[2], x[2], y[2], z};
    v[3] = v[2];
    v[4] = {f.uL, f.vB, c[3], x[3], y[3], z};
    v[5] = v[0];
}

}  // namespace

void CPhysicsWorld::DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage) const {
    ParticleFrame f;
    if (!FrameOf(sprite, subimage, &f)) return;
    const PhysicsParticleSystem& ps = *particles;
    const float inv = 1.0f / scale;
    const bool ids = g_DrawState.cornerIds;
    EmitRuns(ps, f, typeMask, category, [&](size_t i, VertexUVCXYZ* v) {
        // inv turns world units into pixels, while the frame offset and the origin are pixels
        // already. At scale 0.1 a particle at x 3 with offset 2 and origin 8 starts at 30 + 2 - 8
        // = 24.
        const float left = ps.positions[i].x * inv + f.xoffset - f.xorigin;
        const float top = ps.positions[i].y * inv + f.yoffset - f.yorigin;
        const float right = left + f.cropWidth, bottom = top + f.cropHeight;
        const PhysicsParticleColour pc = ps.colours[i];
        const auto alpha = static_cast<int32_t>(static_cast<float>(pc.a) / 255.0f * 255.0f);
        const uint32_t colour = static_cast<uint32_t>(pc.b) << 16 | static_cast<uint32_t>(pc.g) << 8 | pc.r |
                                static_cast<uint32_t>(std::clamp(alpha, 0, 255)) << 24;
        uint32_t c[4] = {colour, colour, colour, colour};
        // Numbers the corners in the lowest bits of the red and blue bytes: corner 0 has both
        // clear, 1 has bit 0, 2 has bit 16 and 3 has both. Each of these channels changes by at
        // most one step.
        if (ids) {
            c[0] &= 0xFFFEFFFEu;
            c[1] = (c[1] & 0xFFFEFFFEu) | 1u;
            c[2] = (c[2] & 0xFFFEFFFEu) | 0x10000u;
            c[3] |= 0x10001u;
        }
        const float x[4] = {left, right, right, left}, y[4] = {top, top, bottom, bottom};
        PutQuad(v, f, x, y, c);
    });
}

void CPhysicsWorld::DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage,
                                     float xscale, float yscale, float angle, int32_t colour, float alpha) const {
    ParticleFrame f;
    if (!FrameOf(sprite, subimage, &f)) return;
    const PhysicsParticleSystem& ps = *particles;
    const float inv = 1.0f / scale;
    // The corner offsets are the same for all particles, so they are worked out once. They are
    // measured from the sprite's origin, which makes scaling and turning happen about it; a
    // negative scale mirrors the image.
    const float a = (f.xoffset - f.xorigin) * xscale, b = a + f.cropWidth * xscale;
    const float c = (f.yoffset - f.yorigin) * yscale, d = c + f.cropHeight * yscale;
    const float cx[4] = {a, b, b, a}, cy[4] = {c, c, d, d};
    // angle is in radians here. Below 0.001, about 0.06 degrees, the corners are added without a
    // turn.
    const bool turn = !(std::fabs(angle) < 0.001f);
    const float cs = turn ? std::cos(angle) : 1.0f, sn = turn ? std::sin(angle) : 0.0f;
    uint32_t colours[4];
    // One set of colours made from the arguments serves every quad, so the particles' own colours
    // are not used.
    std::copy_n(Draw_GetQuadColours(static_cast<uint32_t>(colour), alpha), 4, colours);
    EmitRuns(ps, f, typeMask, category, [&](size_t i, VertexUVCXYZ* v) {
        const float px = ps.positions[i].x * inv, py = ps.positions[i].y * inv;
        float x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            if (turn) {
                // At a quarter turn cs is 0 and sn is 1, so the offset (10, 0) becomes (0, -10):
                // counter-clockwise where y grows downwards.
                x[k] = px + cs * cx[k] + sn * cy[k];
                y[k] = py - sn * cx[k] + cs * cy[k];
            } else {
                x[k] = px + cx[k];
                y[k] = py + cy[k];
            }
        }
        PutQuad(v, f, x, y, colours);
    });
}

namespace {

// The world and the sprite of a draw builtin; null after the error.
CPhysicsWorld* DrawWorld(RValue* args, int32_t* sprite) {
    CPhysicsWorld* w = g_CurrentRoom ? Physics_CurrentWorld() : nullptr;
    if (!w || !w->world) {
        Error_Raise("physics_particles_draw() The current room does not have a physics world representation");
        return nullptr;
    }
    *sprite = ZBGetRef(args, 2, REFTAG_SPRITE, false);
    if (*sprite < 0 || *sprite >= Sprite_Count() || !Sprite_Get(*sprite)) {
        // The message counts arguments from one, so args[2] is reported as 3.
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), 3,
                    RefType_GetName(REFTAG_SPRITE), *sprite, Sprite_Count());
        return nullptr;
    }
    return w;
}

}  // namespace

void Physics_DrawParticlesBuiltin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    RValue padded[4];
    // DrawWorld and the call below read fixed positions whatever argc is, so places past the
    // passed arguments are filled with 0.
    for (int i = 0; i < 4; ++i) padded[i] = i < argc ? args[i] : RValue_MakeReal(0);
    int32_t sprite = -1;
    CPhysicsWorld* w = DrawWorld(padded, &sprite);
    if (!w) return;
    w->DrawParticles(ZBGetUint32(padded, 0), ZBGetInt32(padded, 1), sprite, ZBGetInt32(padded, 3));
}

void Physics_DrawParticlesExtBuiltin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    RValue padded[9];
    for (int i = 0; i < 9; ++i) padded[i] = i < argc ? args[i] : RValue_MakeReal(0);
    int32_t sprite = -1;
    CPhysicsWorld* w = DrawWorld(padded, &sprite);
    if (!w) return;
    // The script's angle is in degrees and DrawParticlesExt takes radians, so 90 becomes about
    // 1.571.
    w->DrawParticlesExt(ZBGetUint32(padded, 0), ZBGetInt32(padded, 1), sprite, ZBGetInt32(padded, 3),
                        ZBGetFloat(padded, 4), ZBGetFloat(padded, 5), ZBGetFloat(padded, 6) * kPhysicsPi / 180.0f,
                        ZBGetInt32(padded, 7), ZBGetFloat(padded, 8));
}
