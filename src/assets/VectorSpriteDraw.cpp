/*
 * Draws a vector sprite's frame, once or tiled over a region, as triangles. VectorSprite_DrawFrame
 * builds the sprite matrix, opens and closes stencil masks around a timeline's objects, and passes
 * each shape to DrawShape, which works out the colour terms and draws a cached buffer or the shape
 * itself through DrawWithTerms. That same walk fills new cache buffers: while g_buildSink is set,
 * its vertices go to memory instead of the batch. The scratch tables and g_buildSink are shared
 * globals, so draws must not overlap. Render states changed on the way are put back when the frame
 * ends.
 */
#include "assets/VectorSpriteDraw.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <list>
#include <vector>

#include "assets/Sprite.h"
#include "assets/VectorSprite.h"
#include "core/DebugOutput.h"
#include "core/HashMap.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/Shaders.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/VectorSpriteCache.h"
#include "runtime/MainLoop.h"

namespace {

// Indices are 16 bits wide, so no triangle could address a vertex past this count.
constexpr size_t kMaxVertices = 65536;
// Both request sizes are whole numbers of triangles, so splitting a long run never cuts a triangle
// in two.
constexpr size_t kMaxQuadsPerRequest = 2730;      // 16,380 vertices
constexpr size_t kMaxTrianglesPerRequest = 5461;  // 16,383 vertices
// Twenty twips make a pixel: 320 twips x 0.05 = 16 pixels.
constexpr float kTwips = 0.05f;
constexpr float kDegToRad = 0.017453292f;
// The most tiles one tiled draw makes (as many as a bitmap sprite's).
constexpr double kMaxTiles = 16777216.0;
// The value 8 occurs twice without a clash: kStencilAlways is a comparison for RS_STENCILFUNC,
// kStencilDecrement an operation for RS_STENCILPASS.
constexpr uint32_t kStencilAlways = 8, kStencilEqual = 3;
constexpr uint32_t kStencilIncrement = 7, kStencilDecrement = 8, kStencilKeep = 1;

struct Point {
    float x, y;
};

// Colour terms: per channel m = ((colour byte + 1) x mul) >> 8, then a
// colour c becomes add + ((c x m) >> 8), clamped.
struct ColourTerms {
    // 256 stands for 1.0, and index 0 belongs to the lowest byte of a colour.
    uint32_t m[4];
    int32_t add[4];
    // With m = 128 and add = 50, a byte of 200 becomes 50 + (200 x 128 >> 8) = 150. The sum is
    // signed and clamped per channel, so a negative add stops at 0 and a large one at 255 instead
    // of spilling into the next byte.
    uint32_t Apply(uint32_t c) const {
        uint32_t out = 0;
        for (int ch = 0; ch < 4; ++ch) {
            const uint32_t byte = (c >> (8 * ch)) & 255;
            const int64_t v = int64_t(add[ch]) + int64_t((byte * m[ch]) >> 8);
            out |= uint32_t(std::clamp<int64_t>(v, 0, 255)) << (8 * ch);
        }
        return out;
    }
    // The colour of a textured fill: add + m per channel.
    uint32_t Constant() const {
        // An unchanged channel has m = 256 and add = 0; the clamp turns that 256 into 255, which
        // still fits the byte.
        uint32_t out = 0;
        for (int ch = 0; ch < 4; ++ch)
            out |= uint32_t(std::clamp<int64_t>(int64_t(add[ch]) + int64_t(m[ch]), 0, 255)) << (8 * ch);
        return out;
    }
};

// Solid colours drawn through a texture (while a shader is set): every
// such vertex samples the texel at (u, v) of `texture`.
struct TextureMode {
    bool on = false;
    CTexture* texture = nullptr;
    float u = 0, v = 0;
};

struct UV {
    float u, v;
};

// Where a walk's vertices go: the batch, or (building a cache entry) a
// byte buffer in the vertex format of the entry.
std::vector<uint8_t>* g_buildSink = nullptr;

// The flag decides the vertex layout and whether Reserve passes the texture on; the texture of a
// plain target is ignored.
struct Target {
    CTexture* texture;
    bool textured;  // the 24-byte format with texture coordinates
};

// Declared ahead because FindOrBuild, which stands before the definition, runs this walk to build
// cache entries.
void DrawWithTerms(const CSprite* sprite, const VectorShape& shape, const float M[16], float f, bool aa,
                   const ColourTerms& terms, const TextureMode& mode);

// There is no divide by w, so M must be affine, with 0, 0, 0, 1 as its last column.
Point Transform(const float M[16], float x, float y) {
    return {M[0] * x + M[4] * y + M[12], M[1] * x + M[5] * y + M[13]};
}

UV TexCoords(const float T[16], float x, float y) {
    const Point p = Transform(T, x, y);
    return {p.x, p.y};
}

// The result is written while the inputs are still being read, so out must not be the same array
// as a or b. Callers with several factors therefore alternate between scratch matrices.
void MultiplyInto(const float a[16], const float b[16], float out[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = s;
        }
}

// Room for n vertices of the target's format: in the batch (a request of
// n) or at the end of the build buffer. Null when the batch refuses.
void* Reserve(const Target& t, size_t n) {
    const size_t stride = t.textured ? sizeof(VertexUVCXYZ) : sizeof(VertexXYZC);
    if (g_buildSink) {
        // The returned pointer holds only until the next Reserve, whose resize may move the
        // buffer. EmitPart finishes writing one request before it asks for another.
        const size_t at = g_buildSink->size();
        g_buildSink->resize(at + n * stride);
        return g_buildSink->data() + at;
    }
    return Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, t.textured ? t.texture : nullptr,
                                       t.textured ? VERTEX_FORMAT_UVCXYZ : VERTEX_FORMAT_XYZC, int32_t(n));
}

// The two vertex formats order their fields differently. Put hides that, so EmitPart has one body
// for both and the choice is made at compile time; the plain format drops the coordinates it is
// given.
template <bool Textured>
struct Vertex;
template <>
struct Vertex<false> {
    using Type = VertexXYZC;
    static void Put(Type* v, const Point& p, float z, uint32_t c, const UV&) { *v = {p.x, p.y, z, c}; }
};
template <>
struct Vertex<true> {
    using Type = VertexUVCXYZ;
    static void Put(Type* v, const Point& p, float z, uint32_t c, const UV& uv) { *v = {uv.u, uv.v, c, p.x, p.y, z}; }
};

