// Sprites made from pixels on the null device: strips and frame pages,
// bounding boxes, collision masks against a per-pixel reference, nine-slice
// geometry, frame choice and the failure messages of drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/AssetsModule.h"
#include "assets/Sprite.h"
#include "assets/SpriteHull.h"
#include "assets/SpriteInstall.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/QuadDraw.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "host/NullFixture.h"
#include "platform/Thread.h"
#include "runtime/GameRun.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/ProfilerHooks.h"
#include "runtime/SubsystemHooks.h"
#include "vm/Error.h"

namespace {

class SpriteTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        Thread_SetMainMarker();  // nine-slices are script objects of the main thread
        Runtime_InstallModule(g_AssetsModule);
        g_SpriteCulling = false;
    }
    void TearDown() override {
        g_SpriteCulling = true;
        NullGraphicsTest::TearDown();
    }
    std::vector<VertexUVCXYZ> Vertices() {
        Graphics_FlushBatch();
        std::vector<VertexUVCXYZ> out;
        for (const NullDrawRecord& d : dev->draws) {
            if (d.call.format != VERTEX_FORMAT_UVCXYZ) continue;
            const auto* v = reinterpret_cast<const VertexUVCXYZ*>(d.vertices.data());
            out.insert(out.end(), v, v + d.vertices.size() / sizeof(VertexUVCXYZ));
        }
        return out;
    }
};

// Pixels of a w x h image: alpha from a function of (x, y).
template <typename F>
std::vector<uint32_t> Image(int32_t w, int32_t h, F alpha) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = uint32_t(alpha(x, y)) << 24 | 0x336699u;
    return px;
}

bool MaskBit(const CSprite& s, int32_t frame, int32_t col, int32_t row) {
    const uint8_t* m = s.FrameMask(frame);
    return m && (m[size_t(row) * s.MaskRowBytes() + size_t(col >> 3)] >> (7 - (col & 7)) & 1);
}

TEST_F(SpriteTest, StripsCutIntoFramesWithPagesAndWholePageEntries) {
    struct Case {
        int32_t w, h, count, frames, frameWidth;
    };
    for (const Case c : {Case{100, 20, 4, 4, 25}, Case{100, 20, 0, 1, 100}, Case{100, 20, -3, 1, 100},
                         Case{10, 10, 3, 3, 3}}) {
        SCOPED_TRACE(c.count);
        CSprite s;
        const auto px = Image(c.w, c.h, [](int x, int) { return x % 2 ? 255 : 0; });
        ASSERT_TRUE(s.LoadFromPixels(px.data(), c.w, c.h, c.count, 1, false, false, 0, 0, true));
        EXPECT_EQ(s.m_numFrames, c.frames);
        EXPECT_EQ(s.m_width, c.frameWidth);
        ASSERT_EQ(s.m_tpes.size(), size_t(c.frames));
        for (const TexturePageEntry* e : s.m_tpes) {
            EXPECT_EQ(e->crop_width, c.frameWidth);
            CTexture* t = TexturePage_GetTexture(e->texture);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->width, c.frameWidth);
        }
        // Frame -1 is the last frame, as an entry value that resolves back.
        const TexturePageEntry* got = nullptr;
        EXPECT_EQ(TextureValue_Resolve(s.GetFrameTexture(-1), &got), s.m_tpes.back()->texture);
        EXPECT_EQ(got, s.m_tpes.back());
    }
}

TEST_F(SpriteTest, CullRadiusAndAutomaticBox) {
    CSprite s;
    // Frame 0 opaque in columns 4..9, rows 2..5; frame 1 empty: the empty frame pulls the box to (0, 0).
    std::vector<uint32_t> px(size_t(64) * 32, 0);
    for (int y = 2; y <= 5; ++y)
        for (int x = 4; x <= 9; ++x) px[size_t(y) * 64 + x] = 0xFF000000u;
    ASSERT_TRUE(s.LoadFromPixels(px.data(), 64, 32, 2, 1, true, false, 16, 16, true));
    EXPECT_EQ(s.m_cullRadius, 23);
    EXPECT_EQ(s.m_bboxLeft, 0);
    EXPECT_EQ(s.m_bboxTop, 0);
    EXPECT_EQ(s.m_bboxRight, 9);
    EXPECT_EQ(s.m_bboxBottom, 5);
    s.m_xOrigin = s.m_yOrigin = 0;
    s.UpdateCullRadius();
    EXPECT_EQ(s.m_cullRadius, 46);
    // sprite_set_offset(spr, -2147483648, -2147483648): no overflow, the
    // radius stays in range.
    s.m_xOrigin = s.m_yOrigin = INT32_MIN;
    s.UpdateCullRadius();
    EXPECT_EQ(s.m_cullRadius, 2147483520);
    s.m_xOrigin = s.m_yOrigin = INT32_MAX;
    s.UpdateCullRadius();
    EXPECT_EQ(s.m_cullRadius, 2147483520);
}

