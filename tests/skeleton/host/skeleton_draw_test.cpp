// Skeletons drawn into the primitive batch on the null device: a region
// attachment on a game-data page (texture coordinates mapped into the page
// entry's rectangle), its slot colour, the draw angle and position, the
// blend of premultiplied pages, a mesh
// cut by a clipping attachment, the frame position that advances the
// animation (forwards, and across the wrap after steps forwards), and under
// a game shader the slots' dark colours and the bounds' lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/SkeletonText.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/RenderState.h"
#include "graphics/Shaders.h"
#include "graphics/TexturePages.h"
#include "host/NullFixture.h"
#include "skeleton/SkeletonInstance.h"
#include "skeleton/SkeletonSprite.h"

namespace {

std::vector<VertexUVCXYZ> g_vertices;
std::vector<uint32_t> g_sourceBlends;  // per batch drawn

void Tap(int32_t, const uint8_t* v, uint32_t count, int32_t format, CTexture*) {
    if (format != VERTEX_FORMAT_UVCXYZ) return;
    const auto* p = reinterpret_cast<const VertexUVCXYZ*>(v);
    g_vertices.insert(g_vertices.end(), p, p + count);
    g_sourceBlends.push_back(g_RenderStateManager.CommittedRenderState(RS_SRCBLEND));
}

const char kAtlas[] = "page.png\nsize: 16,16\nbox\n  bounds: 0,0,8,8\n";

// One bone with a box region 8 x 8 around it (slot colour ff8080ff), and
// "slide": the bone moves from x 0 to x 30 over one second.
const char kJson[] =
    R"({"bones":[{"name":"root"}],"slots":[{"name":"box","bone":"root","attachment":"box","color":"ff8080ff"}],)"
    R"("skins":[{"name":"default","attachments":{"box":{"box":{"width":8,"height":8}}}}],)"
    R"("animations":{"slide":{"bones":{"root":{"translate":[{"x":0},{"time":1,"x":30}]}}}}})";

// A mesh square of 16 x 16 on the page, clipped by a triangle.
const char kClippedJson[] =
    R"({"bones":[{"name":"root"}],"slots":[{"name":"clip","bone":"root","attachment":"clip"},)"
    R"({"name":"mesh","bone":"root","attachment":"box"}],)"
    R"("skins":[{"name":"default","attachments":{"clip":{"clip":{"type":"clipping","end":"mesh",)"
    R"("vertexCount":3,"vertices":[0,0,8,0,0,8]}},"mesh":{"box":{"type":"mesh","uvs":[0,0,1,0,1,1,0,1],)"
    R"("triangles":[0,1,2,2,3,0],"vertices":[0,0,16,0,16,16,0,16],"width":16,"height":16}}}}]})";

// Three box slots: the first with a dark colour, the other two without; a
// bounding triangle on the root.
const char kTintJson[] =
    R"({"bones":[{"name":"root"}],"slots":[{"name":"a","bone":"root","attachment":"box","dark":"204060"},)"
    R"({"name":"b","bone":"root","attachment":"box"},{"name":"c","bone":"root","attachment":"box"},)"
    R"({"name":"hit","bone":"root","attachment":"hit"}],)"
    R"("skins":[{"name":"default","attachments":{"a":{"box":{"width":8,"height":8}},)"
    R"("b":{"box":{"width":8,"height":8}},"c":{"box":{"width":8,"height":8}},)"
    R"("hit":{"hit":{"type":"boundingbox","vertexCount":3,"vertices":[0,0,4,0,0,4]}}}}]})";

std::vector<uint8_t> Body(std::string json, std::string atlas) {
    std::vector<uint8_t> b(20, 0);
    b[0] = 2;
    const uint32_t lengths[2] = {uint32_t(json.size()), uint32_t(atlas.size())};
    std::memcpy(&b[8], lengths, 8);
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
    b.insert(b.end(), json.begin(), json.end());
    b.insert(b.end(), atlas.begin(), atlas.end());
    return b;
}

class SkeletonDrawTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        Skeleton_InstallKitHooks();
        const std::vector<uint32_t> pixels(32 * 32, 0xFFFFFFFFu);
        page = TexturePage_CreateFromPixels(32, 32, TEXTURE_FORMAT_RGBA8, pixels.data());
        ASSERT_GE(page, 0);
        // The atlas page is the 16 x 16 rectangle at (8, 4) of the texture.
        entry = TexturePageEntry{8, 4, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(page)};
        g_vertices.clear();
        g_sourceBlends.clear();
        g_BatchTap = Tap;
    }
    void TearDown() override {
        Shader_FreeAll();
        SkeletonDraw_ForgetShader();
        g_BatchTap = nullptr;
        delete sprite;
        NullGraphicsTest::TearDown();
    }
    void Load(const char* json, const char* atlas = kAtlas) {
        const std::vector<uint8_t> body = Body(json, atlas);
        std::string error;
        ASSERT_TRUE(CSkeletonSprite::LoadFromGameData(body.data(), body.size(), {&entry}, &sprite, &error));
        ASSERT_TRUE(sprite && sprite->Loaded()) << Skeleton_LastError();
    }
    // A game whose one shader shows lk_SpineTintBlackColour, set as the
    // current shader.
    void UseTintShader() {
        using namespace vorrel::builder;
        game = BuildGameImage(
                   ParseProject("[game]\nname = tint\n\n[shader sh]\nprogram = tint_black\n\n[room rm]\n", "t.txt"))
                   .bytes;
        GameImage_Set(game.data(), game.size());
        for (size_t at = 8; at + 8 <= game.size();) {
            uint32_t length = 0;
            std::memcpy(&length, &game[at + 4], 4);
            if (std::memcmp(&game[at], "SHDR", 4) == 0) {
                ASSERT_TRUE(Shader_LoadAll(&game[at + 8], length, game.data()));
            }
            at += 8 + length;
        }
        ASSERT_EQ(g_Shaders.table.size(), 1u);
        Shader_Set(0);
        ASSERT_EQ(g_Shaders.current, g_Shaders.table[0].get());
    }
    // The four floats the pixel stage held at a draw.
    static std::vector<float> Tint(const NullDrawRecord& d) {
        std::vector<float> f(4, -1);
        if (!d.programBuffers.empty() && d.programBuffers.back().size() >= 16)
            std::memcpy(f.data(), d.programBuffers.back().data(), 16);
        return f;
    }
    // A skeleton of the loaded sprite in its first pose.
    std::unique_ptr<CSkeletonInstance> Posed() {
        auto own = std::make_unique<CSkeletonInstance>(sprite);
        own->forceUpdate = true;
        own->Update(0, 1, 1, 0, nullptr, nullptr);
        return own;
    }
    std::vector<uint8_t> game;
    int32_t page = -1;
    TexturePageEntry entry{};
    CSkeletonSprite* sprite = nullptr;
};

