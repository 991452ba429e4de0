// Skeleton drawing: the region and mesh attachments of a posed skeleton as
// textured triangles of the primitive batch, with slot, skeleton and
// attachment colour and clipping attachments.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "assets/Sprite.h"
#include "core/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/RenderState.h"
#include "graphics/Shaders.h"
#include "graphics/TexturePages.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "skeleton/SkeletonInstance.h"
#include "skeleton/SkeletonSprite.h"

// When set, DrawSkeleton gives each attachment it draws its slot's own blend mode, and
// g_SkeletonBlendOverride is not consulted.
bool g_SkeletonBlendModes = false;
// Counts only while slot blend modes are off and the engine blend is 5, 6, 5, 6; any other blend
// set by the game is then left alone.
bool g_SkeletonBlendOverride = true;

namespace {

// Two triangles, 0-1-2 and 2-3-0, over a region's four corners. These are vertex numbers, so the
// vertex writer doubles them to reach the x and y values.
constexpr uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};

// World vertices, shared by every draw; it only grows.
skel::Vec<double> g_world;
skel::Vec<float> g_worldFloat, g_uvs;

// The page of an attachment's texture and the mapping of its coordinates
// onto that page (a game-data page is one entry's rectangle).
struct PageMap {
    // An attachment coordinate c lands at u0 + c * du. With an entry at x 256, 128 wide, and a
    // texel width of 1/1024, u0 is 0.25 and du 0.125, so c = 0.5 gives 0.3125.
    CTexture* texture = nullptr;
    float u0 = 0, v0 = 0, du = 1, dv = 1;
};

// Returns false, leaving the defaults in out, when there is no record, its id is negative, a
// borrowed page has changed serial, or the page has no device texture. The caller then skips the
// attachment but goes on with the draw order.
bool ResolvePage(const void* rendererObject, PageMap* out) {
    const auto* t = static_cast<const SkeletonPageTexture*>(rendererObject);
    if (!t) return false;
    const int32_t id = SkeletonPageTexture_Id(t);
    if (id < 0) return false;
    // A borrowed page that was freed since draws nothing, not what took its slot.
    if (t->borrowed && !t->entry && TexturePage_Serial(id) != t->serial) return false;
    CTexturePage* p = TexturePage_Get(id, false, false, false, true);
    if (!p || !p->texture) return false;
    out->texture = static_cast<CTexture*>(p->texture);
    if (t->entry) {
        out->u0 = float(t->entry->x) * p->texelWidth, out->v0 = float(t->entry->y) * p->texelHeight;
        out->du = float(t->entry->w) * p->texelWidth, out->dv = float(t->entry->h) * p->texelHeight;
    } else {
        out->u0 = out->v0 = 0;
        // The page may cover only part of its device texture, so its size is scaled by the texel
        // size instead of assuming 1.
        out->du = float(p->width) * p->texelWidth, out->dv = float(p->height) * p->texelHeight;
    }
    return true;
}

// The page texture record of a region or mesh attachment and whether its
// page holds premultiplied alpha.
const void* TextureOf(const skel::Attachment& a, bool spritePremultiplied, bool* pma) {
    *pma = spritePremultiplied;
    if (a.type == skel::AttachmentType::Region) return static_cast<const skel::RegionAttachment&>(a).rendererObject;
    // The cast takes anything but a region for a mesh, so callers must pass one of these two
    // types. A mesh with an atlas page uses that page's own premultiplied flag; otherwise the
    // sprite's flag stands.
    const auto& m = static_cast<const skel::MeshAttachment&>(a);
    if (!m.region || !m.region->page) return m.rendererObject;
    *pma = m.region->page->pma;
    return m.region->page->rendererObject;
}

// The four blend states (source, destination, alpha source, alpha
// destination) and their factor codes: 2 one, 4 inverse source colour,
// 5 source alpha, 6 inverse source alpha, 9 destination colour.
constexpr int32_t kBlendStates[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};

// Colour and alpha get the same pair of factors, which lets DrawSkeleton compare and restore the
// four states as a set.
void SetBlend(uint32_t source, uint32_t destination) {
    g_RenderStateManager.SetRenderState(RS_SRCBLEND, source);
    g_RenderStateManager.SetRenderState(RS_DESTBLEND, destination);
    g_RenderStateManager.SetRenderState(RS_SRCBLENDALPHA, source);
    g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, destination);
}