// Masks of every shape against a per-pixel reference of the same rules.
TEST_F(SpriteTest, CollisionMasksMatchAPerPixelReference) {
    const int32_t W = 21, H = 13;
    const auto px = Image(W, H, [](int x, int y) { return (x * 37 + y * 11) % 256; });
    struct Case {
        const char* name;
        int32_t kind, mode;
        float box[4];
        uint32_t tolerance;
    };
    const Case cases[] = {
        {"precise full", MASK_PRECISE, BBOX_FULLIMAGE, {}, 0},
        {"precise tolerance 128", MASK_PRECISE, BBOX_FULLIMAGE, {}, 128u << 24},
        {"precise manual clamped", MASK_PRECISE, BBOX_MANUAL, {-5, -5, 100, 100}, 0},
        {"ellipse", MASK_ELLIPSE, BBOX_MANUAL, {0, 0, 9, 9}, 0},
        {"ellipse negative box", MASK_ELLIPSE, BBOX_MANUAL, {-6, -3, 30, 8}, 0},
        {"diamond", MASK_DIAMOND, BBOX_MANUAL, {2, 1, 18, 11}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSprite s;
        ASSERT_TRUE(s.LoadFromPixels(px.data(), W, H, 1, 1, true, false, 0, 0, true));
        s.SetCollisionMask(true, c.mode, c.box[0], c.box[1], c.box[2], c.box[3], c.kind, c.tolerance);
        if (c.mode == BBOX_MANUAL && c.kind == MASK_PRECISE) {
            EXPECT_EQ(s.m_bboxLeft, 0);  // clamped into the frame
            EXPECT_EQ(s.m_bboxRight, W - 1);
        }
        if (c.kind == MASK_ELLIPSE) {
            EXPECT_EQ(s.m_bboxLeft, c.box[0]);  // kept as given
        }
        const float l = s.m_bboxLeft, t = s.m_bboxTop, r = s.m_bboxRight, b = s.m_bboxBottom;
        const int32_t cols = int32_t(r - l + 1), rows = int32_t(b - t + 1);
        int solid = 0;
        for (int32_t row = 0; row < rows; ++row)
            for (int32_t col = 0; col < cols; ++col) {
                const int32_t x = int32_t(l) + col, y = int32_t(t) + row;
                bool want;
                if (c.kind == MASK_PRECISE) {
                    want = x >= 0 && y >= 0 && x < W && y < H && (px[size_t(y) * W + x] & 0xFF000000u) > c.tolerance;
                } else {
                    const double cx = (l + r) * 0.5, cy = (t + b) * 0.5, rx = cx - l + 0.5, ry = cy - t + 0.5;
                    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
                    want = c.kind == MASK_ELLIPSE ? dx * dx + dy * dy < 1 : std::fabs(dx) + std::fabs(dy) < 1;
                }
                solid += want;
                ASSERT_EQ(MaskBit(s, 0, col, row), want) << "column " << col << " row " << row;
            }
        EXPECT_GT(solid, 0);
    }
}

// Pixels are counted row after row: the padding bits of a row's last mask
// byte come from the pixels of the next row.
TEST_F(SpriteTest, MaskPaddingBitsComeFromTheFollowingPixels) {
    const auto px = Image(10, 2, [](int, int y) { return y == 1 ? 255 : 0; });
    CSprite s;
    ASSERT_TRUE(s.LoadFromPixels(px.data(), 10, 2, 1, 1, true, false, 0, 0, true));
    s.SetCollisionMask(true, BBOX_FULLIMAGE, 0, 0, 0, 0, MASK_PRECISE, 0);
    ASSERT_EQ(s.MaskRowBytes(), 2);
    const uint8_t* m = s.FrameMask(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m[0], 0x00);
    EXPECT_EQ(m[1], 0x3F) << "pixels 10..15 are row 1's pixels 0..5";
    EXPECT_EQ(m[2], 0xFF);
    EXPECT_EQ(m[3], 0xC0) << "past the last pixel: clear";
}

TEST_F(SpriteTest, SharedMasksCombineWithFrameZero) {
    // Frame 0 solid on the left half, frame 2 on the right half.
    std::vector<uint32_t> strip(size_t(24) * 4, 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) strip[size_t(y) * 24 + x] = 0xFF000000u;
        for (int x = 20; x < 24; ++x) strip[size_t(y) * 24 + x] = 0xFF000000u;
    }
    CSprite s;
    ASSERT_TRUE(s.LoadFromPixels(strip.data(), 24, 4, 3, 1, true, false, 0, 0, true));
    s.SetCollisionMask(false, BBOX_FULLIMAGE, 0, 0, 0, 0, MASK_PRECISE, 0);
    ASSERT_EQ(s.m_numMasks, 3);
    s.m_separateMasks = true;
    EXPECT_TRUE(MaskBit(s, 2, 0, 0));  // frame 0's shape
    EXPECT_TRUE(MaskBit(s, 2, 7, 0));  // and its own
    EXPECT_FALSE(MaskBit(s, 1, 7, 0));
}