// Fringe quads along the edges, then the triangles, written straight into
// requests the batch can take; colour(i) gives a vertex's colour, uv(i,
// fringe) its texture coordinates.
template <bool Textured, typename Colour, typename Coords>
void EmitPart(const Target& t, const Point* P, const Point* Q, bool fringe, const std::vector<uint16_t>& edges,
              const std::vector<uint16_t>& triangles, Colour colour, Coords uv) {
    using V = Vertex<Textured>;
    const float z = g_DrawState.depth;
    // Each edge becomes a quad between its two points P and their outward copies Q, as the
    // triangles P0 P1 Q0 and Q0 P1 Q1. The colour runs from full strength at P to transparent at
    // Q, which softens the outline.
    if (fringe) {
        const size_t quads = edges.size() / 2;
        for (size_t start = 0; start < quads; start += kMaxQuadsPerRequest) {
            const size_t n = std::min(quads - start, kMaxQuadsPerRequest);
            auto* v = static_cast<typename V::Type*>(Reserve(t, n * 6));
            // A refused request gives up the rest of the part, its triangles included; what was
            // written before stays in the batch.
            if (!v) return;
            for (size_t q = start; q < start + n; ++q, v += 6) {
                const uint16_t i0 = edges[2 * q], i1 = edges[2 * q + 1];
                const uint32_t c0 = colour(i0), c1 = colour(i1);
                // Clearing the top byte sets alpha to 0 but keeps the colour, so the fringe fades
                // out without drifting towards black.
                const uint32_t t0 = c0 & 0x00FFFFFFu, t1 = c1 & 0x00FFFFFFu;
                const UV q0 = uv(i0, true);
                V::Put(v + 0, P[i0], z, c0, uv(i0, false));
                V::Put(v + 1, P[i1], z, c1, uv(i1, false));
                V::Put(v + 2, Q[i0], z, t0, q0);
                V::Put(v + 3, Q[i0], z, t0, q0);
                v[4] = v[1];
                V::Put(v + 5, Q[i1], z, t1, uv(i1, true));
            }
        }
    }
    // Rounds down to whole triangles: 10 indices draw 9 vertices and the odd one is ignored.
    const size_t count = triangles.size() / 3 * 3;
    const uint16_t* idx = triangles.data();
    for (size_t start = 0; start < count; start += kMaxTrianglesPerRequest * 3) {
        const size_t n = std::min(count - start, kMaxTrianglesPerRequest * 3);
        auto* v = static_cast<typename V::Type*>(Reserve(t, n));
        if (!v) return;
        for (size_t k = 0; k < n; ++k) {
            const uint16_t i = idx[start + k];
            V::Put(v + k, P[i], z, colour(i), uv(i, false));
        }
    }
}

// One run in the target's format with a constant (u, v) when it is
// textured.
template <typename Colour>
void EmitSolid(const Target& t, const TextureMode& mode, const Point* P, const Point* Q, bool fringe,
               const std::vector<uint16_t>& edges, const std::vector<uint16_t>& triangles, Colour colour) {
    if (t.textured) {
        const UV at{mode.u, mode.v};
        EmitPart<true>(t, P, Q, fringe, edges, triangles, colour, [at](size_t, bool) { return at; });
    } else {
        EmitPart<false>(t, P, Q, fringe, edges, triangles, colour, [](size_t, bool) { return UV{0, 0}; });
    }
}

// Scratch tables shared by every draw (main thread only): transformed
// points and their fringe points, transformed colours.
std::vector<Point> g_points, g_fringe;
std::vector<uint32_t> g_colours;

// The first `count` vertices through M into the point table and, when a
// fringe is wanted and the part has normals, their fringe points (each
// moved f times its normal through M's linear part). True when the fringe
// points were made.
bool TransformPart(const float M[16], float f, const std::vector<float>& vertices, const std::vector<float>& normals,
                   bool fringeWanted, size_t count) {
    if (g_points.size() < count) g_points.resize(count);
    const float a = M[0], b = M[4], c = M[1], d = M[5], tx = M[12], ty = M[13];
    const float* in = vertices.data();
    Point* P = g_points.data();
    for (size_t i = 0; i < count; ++i)
        P[i] = {a * in[2 * i] + b * in[2 * i + 1] + tx, c * in[2 * i] + d * in[2 * i + 1] + ty};
    // With too few normals the part is drawn with hard edges. g_fringe then still holds the points
    // of an older part, so callers must go by the result before reading it.
    if (!fringeWanted || normals.size() < count * 2) return false;
    if (g_fringe.size() < count) g_fringe.resize(count);
    const float* n = normals.data();
    Point* Q = g_fringe.data();
    for (size_t i = 0; i < count; ++i) {
        const float nx = n[2 * i], ny = n[2 * i + 1];
        // The normal is a direction, so the translation is left out. Under a plain scale of 4 with
        // f = 0.25, the normal (1, 0) moves its point by 0.25 x 4 = 1.
        Q[i] = {P[i].x + f * (a * nx + b * ny), P[i].y + f * (c * nx + d * ny)};
    }
    return true;
}

void SetClamp(bool repeat) {
    RenderStateManager& r = g_RenderStateManager;
    const uint32_t value = repeat ? 0u : 1u;
    // Leaves early when nothing changes, because a flush for every textured fill would break the
    // batch into many small draws.
    if (r.SamplerState(0, SS_ADDRESSU) == value && r.SamplerState(0, SS_ADDRESSV) == value) return;
    // Vertices already in the batch keep the states they were added under.
    Graphics_FlushBatch();
    r.SetSamplerState(0, SS_ADDRESSU, value);
    r.SetSamplerState(0, SS_ADDRESSV, value);
}

// The anti-aliasing scale of a matrix: fringe vertices move `level` pixels.
float FringeScale(const float C[16], float level) {
    // Measures how many pixels one shape unit covers by projecting the origin and the two unit
    // axis points, then divides the wanted pixel distance by it. The result is in shape units, as
    // the normals in TransformPart need.
    float full[16];
    MultiplyInto(C, g_Matrices[MATRIX_WORLD_VIEW_PROJECTION].m, full);
    const float z = g_DrawState.depth;
    auto project = [&](float x, float y) {
        const float px = full[0] * x + full[4] * y + full[8] * z + full[12];
        const float py = full[1] * x + full[5] * y + full[9] * z + full[13];
        const float pw = full[3] * x + full[7] * y + full[11] * z + full[15];
        // A w of 0 is replaced by 1 so that the division stays finite.
        const float w = pw != 0 ? pw : 1.0f;
        return Point{px / w * float(g_View.viewport[2]), py / w * float(g_View.viewport[3])};
    };
    const Point o = project(0, 0), ax = project(1, 0), ay = project(0, 1);
    const float lx = std::hypot(ax.x - o.x, ax.y - o.y), ly = std::hypot(ay.x - o.x, ay.y - o.y);
    // Projected coordinates span -1 to 1, a length of 2, across the viewport, hence the half. The
    // longer axis counts, so under uneven scaling the fringe is no wider than `level` along either
    // axis.
    const float Z = 0.5f * std::max(lx, ly);
    // If one unit covers 4 pixels and level is 1, the scale is 0.25. A shape scaled to nothing or
    // a projection that is not finite falls back to the level itself.
    return Z > 0 && std::isfinite(Z) ? level / Z : level;
}