// The factors of a slot blend mode, on a page with or without premultiplied
// alpha.
void SetSlotBlend(skel::BlendMode mode, bool pma) {
    // Only Normal and Additive depend on the page's alpha: Normal gives 5, 6 on a straight page
    // and 2, 6 on a premultiplied one. Multiply and Screen use one pair for both.
    switch (mode) {
    case skel::BlendMode::Normal: return SetBlend(pma ? 2 : 5, 6);
    case skel::BlendMode::Additive: return SetBlend(pma ? 2 : 5, 2);
    case skel::BlendMode::Multiply: return SetBlend(9, 6);
    case skel::BlendMode::Screen: return SetBlend(2, 4);
    }
    SetBlend(5, 6);
}

// Clamps before scaling and then truncates, so 0.5 becomes 127 (from 127.5), 1.0 becomes 255 and
// anything above 1 stays 255.
uint8_t Byte(double v) { return uint8_t(int32_t(std::clamp(v, 0.0, 1.0) * 255.0) & 0xFF); }

// The dark colour of two-colour tinting goes to the current shader's
// "lk_SpineTintBlackColour": the shader seen last, its uniform (-1 for
// none), the four floats last uploaded and whether they must go again.
struct TintBlack {
    const CShader* shader = nullptr;
    int32_t uniform = -1;
    float last[4] = {};
    bool pending = false;
};
TintBlack g_tint;

// Runs once at the start of a skeleton draw, so the uniform lookup by name is not repeated for
// each slot. Setting pending makes the first upload go out even if the value equals the last one,
// because the new shader has not received it from here.
void SeeShader() {
    if (g_Shaders.current == g_tint.shader) return;
    g_tint.shader = g_Shaders.current;
    g_tint.pending = true;
    g_tint.uniform = g_tint.shader ? Shader_GetUniformIndex(g_tint.shader, "lk_SpineTintBlackColour") : -1;
}

// A slot's dark colour times the draw colour, with the draw alpha; a slot
// without one sends black. Uploaded (after what the batch holds is drawn)
// only when it differs from the last value or the shader changed.
void UploadTintBlack(const skel::Slot& slot, double r, double g, double b, float alpha) {
    if (!g_Shaders.current || g_tint.uniform < 0) return;
    const skel::Color dark = slot.hasDarkColor ? slot.darkColor : skel::Color{0, 0, 0, 0};
    const float value[4] = {float(dark.r * r), float(dark.g * g), float(dark.b * b), alpha};
    if (!g_tint.pending && std::equal(value, value + 4, g_tint.last)) return;
    // Vertices already in the batch belong to slots with the previous dark colour. Without the
    // flush they would be drawn with the new one.
    Graphics_FlushBatch();
    std::copy(value, value + 4, g_tint.last);
    Shader_SetUniformFloatArray(g_tint.uniform, 4, value);
    g_tint.pending = false;
}

}  // namespace