TEST_F(SpriteTest, DdsDataIsCheckedBeforeUse) {
    std::vector<uint8_t> dds(128 + 16, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&dds[at], &v, 4); };
    put(0, 0x20534444u);
    put(4, 124);
    put(12, 4);   // height
    put(16, 4);   // width
    put(76, 32);
    put(80, 4);
    put(84, 0x35545844u);  // DXT5
    CSprite s;
    EXPECT_TRUE(s.LoadFromDDS(dds.data(), int64_t(dds.size()), 0, 0, 0));
    EXPECT_EQ(s.m_numFrames, 1);
    EXPECT_EQ(s.m_textureFormat, 5);
    CSprite refused;
    EXPECT_FALSE(refused.LoadFromDDS(dds.data(), 100, 0, 0, 0));  // shorter than its header
    EXPECT_FALSE(refused.LoadFromDDS(dds.data(), 130, 0, 0, 0));  // no whole block row
    put(16, 64);                                                   // 16 blocks a row need 256 bytes
    EXPECT_FALSE(refused.LoadFromDDS(dds.data(), int64_t(dds.size()), 0, 0, 0));
    put(16, 4);
    put(84, 0x31545844u);  // DXT1: not taken
    EXPECT_FALSE(refused.LoadFromDDS(dds.data(), int64_t(dds.size()), 0, 0, 0));
}

