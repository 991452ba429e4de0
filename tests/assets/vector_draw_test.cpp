// Vector sprites drawn on the null device: the triangles and fringe quads
// each shape hands to the batch (positions through the sprite matrix in
// twips, colours through the colour transform, the fringe fading out), the
// batch requests long shapes are cut into, and the stencil passes of clip
// layers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "VectorSpriteWriter.h"
#include "assets/Sprite.h"
#include "assets/VectorSprite.h"
#include "assets/VectorSpriteDraw.h"
#include "graphics/Batch.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/RenderState.h"
#include "graphics/Shaders.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/VectorSpriteCache.h"
#include "host/NullFixture.h"
#include "runtime/MainLoop.h"

namespace vb = vorrel::builder;

namespace {

// One untextured batch with the stencil and colour-write states committed when it was submitted.
// The tap fills it by position, so the order of the fields must match the initialiser in SetUp.
struct TapBatch {
    std::vector<VertexXYZC> vertices;
    uint32_t stencilEnable, stencilPass, stencilFunc, stencilRef, colourMask;
};
// Batches in the order they were submitted. Flushing does not empty the list, so a test that draws
// a second time clears it first or counts the earlier vertices again.
std::vector<TapBatch> g_tapped;
// A batch of textured vertices, with its texture and the U addressing mode of sampler 0 at the
// time it was submitted. Clamped and repeated fills differ in that mode.
struct TexturedBatch {
    std::vector<VertexUVCXYZ> vertices;
    CTexture* texture;
    uint32_t addressU;
};
std::vector<TexturedBatch> g_texTapped;

class VectorDrawTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        // The settings are global, so what an earlier test changed would otherwise leak into this
        // one.
        g_VectorSpriteSettings = VectorSpriteSettings{};
        g_VectorSpriteSettings.swfAntialias = false;
        g_VectorSpriteSettings.svgAntialias = false;
        // The immediate path; the cache's test turns it back on.
        g_VectorSpriteCache.limit = 0;
        g_tapped.clear();
        g_texTapped.clear();
        // Runs whenever the batch submits vertices. It copies both the vertices and the states at
        // that moment, because a later draw may change the states before the test looks at them.
        g_BatchTap = [](int32_t, const uint8_t* v, uint32_t count, int32_t format, CTexture* texture) {
            const RenderStateManager& r = g_RenderStateManager;
            if (format == VERTEX_FORMAT_UVCXYZ) {
                TexturedBatch b{std::vector<VertexUVCXYZ>(count), texture, r.SamplerState(0, SS_ADDRESSU)};
                std::memcpy(b.vertices.data(), v, count * sizeof(VertexUVCXYZ));
                g_texTapped.push_back(std::move(b));
                return;
            }
            if (format != VERTEX_FORMAT_XYZC) return;
            TapBatch b{std::vector<VertexXYZC>(count),         r.CommittedRenderState(RS_STENCILENABLE),
                       r.CommittedRenderState(RS_STENCILPASS), r.CommittedRenderState(RS_STENCILFUNC),
                       r.CommittedRenderState(RS_STENCILREF),  r.CommittedRenderState(RS_COLORWRITEENABLE)};
            std::memcpy(b.vertices.data(), v, count * sizeof(VertexXYZC));
            g_tapped.push_back(std::move(b));
        };
    }
    void TearDown() override {
        g_BatchTap = nullptr;
        // Empties the cache before the base fixture is torn down, so neither buffers nor a changed
        // limit carry over to the next test.
        VectorSpriteCache_Reset();
        NullGraphicsTest::TearDown();
    }
    // Loads kind-1 data into the sprite.
    static void Load(CSprite& s, const vb::VectorSpriteDesc& d) {
        // A failed ASSERT in here returns from Load only, not from the calling test, which would
        // go on with an unloaded sprite. The kind is set by hand because the tests call the loader
        // directly.
        const std::vector<uint8_t> data = vb::VectorSprite_WriteSwf(d);
        ASSERT_TRUE(VectorSprite_LoadSwf(&s, data.data(), data.size(), 0, 0, nullptr));
        s.m_kind = SPRITE_SWF;
    }
    static std::vector<VertexXYZC> Drawn() {
        // Vertices still waiting in the batch have not reached the tap, so they are flushed before
        // the batches are joined in order.
        Graphics_FlushBatch();
        std::vector<VertexXYZC> all;
        for (const TapBatch& b : g_tapped) all.insert(all.end(), b.vertices.begin(), b.vertices.end());
        return all;
    }
};

// One character: a triangle (twips) with a solid fill.
vb::VectorSpriteDesc Triangle(uint32_t colour, std::vector<float> points = {0, 0, 200, 0, 0, 100}) {
    // Builds the smallest sprite that draws: one character with one style group, whose only
    // subshape uses fill 0, and one frame with one default object. The default points make a
    // triangle of 200 x 100 twips, which is 10 x 5 pixels at scale 1.
    vb::VectorSpriteDesc d;
    d.version = 6;
    d.characters.emplace_back();
    d.characters[0].id = 1;
    vb::VectorGroupDesc g;
    vb::VectorFillDesc f;
    f.colour = colour;
    g.fills.push_back(f);
    g.subshapes.push_back(vb::VectorTess_Polygon(points, 0));
    d.characters[0].shape.groups.push_back(g);
    d.frames.emplace_back();
    d.frames[0].objects.emplace_back();
    return d;
}