// The origin point always lands on (x, y), whatever the scale and angle. The angle is in degrees
// and turns the x axis towards negative y: at 90 degrees with scale 1 and no origin, (1, 0) goes
// to (0, -1).
void SpriteMatrix(float out[16], float xo, float yo, float x, float y, float xs, float ys, float angle) {
    // T(-origin) x S(scale) x R(angle) x T(x, y), row vectors.
    const float c = std::cos(angle * kDegToRad), s = std::sin(angle * kDegToRad);
    std::fill(out, out + 16, 0.0f);
    out[0] = xs * c, out[1] = -xs * s;
    out[4] = ys * s, out[5] = ys * c;
    out[10] = 1, out[15] = 1;
    out[12] = -xo * xs * c + -yo * ys * s + x;
    out[13] = xo * xs * s + -yo * ys * c + y;
}

// The alpha given replaces the top byte of the colour. The product is truncated, so 0.5 gives 127;
// values outside 0 to 1 end at 0 or 255.
uint32_t DrawColour(uint32_t colour, float alpha) {
    int32_t a = int32_t(alpha * 255.0f);
    if (a >= 256) a = 255;
    if (a < 0) a = 0;
    return (colour & 0xFFFFFFu) | uint32_t(a) << 24;
}

// Takes the states at construction and puts them back at the end of the scope, early returns
// included. It must be made before the first state change of a draw; the mask code also reads the
// caller's colour and depth write settings from it.
struct SavedStates {
    uint32_t addressU, addressV, ref, enable, func, pass, mask, depthWrite;
    SavedStates() {
        RenderStateManager& r = g_RenderStateManager;
        addressU = r.SamplerState(0, SS_ADDRESSU), addressV = r.SamplerState(0, SS_ADDRESSV);
        ref = r.RenderState(RS_STENCILREF), enable = r.RenderState(RS_STENCILENABLE);
        func = r.RenderState(RS_STENCILFUNC), pass = r.RenderState(RS_STENCILPASS);
        mask = r.RenderState(RS_COLORWRITEENABLE), depthWrite = r.RenderState(RS_ZWRITEENABLE);
    }
    ~SavedStates() {
        RenderStateManager& r = g_RenderStateManager;
        // A frame that changed nothing leaves the batch running.
        if (r.SamplerState(0, SS_ADDRESSU) == addressU && r.SamplerState(0, SS_ADDRESSV) == addressV &&
            r.RenderState(RS_STENCILREF) == ref && r.RenderState(RS_STENCILENABLE) == enable &&
            r.RenderState(RS_STENCILFUNC) == func && r.RenderState(RS_STENCILPASS) == pass &&
            r.RenderState(RS_COLORWRITEENABLE) == mask && r.RenderState(RS_ZWRITEENABLE) == depthWrite)
            return;
        // What is still queued belongs to the states of this frame, so it has to be drawn before
        // they are restored.
        Graphics_FlushBatch();
        r.SetSamplerState(0, SS_ADDRESSU, addressU), r.SetSamplerState(0, SS_ADDRESSV, addressV);
        r.SetRenderState(RS_STENCILREF, ref), r.SetRenderState(RS_STENCILENABLE, enable);
        r.SetRenderState(RS_STENCILFUNC, func), r.SetRenderState(RS_STENCILPASS, pass);
        r.SetRenderState(RS_COLORWRITEENABLE, mask), r.SetRenderState(RS_ZWRITEENABLE, depthWrite);
    }
};

// The texture of a gradient or bitmap fill and the matrix from shape
// points to its texture coordinates.
struct FillTexture {
    CTexture* texture = nullptr;
    // Filled in only when FillTextureOf returns FILL_TEXTURE.
    float matrix[16];
    bool repeat = false;
};
// The two failures differ in effect: without a texture only this fill is left out, while a missing
// page makes DrawWithTerms stop the whole style group.
enum FillTextureResult { FILL_NO_TEXTURE, FILL_TEXTURE, FILL_PAGE_MISSING };

// The page of the sprite's page entry `index`, with the entry; null when
// the entry or its page cannot be had.
CTexturePage* EntryPage(const CSprite* sprite, int32_t index, const TexturePageEntry** entry) {
    if (!sprite || index < 0 || size_t(index) >= sprite->m_tpes.size() || !sprite->m_tpes[size_t(index)])
        return nullptr;
    *entry = sprite->m_tpes[size_t(index)];
    // The entry has been handed out by now although the page may still fail, so callers must test
    // the returned page before they use the entry.
    CTexturePage* page = TexturePage_Get((*entry)->texture);
    // The callers divide by the device size, so a page without one counts as missing.
    if (!page || !page->texture || page->deviceWidth <= 0 || page->deviceHeight <= 0) return nullptr;
    return page;
}