TEST_F(SkeletonDrawTest, ARegionDrawsOnItsPageEntryWithSlotColourAngleAndPosition) {
    Load(kJson);
    CSkeletonInstance own(sprite);
    ASSERT_TRUE(own.skeleton);
    own.forceUpdate = true;
    own.Update(0, 1, 1, 0, nullptr, nullptr);
    sprite->DrawSkeleton(*own.skeleton, 20, 10, 0xFFFFFF, 1, 0);
    own.forceUpdate = true;
    own.Update(0, 2, 2, 90, nullptr, nullptr);
    sprite->DrawSkeleton(*own.skeleton, 20, 10, 0xFFFFFF, 0.5f, 90);
    Graphics_FlushBatch();
    ASSERT_EQ(g_vertices.size(), 12u);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f, minU = 1e9f, maxU = -1e9f, minV = 1e9f, maxV = -1e9f;
    for (size_t i = 0; i < 6; ++i) {
        const VertexUVCXYZ& v = g_vertices[i];
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x), minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
        minU = std::min(minU, v.u), maxU = std::max(maxU, v.u), minV = std::min(minV, v.v), maxV = std::max(maxV, v.v);
        // Slot colour ff8080ff at full alpha: 0xAABBGGRR.
        EXPECT_EQ(v.colour, 0xFF8080FFu) << i;
    }
    EXPECT_FLOAT_EQ(minX, 16);
    EXPECT_FLOAT_EQ(maxX, 24);
    EXPECT_FLOAT_EQ(minY, 6);
    EXPECT_FLOAT_EQ(maxY, 14);
    // The region's 8 x 8 of the 16 x 16 page lies in the entry's rectangle
    // at (8, 4) of the 32 x 32 texture.
    EXPECT_FLOAT_EQ(minU, 8 / 32.0f);
    EXPECT_FLOAT_EQ(maxU, 16 / 32.0f);
    EXPECT_FLOAT_EQ(minV, 4 / 32.0f);
    EXPECT_FLOAT_EQ(maxV, 12 / 32.0f);
    // Scaled by 2 and turned by 90 degrees: still a 16 x 16 box around the
    // position, half transparent.
    for (size_t i = 6; i < 12; ++i) {
        EXPECT_NEAR(std::fabs(g_vertices[i].x - 20), 8, 1e-4) << i;
        EXPECT_NEAR(std::fabs(g_vertices[i].y - 10), 8, 1e-4) << i;
        EXPECT_EQ(g_vertices[i].colour >> 24, 127u) << i;
    }
}