TEST_F(VectorDrawTest, TwentyTwipsAreAPixelAndTheAngleTurnsUpwards) {
    CSprite s;
    Load(s, Triangle(0xFF0000FFu));
    VectorSprite_DrawFrame(&s, 0, 10, 20, 1, 1, 0, 0xFFFFFF, 1.0f);
    std::vector<VertexXYZC> v = Drawn();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_FLOAT_EQ(v[1].x, 20.0f);  // (200, 0) twips -> x + 10
    EXPECT_FLOAT_EQ(v[1].y, 20.0f);
    // 100 twips are 5 pixels, plus the draw position of 20.
    EXPECT_FLOAT_EQ(v[2].y, 25.0f);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu) << "white and identity terms keep the fill's colour";
    g_tapped.clear();
    VectorSprite_DrawFrame(&s, 0, 10, 20, 1, 1, 90, 0xFFFFFF, 1.0f);
    v = Drawn();
    ASSERT_EQ(v.size(), 3u);
    // The corner is 10 pixels right of the origin before the turn. At 90 degrees it lies 10 pixels
    // above it, so (10, 20) becomes (10, 10). The comparison allows for the rounding of sine and
    // cosine.
    EXPECT_NEAR(v[1].x, 10.0f, 1e-4);
    EXPECT_NEAR(v[1].y, 10.0f, 1e-4) << "the x axis turns onto screen -y";
}

TEST_F(VectorDrawTest, ColourTransformAndDrawAlpha) {
    struct Case {
        int32_t mulAlpha, addRed;
        float alpha;
        uint32_t expected;
    };
    // m = ((byte + 1) x mul) >> 8; c' = add + ((c x m) >> 8).
    const Case cases[] = {{256, 0, 1.0f, 0xFF0000FFu}, {128, 0, 1.0f, 0x7F0000FFu},  {256, 0, 0.5f, 0x7F0000FFu},
                          {256, 0, 1.5f, 0xFF0000FFu}, {256, 0, -0.2f, 0x000000FFu}, {256, -300, 1.0f, 0xFF000000u}};
    for (const Case& c : cases) {
        vb::VectorSpriteDesc d = Triangle(0xFF0000FFu);
        // The terms are ordered red, green, blue, alpha, while a packed colour holds red in its
        // lowest byte and alpha in its highest.
        d.frames[0].objects[0].mul[3] = c.mulAlpha;
        d.frames[0].objects[0].add[0] = c.addRed;
        CSprite s;
        Load(s, d);
        g_tapped.clear();
        VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, c.alpha);
        const std::vector<VertexXYZC> v = Drawn();
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0].colour, c.expected) << c.mulAlpha << " " << c.addRed << " " << c.alpha;
    }
}

TEST_F(VectorDrawTest, TheFringeFadesOutAlongTheOutline) {
    CSprite s;
    Load(s, Triangle(0xFF00FF00u));
    // Set after the load on purpose: the setting is read when the frame is drawn, so the same
    // loaded sprite gains and loses its fringe within this test.
    g_VectorSpriteSettings.swfAntialias = true;
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    std::vector<VertexXYZC> v = Drawn();
    // Three edges of six vertices, then the triangle.
    ASSERT_EQ(v.size(), 3u * 6u + 3u);
    for (int q = 0; q < 3; ++q) {
        const VertexXYZC* quad = &v[size_t(q) * 6];
        // Each edge quad is two triangles, vertices 0 to 2 and 3 to 5. Vertices 0, 1 and 4 lie on
        // the outline in the full fill colour; 2, 3 and 5 lie outside it. The outer ones keep the
        // fill's green and drop only alpha to 0, so the edge fades without shifting towards black.
        for (int k : {0, 1, 4}) EXPECT_EQ(quad[k].colour, 0xFF00FF00u) << q;
        for (int k : {2, 3, 5}) EXPECT_EQ(quad[k].colour, 0x0000FF00u) << q;
        EXPECT_EQ(quad[2].x, quad[3].x);
        EXPECT_FALSE(quad[0].x == quad[2].x && quad[0].y == quad[2].y) << "the outer vertex moves out";
    }
    g_VectorSpriteSettings.swfAntialias = false;
    g_tapped.clear();
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    EXPECT_EQ(Drawn().size(), 3u) << "no fringe without anti-aliasing";
}