void Scaling(float out[16], float sx, float sy, float tx, float ty) {
    const float m[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
    std::copy(m, m + 16, out);
}

// Chains the steps from shape point to texture coordinate into one matrix. For a gradient these
// are the fill's matrix, then G onto 0..1, then the rectangle on the page if it was rendered into
// one; for a bitmap, the fill's matrix onto bitmap pixels, then the scale and place of its entry
// or the size of its own texture.
FillTextureResult FillTextureOf(const CSprite* sprite, const VectorFill& fill, const float G[16], FillTexture* out) {
    float step[16], a[16];
    if (fill.type == VFILL_GRADIENT) {
        MultiplyInto(fill.matrix.m, G, a);
        if (fill.tpeIndex >= 0) {
            // The gradient rendered into an entry: its rectangle on the page.
            const TexturePageEntry* e = nullptr;
            CTexturePage* page = EntryPage(sprite, fill.tpeIndex, &e);
            if (!page) return FILL_PAGE_MISSING;
            const float W = float(page->deviceWidth), H = float(page->deviceHeight);
            // Using w - 1 and h - 1 keeps the far end inside the entry. For x = 10 and w = 64 on a
            // page 512 wide, 0 maps to 10 / 512 and 1 to 73 / 512, the entry's last column, not
            // the neighbour's first.
            Scaling(step, float(e->w - 1) / W, float(e->h - 1) / H, float(e->x) / W, float(e->y) / H);
            MultiplyInto(a, step, out->matrix);
            out->texture = static_cast<CTexture*>(page->texture);
        } else {
            if (!fill.texture) return FILL_NO_TEXTURE;
            std::copy(a, a + 16, out->matrix);
            out->texture = fill.texture;
        }
        out->repeat = false;
        return FILL_TEXTURE;
    }
    // With no sprite, as when a cache buffer is being built, a bitmap fill finds no character and
    // is left out.
    if (fill.characterIndex < 0 || !sprite || !sprite->m_vector ||
        size_t(fill.characterIndex) >= sprite->m_vector->characters.size())
        return FILL_NO_TEXTURE;
    const SwfCharacter& ch = sprite->m_vector->characters[size_t(fill.characterIndex)];
    if (ch.type != SWFCHAR_BITMAP) return FILL_NO_TEXTURE;
    if (ch.tpeIndex >= 0) {
        const TexturePageEntry* e = nullptr;
        CTexturePage* page = EntryPage(sprite, ch.tpeIndex, &e);
        if (!page) return FILL_PAGE_MISSING;
        if (e->original_width <= 0 || e->original_height <= 0) return FILL_NO_TEXTURE;
        // The bitmap may be stored scaled: w / ow page texels per bitmap pixel.
        const float kx = float(e->w) / float(e->original_width), ky = float(e->h) / float(e->original_height);
        // The offset is added in bitmap pixels, before the scale, hence the division by kx. A
        // bitmap 200 wide stored 100 wide at x = 50 has kx = 0.5: pixel 40 becomes 40 + 100 = 140,
        // then 140 x 0.5 = 70 texels, which is 50 + 40 x 0.5.
        Scaling(a, 1, 1, float(e->x) / kx, float(e->y) / ky);
        MultiplyInto(fill.matrix.m, a, step);
        Scaling(a, kx / float(page->deviceWidth), ky / float(page->deviceHeight), 0, 0);
        MultiplyInto(step, a, out->matrix);
        out->texture = static_cast<CTexture*>(page->texture);
    } else {
        if (!ch.texture || ch.width <= 0 || ch.height <= 0) return FILL_NO_TEXTURE;
        Scaling(a, 1.0f / float(ch.width), 1.0f / float(ch.height), 0, 0);
        MultiplyInto(fill.matrix.m, a, out->matrix);
        out->texture = ch.texture;
    }
    // Bit 1 is masked out, so kinds 0 and 2 repeat while 1 and 3 clamp.
    out->repeat = (fill.bitmapKind & ~2) == 0;
    return FILL_TEXTURE;
}

// ---- the cache of built shapes ----------------------------------------------------------------
// A shape keeps one key per set of colour terms and texture mode, in a
// hash map; each key lists the buffers built for it at different
// anti-aliasing scales, most recently found first. The budget, the order
// of use and the trims are the graphics layer's cache
// (graphics/VectorSpriteCache.h); its entries own a CachedBuffer each.

struct ShapeCacheKey;

// Points both ways: to its key, which lists it for lookup, and to its place in the cache's list,
// which orders it by use. Both links must be kept in step whenever a buffer is added, detached or
// released.
struct CachedBuffer {
    VertexBufferChunk chunk;
    // The fringe scale it was built with; 0 for a buffer without fringes.
    float scale = 0;
    int32_t vertexCount = 0;
    bool textured = false;
    ShapeCacheKey* key = nullptr;  // null once detached from its shape
    // Moving the entry within the list does not invalidate the iterator, so DrawCached can reorder
    // without looking the entry up.
    std::list<VectorCacheEntry>::iterator entry;
};

struct ShapeCacheKey {
    uint64_t hash = 0;  // texMode ^ pack(m) ^ rotl8(pack(add))
    int32_t texMode = 0;
    int16_t mul[4] = {}, add[4] = {};
    // DetachCached reaches the map through this pointer, so a shape must stay at its address until
    // its keys are freed.
    VectorShape* owner = nullptr;
    std::vector<CachedBuffer*> buffers;
};

struct ShapeKeyTraits {
    // Folds both halves together so that the terms packed in the high 32 bits count too.
    static uint32_t Hash(ShapeCacheKey* const& k) { return uint32_t((k->hash >> 32) + k->hash); }
    // The texture mode enters through the hash only.
    static bool Equal(ShapeCacheKey* const& a, ShapeCacheKey* const& b) {
        return std::equal(a->mul, a->mul + 4, b->mul) && std::equal(a->add, a->add + 4, b->add);
    }
    static constexpr bool kGrowOnLongProbe = false;
};
using ShapeKeyMap = CHashMap<ShapeCacheKey*, ShapeCacheKey*, ShapeKeyTraits>;

// Going through uint16_t keeps the sign extension of a negative term from overwriting the terms
// beside it.
uint64_t PackTerms(const int16_t t[4]) {
    return uint64_t(uint16_t(t[0])) << 48 | uint64_t(uint16_t(t[1])) << 32 | uint64_t(uint16_t(t[2])) << 16 |
           uint64_t(uint16_t(t[3]));
}

// The key a trim must not free (the one the draw that asked for room is
// about to add to).
ShapeCacheKey* g_keepKey = nullptr;

// Takes the buffer out of its key (a key whose last buffer goes leaves its
// shape's map); the buffer itself stays.
void DetachCached(VectorCacheEntry& e) {
    auto* b = static_cast<CachedBuffer*>(e.owner);
    if (!b) return;
    if (ShapeCacheKey* k = b->key) {
        std::erase(k->buffers, b);
        // The kept key may lose its last buffer here and still stay, because FindOrBuild holds a
        // pointer to it across the trim.
        if (k->buffers.empty() && k != g_keepKey && k->owner && k->owner->cacheKeys) {
            // Removed before it is deleted, since the map hashes and compares by reading through
            // the key pointer.
            static_cast<ShapeKeyMap*>(k->owner->cacheKeys)->Remove(k);
            delete k;
        }
    }
    b->key = nullptr;
}

void ReleaseCached(VectorCacheEntry& e) {
    auto* b = static_cast<CachedBuffer*>(e.owner);
    if (!b) return;
    // Detaching comes first so that no key goes on listing a buffer that is about to be deleted.
    DetachCached(e);
    if (b->chunk.buffer && g_GpuDevice) g_GpuDevice->ReleaseBuffer(b->chunk.buffer);
    delete b;
    // With the owner cleared, a second release or detach of the entry does nothing.
    e.owner = nullptr;
}

// The entry that fits the terms, mode and scale, built when missing; null
// when the budget cannot hold it (the caller draws the shape directly).
CachedBuffer* FindOrBuild(const VectorShape& constShape, const ColourTerms& terms, float f, bool aa,
                          const TextureMode& mode) {
    VectorShape& shape = const_cast<VectorShape&>(constShape);
    if (!shape.cacheKeys) shape.cacheKeys = new ShapeKeyMap(8);
    auto* keys = static_cast<ShapeKeyMap*>(shape.cacheKeys);
    // Keys are compared by content, so a key on the stack is enough for the lookup; a heap copy is
    // made only when none is found.
    ShapeCacheKey probe;
    probe.texMode = mode.on ? 1 : 0;
    for (int i = 0; i < 4; ++i)
        probe.mul[i] = int16_t(terms.m[i] & 0xFFFF), probe.add[i] = int16_t(terms.add[i] & 0xFFFF);
    const uint64_t add = PackTerms(probe.add);
    // Without the rotation, equal mul and add terms would cancel in the XOR and such keys would
    // all share one hash.
    probe.hash = uint64_t(probe.texMode) ^ PackTerms(probe.mul) ^ (add << 8 | add >> 56);
    ShapeCacheKey* key = nullptr;
    if (ShapeCacheKey** found = keys->Find(&probe)) key = *found;
    if (!key) {
        key = new ShapeCacheKey(probe);
        key->owner = &shape;
        keys->Insert(key, key);
    }
    const float scale = aa ? f : 0.0f;
    for (size_t i = 0; i < key->buffers.size(); ++i) {
        CachedBuffer* b = key->buffers[i];
        // A fringe slightly too wide or narrow is accepted, so a slowly zooming sprite does not
        // rebuild on each frame: a buffer built at 0.02 serves scales from 0.016 to 0.025. A
        // buffer without fringes has scale 0 and matches only a request for 0.
        if (b->chunk.buffer && 0.8f * b->scale <= scale && scale <= 1.25f * b->scale) {
            // Rotating moves the hit to the front and keeps the order of the others.
            if (i > 0)
                std::rotate(key->buffers.begin(), key->buffers.begin() + long(i), key->buffers.begin() + long(i) + 1);
            return b;
        }
    }
    const int32_t vertices = aa ? shape.aaVertexCount : shape.plainVertexCount;
    const size_t stride = mode.on ? sizeof(VertexUVCXYZ) : sizeof(VertexXYZC);
    const int64_t bytes = int64_t(vertices) * int64_t(stride);
    VectorSpriteCache& cache = g_VectorSpriteCache;
    // An empty shape, or one larger than the whole budget, is turned away before the trim, which
    // would otherwise throw out other entries for nothing.
    if (bytes <= 0 || bytes + kVectorCacheEntryOverhead > cache.limit) return nullptr;
    if (int64_t(cache.used) + bytes + kVectorCacheEntryOverhead > cache.limit) {
        // The trim releases buffers of any shape, this one's included, and could take away the key
        // in use; the guard is set only for the length of that call.
        g_keepKey = key;
        const bool room = VectorSprite_TrimCache(int32_t(bytes + kVectorCacheEntryOverhead), -1);
        g_keepKey = nullptr;
        if (!room) return nullptr;
    }
    // The vertices in shape space, built by the drawing walk itself.
    std::vector<uint8_t> built;
    built.reserve(size_t(bytes));
    // From here Reserve appends to `built`. The pointer must be cleared right after the walk, or
    // later draws would write into a dead vector instead of the batch.
    g_buildSink = &built;
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The identity matrix leaves the vertices in shape space, so one buffer serves any position
    // and angle. The colour terms are already worked into the vertices, which is why they are part
    // of the key.
    DrawWithTerms(nullptr, shape, kIdentity, f, aa, terms, mode);
    g_buildSink = nullptr;
    auto* b = new CachedBuffer();
    b->scale = scale;
    b->textured = mode.on;
    // Counted from the bytes really written, since the walk may skip subshapes that the shape's
    // totals include.
    b->vertexCount = int32_t(built.size() / stride);
    b->key = key;
    const int32_t format = mode.on ? VERTEX_FORMAT_UVCXYZ : VERTEX_FORMAT_XYZC;
    if (VertexBuffer_CreateDeviceBuffer(&b->chunk, format, uint32_t(std::max(b->vertexCount, 1)), 0))
        VertexBuffer_UpdateDeviceBuffer(&b->chunk, built.data(), uint32_t(built.size()));
    VectorCacheEntry& e = VectorSpriteCache_Add(int32_t(bytes), g_FrameTiming.frameNumber, b);
    e.release = ReleaseCached;
    e.detach = DetachCached;
    // The entry just added is the last of the list, the end for the most recent use.
    b->entry = std::prev(cache.entries.end());
    key->buffers.insert(key->buffers.begin(), b);
    return b;
}

void DrawCached(CachedBuffer* b, const float M[16], const TextureMode& mode) {
    VectorSpriteCache& cache = g_VectorSpriteCache;
    b->entry->lastUseFrame = g_FrameTiming.frameNumber;
    // Moves the entry to the back, so the list runs from the least to the most recently used.
    if (std::next(b->entry) != cache.entries.end()) cache.entries.splice(cache.entries.end(), cache.entries, b->entry);
    if (!b->chunk.buffer || b->vertexCount == 0) return;
    // A copy, because the world matrix is about to be replaced and must come back unchanged for
    // the next draw.
    const Matrix old = g_Matrices[MATRIX_WORLD];
    Matrix shapeMatrix, world;
    std::copy(M, M + 16, shapeMatrix.m);
    // With row vectors the left factor applies first: shape space through M, then the caller's
    // world matrix.
    world = Matrix_Multiply(shapeMatrix, old);
    Graphics_SetMatrix(MATRIX_WORLD, world);
    Graphics_DrawBuffer(PRIM_TRIANGLELIST, uint32_t(b->vertexCount), 0,
                        b->textured ? VERTEX_FORMAT_UVCXYZ : VERTEX_FORMAT_XYZC, b->textured ? mode.texture : nullptr,
                        &b->chunk);
    Graphics_SetMatrix(MATRIX_WORLD, old);
}

const int32_t kIdentityMul[4] = {256, 256, 256, 256};
const int32_t kNoAdd[4] = {0, 0, 0, 0};

// Solid colours go through a texture while a shader is set: the page of
// the sprite's first entry, or the device's white page without entries.
TextureMode TextureModeOf(const CSprite* sprite) {
    TextureMode mode;
    if (!g_Shaders.current) return mode;
    const TexturePageEntry* e = nullptr;
    int32_t id = g_WhitePixelPage;
    if (!sprite->m_tpes.empty()) {
        e = sprite->m_tpes[0];
        if (!e) return mode;
        id = e->texture;
    }
    CTexturePage* page = id >= 0 ? TexturePage_Get(id) : nullptr;
    if (!page || !page->texture) return mode;
    mode.on = true;
    mode.texture = static_cast<CTexture*>(page->texture);
    // Takes the top left corner of the entry as the texel to sample; for the white page the
    // coordinates stay at 0, 0.
    if (e && page->deviceWidth > 0 && page->deviceHeight > 0)
        mode.u = float(e->x) / float(page->deviceWidth), mode.v = float(e->y) / float(page->deviceHeight);
    return mode;
}

void DrawShape(const CSprite* sprite, const VectorShape& shape, const float M[16], float f, bool aa, uint32_t colour,
               const int32_t mul[4], const int32_t add[4], const TextureMode& mode) {
    ColourTerms terms;
    for (int ch = 0; ch < 4; ++ch) {
        // Adding 1 lets a byte of 255 act as exactly 1.0: (255 + 1) x 256 >> 8 = 256, which leaves
        // colours unchanged. A byte of 127 gives 128, which halves them.
        terms.m[ch] = ((((colour >> (8 * ch)) & 255) + 1) * uint32_t(mul[ch])) >> 8;
        terms.add[ch] = add[ch];
    }
    // Shapes without textured fills draw from a cached buffer when the
    // budget holds one.
    if (g_VectorSpriteCache.limit > 0 && !shape.needsTexture && !g_buildSink) {
        if (CachedBuffer* b = FindOrBuild(shape, terms, f, aa, mode)) return DrawCached(b, M, mode);
    }
    DrawWithTerms(sprite, shape, M, f, aa, terms, mode);
}

// Draws visible objects and masks alike; the caller sets the states that tell them apart. Objects
// not marked as drawn, with an index out of range or with a character that is no shape are passed
// over.
void DrawObject(const CSprite* sprite, const SwfDisplayObject& o, const float spriteMatrix[16], uint32_t colour,
                bool aa, const TextureMode& mode) {
    const VectorSpriteData& v = *sprite->m_vector;
    if (o.drawn == 0 || o.characterIndex < 0 || size_t(o.characterIndex) >= v.characters.size()) return;
    const SwfCharacter& c = v.characters[size_t(o.characterIndex)];
    if (c.type != SWFCHAR_SHAPE) return;
    float C[16];
    // The object's own matrix applies first, in twips; the sprite matrix then brings the result to
    // pixels.
    MultiplyInto(o.matrix.m, spriteMatrix, C);
    const float f = aa ? FringeScale(C, g_VectorSpriteSettings.swfAntialiasLevel) : 1.0f;
    DrawShape(sprite, c.shape, C, f, aa, colour, o.mul, o.add, mode);
}

}  // namespace