// A custom attachment over a page that is freed (its sprite deleted) draws
// nothing, never the page that takes the freed slot next.
TEST_F(SkeletonDrawTest, ACustomAttachmentOfAFreedPageDrawsNothing) {
    Load(kJson);
    auto own = Posed();
    const std::vector<uint32_t> red(8 * 8, 0xFF0000FFu), blue(8 * 8, 0xFFFF0000u);
    const int32_t gem = TexturePage_CreateFromPixels(8, 8, TEXTURE_FORMAT_RGBA8, red.data());
    ASSERT_GE(gem, 0);
    skel::Color white;
    white.r = white.g = white.b = white.a = 1;
    own->AddCustomAttachment("gem", "gem", gem, 8, 8, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, false);
    own->SetSkin("default");
    own->SetAttachment("box", "gem");
    own->forceUpdate = true;
    own->Update(0, 1, 1, 0, nullptr, nullptr);
    sprite->DrawSkeleton(*own->skeleton, 20, 10, 0xFFFFFF, 1, 0);
    Graphics_FlushBatch();
    ASSERT_EQ(g_vertices.size(), 6u) << "the attachment draws on its page";
    float maxU = 0;
    for (const VertexUVCXYZ& v : g_vertices) maxU = std::max(maxU, v.u);
    EXPECT_FLOAT_EQ(maxU, 1) << "the whole 8 x 8 page, not the box region";
    TexturePage_Free(gem);
    const int32_t reused = TexturePage_CreateFromPixels(8, 8, TEXTURE_FORMAT_RGBA8, blue.data());
    ASSERT_EQ(reused, gem) << "the slot is taken again";
    g_vertices.clear();
    sprite->DrawSkeleton(*own->skeleton, 20, 10, 0xFFFFFF, 1, 0);
    Graphics_FlushBatch();
    EXPECT_TRUE(g_vertices.empty()) << "nothing drawn with the page that took the slot";
    TexturePage_Free(reused);
}