TEST_F(VectorDrawTest, LongShapesGoInBatchRequestsTheBatchTakes) {
    // 6,000 triangles: requests of 16,383 and 1,617 vertices.
    std::vector<float> points;
    // A polygon of n corners makes n - 2 triangles, so 6002 points give 6000 triangles, or 18,000
    // vertices. Points on a circle keep the polygon convex.
    for (int i = 0; i < 6002; ++i) {
        const double a = 6.283185307 * i / 6002;
        points.push_back(float(1000 * std::cos(a)));
        points.push_back(float(1000 * std::sin(a)));
    }
    CSprite s;
    Load(s, Triangle(0xFFFFFFFFu, points));
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    Graphics_FlushBatch();
    ASSERT_EQ(g_tapped.size(), 2u);
    // 16,383 is 3 x 5461, so the cut falls between two triangles. The other 539 triangles make up
    // the second request of 1617 vertices.
    EXPECT_EQ(g_tapped[0].vertices.size(), 16383u);
    EXPECT_EQ(g_tapped[1].vertices.size(), 1617u);
}

TEST_F(VectorDrawTest, ClipLayersDrawThroughTheStencil) {
    // A mask at depth 1 clipping to 3, objects at 2, 3 and 4.
    vb::VectorSpriteDesc d = Triangle(0xFFFFFFFFu);
    d.frames[0].objects.clear();
    for (int32_t depth : {1, 2, 3, 4}) {
        vb::VectorObjectDesc o;
        o.depth = depth;
        // A non-zero clipDepth turns an object into a mask for the depths above its own, up to and
        // including that value. Here it covers 2 and 3 but not 4.
        o.clipDepth = depth == 1 ? 3 : 0;
        o.mul[1] = 64 * depth;  // tells the objects apart by green
        d.frames[0].objects.push_back(o);
    }
    CSprite s;
    Load(s, d);
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    Graphics_FlushBatch();
    // mask (increment), 2 and 3 inside it, the mask again (decrement), 4 unclipped.
    ASSERT_EQ(g_tapped.size(), 5u);
    // The mask's 64 appears twice because it is drawn once to open the clip and once to close it.
    // With a white tint m equals the object's own mul, so the greens are 63, 127, 191, 63 and 255.
    const uint32_t mul[] = {64, 128, 192, 64, 256};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ((g_tapped[i].vertices[0].colour >> 8) & 255, (255 * mul[i]) >> 8) << i;
    EXPECT_EQ(g_tapped[0].stencilEnable, 1u);
    EXPECT_EQ(g_tapped[0].stencilPass, 7u);
    // The mask only marks the stencil. With colour writes off, its own white fill never shows.
    EXPECT_EQ(g_tapped[0].colourMask, 0u);
    for (size_t i : {1, 2}) {
        EXPECT_EQ(g_tapped[i].stencilEnable, 1u) << i;
        EXPECT_EQ(g_tapped[i].stencilFunc, 3u) << i;
        // One open mask means a reference of 1, the value a single increment makes of a stencil at
        // 0.
        EXPECT_EQ(g_tapped[i].stencilRef, 1u) << i;
        EXPECT_NE(g_tapped[i].colourMask, 0u) << i;
    }
    // Drawing the mask again with the opposite operation undoes its marks, so the next clip layer
    // does not start from leftover counts.
    EXPECT_EQ(g_tapped[3].stencilPass, 8u);
    EXPECT_EQ(g_tapped[3].colourMask, 0u);
    EXPECT_EQ(g_tapped[4].stencilEnable, 0u);
    EXPECT_EQ(g_RenderStateManager.RenderState(RS_STENCILENABLE), 0u) << "the states are put back";
}

TEST_F(VectorDrawTest, KindThreeDrawsTheFramesShape) {
    vb::VectorSpriteDesc d;
    d.kind = 3;
    d.version = 4;
    for (uint32_t c : {0xFF0000FFu, 0xFF00FF00u}) {
        vb::VectorShapeDesc shape;
        vb::VectorGroupDesc g;
        vb::VectorFillDesc f;
        f.colour = c;
        g.fills.push_back(f);
        g.subshapes.push_back(vb::VectorTess_Polygon({0, 0, 10, 0, 0, 10}, 0));
        shape.groups.push_back(g);
        d.shapes.push_back(shape);
    }
    // Maps frames to shapes in swapped order. Shape 0 is red and shape 1 is green, so a draw that
    // used the frame number as the shape index would come out red.
    d.frameShapes = {1, 0};
    const std::vector<uint8_t> data = vb::VectorSprite_WriteSvg(d);
    CSprite s;
    ASSERT_TRUE(VectorSprite_LoadSvg(&s, data.data(), data.size(), 0, 0, 4, nullptr));
    s.m_kind = SPRITE_SVG;
    VectorSprite_DrawFrame(&s, 0, 5, 5, 2, 2, 0, 0xFFFFFF, 1.0f);
    const std::vector<VertexXYZC> v = Drawn();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].colour, 0xFF00FF00u) << "frame 0 shows shape 1";
    // 10 x 2 + 5 = 25: this kind stores pixels, so nothing is divided by 20.
    EXPECT_FLOAT_EQ(v[1].x, 25.0f) << "pixels, scaled by 2";
}