// Expects a skeleton that Update has already posed at position 0, 0. Goes through the slots in
// draw order, computes each attachment's vertices, clips them if a clip is open, and writes them
// to the batch turned by angle and moved to x, y.
void CSkeletonSprite::DrawSkeleton(skel::Skeleton& skeleton, float x, float y, uint32_t colour, float alpha,
                                   float angle) {
    const double r = (colour & 0xFF) / 255.0, g = ((colour >> 8) & 0xFF) / 255.0, b = ((colour >> 16) & 0xFF) / 255.0;
    // The sign is turned because y grows downwards. At angle 90, cs is 0 and sn is -1, so the
    // point (1, 0) goes to (0, -1), which is up on the screen.
    const double theta = -double(angle) * 3.141592653589793 / 180.0;
    const double cs = std::cos(theta), sn = std::sin(theta);
    const float depth = g_DrawState.depth;
    // Blend management: the slot blend modes when they are on, else
    // premultiplied pages switch the engine's normal blend to its
    // premultiplied form; the states are put back afterwards.
    uint32_t saved[4];
    for (int i = 0; i < 4; ++i) saved[i] = g_RenderStateManager.RenderState(kBlendStates[i]);
    const bool normal = saved[0] == 5 && saved[1] == 6 && saved[2] == 5 && saved[3] == 6;
    const bool managed = g_SkeletonBlendModes || (g_SkeletonBlendOverride && normal);
    // Starts false because the managed override runs only from the straight blend 5, 6, so a first
    // page with straight alpha needs no state change.
    bool lastPma = false;
    SeeShader();
    for (skel::Slot* slot : skeleton.drawOrder) {
        skel::Attachment* a = slot->attachment;
        if (!a) {
            // A clip can end at a slot that shows nothing, so the clipper is told of the empty
            // slot too.
            if (clipper) clipper->ClipEnd(*slot);
            continue;
        }
        const float* uvs = nullptr;
        const uint16_t* triangles = nullptr;
        int32_t vertexFloats = 0, indexCount = 0;
        if (a->type == skel::AttachmentType::Region) {
            auto& region = static_cast<skel::RegionAttachment&>(*a);
            g_world.resize(8);
            region.ComputeWorldVertices(slot->bone, g_world.data(), 0, 2);
            uvs = region.uvs;
            triangles = kQuad;
            vertexFloats = 8, indexCount = 6;
        } else if (a->type == skel::AttachmentType::Mesh) {
            auto& mesh = static_cast<skel::MeshAttachment&>(*a);
            // This counts coordinates, not points: a mesh of 6 points has a length of 12.
            vertexFloats = mesh.worldVerticesLength;
            g_world.resize(size_t(vertexFloats));
            mesh.ComputeWorldVertices(*slot, 0, vertexFloats, g_world.data(), 0, 2);
            uvs = mesh.uvs.data();
            triangles = mesh.triangles.data();
            indexCount = int32_t(mesh.triangles.size());
            // The vertex writer reads uvs at the same indices as positions, so a shorter uv list
            // would be read past its end.
            if (mesh.uvs.size() < size_t(vertexFloats)) continue;
        } else if (a->type == skel::AttachmentType::Clipping) {
            // Made at the first clipping attachment and kept by the sprite for later draws.
            if (!clipper) clipper = new skel::SkeletonClipping;
            clipper->ClipStart(*slot, static_cast<skel::ClippingAttachment&>(*a));
            // Moves on without ClipEnd so that the clip just opened stays in force for the slots
            // that follow.
            continue;
        } else {
            if (clipper) clipper->ClipEnd(*slot);
            continue;
        }
        bool pma = false;
        const void* texture = TextureOf(*a, premultiplied, &pma);
        PageMap map;
        if (vertexFloats > 0 && indexCount > 0 && ResolvePage(texture, &map)) {
            g_worldFloat.resize(size_t(vertexFloats));
            for (int32_t i = 0; i < vertexFloats; ++i) g_worldFloat[size_t(i)] = float(g_world[size_t(i)]);
            const float* positions = g_worldFloat.data();
            if (clipper && clipper->IsClipping()) {
                clipper->ClipTriangles(positions, triangles, indexCount, uvs);
                // Positions, uvs and triangles must change together, since the clipped indices
                // refer to the clipped vertices. The arrays belong to the clipper and hold only
                // until it clips the next attachment.
                positions = clipper->clippedVertices.data();
                uvs = clipper->clippedUVs.data();
                triangles = clipper->clippedTriangles.data();
                indexCount = int32_t(clipper->clippedTriangles.size());
            }
            const skel::Color& sc = slot->color;
            const skel::Color& kc = skeleton.color;
            const skel::Color& ac = a->color;
            // Slot, skeleton, attachment and draw alpha multiply: a slot at 0.5 drawn with alpha
            // 0.5, the others at 1, gives 0.25, stored as 63.
            const double A = sc.a * kc.a * ac.a * alpha;
            double R = sc.r * kc.r * ac.r * r, G = sc.g * kc.g * ac.g * g, B = sc.b * kc.b * ac.b * b;
            if (g_SkeletonBlendModes) {
                SetSlotBlend(slot->data.blendMode, pma);
                // A premultiplied page is blended with source factor one in Normal and Additive,
                // so the tint must carry the alpha itself or a faded slot would stay too bright.
                if (pma) R *= A, G *= A, B *= A;
            } else if (managed) {
                // States are touched only where the page kind changes from one attachment to the
                // next, so a run of attachments of one kind sets them once.
                if (pma != lastPma) {
                    if (pma) SetBlend(2, 6);
                    else SetBlend(5, 6);
                    lastPma = pma;
                }
                if (pma) R *= A, G *= A, B *= A;
            }
            // Alpha sits in the top byte, then blue, green and red, the same order the draw colour
            // is unpacked from. Opaque pure red is 0xFF0000FF.
            const uint32_t word =
                uint32_t(Byte(A)) << 24 | uint32_t(Byte(B)) << 16 | uint32_t(Byte(G)) << 8 | uint32_t(Byte(R));
            // Must come before the vertices are allocated: the upload may flush the batch, and
            // this slot's vertices have to be drawn after the new value is set.
            UploadTintBlack(*slot, r, g, b, alpha);
            // Clipping can leave no triangles at all, in which case nothing is allocated.
            if (indexCount > 0) {
                // The batch takes plain triangles without indices, so there is one vertex for each
                // index and shared corners are written again: a region's 4 corners become 6
                // vertices.
                auto* v = static_cast<VertexUVCXYZ*>(
                    Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, map.texture, VERTEX_FORMAT_UVCXYZ, indexCount));
                if (v) {
                    for (int32_t k = 0; k < indexCount; ++k) {
                        // Turns a vertex number into the place of its x: vertex 3 has its
                        // coordinates at 6 and 7.
                        const int32_t i = triangles[k] * 2;
                        const double vx = positions[i], vy = positions[i + 1];
                        v[k].u = map.u0 + uvs[i] * map.du;
                        v[k].v = map.v0 + uvs[i + 1] * map.dv;
                        v[k].colour = word;
                        v[k].x = float(vx * cs - vy * sn + x);
                        v[k].y = float(vx * sn + vy * cs + y);
                        v[k].z = depth;
                    }
                }
            }
        }
        if (clipper) clipper->ClipEnd(*slot);
    }
    // Closes a clip whose end slot was not reached. The clipper outlives this call, so an open
    // clip would otherwise carry over into the next skeleton drawn.
    if (clipper) clipper->ClipEnd();
    // When the last managed page was straight, the blend is already back at 5, 6, equal to the
    // saved states, so nothing needs restoring.
    if (g_SkeletonBlendModes || lastPma)
        for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], saved[i]);
}