// A raw texture blob makes a one-frame sprite whose page holds the blob's
// bytes as they are; the blob stays the caller's.
TEST_F(SpriteTest, TextureBlobsBecomeOneFrameOverTheirBytes) {
    std::vector<uint8_t> blob(40, 0xAB);
    const uint32_t signature = 0x5CA1AB13u;
    std::memcpy(blob.data(), &signature, 4);
    const uint8_t size[6] = {0x2C, 0x01, 0x00, 0x03, 0x00, 0x00};  // 300 x 3
    std::memcpy(&blob[7], size, 6);
    CSprite s;
    s.m_index = 5;
    ASSERT_TRUE(s.LoadFromImageData(blob.data(), int64_t(blob.size()), 4, 1, true, false, 2, 1, false))
        << "found by its signature";
    EXPECT_EQ(s.m_index, 5);
    EXPECT_EQ(s.m_numFrames, 1);
    EXPECT_EQ(s.m_width, 300);
    EXPECT_EQ(s.m_height, 3);
    EXPECT_EQ(s.m_xOrigin, 2);
    EXPECT_EQ(s.m_textureFormat, TEXTURE_FORMAT_DDS_UNKNOWN);
    ASSERT_EQ(s.m_bitmaps.size(), 1u);
    EXPECT_EQ(s.m_bitmaps[0]->pixels, nullptr) << "the frame keeps no pointer into the caller's bytes";
    EXPECT_FALSE(s.m_bitmaps[0]->valid);
    ASSERT_EQ(s.m_textures.size(), 1u);
    CTexture* t = TexturePage_GetTexture(s.m_textures[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->raw, blob);
    ASSERT_EQ(s.m_tpes.size(), 1u);
    EXPECT_EQ(s.m_tpes[0]->w, 300);
    EXPECT_EQ(s.m_tpes[0]->texture, s.m_textures[0]);
    // Too short to hold its size, or of no size: refused.
    CSprite refused;
    EXPECT_FALSE(refused.LoadFromTextureBlob(blob.data(), 12, 0, 0, 0));
    std::memset(&blob[7], 0, 3);
    EXPECT_FALSE(refused.LoadFromTextureBlob(blob.data(), int64_t(blob.size()), 0, 0, 0));
}

// A container that holds its frames one by one.
class FrameList final : public IBitmapFrames {
public:
    explicit FrameList(std::vector<std::vector<uint32_t>> frames, int32_t w, int32_t h)
        : m_frames(std::move(frames)), m_w(w), m_h(h) {}
    bool HasSeparateFrames() override { return true; }
    int32_t GetFrameCount() override { return int32_t(m_frames.size()); }
    IBitmap* GetFrame(int32_t index) override {
        if (m_frames[size_t(index)].empty()) return nullptr;
        CRGBABitmap b(m_w, m_h);
        std::memcpy(b.pixels, m_frames[size_t(index)].data(), size_t(m_w) * m_h * 4);
        return b.ToBitmap();
    }

private:
    std::vector<std::vector<uint32_t>> m_frames;
    int32_t m_w, m_h;
};

TEST_F(SpriteTest, FrameListsKeepEachFrameOpaque) {
    const auto half = Image(4, 2, [](int x, int) { return x < 2 ? 255 : 0; });
    FrameList list({half, {}, Image(4, 2, [](int, int) { return 0; })}, 4, 2);
    CSprite s;
    s.m_index = 3;
    s.LoadFrameList(&list, false, false);
    EXPECT_EQ(s.m_index, 3);
    EXPECT_EQ(s.m_numFrames, 3);
    EXPECT_EQ(s.m_width, 4);
    EXPECT_EQ(s.m_height, 2);
    ASSERT_EQ(s.m_bitmaps.size(), 3u);
    ASSERT_TRUE(s.m_bitmaps[0]->valid);
    EXPECT_EQ(s.m_bitmaps[0]->pixels[3] >> 24, 0xFFu) << "the alpha is made opaque";
    EXPECT_EQ(s.m_bitmaps[0]->pixels[3] & 0xFFFFFFu, 0x336699u);
    EXPECT_FALSE(s.m_bitmaps[1]->valid) << "a frame the container cannot give stays empty";
    EXPECT_TRUE(s.m_bitmaps[2]->valid);
}

TEST_F(SpriteTest, FrameChoiceFloorsThenWraps) {
    CSprite s;
    const auto px = Image(40, 10, [](int, int) { return 255; });
    ASSERT_TRUE(s.LoadFromPixels(px.data(), 40, 10, 4, 0, false, false, 0, 0, true));
    struct Case {
        float subimg;
        int frame;
    };
    // Indexes inside the frames, at their ends and outside; no number is frame 0.
    for (const Case c : {Case{5.7f, 1}, Case{-1, 3}, Case{-0.5f, 3}, Case{2, 2}, Case{3.99f, 3}, Case{4, 0},
                         Case{-0.0f, 0}, Case{std::nanf(""), 0}, Case{1e30f, 0}}) {
        dev->ClearRecords();
        s.DrawSimple(c.subimg, 0, 0);
        Graphics_FlushBatch();
        ASSERT_EQ(dev->draws.size(), 1u);
        EXPECT_EQ(dev->draws[0].texture, TexturePage_GetTexture(s.m_tpes[size_t(c.frame)]->texture)) << c.subimg;
    }
    s.m_hasSequence = true;  // a sequence sprite draws nothing for a negative image
    dev->ClearRecords();
    s.Draw(-1, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Vertices().empty());
}

TEST_F(SpriteTest, FailedDrawsPrintTheirMessagesAndNineSliceSpritesRefuseParts) {
    CSprite s;
    const auto px = Image(8, 8, [](int, int) { return 255; });
    ASSERT_TRUE(s.LoadFromPixels(px.data(), 8, 8, 2, 0, false, false, 0, 0, true));
    s.m_name = "spr_test";
    // A missing entry is reported by name; the other frame still draws.
    TexturePageEntry* kept = s.m_tpes[1];
    s.m_tpes[1] = nullptr;
    s.DrawSimple(1, 0, 0);
    EXPECT_NE(Output().find("Error: Texture page for spr_test is not loaded"), std::string::npos);
    s.m_tpes[1] = kept;
    // A page that is gone is a numbered failure.
    const int16_t page = s.m_tpes[0]->texture;
    s.m_tpes[0]->texture = int16_t(TexturePage_SlotCount() + 5);
    s.DrawSimple(0, 0, 0);
    s.DrawStretched(0, 0, 0, 4, 4, 0xFFFFFF, 1);
    s.Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_NE(Output().find("Error attempting to draw sprite (7) spr_test"), std::string::npos);
    EXPECT_NE(Output().find("Error attempting to draw sprite (10) spr_test"), std::string::npos);
    EXPECT_NE(Output().find("Error attempting to draw sprite spr_test"), std::string::npos);
    s.m_tpes[0]->texture = page;
    // Stretched to no size draws nothing.
    dev->ClearRecords();
    s.DrawStretched(0, 0, 0, 0, 4, 0xFFFFFF, 1);
    s.DrawStretched(0, 0, 0, -3, 4, 0xFFFFFF, 1);
    EXPECT_TRUE(Vertices().empty());
}

TEST_F(SpriteTest, CullingUsesTheLargerScaledRadius) {
    CSprite s;
    const auto px = Image(8, 8, [](int, int) { return 255; });
    ASSERT_TRUE(s.LoadFromPixels(px.data(), 8, 8, 1, 0, false, false, 4, 4, true));
    g_SpriteCulling = true;
    // The view is 64 x 48; radius 6 x 3 = 18 reaches in from x = -15, radius 6 x 0.5 does not.
    s.Draw(0, -15, 20, 0.5f, -3, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Vertices().size(), 6u);
    dev->ClearRecords();
    s.Draw(0, -15, 20, 0.5f, 0.5f, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Vertices().empty());
    g_SpriteCulling = false;
    s.Draw(0, -15, 20, 0.5f, 0.5f, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Vertices().size(), 6u);
}

// An instance's default drawing: its image index (no sequence rule), x, y,
// scales, angle, blend and alpha; the unscaled route for a plain transform;
// the instance failure numbers; one profiler sample per draw while the
// profiler times the frame, no hook call while it does not.
TEST_F(SpriteTest, InstancesDrawTheirSpriteWithTheirTransform) {
    CSprite s;
    const auto px = Image(40, 10, [](int, int) { return 255; });
    ASSERT_TRUE(s.LoadFromPixels(px.data(), 40, 10, 4, 0, false, false, 5, 5, true));
    s.m_name = "spr_inst";
    s.m_hasSequence = true;
    CInstance* inst = new CInstance(20, 30, 1, -1, false);
    inst->x = 20, inst->y = 30;
    struct Case {
        float image, xs, ys, angle, alpha;
        uint32_t blend;
        bool plain;
        int frame;
        float left, top, right, bottom;  // extent of the quad
        uint32_t colour;
    };
    const Case cases[] = {
        {-1, 1, 1, 0, 1, 0xFFFFFF, true, 3, 15, 25, 25, 35, 0xFFFFFFFFu},
        {5.7f, 2, 3, 0, 0.5f, 0x0000FF, false, 1, 10, 15, 30, 45, 0x7F0000FFu},
        {-0.5f, -1, 1, 0, 1, 0xFFFFFF, false, 3, 15, 25, 25, 35, 0xFFFFFFFFu},
        {0, 1, 1, 90, 1, 0xFFFFFF, false, 0, 15, 25, 25, 35, 0xFFFFFFFFu},
    };
    int samples = 0, ends = 0;
    static int* s_samples;
    static int* s_ends;
    s_samples = &samples, s_ends = &ends;
    g_ProfilerHooks.sampleBegin = [](int32_t kind, int32_t id) {
        EXPECT_EQ(kind, PROFILE_KIND_SECTION);
        EXPECT_TRUE(id == PROFILE_SECTION_DRAW_SPRITE || id == PROFILE_SECTION_DRAW_SPRITE_SIMPLE);
        ++*s_samples;
    };
    g_ProfilerHooks.sampleEnd = [] { ++*s_ends; };
    s.DrawInstance(inst);
    s.DrawInstanceSimple(inst);
    s.Draw(0, 20, 30, 1, 1, 0, 0xFFFFFF, 1);
    s.DrawSimple(0, 20, 30);
    EXPECT_EQ(samples + ends, 0) << "profiling is off";
    Graphics_FlushBatch();
    g_MainLoopSettings.profiling = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        inst->sprite_index = -1;
        inst->image_index = c.image;
        inst->image_xscale = c.xs, inst->image_yscale = c.ys, inst->image_angle = c.angle;
        inst->image_alpha = c.alpha, inst->image_blend = c.blend;
        inst->UpdatePlainDrawFlag();
        EXPECT_EQ((inst->flags & INSTFLAG_PLAIN_DRAW) != 0, c.plain);
        dev->ClearRecords();
        if (c.plain) s.DrawInstanceSimple(inst);
        else s.DrawInstance(inst);
        Graphics_FlushBatch();
        ASSERT_EQ(dev->draws.size(), 1u);
        EXPECT_EQ(dev->draws[0].texture, TexturePage_GetTexture(s.m_tpes[size_t(c.frame)]->texture));
        const auto v = Vertices();
        ASSERT_EQ(v.size(), 6u);
        float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
        for (const VertexUVCXYZ& q : v) {
            l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
            EXPECT_EQ(q.colour, c.colour);
        }
        EXPECT_NEAR(l, c.left, 1e-3);
        EXPECT_NEAR(t, c.top, 1e-3);
        EXPECT_NEAR(r, c.right, 1e-3);
        EXPECT_NEAR(b, c.bottom, 1e-3);
    }
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(ends, 4);
    // A page that is gone: the instance operations' own numbers.
    const int16_t page = s.m_tpes[0]->texture;
    s.m_tpes[0]->texture = int16_t(TexturePage_SlotCount() + 5);
    inst->image_index = 0;
    s.DrawInstance(inst);
    s.DrawInstanceSimple(inst);
    EXPECT_NE(Output().find("Error attempting to draw sprite (3) spr_inst"), std::string::npos);
    EXPECT_NE(Output().find("Error attempting to draw sprite (9) spr_inst"), std::string::npos);
    s.m_tpes[0]->texture = page;
    EXPECT_EQ(samples, 6);
    EXPECT_EQ(ends, 6);
    g_MainLoopSettings.profiling = false;
    SubsystemHooks_Reset();
    Runtime_InstallModule(g_AssetsModule);
    delete inst;
}

