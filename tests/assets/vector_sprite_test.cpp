// Vector sprite data written by the builder's writer and read back record
// by record on the null device: both kinds and every data version, the
// gradient and bitmap textures, masks, vertex totals and the sprite fields;
// data that does not fit its block (cut short anywhere, indices past their
// vertices, counts larger than the block, non-finite matrices) refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "VectorSpriteWriter.h"
#include "assets/Sprite.h"
#include "assets/VectorSprite.h"
#include "core/MemoryManager.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "host/NullFixture.h"
#include "platform/Thread.h"
#include "vm/Error.h"

namespace vb = vorrel::builder;

namespace {

class VectorSpriteTest : public NullGraphicsTest {};

vb::VectorShapeDesc Square(float half, uint32_t colour) {
    vb::VectorShapeDesc s;
    s.bounds[0] = -half, s.bounds[1] = half, s.bounds[2] = -half, s.bounds[3] = half;
    vb::VectorGroupDesc g;
    vb::VectorFillDesc f;
    f.colour = colour;
    g.fills.push_back(f);
    g.lineColours.push_back(0xFF00FF00u);
    vb::VectorSubshapeDesc sub = vb::VectorTess_Polygon({-half, -half, half, -half, half, half, -half, half}, 0);
    vb::VectorTess_Stroke(sub, {-half, -half, half, -half, half, half, -half, half}, 2.0f, true, 0);
    g.subshapes.push_back(sub);
    s.groups.push_back(g);
    return s;
}

// A kind-1 sprite: a square (solid fill and stroke), a shape with a linear
// gradient and a bitmap fill, a bitmap character, two frames.
vb::VectorSpriteDesc SwfSprite(int32_t version) {
    vb::VectorSpriteDesc d;
    d.version = version;
    vb::VectorCharacterDesc square;
    square.id = 7;
    square.shape = Square(20, 0xFF0000FFu);
    vb::VectorCharacterDesc bitmap;
    bitmap.type = 2;
    bitmap.id = 9;
    bitmap.format = 6;
    bitmap.width = 2, bitmap.height = 1;
    bitmap.tpeIndex = 0;
    // Two pixels, blue green red alpha.
    bitmap.blobA = {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x80};
    vb::VectorCharacterDesc fancy;
    fancy.id = 8;
    fancy.shape.bounds[1] = fancy.shape.bounds[3] = 10;
    vb::VectorGroupDesc g;
    vb::VectorFillDesc gradient;
    gradient.type = 2;
    gradient.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    gradient.matrix[2] = 5;     // tx
    vb::VectorFillDesc before;  // names the bitmap before it is in the dictionary
    before.type = 3;
    before.characterId = 9;
    g.fills = {gradient, before};
    g.subshapes.push_back(vb::VectorTess_Polygon({0, 0, 10, 0, 10, 10}, 0));
    g.subshapes.push_back(vb::VectorTess_Polygon({0, 0, 10, 0, 10, 10, 0, 10}, 1));
    fancy.shape.groups.push_back(g);
    vb::VectorCharacterDesc after = fancy;
    after.id = 10;
    after.shape.groups[0].fills[1].characterId = 9;
    d.characters = {square, fancy, bitmap, after};
    d.bounds[0] = -200, d.bounds[1] = 800, d.bounds[2] = -400, d.bounds[3] = 600;  // twips
    vb::VectorFrameDesc f0;
    vb::VectorObjectDesc o;
    o.character = 0;
    o.depth = 1;
    o.clipDepth = 3;
    o.mul[0] = 256, o.mul[1] = 128, o.mul[2] = 64, o.mul[3] = 32;
    o.add[0] = 1, o.add[1] = 2, o.add[2] = 3, o.add[3] = 4;
    o.bounds[1] = 20;
    const float m[6] = {2, 0.5f, 100, -0.5f, 3, 200};
    std::memcpy(o.matrix, m, sizeof m);
    f0.objects.push_back(o);
    vb::VectorObjectDesc o2;
    o2.character = 3;
    o2.depth = 2;
    f0.objects.push_back(o2);
    d.frames = {f0, vb::VectorFrameDesc{}};
    return d;
}

TEST_F(VectorSpriteTest, KindOneReadsBackRecordByRecord) {
    const std::vector<uint8_t> data = vb::VectorSprite_WriteSwf(SwfSprite(8));
    CSprite s;
    std::string error;
    ASSERT_TRUE(VectorSprite_LoadSwf(&s, data.data(), data.size(), 3, 4, &error)) << error;
    ASSERT_NE(s.m_vector, nullptr);
    const VectorSpriteData& v = *s.m_vector;
    EXPECT_EQ(v.version, 8);
    ASSERT_EQ(v.characters.size(), 4u);
    const SwfCharacter& square = v.characters[0];
    EXPECT_EQ(square.type, SWFCHAR_SHAPE);
    EXPECT_EQ(square.id, 7);
    EXPECT_EQ(square.shape.minX, -20.0f);
    ASSERT_EQ(square.shape.groups.size(), 1u);
    const VectorSubshape& sub = square.shape.groups[0].subshapes.at(0);
    EXPECT_EQ(sub.fillVertices.size(), 8u);
    EXPECT_EQ(sub.fillTriangles, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(sub.fillAAEdges.size(), 8u);
    EXPECT_EQ(sub.lineTriangles.size(), 24u);
    EXPECT_EQ(sub.lineAAEdges.size(), 16u);
    // Two fill and eight line triangles; four fill and eight line fringe edges.
    EXPECT_EQ(square.shape.plainVertexCount, 3 * (2 + 8));
    EXPECT_EQ(square.shape.aaVertexCount, 3 * (2 + 8) + 3 * 2 * (4 + 8));
    EXPECT_FALSE(square.shape.needsTexture);
    EXPECT_EQ(square.shape.groups[0].lineColours, std::vector<uint32_t>{0xFF00FF00u});

    const VectorShape& fancy = v.characters[1].shape;
    const VectorFill& gradient = fancy.groups[0].fills[0];
    EXPECT_EQ(gradient.type, VFILL_GRADIENT);
    EXPECT_EQ(gradient.tpeIndex, -1);
    EXPECT_EQ(gradient.matrix.m[12], 5.0f);
    EXPECT_EQ(gradient.matrix.m[0], 1.0f);
    EXPECT_EQ(gradient.matrix.m[5], 1.0f);
    ASSERT_GE(gradient.textureId, 0);
    EXPECT_EQ(gradient.texture, TexturePage_GetTexture(gradient.textureId));
    EXPECT_EQ(fancy.groups[0].fills[1].characterIndex, -1) << "a bitmap named before it is read";
    EXPECT_EQ(v.characters[3].shape.groups[0].fills[1].characterIndex, 2);
    EXPECT_TRUE(fancy.needsTexture);
    EXPECT_EQ(v.characters[2].type, SWFCHAR_BITMAP);
    EXPECT_EQ(v.characters[2].tpeIndex, 0);
    EXPECT_EQ(v.characters[2].textureId, -1) << "version 8 bitmaps live in page entries";

    ASSERT_EQ(v.timeline.frames.size(), 2u);
    EXPECT_FLOAT_EQ(v.timeline.minX, -10.0f);
    EXPECT_FLOAT_EQ(v.timeline.maxY, 30.0f);
    const SwfDisplayObject& o = v.timeline.frames[0].objects.at(0);
    EXPECT_EQ(o.clipDepth, 3);
    EXPECT_EQ(o.mul[0], 256);
    EXPECT_EQ(o.mul[1], 128);
    EXPECT_EQ(o.mul[2], 64);
    EXPECT_EQ(o.mul[3], 32);
    EXPECT_EQ(o.add[2], 3);
    EXPECT_FLOAT_EQ(o.bounds[1], 1.0f);
    // (x, y) -> (a x + b y + tx, c x + d y + ty) with row vectors.
    EXPECT_EQ(o.matrix.m[0], 2.0f);
    EXPECT_EQ(o.matrix.m[4], 0.5f);
    EXPECT_EQ(o.matrix.m[12], 100.0f);
    EXPECT_EQ(o.matrix.m[1], -0.5f);
    EXPECT_EQ(o.matrix.m[5], 3.0f);
    EXPECT_EQ(o.matrix.m[13], 200.0f);
    EXPECT_EQ(o.matrix.m[10], 1.0f);
    EXPECT_EQ(o.matrix.m[15], 1.0f);

    // Sprite fields: width is the timeline's maximum x, not its width.
    EXPECT_EQ(s.m_numFrames, 2);
    EXPECT_EQ(s.m_width, 40);
    EXPECT_EQ(s.m_height, 30);
    EXPECT_EQ(s.m_maskType, 0);
    EXPECT_EQ(s.m_xOrigin, 3);
    EXPECT_EQ(s.m_bboxLeft, -10.0f);
    EXPECT_EQ(s.m_bboxBottom, 30.0f);
    EXPECT_EQ(s.m_cullRadius, int32_t(std::sqrt(37.0 * 37 + 26.0 * 26)));

    const int32_t page = gradient.textureId;
    s.Free();
    EXPECT_EQ(s.m_vector, nullptr);
    EXPECT_EQ(TexturePage_GetTexture(page), nullptr) << "the gradient page goes with the sprite";
}

TEST_F(VectorSpriteTest, EachVersionCarriesItsArrays) {
    struct Case {
        int32_t version;
        bool fillAA, lineAA, pageIndex;
    };
    for (const Case c : {Case{4, false, false, false}, Case{5, true, false, false}, Case{6, true, true, false},
                         Case{7, true, true, false}, Case{8, true, true, true}}) {
        vb::VectorSpriteDesc d = SwfSprite(c.version);
        d.characters[1].shape.groups[0].fills[0].tpeIndex = 5;
        const std::vector<uint8_t> data = vb::VectorSprite_WriteSwf(d);
        EXPECT_EQ((data[3] & 0x80) == 0, c.version == 4) << "only version 4 has a plain header";
        CSprite s;
        std::string error;
        ASSERT_TRUE(VectorSprite_LoadSwf(&s, data.data(), data.size(), 0, 0, &error)) << c.version << error;
        const VectorSpriteData& v = *s.m_vector;
        EXPECT_EQ(v.version, c.version);
        const VectorSubshape& sub = v.characters[0].shape.groups[0].subshapes[0];
        EXPECT_EQ(sub.fillAAEdges.empty(), !c.fillAA) << c.version;
        EXPECT_EQ(sub.fillAANormals.empty(), !c.fillAA) << c.version;
        EXPECT_EQ(sub.lineAAEdges.empty(), !c.lineAA) << c.version;
        EXPECT_EQ(v.characters[1].shape.groups[0].fills[0].tpeIndex, c.pageIndex ? 5 : -1) << c.version;
        const SwfCharacter& bitmap = v.characters[2];
        if (c.pageIndex) {
            EXPECT_EQ(bitmap.textureId, -1);
        } else {
            // Inline 32-bit pixels, blue green red alpha, as RGBA.
            ASSERT_GE(bitmap.textureId, 0) << c.version;
            void* px = Texture_ReadRect(bitmap.texture, 0, 0, 2, 1);
            ASSERT_NE(px, nullptr);
            uint32_t words[2];
            std::memcpy(words, px, 8);
            MEM_FREE(px);
            EXPECT_EQ(words[0], 0xFF102030u);
            EXPECT_EQ(words[1], 0x80405060u);
        }
        EXPECT_EQ(v.timeline.frames.size(), 2u);
    }
}

TEST_F(VectorSpriteTest, GradientColoursAndTextures) {
    VectorFill f;
    f.type = VFILL_GRADIENT;
    EXPECT_EQ(VectorGradient_ColourAt(f, 100), 0u) << "no stops";
    f.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    EXPECT_EQ(VectorGradient_ColourAt(f, 128), 0xFE7F7F7Fu);
    EXPECT_EQ(VectorGradient_ColourAt(f, -5), 0xFF000000u);
    EXPECT_EQ(VectorGradient_ColourAt(f, 999), 0xFFFFFFFFu);
    f.stops = {{100, 0xFF0000FFu}, {100, 0xFF00FF00u}};
    EXPECT_EQ(VectorGradient_ColourAt(f, 50), 0xFF0000FFu) << "before the first stop";
    EXPECT_EQ(VectorGradient_ColourAt(f, 100), 0xFF0000FFu) << "equal ratios: e = 0";
    EXPECT_EQ(VectorGradient_ColourAt(f, 200), 0xFF00FF00u) << "past the last stop";
    f.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    int32_t w = 0;
    std::vector<uint32_t> linear = VectorGradient_Pixels(f, &w);
    EXPECT_EQ(w, 256);
    ASSERT_EQ(linear.size(), 256u);
    EXPECT_EQ(linear[128], 0xFE7F7F7Fu);
    f.gradientKind = 1;
    std::vector<uint32_t> radial = VectorGradient_Pixels(f, &w);
    EXPECT_EQ(w, 64);
    ASSERT_EQ(radial.size(), 64u * 64u);
    EXPECT_EQ(radial[31 * 64 + 31], 0xFF000000u) << "the centre";
    EXPECT_EQ(radial[31 * 64 + 62], 0xFFFFFFFFu) << "31 pixels out";
    f.gradientKind = 2;
    EXPECT_TRUE(VectorGradient_Pixels(f, &w).empty());
}

TEST_F(VectorSpriteTest, MasksAreRunLengthBitsOverTheBox) {
    vb::VectorSpriteDesc d = SwfSprite(8);
    d.bounds[0] = 0, d.bounds[1] = 220, d.bounds[2] = 0, d.bounds[3] = 20;  // pixels 0..11 x 0..1
    d.maskWidth = 12, d.maskHeight = 2;
    // 0x85: six 1-bits, 0x00: one 0-bit, then 1-bits to the end of row one
    // (padding included) and 0-bits for row two.
    d.masks = {{0x85, 0x00, 0x88, 0x8E}, {0x80}};
    const std::vector<uint8_t> data = vb::VectorSprite_WriteSwf(d);
    CSprite s;
    ASSERT_TRUE(VectorSprite_LoadSwf(&s, data.data(), data.size(), 0, 0, nullptr));
    EXPECT_EQ(s.m_width, 12);
    EXPECT_EQ(s.m_height, 2);
    EXPECT_EQ(s.m_maskType, 1);
    ASSERT_EQ(s.m_numMasks, 2);
    // Box 0..11 x 0..1: 12 bits (2 bytes) by 2 rows.
    ASSERT_EQ(s.m_masks[0].size, 4);
    EXPECT_EQ(s.m_masks[0].bits[0], 0xFD);  // 1111 1101
    EXPECT_EQ(s.m_masks[0].bits[1], 0xFF);
    EXPECT_EQ(s.m_masks[0].bits[2], 0xFF);
    EXPECT_EQ(s.m_masks[0].bits[3], 0xFE) << "the stream ended a bit early";
    EXPECT_EQ(s.m_masks[1].bits[0], 0x80) << "one bit, then nothing";
    EXPECT_EQ(s.m_masks[1].bits[1], 0x00);
    EXPECT_EQ(vb::VectorMask_Encode({true, true, true, true, true, true, false}), (std::vector<uint8_t>{0x85, 0x00}));
}

TEST_F(VectorSpriteTest, KindThreeShapesAndFrames) {
    vb::VectorSpriteDesc d;
    d.kind = 3;
    d.version = 4;
    d.shapes = {Square(10, 0xFF0000FFu), Square(25, 0xFFFF0000u)};
    d.shapes[1].bounds[0] = 5, d.shapes[1].bounds[1] = 35;  // 30 wide
    d.frameShapes = {1, 0, 1};
    std::vector<uint8_t> data = vb::VectorSprite_WriteSvg(d);
    CSprite s;
    std::string error;
    ASSERT_TRUE(VectorSprite_LoadSvg(&s, data.data(), data.size(), 0, 0, 4, &error)) << error;
    EXPECT_EQ(s.m_numFrames, 3);
    EXPECT_EQ(s.m_vector->frameShapes, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(s.m_width, 30) << "the widest shape";
    EXPECT_EQ(s.m_height, 50) << "the tallest shape";
    EXPECT_EQ(s.m_bboxLeft, -10.0f);
    EXPECT_EQ(s.m_bboxRight, 35.0f);
    EXPECT_EQ(s.m_cullRadius, int32_t(std::ceil(std::sqrt(35.0 * 35 + 25.0 * 25))));
    EXPECT_EQ(s.m_vector->shapes[0].plainVertexCount, 30);
    // Version 3: one frame and one shape whatever follows.
    d.version = 3;
    data = vb::VectorSprite_WriteSvg(d);
    ASSERT_TRUE(VectorSprite_LoadSvg(&s, data.data(), data.size(), 0, 0, 3, &error)) << error;
    EXPECT_EQ(s.m_numFrames, 1);
    EXPECT_EQ(s.m_vector->shapes.size(), 1u);
    EXPECT_EQ(s.m_vector->frameShapes, std::vector<int32_t>{0});
}

// Data that does not fit its block: refused with a reason, nothing kept.
TEST_F(VectorSpriteTest, MalformedDataIsRefused) {
    const std::vector<uint8_t> good = vb::VectorSprite_WriteSwf(SwfSprite(8));
    // Cut short anywhere.
    for (size_t n = 0; n < good.size(); n += 4) {
        CSprite s;
        std::string error;
        EXPECT_FALSE(VectorSprite_LoadSwf(&s, good.data(), n, 0, 0, &error)) << n;
        EXPECT_FALSE(error.empty()) << n;
        EXPECT_EQ(s.m_vector, nullptr) << n;
    }
    struct Case {
        const char* what;
        void (*change)(vb::VectorSpriteDesc&);
        const char* reason;
    };
    const Case cases[] = {
        {"triangle past the vertices",
         [](vb::VectorSpriteDesc& d) { d.characters[0].shape.groups[0].subshapes[0].fillTriangles[2] = 4; },
         "past its vertices"},
        {"line edge past the vertices",
         [](vb::VectorSpriteDesc& d) { d.characters[0].shape.groups[0].subshapes[0].lineAAEdges[0] = 999; },
         "past its vertices"},
        {"fill index past the fills",
         [](vb::VectorSpriteDesc& d) { d.characters[0].shape.groups[0].subshapes[0].fill = 1; }, "fill index"},
        {"normals for some vertices",
         [](vb::VectorSpriteDesc& d) { d.characters[0].shape.groups[0].subshapes[0].fillAANormals.resize(2); },
         "normals"},
        {"NaN matrix", [](vb::VectorSpriteDesc& d) { d.frames[0].objects[0].matrix[0] = std::nanf(""); }, "non-finite"},
        {"infinite gradient matrix",
         [](vb::VectorSpriteDesc& d) { d.characters[1].shape.groups[0].fills[0].matrix[4] = INFINITY; }, "non-finite"},
    };
    for (const Case& c : cases) {
        vb::VectorSpriteDesc d = SwfSprite(8);
        c.change(d);
        const std::vector<uint8_t> data = vb::VectorSprite_WriteSwf(d);
        CSprite s;
        std::string error;
        EXPECT_FALSE(VectorSprite_LoadSwf(&s, data.data(), data.size(), 0, 0, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    // Counts far beyond the block: 10^7 vertices, 10^6 stops, 2^32 - 1 characters.
    auto patch = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> d = good;
        std::memcpy(d.data() + at, &v, 4);
        CSprite s;
        std::string error;
        EXPECT_FALSE(VectorSprite_LoadSwf(&s, d.data(), d.size(), 0, 0, &error)) << at;
        return error;
    };
    // Header, version, character count, then the square: type, id, bounds,
    // group count, three group counts, the solid fill (2 words), the line
    // colour, then the subshape's three words and its first count.
    const size_t vertexCount = 4 * (3 + 2 + 4 + 1 + 3 + 2 + 1 + 3);
    EXPECT_NE(patch(vertexCount, 10000000u).find("past the end"), std::string::npos);
    EXPECT_NE(patch(8, 0xFFFFFFFFu).find("too many characters"), std::string::npos);
    // A huge count in a subshape whose later counts are cut off.
    {
        std::vector<uint8_t> d(good.begin(), good.begin() + long(vertexCount + 8));
        const uint32_t huge = 0x1B000000u;
        std::memcpy(d.data() + vertexCount, &huge, 4);
        CSprite s;
        std::string error;
        EXPECT_FALSE(VectorSprite_LoadSwf(&s, d.data(), d.size(), 0, 0, &error));
        EXPECT_NE(error.find("ends early"), std::string::npos) << error;
    }
    vb::VectorSpriteDesc stops = SwfSprite(8);
    const std::vector<uint8_t> withStops = vb::VectorSprite_WriteSwf(stops);
    // Find the stop count (2) after the gradient's matrix: search the pattern.
    bool found = false;
    for (size_t at = 0; at + 12 <= withStops.size() && !found; at += 4) {
        uint32_t w[3];
        std::memcpy(w, withStops.data() + at, 12);
        if (w[0] == 2 && w[1] == 0 && w[2] == 0xFF000000u) {
            std::vector<uint8_t> d = withStops;
            const uint32_t million = 1000000;
            std::memcpy(d.data() + at, &million, 4);
            CSprite s;
            std::string error;
            EXPECT_FALSE(VectorSprite_LoadSwf(&s, d.data(), d.size(), 0, 0, &error));
            EXPECT_NE(error.find("too many gradient stops"), std::string::npos) << error;
            found = true;
        }
    }
    EXPECT_TRUE(found);
    CSprite s;
    EXPECT_FALSE(VectorSprite_LoadSwf(&s, nullptr, 0, 0, 0, nullptr));
    EXPECT_FALSE(VectorSprite_LoadSvg(&s, nullptr, 0, 0, 0, 4, nullptr));
}

// Every word of both kinds' data in turn takes each value of the hostile
// table (the largest and smallest integers, -1, 0, 2^16, 2^30, NaN, the
// infinities and 65000 pixels in twips as floats): the reader refuses the data or loads it, and what
// it keeps is bounded by the bytes it was given (masks, bitmap pixels,
// frames), never by the value. The data is read on the main thread, as a
// game reads it, whatever ran before in this process; there a bitmap that
// does not decode raises its decoder's script error (SpriteRuntimeGame runs
// that through a game), held back here.
TEST_F(VectorSpriteTest, HostileValuesInEveryWordAreRefusedOrBoundedByTheData) {
    Thread_SetMainMarker();
    ErrorSuppressScope quiet;
    const uint32_t hostile[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0u,          0x10000u,
                                0x40000000u, 0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x499EB100u};
    vb::VectorSpriteDesc swf = SwfSprite(6);  // inline bitmap data
    swf.maskWidth = 50, swf.maskHeight = 50;
    swf.masks = {vb::VectorMask_Encode(std::vector<bool>(8 * 50 * 51, true))};
    vb::VectorSpriteDesc svg;
    svg.kind = 3;
    svg.version = 4;
    svg.shapes = {Square(10, 0xFF0000FFu)};
    svg.frameShapes = {0, 0};
    svg.maskWidth = svg.maskHeight = 20;
    svg.masks = {vb::VectorMask_Encode(std::vector<bool>(8 * 3 * 21, true))};
    const std::vector<uint8_t> blocks[2] = {vb::VectorSprite_WriteSwf(swf), vb::VectorSprite_WriteSvg(svg)};
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<uint8_t>& good = blocks[kind];
        for (size_t at = 0; at + 4 <= good.size(); at += 4)
            for (uint32_t value : hostile) {
                std::vector<uint8_t> d = good;
                std::memcpy(d.data() + at, &value, 4);
                CSprite s;
                s.m_fromGameData = false;  // as a file: the data's box and masks are taken
                std::string error;
                const bool ok = kind == 0 ? VectorSprite_LoadSwf(&s, d.data(), d.size(), 0, 0, &error)
                                          : VectorSprite_LoadSvg(&s, d.data(), d.size(), 0, 0, 4, &error);
                if (!ok) {
                    EXPECT_FALSE(error.empty()) << kind << " " << at << " " << value;
                    EXPECT_EQ(s.m_vector, nullptr);
                    continue;
                }
                int64_t maskBytes = 0;
                for (int32_t m = 0; m < s.m_numMasks; ++m) maskBytes += s.m_masks[m].size;
                EXPECT_LE(maskBytes, int64_t(16 * d.size())) << kind << " " << at << " " << value;
                EXPECT_LE(int64_t(s.m_numFrames), int64_t(d.size() / 4)) << kind << " " << at << " " << value;
                for (const SwfCharacter& c : s.m_vector->characters) {
                    if (c.textureId < 0) continue;
                    EXPECT_LE(int64_t(c.width) * c.height, int64_t(d.size())) << at << " " << value;
                }
                VectorSprite_Free(&s);
            }
    }
}

}  // namespace
