#include "assets/VectorSpriteDraw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/Sprite.h"
#include "assets/VectorSprite.h"
#include "core/DebugOutput.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GpuDevice.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/VectorSpriteCache.h"
#include "runtime/MainLoop.h"

namespace {

constexpr size_t kMaxVertices = 65536;
constexpr int32_t kMaxQuadsPerRequest = 2730;      // 16,380 vertices
constexpr int32_t kMaxTrianglesPerRequest = 5461;  // 16,383 vertices
constexpr float kTwips = 0.05f;
constexpr float kDegToRad = 0.017453292f;
constexpr uint32_t kStencilAlways = 8, kStencilEqual = 3;
constexpr uint32_t kStencilIncrement = 7, kStencilDecrement = 8, kStencilKeep = 1;

struct Point {
    float x, y;
};

// Colour terms: per channel m = ((colour byte + 1) x mul) >> 8, then a
// colour c becomes add + ((c x m) >> 8), clamped.
struct ColourTerms {
    uint32_t m[4];
    int32_t add[4];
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
        uint32_t out = 0;
        for (int ch = 0; ch < 4; ++ch)
            out |= uint32_t(std::clamp<int64_t>(int64_t(add[ch]) + int64_t(m[ch]), 0, 255)) << (8 * ch);
        return out;
    }
};

// The drawing walk of a shape with its colour terms derived.
void VectorShape_DrawWithTerms(const CSprite* sprite, const VectorShape& shape, const float M[16], float f, bool aa,
                               const ColourTerms& terms);

Point Transform(const float M[16], float x, float y) {
    return {M[0] * x + M[4] * y + M[12], M[1] * x + M[5] * y + M[13]};
}

Point TransformNormal(const float M[16], float nx, float ny) { return {M[0] * nx + M[4] * ny, M[1] * nx + M[5] * ny}; }

// The texture matrix's coordinates of a shape point.
struct UV {
    float u, v;
};
UV TexCoords(const float T[16], float x, float y) {
    const Point p = Transform(T, x, y);
    return {p.x, p.y};
}

void MultiplyInto(const float a[16], const float b[16], float out[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = s;
        }
}

// Vertices of one run (fringe quads then triangles) into the batch, in
// requests the batch can take.
// Vertices built for a cache entry instead of the batch (null: the batch).
std::vector<VertexXYZC>* g_buildSink = nullptr;

class Emitter {
public:
    Emitter(CTexture* texture, bool textured) : m_texture(texture), m_textured(textured) {}
    void Vertex(const Point& p, uint32_t colour, const UV& uv) { m_vertices.push_back({p, colour, uv}); }
    // Sends what was added, at most `chunk` vertices a request.
    void Flush(int32_t chunk) {
        const float z = g_DrawState.depth;
        if (g_buildSink && !m_textured) {
            for (const Item& it : m_vertices) g_buildSink->push_back({it.p.x, it.p.y, z, it.colour});
            m_vertices.clear();
            return;
        }
        for (size_t start = 0; start < m_vertices.size(); start += size_t(chunk)) {
            const int32_t n = int32_t(std::min(m_vertices.size() - start, size_t(chunk)));
            if (m_textured) {
                auto* v = static_cast<VertexUVCXYZ*>(
                    Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, m_texture, VERTEX_FORMAT_UVCXYZ, n));
                if (!v) return;
                for (int32_t i = 0; i < n; ++i) {
                    const Item& it = m_vertices[start + size_t(i)];
                    v[i] = {it.uv.u, it.uv.v, it.colour, it.p.x, it.p.y, z};
                }
            } else {
                auto* v = static_cast<VertexXYZC*>(
                    Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, nullptr, VERTEX_FORMAT_XYZC, n));
                if (!v) return;
                for (int32_t i = 0; i < n; ++i) {
                    const Item& it = m_vertices[start + size_t(i)];
                    v[i] = {it.p.x, it.p.y, z, it.colour};
                }
            }
        }
        m_vertices.clear();
    }

private:
    struct Item {
        Point p;
        uint32_t colour;
        UV uv;
    };
    CTexture* m_texture;
    bool m_textured;
    std::vector<Item> m_vertices;
};