TEST_F(VectorDrawTest, CachedShapesDrawFromOneBufferPerColourAndScale) {
    // SetUp left the limit at 0, which keeps shapes out of the cache. The reset brings back a
    // limit that lets them in.
    VectorSpriteCache_Reset();
    g_VectorSpriteSettings.swfAntialias = false;
    CSprite s;
    Load(s, Triangle(0xFF0000FFu));
    // The age of an entry is measured against this frame number, so the test sets it instead of
    // relying on a running main loop.
    g_FrameTiming.frameNumber = 100;
    dev->ClearRecords();
    VectorSprite_DrawFrame(&s, 0, 10, 20, 1, 1, 0, 0xFFFFFF, 1.0f);
    // Only the position differs from the first draw. It goes into the world matrix and is not part
    // of the key, so the same buffer serves both.
    VectorSprite_DrawFrame(&s, 0, 30, 20, 1, 1, 0, 0xFFFFFF, 1.0f);
    Graphics_FlushBatch();
    EXPECT_TRUE(g_tapped.empty()) << "nothing through the batch";
    ASSERT_EQ(g_VectorSpriteCache.entries.size(), 1u);
    // Three 16-byte vertices plus 72 bytes charged for each entry: 120 in all.
    EXPECT_EQ(g_VectorSpriteCache.used, 3 * 16 + 72);
    size_t drawn = 0;
    for (const NullDrawRecord& d : dev->draws) {
        if (d.call.count != 3) continue;
        ++drawn;
        // Shape space (twips) in the buffer; the colour baked in.
        VertexXYZC v[3];
        std::memcpy(v, d.vertices.data(), sizeof v);
        // Still 200 twips rather than 10 pixels: scale and position are applied by the matrix at
        // draw time, which is what lets one buffer serve several places.
        EXPECT_FLOAT_EQ(v[1].x, 200.0f);
        EXPECT_EQ(v[0].colour, 0xFF0000FFu);
    }
    EXPECT_EQ(drawn, 2u) << "one buffer drawn twice";
    // Another tint is another key; the world matrix is put back.
    VectorSprite_DrawFrame(&s, 0, 10, 20, 1, 1, 0, 0x808080, 1.0f);
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 2u);
    // Element 12 is the x translation. Left at 10, it would shift whatever is drawn next.
    EXPECT_EQ(g_Matrices[MATRIX_WORLD].m[12], 0.0f);
    // Released with the sprite: detached, freed once three frames have passed.
    s.Free();
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 2u);
    // At frame 101 the entries are one frame old, too young to free.
    VectorSprite_FrameMaintenance(101);
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 2u);
    VectorSpriteCache_SetLimit(0);
    // Frame 104 is four frames after the last draw at 100, past the three that must have gone by.
    g_FrameTiming.frameNumber = 104;
    VectorSprite_FrameMaintenance(104);
    EXPECT_TRUE(g_VectorSpriteCache.entries.empty());
}

TEST_F(VectorDrawTest, AFringedBufferServesScalesWithinItsWindow) {
    VectorSpriteCache_Reset();
    g_VectorSpriteSettings.swfAntialias = true;
    CSprite s;
    Load(s, Triangle(0xFF00FF00u));
    // f follows the on-screen scale: 1 / (0.5 x pixels per twip).
    for (float scale : {1.0f, 1.2f, 0.85f}) VectorSprite_DrawFrame(&s, 0, 0, 0, scale, scale, 0, 0xFFFFFF, 1.0f);
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 1u) << "0.85 to 1.2 of the first scale";
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1.5f, 1.5f, 0, 0xFFFFFF, 1.0f);
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 2u);
    // One fringed triangle costs 21 x 16 + 72 = 408 bytes, so the two buffers take 816.
    EXPECT_EQ(g_VectorSpriteCache.used, 2 * ((3 * 6 + 3) * 16 + 72)) << "fringed buffers: 21 vertices";
}

TEST_F(VectorDrawTest, AntiAliasingIsOffUntilAGameTurnsItOn) {
    // The start values draw plain triangles: a cached triangle holds its 3
    // vertices, not the 21 of its fringe.
    VectorSpriteCache_Reset();
    EXPECT_FALSE(g_VectorSpriteSettings.swfAntialias);
    EXPECT_FALSE(g_VectorSpriteSettings.svgAntialias);
    CSprite s;
    Load(s, Triangle(0xFF00FF00u));
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    ASSERT_EQ(g_VectorSpriteCache.entries.size(), 1u);
    // byteSize covers the vertices alone. The 72 bytes for each entry are counted only in the
    // cache's total.
    EXPECT_EQ(g_VectorSpriteCache.entries.front().byteSize, 3 * 16);
}