TEST_F(SkeletonDrawTest, PremultipliedPagesTakeTheOneBlendUnderTheNormalBlendOnly) {
    Load(kJson, "page.png\nsize: 16,16\npma: true\nbox\n  bounds: 0,0,8,8\n");
    CSkeletonInstance own(sprite);
    own.forceUpdate = true;
    own.Update(0, 1, 1, 0, nullptr, nullptr);
    auto blends = [] {
        uint32_t b[4];
        const int32_t states[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
        for (int i = 0; i < 4; ++i) b[i] = g_RenderStateManager.RenderState(states[i]);
        return std::vector<uint32_t>(b, b + 4);
    };
    ASSERT_EQ(blends(), (std::vector<uint32_t>{5, 6, 5, 6}));
    sprite->DrawSkeleton(*own.skeleton, 0, 0, 0xFFFFFF, 0.5f, 0);
    Graphics_FlushBatch();
    // Drawn with source factor one and the colour times its alpha (slot
    // ff8080ff at alpha 0.5), then the normal blend again.
    ASSERT_EQ(g_vertices.size(), 6u);
    ASSERT_EQ(g_sourceBlends.size(), 1u);
    EXPECT_EQ(g_sourceBlends[0], 2u);
    EXPECT_EQ(g_vertices[0].colour, 0x7F40407Fu);
    EXPECT_EQ(blends(), (std::vector<uint32_t>{5, 6, 5, 6}));
    // Under another blend (additive) the page is drawn as it is.
    g_vertices.clear();
    g_sourceBlends.clear();
    g_RenderStateManager.SetRenderState(RS_DESTBLEND, 2);
    g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, 2);
    sprite->DrawSkeleton(*own.skeleton, 0, 0, 0xFFFFFF, 0.5f, 0);
    Graphics_FlushBatch();
    ASSERT_EQ(g_sourceBlends.size(), 1u);
    EXPECT_EQ(g_sourceBlends[0], 5u);
    EXPECT_EQ(g_vertices[0].colour, 0x7F8080FFu);
    EXPECT_EQ(blends(), (std::vector<uint32_t>{5, 2, 5, 2}));
}

TEST_F(SkeletonDrawTest, AClippedMeshDrawsOnlyInsideTheClipPolygon) {
    Load(kClippedJson);
    CSkeletonInstance own(sprite);
    own.forceUpdate = true;
    own.Update(0, 1, 1, 0, nullptr, nullptr);
    sprite->DrawSkeleton(*own.skeleton, 0, 0, 0xFFFFFF, 1, 0);
    Graphics_FlushBatch();
    ASSERT_FALSE(g_vertices.empty());
    // The clip triangle (0,0) (8,0) (0,8) flipped to y-down.
    for (const VertexUVCXYZ& v : g_vertices) {
        EXPECT_GE(v.x, -1e-3f);
        EXPECT_LE(v.y, 1e-3f);
        EXPECT_LE(v.x - v.y, 8 + 1e-3f);
    }
}

TEST_F(SkeletonDrawTest, TheFramePositionAdvancesTheAnimation) {
    Load(kJson);
    CSkeletonInstance own(sprite);
    ASSERT_TRUE(own.skeleton);
    // Frame counts at the game speed (no timing sprite): one second.
    const float frames = own.FrameCount(nullptr);
    ASSERT_GT(frames, 2);
    auto rootX = [&] { return own.skeleton->bones[0]->worldX; };
    own.Update(frames / 2, 1, 1, 0, nullptr, nullptr);
    EXPECT_NEAR(rootX(), 15, 1e-3);
    own.Update(frames - 1, 1, 1, 0, nullptr, nullptr);
    EXPECT_NEAR(rootX(), 30 * (frames - 1) / frames, 1e-3);
    // After steps forwards, going from the last frame to frame 1 advances by
    // two frames (across the loop), not back.
    own.Update(1, 1, 1, 0, nullptr, nullptr);
    EXPECT_NEAR(rootX(), 30 / frames, 1e-3);
    // Frame positions that go back: the first step back after steps
    // forwards counts as a wrap forwards (the same pose), the next ones
    // rewind the track.
    own.Update(5, 1, 1, 0, nullptr, nullptr);
    own.Update(4, 1, 1, 0, nullptr, nullptr);
    EXPECT_NEAR(rootX(), 30 * 4 / frames, 1e-3);
    EXPECT_EQ(own.lastDirection, -1);
    own.Update(3, 1, 1, 0, nullptr, nullptr);
    EXPECT_NEAR(rootX(), 30 * 3 / frames, 1e-3);
    // A jump of half the animation or more has no direction.
    own.Update(4 + frames / 2, 1, 1, 0, nullptr, nullptr);
    EXPECT_EQ(own.lastDirection, 0);
}