// Convex hulls of opaque pixels: the order of the scan, collinear points
// dropped (the farthest of a ray kept), the reduction by merged edges, the
// origin.
TEST(SpriteHull, HullsOfSmallFrames) {
    struct Case {
        const char* what;
        int32_t w, h;
        std::vector<std::pair<int, int>> opaque;  // empty: all opaque
        int32_t xo, yo, maxPoints;
        std::vector<float> expected;  // x0, y0, x1, y1 ...
    };
    const Case cases[] = {
        {"opaque 4 x 4", 4, 4, {}, 0, 0, -1, {3, 3, 3, 0, 0, 0, 0, 3}},
        {"three pixels", 3, 3, {{2, 2}, {0, 2}, {1, 0}}, 0, 0, -1, {2, 2, 1, 0, 0, 2}},
        {"one pixel", 5, 5, {{3, 1}}, 0, 0, -1, {3, 1}},
        {"clear", 4, 4, {{-1, -1}}, 0, 0, -1, {}},
        {"reduced to 3", 4, 4, {}, 0, 0, 3, {3, 1.5f, 0, 0, 0, 3}},
        {"origin 2, 2", 4, 4, {}, 2, 2, -1, {1, 1, 1, -2, -2, -2, -2, 1}},
        {"max 0 keeps all", 4, 4, {}, 0, 0, 0, {3, 3, 3, 0, 0, 0, 0, 3}},
        // A right edge above the pivot with a dent: the farthest point of
        // the ray is kept whatever the rows in between hold.
        {"ray", 3, 5, {{2, 4}, {2, 3}, {2, 1}, {2, 0}, {0, 0}, {0, 4}}, 0, 0, -1, {2, 4, 2, 0, 0, 0, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRGBABitmap b(c.w, c.h);
        for (int32_t i = 0; i < c.w * c.h; ++i) b.pixels[i] = c.opaque.empty() ? 0xFF000000u : 0;
        for (auto [x, y] : c.opaque)
            if (x >= 0) b.pixels[y * c.w + x] = 0xFF000000u;
        std::vector<float> got;
        for (const HullPoint& p : Bitmap_ConvexHull(b, c.xo, c.yo, c.maxPoints)) got.push_back(p.x), got.push_back(p.y);
        EXPECT_EQ(got, c.expected);
    }
}

// Nine-slice: the grid lines of the stretch path.
class NineSliceTest : public SpriteTest {
protected:
    void Make(int32_t size, int32_t l, int32_t t, int32_t r, int32_t b) {
        const auto px = Image(size, size, [](int, int) { return 255; });
        ASSERT_TRUE(s.LoadFromPixels(px.data(), size, size, 1, 0, false, false, 0, 0, true));
        CNineSlice* ns = NineSlice_Create();
        ns->m_left = l, ns->m_top = t, ns->m_right = r, ns->m_bottom = b;
        ns->m_enabled = true;
        s.SetNineSlice(ns);
    }
    // Distinct x and y values of the drawn vertices.
    void Lines(std::vector<float>* xs, std::vector<float>* ys) {
        for (const VertexUVCXYZ& v : Vertices()) {
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.u));
            if (std::find(xs->begin(), xs->end(), v.x) == xs->end()) xs->push_back(v.x);
            if (std::find(ys->begin(), ys->end(), v.y) == ys->end()) ys->push_back(v.y);
        }
        std::sort(xs->begin(), xs->end());
        std::sort(ys->begin(), ys->end());
    }
    CSprite s;
};