TEST_F(VectorDrawTest, LoweringTheLimitKeepsRecentEntriesUntilTheFrameUpkeepFreesThem) {
    // Entries drawn this frame may still be read by frames in flight: a
    // lower limit detaches them (no draw finds them again) and the upkeep
    // frees them once three frames have passed.
    VectorSpriteCache_Reset();
    g_FrameTiming.frameNumber = 50;
    CSprite s;
    Load(s, Triangle(0xFF00FF00u));
    // Two tints make two keys, both last drawn in frame 50.
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0x808080, 1.0f);
    const VectorShape& shape = s.m_vector->characters[0].shape;
    ASSERT_EQ(g_VectorSpriteCache.entries.size(), 2u);
    const int32_t used = g_VectorSpriteCache.used;
    VectorSpriteCache_SetLimit(0);
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 2u) << "kept until they are three frames old";
    // Detached buffers still hold their memory, so they go on counting towards the total until
    // they are freed.
    EXPECT_EQ(g_VectorSpriteCache.used, used);
    EXPECT_EQ(VectorShape_CacheKeyCount(shape), 0) << "detached";
    // 52 - 50 is only two frames. At 53 the difference reaches three and both entries go.
    VectorSprite_FrameMaintenance(52);
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 2u);
    g_FrameTiming.frameNumber = 53;
    VectorSprite_FrameMaintenance(53);
    EXPECT_TRUE(g_VectorSpriteCache.entries.empty());
    EXPECT_EQ(g_VectorSpriteCache.used, 0);
    // A limit between: only what must go is detached, the newest entry stays
    // found.
    VectorSpriteCache_SetLimit(1 << 20);
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0x808080, 1.0f);
    // Room for exactly one plain triangle, 120 of the 240 bytes in use. The white entry was drawn
    // first and so is the one detached; the grey one keeps its key.
    VectorSpriteCache_SetLimit(3 * 16 + 72);
    EXPECT_EQ(VectorShape_CacheKeyCount(shape), 1);
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0x808080, 1.0f);
    // The detached entry was drawn in this same frame and cannot be freed yet, so it is one of the
    // two. Had the grey key been lost, this draw would have added a third.
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 2u) << "the kept key's buffer is drawn again, nothing added";
}

// A page of 64 x 32 texels with two entries: a gradient rendered into a
// 17 x 3 rectangle at (8, 4), and a 4 x 4 bitmap stored at twice its size
// at (32, 8).
struct EntryPages {
    // Owns the page and both entries. Sprites under test only hold pointers to the entries, so
    // this object must outlive every draw that uses them. The destructor frees the page.
    int32_t page = -1;
    TexturePageEntry gradient{}, bitmap{};
    EntryPages() {
        // Plain white will do, because the tests compare texture coordinates and colours of
        // vertices, not sampled pixels.
        const std::vector<uint32_t> pixels(64 * 32, 0xFFFFFFFFu);
        page = TexturePage_CreateFromPixels(64, 32, TEXTURE_FORMAT_RGBA8, pixels.data());
        gradient = {8, 4, 17, 3, 0, 0, 17, 3, 17, 3, int16_t(page)};
        // Stored as 8 x 8 texels for an original of 4 x 4, which gives the scale of 2 that the
        // bitmap fill has to apply.
        bitmap = {32, 8, 8, 8, 0, 0, 8, 8, 4, 4, int16_t(page)};
    }
    ~EntryPages() { TexturePage_Free(page); }
};

// The default triangle of Triangle() as a lone subshape, for adding to a group under a chosen fill
// index.
vb::VectorSubshapeDesc TriangleSub(int32_t fill) { return vb::VectorTess_Polygon({0, 0, 200, 0, 0, 100}, fill); }