TEST_F(SkeletonDrawTest, TheCurrentShaderGetsEachSlotsDarkColourOnlyWhenItChanges) {
    Load(kTintJson);
    const auto posed = Posed();
    CSkeletonInstance& own = *posed;
    ASSERT_TRUE(own.skeleton);
    UseTintShader();
    dev->ClearRecords();
    // Drawn in red at half alpha: the first slot's dark colour times red,
    // then black for the two slots without one; what the batch held is drawn
    // before each new value.
    const std::vector<float> red = {0x20 / 255.0f, 0, 0, 0.5f}, black = {0, 0, 0, 0.5f};
    sprite->DrawSkeleton(*own.skeleton, 20, 10, 0x0000FF, 0.5f, 0);
    Graphics_FlushBatch();
    ASSERT_GE(dev->draws.size(), 2u);
    EXPECT_EQ(Tint(dev->draws[0]), red);
    EXPECT_EQ(dev->draws[0].call.count, 6u);
    uint32_t vertices = 0;
    for (size_t i = 1; i < dev->draws.size(); ++i) {
        EXPECT_EQ(Tint(dev->draws[i]), black) << i;
        vertices += dev->draws[i].call.count;
    }
    EXPECT_EQ(vertices, 12u);
    // In white the dark colour comes whole.
    dev->ClearRecords();
    sprite->DrawSkeleton(*own.skeleton, 20, 10, 0xFFFFFF, 1, 0);
    Graphics_FlushBatch();
    ASSERT_GE(dev->draws.size(), 2u);
    EXPECT_EQ(Tint(dev->draws[0]), (std::vector<float>{0x20 / 255.0f, 0x40 / 255.0f, 0x60 / 255.0f, 1}));
    EXPECT_EQ(Tint(dev->draws.back()), (std::vector<float>{0, 0, 0, 1}));
}

TEST_F(SkeletonDrawTest, BoundsLinesTakeTexturedVerticesUnderAShader) {
    Load(kTintJson);
    const auto posed = Posed();
    CSkeletonInstance& own = *posed;
    ASSERT_EQ(own.rotatedBounds->count, 1);
    g_DrawState.colour = 0xFF00FF00u;
    g_DrawState.depth = 3;
    // Without a shader the plain lines do not reach the textured tap.
    SkeletonBounds_Draw(*own.rotatedBounds, 50, 60);
    Graphics_FlushBatch();
    EXPECT_TRUE(g_vertices.empty());
    UseTintShader();
    SkeletonBounds_Draw(*own.rotatedBounds, 50, 60);
    Graphics_FlushBatch();
    // The box's four sides and the triangle's three, two ends each.
    ASSERT_EQ(g_vertices.size(), 14u);
    for (const VertexUVCXYZ& v : g_vertices) {
        EXPECT_EQ(v.colour, 0xFF00FF00u);
        EXPECT_EQ(v.u, 0);
        EXPECT_EQ(v.z, 3);
        EXPECT_GE(v.x, 50);
        EXPECT_LE(v.x, 54);
    }
    ASSERT_FALSE(dev->draws.empty());
    EXPECT_EQ(dev->draws.back().call.topology, PRIM_LINELIST);
}

}  // namespace