// Fringe quads along the edges, then the triangles; colour(i) gives a
// vertex's colour, uv(i, fringe) its texture coordinates.
template <typename Colour, typename Coords>
void EmitPart(Emitter& out, const std::vector<Point>& P, const std::vector<Point>& Q, bool fringe,
              const std::vector<uint16_t>& edges, const std::vector<uint16_t>& triangles, Colour colour, Coords uv) {
    if (fringe) {
        for (size_t e = 0; e + 1 < edges.size(); e += 2) {
            const uint16_t i0 = edges[e], i1 = edges[e + 1];
            const uint32_t c0 = colour(i0), c1 = colour(i1);
            const uint32_t t0 = c0 & 0x00FFFFFFu, t1 = c1 & 0x00FFFFFFu;
            out.Vertex(P[i0], c0, uv(i0, false));
            out.Vertex(P[i1], c1, uv(i1, false));
            out.Vertex(Q[i0], t0, uv(i0, true));
            out.Vertex(Q[i0], t0, uv(i0, true));
            out.Vertex(P[i1], c1, uv(i1, false));
            out.Vertex(Q[i1], t1, uv(i1, true));
        }
        out.Flush(kMaxQuadsPerRequest * 6);
    }
    for (uint16_t i : triangles) out.Vertex(P[i], colour(i), uv(i, false));
    out.Flush(kMaxTrianglesPerRequest * 3);
}

// The first `count` vertices through M into P and, when a fringe is
// wanted and the part has normals, their fringe points into Q (each moved
// f times its normal through M's linear part). True when Q was made.
bool TransformPart(const float M[16], float f, const std::vector<float>& vertices, const std::vector<float>& normals,
                   bool fringeWanted, size_t count, std::vector<Point>& P, std::vector<Point>& Q) {
    P.resize(count);
    for (size_t i = 0; i < count; ++i) P[i] = Transform(M, vertices[2 * i], vertices[2 * i + 1]);
    if (!fringeWanted || normals.size() < count * 2) return false;
    Q.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const Point n = TransformNormal(M, normals[2 * i], normals[2 * i + 1]);
        Q[i] = {P[i].x + f * n.x, P[i].y + f * n.y};
    }
    return true;
}

void SetClamp(bool repeat) {
    // Vertices already in the batch keep the states they were added under.
    Graphics_FlushBatch();
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, repeat ? 0u : 1u);
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSV, repeat ? 0u : 1u);
}

// The anti-aliasing scale of a matrix: fringe vertices move `level` pixels.
float FringeScale(const float C[16], float level) {
    float full[16];
    MultiplyInto(C, g_Matrices[MATRIX_WORLD_VIEW_PROJECTION].m, full);
    const float z = g_DrawState.depth;
    auto project = [&](float x, float y) {
        const float px = full[0] * x + full[4] * y + full[8] * z + full[12];
        const float py = full[1] * x + full[5] * y + full[9] * z + full[13];
        const float pw = full[3] * x + full[7] * y + full[11] * z + full[15];
        const float w = pw != 0 ? pw : 1.0f;
        return Point{px / w * float(g_View.viewport[2]), py / w * float(g_View.viewport[3])};
    };
    const Point o = project(0, 0), ax = project(1, 0), ay = project(0, 1);
    const float lx = std::hypot(ax.x - o.x, ax.y - o.y), ly = std::hypot(ay.x - o.x, ay.y - o.y);
    const float Z = 0.5f * std::max(lx, ly);
    return Z > 0 && std::isfinite(Z) ? level / Z : level;
}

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

uint32_t DrawColour(uint32_t colour, float alpha) {
    int32_t a = int32_t(alpha * 255.0f);
    if (a >= 256) a = 255;
    if (a < 0) a = 0;
    return (colour & 0xFFFFFFu) | uint32_t(a) << 24;
}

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
        Graphics_FlushBatch();
        RenderStateManager& r = g_RenderStateManager;
        r.SetSamplerState(0, SS_ADDRESSU, addressU), r.SetSamplerState(0, SS_ADDRESSV, addressV);
        r.SetRenderState(RS_STENCILREF, ref), r.SetRenderState(RS_STENCILENABLE, enable);
        r.SetRenderState(RS_STENCILFUNC, func), r.SetRenderState(RS_STENCILPASS, pass);
        r.SetRenderState(RS_COLORWRITEENABLE, mask), r.SetRenderState(RS_ZWRITEENABLE, depthWrite);
    }
};