TEST_F(NineSliceTest, StretchKeepsCornersAndCutsBordersToTheTarget) {
    Make(96, 32, 32, 32, 32);
    struct Case {
        float w, h;
        std::vector<float> xs, ys;
    };
    const Case cases[] = {
        {200, 100, {0, 32, 168, 200}, {0, 32, 68, 100}},
        {40, 96, {0, 32, 40}, {0, 32, 64, 96}},  // no middle column; 8 pixels of the right border
        {20, 96, {0, 20}, {0, 32, 64, 96}},      // only part of the left border
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        dev->ClearRecords();
        s.DrawStretched(0, 0, 0, c.w, c.h, 0xFFFFFF, 1);
        std::vector<float> xs, ys;
        Lines(&xs, &ys);
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(ys, c.ys);
    }
}

TEST_F(NineSliceTest, BordersThatFillTheSpriteLeaveNoMiddle) {
    Make(64, 32, 32, 32, 32);
    s.DrawStretched(0, 0, 0, 100, 100, 0xFFFFFF, 1);
    std::vector<float> xs, ys;
    Lines(&xs, &ys);
    EXPECT_EQ(xs, (std::vector<float>{0, 32, 64}));
}

// The tiled geometry is kept between draws of the same size and frame and
// made again for another size or after a change of the slices.
TEST_F(NineSliceTest, TiledGeometryIsKeptUntilSomethingChanges) {
    Make(96, 32, 32, 32, 32);
    s.m_nineSlice->m_tileModes[4] = NINESLICE_REPEAT;
    s.DrawStretched(0, 0, 0, 164, 96, 0xFFFFFF, 1);
    const auto first = Vertices();
    ASSERT_FALSE(s.m_nineSlice->dirty);
    const size_t kept = s.m_nineSlice->geometry.size();
    dev->ClearRecords();
    s.DrawStretched(0, 10, 0, 164, 96, 0xFFFFFF, 1);
    const auto second = Vertices();
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].x, first[i].x + 10);
        EXPECT_EQ(second[i].u, first[i].u);
    }
    dev->ClearRecords();
    s.DrawStretched(0, 0, 0, 300, 96, 0xFFFFFF, 1);
    EXPECT_GT(s.m_nineSlice->geometry.size(), kept) << "a wider target tiles more";
    const size_t wide = Vertices().size();
    s.m_nineSlice->m_tileModes[4] = NINESLICE_HIDDEN;
    s.m_nineSlice->dirty = true;
    dev->ClearRecords();
    s.DrawStretched(0, 0, 0, 300, 96, 0xFFFFFF, 1);
    EXPECT_LT(Vertices().size(), wide) << "the hidden centre is gone";
}