// Draws from the instance's lasting state if the sprite is the one the instance shows, and from a
// throwaway state otherwise, so drawing some other skeleton sprite does not disturb the instance's
// animation.
void CSkeletonSprite::Draw(CInstance* instance, const CSprite* sprite, float frame, float x, float y, float xscale,
                           float yscale, float angle, uint32_t colour, float alpha) {
    if (!Loaded()) return;
    // The drawing instance's own skeleton when this is its sprite: its
    // animations, skin and attachments at that frame.
    CSkeletonInstance* own =
        instance && sprite && Sprite_Get(instance->sprite_index) == sprite ? Skeleton_ForInstance(instance) : nullptr;
    if (own && own->skeleton) {
        // Passing the instance runs its Animation Update event and sends it the animation's event
        // keys.
        own->Update(frame, xscale, yscale, angle, instance, sprite);
        DrawSkeleton(*own->skeleton, x, y, colour, alpha, angle);
        if (own->drawCollision) SkeletonBounds_Draw(*own->rotatedBounds, x, y);
        return;
    }
    // No instance of its own: the sprite's first animation at that frame.
    CSkeletonInstance temporary(this);
    if (!temporary.skeleton) return;
    // Makes Update apply a pose even if the frame, scale and angle match what the new state
    // already holds.
    temporary.forceUpdate = true;
    temporary.Update(frame, xscale, yscale, angle, nullptr, sprite);
    DrawSkeleton(*temporary.skeleton, x, y, colour, alpha, angle);
}

// Makes the next draw look the uniform up again and upload. Without it, a new shader at a freed
// shader's address would pass for the old one.
void SkeletonDraw_ForgetShader() { g_tint = TintBlack{}; }

void Skeleton_DrawLine(float x1, float y1, float x2, float y2) {
    // A game shader reads textured vertices: the line takes the white
    // texture's corner.
    if (!g_Shaders.current) return Draw_Line(x1, y1, x2, y2);
    auto* v = static_cast<VertexUVCXYZ*>(
        Graphics_AllocBatchVertices(PRIM_LINELIST, Draw_WhiteTexture(), VERTEX_FORMAT_UVCXYZ, 2));
    if (!v) return;
    const float points[2][2] = {{x1, y1}, {x2, y2}};
    for (int i = 0; i < 2; ++i) {
        v[i].u = v[i].v = 0;
        v[i].colour = g_DrawState.colour;
        v[i].x = points[i][0], v[i].y = points[i][1];
        v[i].z = g_DrawState.depth;
    }
}

// Draws the enclosing box and then the outline of each polygon below count, all in the current
// draw colour. The bounds must already be scaled and rotated, because only x and y are added here.
void SkeletonBounds_Draw(const skel::SkeletonBounds& bounds, float x, float y) {
    const float l = float(x + bounds.minX), t = float(y + bounds.minY);
    const float r = float(x + bounds.maxX), b = float(y + bounds.maxY);
    Skeleton_DrawLine(l, t, r, t);
    Skeleton_DrawLine(r, t, r, b);
    Skeleton_DrawLine(r, b, l, b);
    Skeleton_DrawLine(l, b, l, t);
    for (int32_t k = 0; k < bounds.count; ++k) {
        const auto& p = bounds.polygons[size_t(k)];
        const size_t n = p.vertices.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            // The last corner joins back to the first: with 4 corners, i = 3 gives j = 0.
            const size_t j = (i + 1) % n;
            Skeleton_DrawLine(float(x + p.vertices[2 * i]), float(y + p.vertices[2 * i + 1]),
                              float(x + p.vertices[2 * j]), float(y + p.vertices[2 * j + 1]));
        }
    }
}