// ---- the cache of built shapes ----------------------------------------------------------------
// A shape keeps one key per set of colour terms; each key lists the
// buffers built for it at different anti-aliasing scales, most recently
// found first. The budget, the order of use and the trims are the
// graphics layer's cache (graphics/VectorSpriteCache.h); its entries own a
// CachedBuffer each.

struct ShapeCacheKey;

struct CachedBuffer {
    VertexBufferChunk chunk;
    float scale = 0;
    int32_t vertexCount = 0;
    ShapeCacheKey* key = nullptr;  // null once detached from its shape
    VectorCacheEntry* entry = nullptr;
};

struct ShapeCacheKey {
    int16_t mul[4], add[4];
    std::vector<CachedBuffer*> buffers;
};

struct ShapeCacheKeys {
    std::vector<ShapeCacheKey*> keys;
};

void ReleaseCached(VectorCacheEntry& e) {
    auto* b = static_cast<CachedBuffer*>(e.owner);
    if (!b) return;
    if (b->key) std::erase(b->key->buffers, b);
    if (b->chunk.buffer && g_GpuDevice) g_GpuDevice->ReleaseBuffer(b->chunk.buffer);
    delete b;
    e.owner = nullptr;
}

// The entry that fits the terms and scale, built when missing; null when
// the budget cannot hold it (the caller draws the shape directly).
CachedBuffer* FindOrBuild(const VectorShape& constShape, const ColourTerms& terms, float f, bool aa) {
    VectorShape& shape = const_cast<VectorShape&>(constShape);
    if (!shape.cacheKeys) shape.cacheKeys = new ShapeCacheKeys();
    auto* keys = static_cast<ShapeCacheKeys*>(shape.cacheKeys);
    int16_t mul[4], add[4];
    for (int i = 0; i < 4; ++i) mul[i] = int16_t(terms.m[i] & 0xFFFF), add[i] = int16_t(terms.add[i] & 0xFFFF);
    ShapeCacheKey* key = nullptr;
    for (ShapeCacheKey* k : keys->keys)
        if (std::equal(mul, mul + 4, k->mul) && std::equal(add, add + 4, k->add)) key = k;
    if (!key) {
        key = new ShapeCacheKey();
        std::copy(mul, mul + 4, key->mul);
        std::copy(add, add + 4, key->add);
        keys->keys.push_back(key);
    }
    const float scale = aa ? f : 0.0f;
    for (size_t i = 0; i < key->buffers.size(); ++i) {
        CachedBuffer* b = key->buffers[i];
        if (b->chunk.buffer && 0.8f * b->scale <= scale && scale <= 1.25f * b->scale) {
            std::rotate(key->buffers.begin(), key->buffers.begin() + long(i), key->buffers.begin() + long(i) + 1);
            return b;
        }
    }
    const int32_t vertices = aa ? shape.aaVertexCount : shape.plainVertexCount;
    const int64_t bytes = int64_t(vertices) * int64_t(sizeof(VertexXYZC));
    VectorSpriteCache& cache = g_VectorSpriteCache;
    if (bytes <= 0 || bytes + kVectorCacheEntryOverhead > cache.limit) return nullptr;
    if (int64_t(cache.used) + bytes + kVectorCacheEntryOverhead > cache.limit &&
        !VectorSprite_TrimCache(int32_t(bytes + kVectorCacheEntryOverhead), -1))
        return nullptr;
    // The vertices in shape space, built by the drawing walk itself.
    std::vector<VertexXYZC> built;
    built.reserve(size_t(vertices));
    g_buildSink = &built;
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    VectorShape_DrawWithTerms(nullptr, shape, kIdentity, f, aa, terms);
    g_buildSink = nullptr;
    auto* b = new CachedBuffer();
    b->scale = scale;
    b->vertexCount = int32_t(built.size());
    b->key = key;
    if (VertexBuffer_CreateDeviceBuffer(&b->chunk, VERTEX_FORMAT_XYZC, uint32_t(std::max<size_t>(built.size(), 1)), 0))
        VertexBuffer_UpdateDeviceBuffer(&b->chunk, built.data(), uint32_t(built.size() * sizeof(VertexXYZC)));
    VectorCacheEntry& e = VectorSpriteCache_Add(int32_t(bytes), g_FrameTiming.frameNumber, b);
    e.release = ReleaseCached;
    b->entry = &e;
    key->buffers.insert(key->buffers.begin(), b);
    return b;
}