// Allocations counted through the address sanitizer's hooks (the test host's
// build); none while `counting`.
std::atomic<int64_t> g_allocations{0};
std::atomic<bool> g_counting{false};
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
bool CountAllocations() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                      [](const volatile void*, size_t) {
                                          if (g_counting) ++g_allocations;
                                      },
                                      [](const volatile void*) {}) != 0;
    return installed;
}
#else
bool CountAllocations() { return false; }
#endif

// Drawing a nine-slice again at the same size allocates nothing, in the
// stretch path and in the tiled one (whose kept geometry is drawn as it is).
TEST_F(NineSliceTest, RepeatedDrawsAllocateNothing) {
    if (!CountAllocations()) GTEST_SKIP() << "no allocation hooks in this build";
    Make(96, 32, 32, 32, 32);
    for (const int32_t centre : {NINESLICE_STRETCH, NINESLICE_REPEAT}) {
        SCOPED_TRACE(centre);
        s.m_nineSlice->m_tileModes[4] = centre;
        s.m_nineSlice->dirty = true;
        for (int i = 0; i < 2; ++i) s.DrawStretched(0, 0, 0, 164, 96, 0xFFFFFF, 1);
        EXPECT_FALSE(Vertices().empty());
        // The null device's own records of the flushed batches are no part
        // of the draw.
        // The second round is counted: the first one lets the batch's own
        // buffer grow to what these draws take.
        dev->recording = false;
        for (int round = 0; round < 2; ++round) {
            g_allocations = 0;
            g_counting = round == 1;
            for (int i = 0; i < 4; ++i) s.DrawStretched(0, float(i), 0, 164, 96, 0xFFFFFF, 1);
            g_counting = false;
            Graphics_FlushBatch();
        }
        dev->recording = true;
        EXPECT_EQ(g_allocations.load(), 0);
    }
}