TEST_F(VectorDrawTest, FillsKeptInPageEntriesSampleTheirRectangle) {
    EntryPages pages;
    ASSERT_GE(pages.page, 0);
    vb::VectorSpriteDesc d;
    d.version = 8;
    vb::VectorCharacterDesc bitmap;
    // The bitmap fill finds its picture in two steps: characterId 7 leads to this character, and
    // its tpeIndex leads to the page entry. A gradient fill names its entry directly.
    bitmap.type = 2, bitmap.id = 7, bitmap.width = 4, bitmap.height = 4, bitmap.tpeIndex = 1;
    d.characters.push_back(bitmap);
    d.characters.emplace_back();
    d.characters[1].id = 1;
    vb::VectorGroupDesc g;
    vb::VectorFillDesc gradient;
    gradient.type = 2, gradient.tpeIndex = 0, gradient.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    // Shape twips onto gradient space: (0, 0) is the square's corner.
    const float toGradient[6] = {1, 0, -16384, 0, 1, -16384};
    std::copy(toGradient, toGradient + 6, gradient.matrix);
    vb::VectorFillDesc bitmapFill;
    bitmapFill.type = 3, bitmapFill.characterId = 7;
    g.fills = {gradient, bitmapFill};
    g.subshapes = {TriangleSub(0), TriangleSub(1)};
    d.characters[1].shape.groups.push_back(g);
    d.frames.emplace_back();
    d.frames[0].objects.emplace_back();
    d.frames[0].objects[0].character = 1;
    CSprite s;
    Load(s, d);
    // The order must match the tpeIndex values above: 0 is the gradient and 1 the bitmap.
    s.m_tpes = {&pages.gradient, &pages.bitmap};
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
    Graphics_FlushBatch();
    ASSERT_EQ(g_texTapped.size(), 2u);
    CTexture* texture = TexturePage_GetTexture(pages.page);
    for (const TexturedBatch& b : g_texTapped) {
        EXPECT_EQ(b.texture, texture);
        ASSERT_EQ(b.vertices.size(), 3u);
        // The texture supplies the colour here. The vertices carry only the tint, white in this
        // draw.
        EXPECT_EQ(b.vertices[0].colour, 0xFFFFFFFFu) << "textured fills take add + m";
    }
    // Gradient: G then the rectangle, (w - 1) / W by x / W; clamped.
    const VertexUVCXYZ* v = g_texTapped[0].vertices.data();
    EXPECT_FLOAT_EQ(v[0].u, 8.0f / 64) << "the gradient's corner is the rectangle's";
    EXPECT_FLOAT_EQ(v[0].v, 4.0f / 32);
    // The square is 32768 wide and spans w - 1 = 16 texels, so that both ends fall on texels of
    // the rectangle. 200 twips move about 0.1 texel from its left edge at 8. Down the page the
    // same holds with 3 - 1 = 2 texels.
    EXPECT_FLOAT_EQ(v[1].u, 200.0f / 32768 * 16 / 64 + 8.0f / 64);
    EXPECT_FLOAT_EQ(v[2].v, 100.0f / 32768 * 2 / 32 + 4.0f / 32);
    EXPECT_EQ(g_texTapped[0].addressU, 1u);
    // Bitmap of kind 0: pixels through the entry's scale (2), repeated.
    v = g_texTapped[1].vertices.data();
    EXPECT_FLOAT_EQ(v[0].u, 32.0f / 64);
    EXPECT_FLOAT_EQ(v[0].v, 8.0f / 32);
    // The entry's x of 32 is 16 in unscaled pixels, so the corner at 200 becomes (200 + 16) x 2 =
    // 432 texels, or 6.75 page widths. Values above 1 are expected, since this fill repeats
    // instead of clamping.
    EXPECT_FLOAT_EQ(v[1].u, (200.0f + 16) * 2 / 64);
    EXPECT_FLOAT_EQ(v[2].v, (100.0f + 4) * 2 / 32);
    EXPECT_EQ(g_texTapped[1].addressU, 0u);
    s.m_tpes.clear();
}

TEST_F(VectorDrawTest, AnEntryThatCannotBeHadEndsItsStyleGroup) {
    vb::VectorSpriteDesc d = Triangle(0xFF0000FFu);
    d.version = 8;
    vb::VectorGroupDesc& first = d.characters[0].shape.groups[0];
    vb::VectorFillDesc gradient;
    // Neither pass of the loop below provides an entry 3: the first has no entries at all, the
    // second only entry 0.
    gradient.type = 2, gradient.tpeIndex = 3, gradient.stops = {{0, 0xFF000000u}};
    first.fills.push_back(gradient);
    // The missing entry's subshape comes first; the red one after it goes too.
    first.subshapes.insert(first.subshapes.begin(), TriangleSub(1));
    vb::VectorGroupDesc second;
    vb::VectorFillDesc green;
    green.colour = 0xFF00FF00u;
    second.fills.push_back(green);
    second.subshapes.push_back(TriangleSub(0));
    d.characters[0].shape.groups.push_back(second);
    for (const bool entries : {false, true}) {
        EntryPages pages;
        CSprite s;
        Load(s, d);
        if (entries) s.m_tpes = {&pages.gradient};  // entry 3 is still missing
        g_tapped.clear();
        g_texTapped.clear();
        VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
        const std::vector<VertexXYZC> v = Drawn();
        // Three vertices are the green triangle alone. The red fill needs no entry, but it follows
        // the failed subshape in the same group and is dropped with it. The failure does not reach
        // the next group.
        ASSERT_EQ(v.size(), 3u) << entries;
        EXPECT_EQ(v[0].colour, 0xFF00FF00u) << "the next group draws";
        EXPECT_TRUE(g_texTapped.empty());
        s.m_tpes.clear();
    }
}