// Works without a sprite too: solid colours then use the plain format, and fills that need the
// sprite's bitmaps or page entries are left out. The scale f matters only when aa is set.
void VectorShape_Draw(const CSprite* sprite, const VectorShape& shape, const float M[16], float f, bool aa,
                      uint32_t colour, const int32_t mul[4], const int32_t add[4]) {
    DrawShape(sprite, shape, M, f, aa, colour, mul, add, sprite ? TextureModeOf(sprite) : TextureMode{});
}

namespace {

// Walks the subshapes in stored order, since later ones cover earlier ones, and draws each one's
// fill before its line so that the outline lies on top. The colour terms are final here; cache and
// texture mode were settled by the caller.
void DrawWithTerms(const CSprite* sprite, const VectorShape& shape, const float M[16], float f, bool aa,
                   const ColourTerms& terms, const TextureMode& mode) {
    // Gradient space -16384..16384 onto 0..1.
    static const float G[16] = {1.0f / 32768.0f, 0, 0, 0, 0, 1.0f / 32768.0f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
    const Target solid{mode.texture, mode.on};
    std::vector<uint16_t> cutTriangles, cutEdges;
    for (const VectorStyleGroup& g : shape.groups)
        for (const VectorSubshape& s : g.subshapes) {
            const size_t fillCount = s.fillVertices.size() / 2;
            const bool hasFill = s.fillIndex >= 0 && !s.fillTriangles.empty();
            if (hasFill) {
                // An oversized fill drops the whole subshape, its line included, whereas an
                // oversized line further down is limited to the first kMaxVertices points.
                if (fillCount > kMaxVertices) {
                    g_DebugOutputChannel.Printf("SWF/Vector subshape has too many verts!!\n");
                    continue;
                }
                if (aa && s.fillAANormals.size() / 2 > kMaxVertices) {
                    g_DebugOutputChannel.Printf("SWF/Vector subshape has too many aa verts!!\n");
                    continue;
                }
                const bool fringe =
                    TransformPart(M, f, s.fillVertices, s.fillAANormals, aa && !s.fillAAEdges.empty(), fillCount);
                const Point *P = g_points.data(), *Q = g_fringe.data();
                const VectorFill* fill = size_t(s.fillIndex) < g.fills.size() ? &g.fills[size_t(s.fillIndex)] : nullptr;
                // The order of these cases matters: a gradient that comes with vertex colours is
                // drawn as plain coloured triangles, and only one without them goes on to need a
                // texture.
                if (fill && fill->type == VFILL_SOLID) {
                    const uint32_t one = terms.Apply(fill->colour);
                    EmitSolid(solid, mode, P, Q, fringe, s.fillAAEdges, s.fillTriangles, [one](size_t) { return one; });
                } else if (fill && fill->type == VFILL_GRADIENT && !s.vertexColours.empty()) {
                    const size_t n = std::min(s.vertexColours.size(), fillCount);
                    if (g_colours.size() < fillCount) g_colours.resize(fillCount);
                    for (size_t i = 0; i < n; ++i) g_colours[i] = terms.Apply(s.vertexColours[i]);
                    // Vertices without a stored colour become transparent; otherwise the shared
                    // table would lend them colours of an earlier part.
                    std::fill(g_colours.begin() + long(n), g_colours.begin() + long(fillCount), 0u);
                    const uint32_t* C = g_colours.data();
                    EmitSolid(solid, mode, P, Q, fringe, s.fillAAEdges, s.fillTriangles,
                              [C](size_t i) { return C[i]; });
                } else if (fill && (fill->type == VFILL_GRADIENT || fill->type == VFILL_BITMAP)) {
                    FillTexture ft;
                    const FillTextureResult r = FillTextureOf(sprite, *fill, G, &ft);
                    // A page that cannot be had ends the style group.
                    if (r == FILL_PAGE_MISSING) break;
                    if (r == FILL_TEXTURE) {
                        // Set before the vertices are reserved, as changing the address mode
                        // flushes the batch.
                        SetClamp(ft.repeat);
                        const uint32_t one = terms.Constant();
                        const float* T = ft.matrix;
                        EmitPart<true>(
                            Target{ft.texture, true}, P, Q, fringe, s.fillAAEdges, s.fillTriangles,
                            [one](size_t) { return one; },
                            [&](size_t i, bool out) {
                                float x = s.fillVertices[2 * i], y = s.fillVertices[2 * i + 1];
                                // Moves the point in shape space by the same f x normal that
                                // TransformPart used for its position, so the texture runs on into
                                // the fringe instead of being stretched.
                                if (out) x += f * s.fillAANormals[2 * i], y += f * s.fillAANormals[2 * i + 1];
                                return TexCoords(T, x, y);
                            });
                    }
                }
            }
            // Lines are always solid. A line index without a colour in the group leaves the line
            // out and keeps the fill.
            if (s.lineIndex >= 0 && !s.lineTriangles.empty() && size_t(s.lineIndex) < g.lineColours.size()) {
                const size_t all = s.lineVertices.size() / 2, count = std::min(all, kMaxVertices);
                const bool fringe =
                    TransformPart(M, f, s.lineVertices, s.lineAANormals, aa && !s.lineAAEdges.empty(), count);
                const std::vector<uint16_t>* tris = &s.lineTriangles;
                const std::vector<uint16_t>* edges = &s.lineAAEdges;
                if (count < all) {
                    // Indices past the cut are dropped with their triangles.
                    cutTriangles.clear(), cutEdges.clear();
                    for (size_t t = 0; t + 2 < s.lineTriangles.size(); t += 3)
                        if (s.lineTriangles[t] < count && s.lineTriangles[t + 1] < count &&
                            s.lineTriangles[t + 2] < count)
                            cutTriangles.insert(cutTriangles.end(), s.lineTriangles.begin() + long(t),
                                                s.lineTriangles.begin() + long(t) + 3);
                    for (size_t e = 0; e + 1 < s.lineAAEdges.size(); e += 2)
                        if (s.lineAAEdges[e] < count && s.lineAAEdges[e + 1] < count)
                            cutEdges.insert(cutEdges.end(), s.lineAAEdges.begin() + long(e),
                                            s.lineAAEdges.begin() + long(e) + 2);
                    tris = &cutTriangles, edges = &cutEdges;
                }
                const uint32_t one = terms.Apply(g.lineColours[size_t(s.lineIndex)]);
                // The fill's points are no longer needed: this second TransformPart has replaced
                // them in the shared tables.
                EmitSolid(solid, mode, g_points.data(), g_fringe.data(), fringe, *edges, *tris,
                          [one](size_t) { return one; });
            }
        }
}

}  // namespace

int32_t VectorShape_CacheKeyCount(const VectorShape& shape) {
    return shape.cacheKeys ? static_cast<const ShapeKeyMap*>(shape.cacheKeys)->Count() : 0;
}

// Call it before the shape is destroyed or moved, since its keys point back at it. Calling it
// again does nothing.
void VectorShape_FreeCacheKeys(VectorShape& shape) {
    auto* keys = static_cast<ShapeKeyMap*>(shape.cacheKeys);
    if (!keys) return;
    // The entries stay in the cache's budget until a trim frees them.
    for (auto& slot : *keys) {
        ShapeCacheKey* k = slot.value;
        // Cuts the link before the key is deleted, so a later trim of the buffer does not follow a
        // freed pointer.
        for (CachedBuffer* b : k->buffers) b->key = nullptr;
        delete k;
    }
    delete keys;
    shape.cacheKeys = nullptr;
}

void VectorSprite_DrawFrame(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                            float angle, uint32_t colour, float alpha) {
    if (!sprite || !sprite->m_vector) return;
    const VectorSpriteData& v = *sprite->m_vector;
    const uint32_t drawColour = DrawColour(colour, alpha);
    RenderStateManager& r = g_RenderStateManager;
    if (sprite->m_kind == SPRITE_SVG) {
        if (v.shapes.empty() || v.frameShapes.empty()) return;
        // Frames past either end stick to the first or last one here, while the timeline below
        // wraps round.
        const int32_t shapeIndex =
            v.frameShapes[size_t(std::clamp<int32_t>(frame, 0, int32_t(v.frameShapes.size()) - 1))];
        if (shapeIndex < 0 || size_t(shapeIndex) >= v.shapes.size()) return;
        // Has to live until the draw is over, because textured fills change the address modes.
        const SavedStates saved;
        float M[16];
        SpriteMatrix(M, float(sprite->m_xOrigin), float(sprite->m_yOrigin), x, y, xscale, yscale, angle);
        const bool aa = g_VectorSpriteSettings.svgAntialias;
        const float f = aa ? FringeScale(M, g_VectorSpriteSettings.svgAntialiasLevel) : 1.0f;
        DrawShape(sprite, v.shapes[size_t(shapeIndex)], M, f, aa, drawColour, kIdentityMul, kNoAdd,
                  TextureModeOf(sprite));
        return;
    }
    const int32_t frames = int32_t(v.timeline.frames.size());
    if (v.characters.empty() || frames == 0) return;
    const SavedStates saved;
    // The remainder of a negative number is negative, so it is moved up by one round: frame -1 of
    // 10 becomes 9, and frame 12 becomes 2.
    int32_t k = frame % frames;
    if (k < 0) k += frames;
    float M[16];
    // The origin is stored in pixels and the shapes in twips, so an origin of 16 becomes 320; the
    // scale of 0.05 then brings everything back to pixels.
    SpriteMatrix(M, float(sprite->m_xOrigin) / kTwips, float(sprite->m_yOrigin) / kTwips, x, y, xscale * kTwips,
                 yscale * kTwips, angle);
    const bool aa = g_VectorSpriteSettings.swfAntialias;
    const TextureMode mode = TextureModeOf(sprite);
    // Holds the open masks; `level` is their number. Each mask adds 1 to the stencil where it
    // covers, so a pixel equal to `level` lies inside all of them. This counts on the stencil
    // being 0 beforehand, and it lets masks close in any order.
    std::vector<const SwfDisplayObject*> masks;
    int32_t level = 0;
    // Back to visible drawing, limited to pixels whose stencil equals the level. Change `level`
    // before calling this, as it becomes the reference value.
    auto afterMask = [&] {
        Graphics_FlushBatch();
        r.SetRenderState(RS_STENCILREF, uint32_t(level));
        r.SetRenderState(RS_STENCILFUNC, kStencilEqual);
        r.SetRenderState(RS_STENCILPASS, kStencilKeep);
        r.SetRenderState(RS_COLORWRITEENABLE, saved.mask);
        r.SetRenderState(RS_ZWRITEENABLE, saved.depthWrite);
    };
    // Prepares a mask to be drawn into the stencil alone: every pixel passes, while colour and
    // depth stay untouched.
    auto maskPass = [&](uint32_t op) {
        Graphics_FlushBatch();
        r.SetRenderState(RS_STENCILFUNC, kStencilAlways);
        r.SetRenderState(RS_STENCILPASS, op);
        r.SetRenderState(RS_COLORWRITEENABLE, 0);
        r.SetRenderState(RS_ZWRITEENABLE, 0);
    };
    for (const SwfDisplayObject& o : v.timeline.frames[size_t(k)].objects) {
        for (size_t i = 0; i < masks.size();) {
            // A mask covers depths up to and including its clip depth: with clipDepth 5 it still
            // clips an object at depth 5 and closes when one at depth 6 comes.
            if (masks[i]->clipDepth < o.depth) {
                maskPass(kStencilDecrement);
                // Drawing the same mask again with the opposite operation takes back exactly what
                // it added. Both passes go without anti-aliasing, so they cover the same pixels.
                DrawObject(sprite, *masks[i], M, drawColour, false, mode);
                --level;
                afterMask();
                masks.erase(masks.begin() + long(i));
            } else {
                ++i;
            }
        }
        const bool isMask = o.clipDepth > 0;
        if (isMask) {
            masks.push_back(&o);
            ++level;
            // Objects queued so far were added without the stencil test and must be drawn before
            // it is turned on.
            Graphics_FlushBatch();
            r.SetRenderState(RS_STENCILENABLE, 1);
            maskPass(kStencilIncrement);
        }
        // Once the last mask has closed, later objects need no test. This also turns off a stencil
        // test the caller had on; `saved` restores it.
        if (level == 0 && r.RenderState(RS_STENCILENABLE) != 0) {
            Graphics_FlushBatch();
            r.SetRenderState(RS_STENCILENABLE, 0);
        }
        // A fringe would count in the stencil at full strength, however transparent, and make the
        // mask too large.
        DrawObject(sprite, o, M, drawColour, aa && !isMask, mode);
        if (isMask) afterMask();
    }
    // Masks still open at the end of the frame are taken out as well, so the stencil is left as it
    // was found for the next sprite. `saved` resets the other states.
    if (!masks.empty()) {
        maskPass(kStencilDecrement);
        for (const SwfDisplayObject* m : masks) DrawObject(sprite, *m, M, drawColour, false, mode);
    }
}

// Repeats the frame over the region, separately for each axis; an axis that is not tiled keeps its
// given position and one tile. The tiles are drawn without rotation.
void VectorSprite_DrawFrameTiled(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                                 bool htiled, bool vtiled, float left, float top, float width, float height,
                                 uint32_t colour, float alpha) {
    if (!sprite || xscale == 0 || yscale == 0) return;
    // One axis: the first tile's position and the number of tiles.
    struct Axis {
        float start;
        int32_t count;
    };
    auto axis = [](bool tiled, float at, float scale, int32_t size, int32_t origin, float from, float extent) {
        if (!tiled) return Axis{at, 1};
        const float tile = std::fabs(scale) * float(size);
        // A tile under one pixel (or a scale that is no number) tiles
        // nothing, as for bitmap sprites: it could only cover the region
        // with more draws than it has pixels.
        if (!(tile >= 1.0f)) return Axis{at, 0};
        // The distance from a tile's low edge to its draw position. With a negative scale the
        // image lies on the other side of the origin, so one tile size is added.
        float o = float(origin) * scale;
        if (scale < 0) o += tile;
        // The low edge of the tile drawn at `at`, measured from the start of the region.
        float c = at - from - o;
        // Brings the offset into 0 up to one tile. The second fmod deals with negative values: -10
        // with a tile of 32 gives -10, then 22.
        if (tile > 0 && (c < 0 || c >= tile)) c = std::fmod(std::fmod(c, tile) + tile, tile);
        // One tile more than fits, because the first may start before the region. With tile 32,
        // extent 320 and position 100, the offset is 4, the first tile starts at -28, and 11 tiles
        // reach 324.
        const double tiles = tile > 0 ? std::ceil(double(extent) / double(tile)) + 1 : 1;
        // A region that is not a number or would take more tiles than an
        // int holds draws one tile.
        const int32_t count = tiles >= 1 && tiles < 2147483647.0 ? int32_t(tiles) : 1;
        // Steps back one tile unless a tile edge falls exactly on the start of the region, then
        // returns from the edge to the draw position.
        return Axis{o + from + (c > 0 ? c - tile : c), count};
    };
    const float tw = std::fabs(xscale) * float(sprite->m_width), th = std::fabs(yscale) * float(sprite->m_height);
    const Axis cols = axis(htiled, x, xscale, sprite->m_width, sprite->m_xOrigin, left, width);
    const Axis rows = axis(vtiled, y, yscale, sprite->m_height, sprite->m_yOrigin, top, height);
    // More tiles than the batch could ever take are not drawn.
    if (!(double(rows.count) * double(cols.count) < kMaxTiles)) return;
    for (int32_t r = 0; r < rows.count; ++r)
        for (int32_t c = 0; c < cols.count; ++c)
            VectorSprite_DrawFrame(sprite, frame, cols.start + float(c) * tw, rows.start + float(r) * th, xscale,
                                   yscale, 0, colour, alpha);
}