namespace {

const char* SkinName(const skel::Skeleton& s) { return s.skin ? s.skin->name.c_str() : ""; }

}  // namespace

// With an instance that has a skeleton, the animation and skin set here stay on that instance
// after the draw. Otherwise a temporary state is used and dropped.
void CSkeletonSprite::DrawAnimation(const char* animation, const char* skin, float frame, float x, float y,
                                    float xscale, float yscale, float angle, uint32_t colour, float alpha,
                                    CInstance* instance, const CSprite* sprite) {
    if (!Loaded()) return;
    CSkeletonInstance* own = instance ? Skeleton_ForInstance(instance) : nullptr;
    // Given null, the constructor returns at once, so nothing is built when the instance's own
    // state is used.
    CSkeletonInstance temporary(own ? nullptr : this);
    CSkeletonInstance& s = own ? *own : temporary;
    if (!s.skeleton) return;
    const skel::Animation* before = s.currentAnimation;
    if (!animation) s.SetAnimation(nullptr, 0, true, nullptr);
    else if (std::string_view(animation) != s.GetTrackAnimationName(0)) s.SetAnimation(animation, 0, true, nullptr);
    if (!skin || std::string_view(skin) != SkinName(*s.skeleton)) s.SetSkin(skin);
    // SetAnimation does not set the flag when the change is mixed, so it is set here for the new
    // animation to show even at an unchanged frame.
    if (s.currentAnimation != before) s.forceUpdate = true;
    s.Update(frame, xscale, yscale, angle, nullptr, sprite);
    DrawSkeleton(*s.skeleton, x, y, colour, alpha, angle);
}

void CSkeletonSprite::DrawAtTime(const char* animation, const char* skin, float time, float x, float y, float xscale,
                                 float yscale, float angle, uint32_t colour, float alpha) {
    if (!Loaded()) return;
    CSkeletonInstance s(this);
    if (!s.skeleton) return;
    if (animation) s.SetAnimation(animation, 0, true, nullptr);
    s.SetSkin(skin);
    float frame = 0;
    // An animation without length would divide by zero; it is drawn at frame 0.
    if (s.currentAnimation && s.currentAnimation->duration > 0) {
        const double frames = s.currentAnimation->duration * GameSpeed_Get();
        // Rounds the time to the nearest game frame. For 2 seconds at 60 frames a second, time 0.5
        // gives 0.5 / 2 * 120 = 30, which Update, called without a sprite, turns back into 0.5
        // seconds.
        frame = float(std::floor(time / s.currentAnimation->duration * frames + 0.5));
    }
    s.forceUpdate = true;
    s.Update(frame, xscale, yscale, angle, nullptr, nullptr);
    DrawSkeleton(*s.skeleton, x, y, colour, alpha, angle);
}

// Poses a copy, so the source keeps its own frame, animation and skin. If the source was built
// from other skeleton data, CopyFrom changes nothing and the sprite's first animation is the
// starting point.
void CSkeletonSprite::DrawInstanceCopy(const CSkeletonInstance& source, const char* animation, const char* skin,
                                       float frame, float x, float y, float xscale, float yscale, float angle,
                                       uint32_t colour, float alpha) {
    if (!Loaded()) return;
    CSkeletonInstance s(this);
    if (!s.skeleton) return;
    s.CopyFrom(source);
    if (animation) s.SetAnimation(animation, 0, true, nullptr);
    if (skin) s.SetSkin(skin);
    s.Update(frame, xscale, yscale, angle, nullptr, nullptr);
    DrawSkeleton(*s.skeleton, x, y, colour, alpha, angle);
}

void CSkeletonSprite::DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale,
                                    float angle, const CSprite* sprite) {
    if (!Loaded()) return;
    CSkeletonInstance s(this);
    if (!s.skeleton) return;
    // A null name picks the first animation. A name that is not found leaves the first one in
    // place, which the constructor has already set.
    s.SetAnimation(animation, 0, true, nullptr);
    s.forceUpdate = true;
    s.Update(frame, xscale, yscale, angle, nullptr, sprite);
    SkeletonBounds_Draw(*s.rotatedBounds, x, y);
}