TEST_F(VectorDrawTest, SolidColoursGoThroughATextureWhileAShaderIsSet) {
    EntryPages pages;
    CShader shader;
    struct Case {
        bool shader, entries;
        CTexture* texture;
        float u, v;
    };
    // Without a shader solid colours stay plain vertices. With one they need a texture: the white
    // pixel's page if the sprite has no entries, otherwise the page of its first entry at that
    // entry's corner, (32 / 64, 8 / 32).
    const Case cases[] = {{false, false, nullptr, 0, 0},
                          {true, false, TexturePage_GetTexture(g_WhitePixelPage), 0, 0},
                          {true, true, TexturePage_GetTexture(pages.page), 32.0f / 64, 8.0f / 32}};
    // A null texture would make the second case expect the same as no texture and prove nothing.
    ASSERT_NE(cases[1].texture, nullptr);
    for (const Case& c : cases) {
        vb::VectorSpriteDesc d = Triangle(0xFF0000FFu);
        vb::VectorSubshapeDesc& sub = d.characters[0].shape.groups[0].subshapes[0];
        d.characters[0].shape.groups[0].lineColours.push_back(0xFF00FF00u);
        // A stroke of one segment, 20 twips wide, becomes a single quad of 6 vertices, coloured
        // from lineColours instead of the fills.
        vb::VectorTess_Stroke(sub, {0, 0, 200, 0}, 20, false, 0);
        CSprite s;
        Load(s, d);
        if (c.entries) s.m_tpes = {&pages.bitmap};
        g_Shaders.current = c.shader ? &shader : nullptr;
        g_tapped.clear();
        g_texTapped.clear();
        VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
        Graphics_FlushBatch();
        // Cleared only after the flush, so the whole draw runs with the shader set. The pointer
        // must not survive the test, because the shader is a local variable.
        g_Shaders.current = nullptr;
        s.m_tpes.clear();
        if (!c.shader) {
            EXPECT_TRUE(g_texTapped.empty());
            EXPECT_EQ(Drawn().size(), 3u + 6u) << "the fill and the stroke's quad, plain";
            continue;
        }
        EXPECT_TRUE(g_tapped.empty()) << c.entries;
        std::vector<VertexUVCXYZ> v;
        for (const TexturedBatch& b : g_texTapped) {
            EXPECT_EQ(b.texture, c.texture) << c.entries;
            v.insert(v.end(), b.vertices.begin(), b.vertices.end());
        }
        ASSERT_EQ(v.size(), 3u + 6u) << c.entries;
        EXPECT_EQ(v[0].colour, 0xFF0000FFu);
        EXPECT_EQ(v[3].colour, 0xFF00FF00u) << "the stroke keeps its colour";
        // All vertices share one point of the texture, so every pixel samples the same texel and
        // the shape stays one flat colour.
        for (const VertexUVCXYZ& x : v) {
            EXPECT_FLOAT_EQ(x.u, c.u) << c.entries;
            EXPECT_FLOAT_EQ(x.v, c.v) << c.entries;
        }
    }
}

TEST_F(VectorDrawTest, CacheKeysTellTextureModeAndTermsApart) {
    VectorSpriteCache_Reset();
    g_VectorSpriteSettings.swfAntialias = false;
    CShader shader;
    CSprite s;
    Load(s, Triangle(0xFF0000FFu));
    g_FrameTiming.frameNumber = 10;
    // Forty tints, each drawn twice, then again through a texture.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t tint = 0; tint < 40; ++tint) VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, tint, 1.0f);
    // Tints 0 to 39 differ only in red, where m is tint + 1, so they give forty different terms.
    // The second pass must find every one of them again and add nothing.
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 40u);
    EXPECT_EQ(g_VectorSpriteCache.used, 40 * (3 * 16 + 72));
    g_Shaders.current = &shader;
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0, 1.0f);
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 0, 1.0f);
    g_Shaders.current = nullptr;
    ASSERT_EQ(g_VectorSpriteCache.entries.size(), 41u) << "texture mode is its own key";
    // Textured vertices take 24 bytes against 16 for plain ones. That size is how the checks below
    // recognise this entry.
    EXPECT_EQ(g_VectorSpriteCache.entries.back().byteSize, 3 * 24) << "textured vertices";
    // The most recently drawn entry is at the tail.
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 5, 1.0f);
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 41u);
    // The textured entry was at the tail. A 16-byte entry there now shows that drawing tint 5
    // moved its buffer from the middle of the list.
    EXPECT_EQ(g_VectorSpriteCache.entries.back().byteSize, 3 * 16);
    EXPECT_EQ(g_VectorSpriteCache.entries.front().byteSize, 3 * 16);
    const VectorShape& shape = s.m_vector->characters[0].shape;
    EXPECT_EQ(VectorShape_CacheKeyCount(shape), 41);
    // Trimmed entries take their keys with them; the shape keeps drawing.
    g_FrameTiming.frameNumber = 20;
    // The entries were last drawn in frame 10 and are ten frames old, so lowering the limit frees
    // them at once, without waiting for the frame upkeep.
    VectorSpriteCache_SetLimit(0);
    EXPECT_TRUE(g_VectorSpriteCache.entries.empty());
    EXPECT_EQ(VectorShape_CacheKeyCount(shape), 0);
    VectorSpriteCache_SetLimit(1 << 20);
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 5, 1.0f);
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 1u);
    EXPECT_EQ(VectorShape_CacheKeyCount(shape), 1);
    // Room made for a key's new buffer frees its older one, never the key:
    // the fringed buffer (21 vertices) takes the whole budget.
    VectorSpriteCache_SetLimit(21 * 16 + 72);
    g_FrameTiming.frameNumber = 30;
    g_VectorSpriteSettings.swfAntialias = true;
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 5, 1.0f);
    ASSERT_EQ(g_VectorSpriteCache.entries.size(), 1u);
    EXPECT_EQ(g_VectorSpriteCache.entries.front().byteSize, 21 * 16);
    // Plain and fringed buffers hang from the same key. If freeing the plain buffer also removed
    // its key, the new buffer would have nothing to be found by on the next draw.
    EXPECT_EQ(VectorShape_CacheKeyCount(shape), 1);
    VectorSprite_DrawFrame(&s, 0, 0, 0, 1, 1, 0, 5, 1.0f);
    EXPECT_EQ(g_VectorSpriteCache.entries.size(), 1u) << "found again";
}