TEST_F(NineSliceTest, RepeatedEdgesTileWithACutLastTile) {
    Make(96, 32, 32, 32, 32);
    s.m_nineSlice->m_tileModes[1] = NINESLICE_REPEAT;  // top edge
    s.DrawStretched(0, 0, 0, 164, 96, 0xFFFFFF, 1);
    // The top edge spans 32..132: tiles at 32, 64, 96 and a 4-pixel one at 128.
    int topTiles = 0;
    const auto v = Vertices();
    for (size_t i = 0; i + 5 < v.size(); i += 6) {
        float minX = 1e9f, maxX = -1e9f, maxY = -1e9f;
        for (size_t k = i; k < i + 6; ++k) minX = std::min(minX, v[k].x), maxX = std::max(maxX, v[k].x), maxY = std::max(maxY, v[k].y);
        if (maxY <= 32 && minX >= 32 && maxX <= 132) {
            ++topTiles;
            if (minX == 128) {
                EXPECT_EQ(maxX, 132);
            }
        }
    }
    EXPECT_EQ(topTiles, 4);
}

TEST_F(NineSliceTest, PartDrawsAreRefused) {
    Make(32, 8, 8, 8, 8);
    g_ErrorState = ErrorState{};
    g_ErrorState.suppressed = true;
    s.DrawPart(0, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1);
    EXPECT_TRUE(g_ErrorState.errorWhileSuppressed);
    g_ErrorState = ErrorState{};
    EXPECT_TRUE(Vertices().empty());
}

}  // namespace