void DrawCached(CachedBuffer* b, const float M[16]) {
    VectorSpriteCache& cache = g_VectorSpriteCache;
    b->entry->lastUseFrame = g_FrameTiming.frameNumber;
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
        if (&*it == b->entry) {
            cache.entries.splice(cache.entries.end(), cache.entries, it);
            break;
        }
    if (!b->chunk.buffer || b->vertexCount == 0) return;
    const Matrix old = g_Matrices[MATRIX_WORLD];
    Matrix shapeMatrix, world;
    std::copy(M, M + 16, shapeMatrix.m);
    world = Matrix_Multiply(shapeMatrix, old);
    Graphics_SetMatrix(MATRIX_WORLD, world);
    Graphics_DrawBuffer(PRIM_TRIANGLELIST, uint32_t(b->vertexCount), 0, VERTEX_FORMAT_XYZC, nullptr, &b->chunk);
    Graphics_SetMatrix(MATRIX_WORLD, old);
}

const int32_t kIdentityMul[4] = {256, 256, 256, 256};
const int32_t kNoAdd[4] = {0, 0, 0, 0};

void DrawObject(const CSprite* sprite, const SwfDisplayObject& o, const float spriteMatrix[16], uint32_t colour,
                bool aa) {
    const VectorSpriteData& v = *sprite->m_vector;
    if (o.drawn == 0 || o.characterIndex < 0 || size_t(o.characterIndex) >= v.characters.size()) return;
    const SwfCharacter& c = v.characters[size_t(o.characterIndex)];
    if (c.type != SWFCHAR_SHAPE) return;
    float C[16];
    MultiplyInto(o.matrix.m, spriteMatrix, C);
    const float f = aa ? FringeScale(C, g_VectorSpriteSettings.swfAntialiasLevel) : 1.0f;
    VectorShape_Draw(sprite, c.shape, C, f, aa, colour, o.mul, o.add);
}

}  // namespace

void VectorShape_Draw(const CSprite* sprite, const VectorShape& shape, const float M[16], float f, bool aa,
                      uint32_t colour, const int32_t mul[4], const int32_t add[4]) {
    ColourTerms terms;
    for (int ch = 0; ch < 4; ++ch) {
        terms.m[ch] = ((((colour >> (8 * ch)) & 255) + 1) * uint32_t(mul[ch])) >> 8;
        terms.add[ch] = add[ch];
    }
    // Shapes without textured fills draw from a cached buffer when the
    // budget holds one.
    if (g_VectorSpriteCache.limit > 0 && !shape.needsTexture && !g_buildSink) {
        if (CachedBuffer* b = FindOrBuild(shape, terms, f, aa)) return DrawCached(b, M);
    }
    VectorShape_DrawWithTerms(sprite, shape, M, f, aa, terms);
}