TEST_F(VectorDrawTest, TiledFramesCoverTheRegion) {
    vb::VectorSpriteDesc d = Triangle(0xFFFFFFFFu);
    const float box[4] = {0, 2000, 0, 1000};  // 100 x 50 pixels
    std::copy(box, box + 4, d.bounds);
    CSprite s;
    Load(s, d);
    // The size comes from the bounds, 2000 twips / 20. The column spacing checked below is this
    // width times the scale.
    ASSERT_EQ(s.m_width, 100);
    struct Case {
        bool h, v;
        float x, y, xscale;
        std::vector<float> xs, ys;
    };
    // 300 wide: 4 columns from -70 for x = 130; one row at the given y.
    const Case cases[] = {{true, false, 130, 7, 1, {-70, 30, 130, 230}, {7}},
                          {false, true, 130, 7, 1, {130}, {-43, 7, 57, 107, 157}},
                          {true, false, 0, 0, -1, {100, 200, 300, 400}, {0}},  // mirrored: tiles end at their x
                          {true, true, 0, 0, 0, {}, {}},
                          // A tile under a pixel draws nothing (0.001 once made
                          // 12 million draws), and so does a scale that is no
                          // number.
                          {true, true, 0, 0, 0.001f, {}, {}},
                          {true, false, 0, 0, 0.009f, {}, {}},
                          {true, true, 0, 0, NAN, {}, {}},
                          {true, false, 0, 7, 0.01f, {0, 1, 2}, {7}}};
    for (const Case& c : cases) {
        g_tapped.clear();
        // One-pixel tiles get a region only 2 pixels wide, which keeps the expected list to three
        // columns.
        const float width = c.xscale == 0.01f ? 2 : 300;
        VectorSprite_DrawFrameTiled(&s, 0, c.x, c.y, c.xscale, 1, c.h, c.v, 0, 0, width, 200, 0xFFFFFF, 1.0f);
        const std::vector<VertexXYZC> v = Drawn();
        // Each tile is one triangle of 3 vertices. An empty list in a case makes the product 0 and
        // so expects no draw.
        ASSERT_EQ(v.size(), 3 * c.xs.size() * c.ys.size()) << c.h << c.v << c.xscale;
        size_t k = 0;
        for (float y : c.ys)
            for (float x : c.xs) {
                // The first vertex of each triangle is the shape's (0, 0), so it gives the tile's
                // position directly. Tiles are expected row by row, each row from left to right.
                EXPECT_FLOAT_EQ(v[k].x, x) << k;
                EXPECT_FLOAT_EQ(v[k].y, y) << k;
                k += 3;
            }
    }
    // A region of more tiles than a batch takes draws none.
    g_tapped.clear();
    // A million pixels each way is 10,000 columns by 20,000 rows, or 200 million tiles. The call
    // gives up as a whole rather than drawing part of the region.
    VectorSprite_DrawFrameTiled(&s, 0, 0, 0, 1, 1, true, true, 0, 0, 1e6f, 1e6f, 0xFFFFFF, 1.0f);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(VectorDrawTest, StretchedFramesFillTheirBoxWhateverTheOrigin) {
    vb::VectorSpriteDesc d = Triangle(0xFFFFFFFFu, {0, 0, 2000, 0, 0, 1000});
    const float box[4] = {0, 2000, 0, 1000};  // 100 x 50 pixels
    std::copy(box, box + 4, d.bounds);
    for (const int32_t origin : {0, 30}) {
        CSprite s;
        Load(s, d);
        // A normal draw places the sprite's origin at the given point. A stretched one must cancel
        // that offset, so the expected corners are the same for 0 and 30.
        s.m_xOrigin = s.m_yOrigin = origin;
        g_tapped.clear();
        s.DrawStretched(0, 50, 60, 200, 25, 0xFFFFFF, 1.0f);
        const std::vector<VertexXYZC> v = Drawn();
        ASSERT_EQ(v.size(), 3u) << origin;
        EXPECT_FLOAT_EQ(v[0].x, 50) << origin;
        EXPECT_FLOAT_EQ(v[0].y, 60) << origin;
        // 100 x 50 pixels stretched to 200 x 25 give scales of 2 and 0.5. The right edge lands at
        // 50 + 200 and the bottom at 60 + 25.
        EXPECT_FLOAT_EQ(v[1].x, 250) << origin;
        EXPECT_FLOAT_EQ(v[2].y, 85) << origin;
        g_tapped.clear();
        s.DrawStretched(0, 50, 60, 0, 25, 0xFFFFFF, 1.0f);
        EXPECT_TRUE(Drawn().empty()) << "an empty box draws nothing";
    }
}

}  // namespace