namespace {

// The texture of a gradient or bitmap fill and the matrix from shape
// points to its texture coordinates.
struct FillTexture {
    CTexture* texture = nullptr;
    float matrix[16];
    bool repeat = false;
};
enum FillTextureResult { FILL_NO_TEXTURE, FILL_TEXTURE, FILL_PAGE_MISSING };

// The page of the sprite's page entry `index`, with the entry; null when
// the entry or its page cannot be had.
CTexturePage* EntryPage(const CSprite* sprite, int32_t index, const TexturePageEntry** entry) {
    if (!sprite || index < 0 || size_t(index) >= sprite->m_tpes.size() || !sprite->m_tpes[size_t(index)])
        return nullptr;
    *entry = sprite->m_tpes[size_t(index)];
    CTexturePage* page = TexturePage_Get((*entry)->texture);
    if (!page || !page->texture || page->deviceWidth <= 0 || page->deviceHeight <= 0) return nullptr;
    return page;
}

void Scaling(float out[16], float sx, float sy, float tx, float ty) {
    const float m[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
    std::copy(m, m + 16, out);
}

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
    out->repeat = (fill.bitmapKind & ~2) == 0;
    return FILL_TEXTURE;
}

void VectorShape_DrawWithTerms(const CSprite* sprite, const VectorShape& shape, const float M[16], float f, bool aa,
                               const ColourTerms& terms) {
    // Gradient space -16384..16384 onto 0..1.
    float G[16] = {1.0f / 32768.0f, 0, 0, 0, 0, 1.0f / 32768.0f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
    std::vector<Point> P, Q;
    for (const VectorStyleGroup& g : shape.groups)
        for (const VectorSubshape& s : g.subshapes) {
            const size_t fillCount = s.fillVertices.size() / 2;
            const bool hasFill = s.fillIndex >= 0 && !s.fillTriangles.empty();
            if (hasFill) {
                if (fillCount > kMaxVertices) {
                    g_DebugOutputChannel.Printf("SWF/Vector subshape has too many verts!!\n");
                    continue;
                }
                if (aa && s.fillAANormals.size() / 2 > kMaxVertices) {
                    g_DebugOutputChannel.Printf("SWF/Vector subshape has too many aa verts!!\n");
                    continue;
                }
                const bool fringe =
                    TransformPart(M, f, s.fillVertices, s.fillAANormals, aa && !s.fillAAEdges.empty(), fillCount, P, Q);
                const VectorFill* fill = size_t(s.fillIndex) < g.fills.size() ? &g.fills[size_t(s.fillIndex)] : nullptr;
                const auto noUV = [](size_t, bool) { return UV{0, 0}; };
                if (fill && (fill->type == VFILL_SOLID || (fill->type == VFILL_GRADIENT && !s.vertexColours.empty()))) {
                    Emitter out(nullptr, false);
                    const uint32_t one = terms.Apply(fill->colour);
                    if (fill->type == VFILL_SOLID)
                        EmitPart(
                            out, P, Q, fringe, s.fillAAEdges, s.fillTriangles, [&](size_t) { return one; }, noUV);
                    else
                        EmitPart(
                            out, P, Q, fringe, s.fillAAEdges, s.fillTriangles,
                            [&](size_t i) { return terms.Apply(s.vertexColours[i]); }, noUV);
                } else if (fill && (fill->type == VFILL_GRADIENT || fill->type == VFILL_BITMAP)) {
                    FillTexture ft;
                    const FillTextureResult r = FillTextureOf(sprite, *fill, G, &ft);
                    // A page that cannot be had ends the style group.
                    if (r == FILL_PAGE_MISSING) break;
                    if (r == FILL_TEXTURE) {
                        SetClamp(ft.repeat);
                        Emitter out(ft.texture, true);
                        const uint32_t one = terms.Constant();
                        EmitPart(
                            out, P, Q, fringe, s.fillAAEdges, s.fillTriangles, [&](size_t) { return one; },
                            [&](size_t i, bool out) {
                                float x = s.fillVertices[2 * i], y = s.fillVertices[2 * i + 1];
                                if (out) x += f * s.fillAANormals[2 * i], y += f * s.fillAANormals[2 * i + 1];
                                return TexCoords(ft.matrix, x, y);
                            });
                    }
                }
            }
            if (s.lineIndex >= 0 && !s.lineTriangles.empty() && size_t(s.lineIndex) < g.lineColours.size()) {
                const size_t count = std::min(s.lineVertices.size() / 2, kMaxVertices);
                const bool fringe =
                    TransformPart(M, f, s.lineVertices, s.lineAANormals, aa && !s.lineAAEdges.empty(), count, P, Q);
                // Indices past the cut are dropped with their triangles.
                std::vector<uint16_t> tris, edges;
                for (size_t t = 0; t + 2 < s.lineTriangles.size(); t += 3)
                    if (s.lineTriangles[t] < count && s.lineTriangles[t + 1] < count && s.lineTriangles[t + 2] < count)
                        tris.insert(tris.end(), s.lineTriangles.begin() + long(t),
                                    s.lineTriangles.begin() + long(t) + 3);
                for (size_t e = 0; e + 1 < s.lineAAEdges.size(); e += 2)
                    if (s.lineAAEdges[e] < count && s.lineAAEdges[e + 1] < count)
                        edges.insert(edges.end(), s.lineAAEdges.begin() + long(e), s.lineAAEdges.begin() + long(e) + 2);
                const uint32_t one = terms.Apply(g.lineColours[size_t(s.lineIndex)]);
                Emitter out(nullptr, false);
                EmitPart(
                    out, P, Q, fringe, edges, tris, [&](size_t) { return one; },
                    [](size_t, bool) {
                        return UV{0, 0};
                    });
            }
        }
}

}  // namespace

void VectorShape_FreeCacheKeys(VectorShape& shape) {
    auto* keys = static_cast<ShapeCacheKeys*>(shape.cacheKeys);
    if (!keys) return;
    // The entries stay in the cache's budget until a trim frees them.
    for (ShapeCacheKey* k : keys->keys) {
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
        const int32_t shapeIndex =
            v.frameShapes[size_t(std::clamp<int32_t>(frame, 0, int32_t(v.frameShapes.size()) - 1))];
        if (shapeIndex < 0 || size_t(shapeIndex) >= v.shapes.size()) return;
        const SavedStates saved;
        float M[16];
        SpriteMatrix(M, float(sprite->m_xOrigin), float(sprite->m_yOrigin), x, y, xscale, yscale, angle);
        const bool aa = g_VectorSpriteSettings.svgAntialias;
        const float f = aa ? FringeScale(M, g_VectorSpriteSettings.svgAntialiasLevel) : 1.0f;
        VectorShape_Draw(sprite, v.shapes[size_t(shapeIndex)], M, f, aa, drawColour, kIdentityMul, kNoAdd);
        return;
    }
    const int32_t frames = int32_t(v.timeline.frames.size());
    if (v.characters.empty() || frames == 0) return;
    const SavedStates saved;
    int32_t k = frame % frames;
    if (k < 0) k += frames;
    float M[16];
    SpriteMatrix(M, float(sprite->m_xOrigin) / kTwips, float(sprite->m_yOrigin) / kTwips, x, y, xscale * kTwips,
                 yscale * kTwips, angle);
    const bool aa = g_VectorSpriteSettings.swfAntialias;
    std::vector<const SwfDisplayObject*> masks;
    int32_t level = 0;
    auto afterMask = [&] {
        Graphics_FlushBatch();
        r.SetRenderState(RS_STENCILREF, uint32_t(level));
        r.SetRenderState(RS_STENCILFUNC, kStencilEqual);
        r.SetRenderState(RS_STENCILPASS, kStencilKeep);
        r.SetRenderState(RS_COLORWRITEENABLE, saved.mask);
        r.SetRenderState(RS_ZWRITEENABLE, saved.depthWrite);
    };
    auto maskPass = [&](uint32_t op) {
        Graphics_FlushBatch();
        r.SetRenderState(RS_STENCILFUNC, kStencilAlways);
        r.SetRenderState(RS_STENCILPASS, op);
        r.SetRenderState(RS_COLORWRITEENABLE, 0);
        r.SetRenderState(RS_ZWRITEENABLE, 0);
    };
    for (const SwfDisplayObject& o : v.timeline.frames[size_t(k)].objects) {
        for (size_t i = 0; i < masks.size();) {
            if (masks[i]->clipDepth < o.depth) {
                maskPass(kStencilDecrement);
                DrawObject(sprite, *masks[i], M, drawColour, false);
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
            Graphics_FlushBatch();
            r.SetRenderState(RS_STENCILENABLE, 1);
            maskPass(kStencilIncrement);
        }
        if (level == 0 && r.RenderState(RS_STENCILENABLE) != 0) {
            Graphics_FlushBatch();
            r.SetRenderState(RS_STENCILENABLE, 0);
        }
        DrawObject(sprite, o, M, drawColour, aa && !isMask);
        if (isMask) afterMask();
    }
    if (!masks.empty()) {
        maskPass(kStencilDecrement);
        for (const SwfDisplayObject* m : masks) DrawObject(sprite, *m, M, drawColour, false);
    }
}
