// Sprites of games written by the builder: the SPRT records in each version,
// their TPAG entries and the PNG page, read by the loader and drawn on the
// null device.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "GameDataTestSupport.h"
#include "GameEnd.h"
#include "SpriteAtlas.h"
#include "assets/AssetsModule.h"
#include "assets/Sprite.h"
#include "assets/SpriteInstall.h"
#include "gamedata/GameData.h"
#include "gamedata/Objects.h"
#include "graphics/GraphicsTypes.h"
#include "host/NullFixture.h"
#include "runtime/GameRun.h"

namespace {

constexpr const char* kSpriteGame = R"([game]
name = sprites

[sprite spr_box]
size = 16 12
origin = 8 6
frames = 2
colour = 0xFF0000FF
mask_type = 1

[sprite spr_disc]
size = 20 14
shape = disc
frames = 2
colour = 0xFF00FF00
trim = true
record = legacy

[sprite spr_panel]
size = 24 24
record = 3
speed = 12
speed_type = 1
nineslice = 8 8 8 8 1 0 1 0 0 4

[sprite spr_seq]
size = 4 4
record = 2

[object obj_thing]
sprite = spr_disc

[room rm_start]
instance obj_thing 0 0
)";

class SpriteGameTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        gdtest::ResetLoaderEnvironment(&output, &debug);
        Runtime_InstallModule(g_AssetsModule);
        g_SpriteCulling = false;
        game = gdtest::LoadProject(kSpriteGame);
        ASSERT_TRUE(game.loaded);
    }
    void TearDown() override {
        g_SpriteCulling = true;
        gdtest::ResetLoaderEnvironment(nullptr, nullptr);
        NullGraphicsTest::TearDown();
    }
    gdtest::LoadedGame game;
    std::string output, debug;
};

// The builder's own generation of a frame (the reference picture).
std::vector<uint32_t> Reference(const char* shape, int32_t w, int32_t h, uint32_t colour, int32_t frame) {
    vorrel::builder::SpriteDesc d;
    d.name = "ref";
    d.shape = shape;
    d.width = w, d.height = h, d.colour = colour, d.frames = frame + 1;
    return vorrel::builder::BuildAtlas({d}).sprites[0].frames[size_t(frame)];
}

TEST_F(SpriteGameTest, RecordsOfEveryVersionAreRead) {
    ASSERT_EQ(Sprite_Count(), 4);
    EXPECT_STREQ(Sprite_GetName(1), "spr_disc");
    EXPECT_STREQ(Sprite_GetName(9), "<undefined>");
    const CSprite* box = Sprite_Get(0);
    EXPECT_EQ(box->m_numFrames, 2);
    EXPECT_EQ(box->m_width, 16);
    EXPECT_EQ(box->m_xOrigin, 8);
    EXPECT_EQ(box->m_cullRadius, 10);
    EXPECT_TRUE(box->m_fromGameData);
    EXPECT_EQ(box->m_numDataMasks, 2);
    EXPECT_TRUE(box->m_separateMasks);
    EXPECT_EQ(Sprite_Get(1)->m_numFrames, 2);  // legacy record
    const CSprite* panel = Sprite_Get(2);
    ASSERT_NE(panel->m_nineSlice, nullptr);
    EXPECT_EQ(panel->m_nineSlice->m_left, 8);
    EXPECT_TRUE(panel->m_nineSlice->m_enabled);
    EXPECT_EQ(panel->m_nineSlice->m_tileModes[1], 1);
    EXPECT_EQ(panel->m_nineSlice->m_tileModes[4], 4);
    EXPECT_FLOAT_EQ(panel->m_playbackSpeed, 12);
    EXPECT_EQ(panel->m_playbackSpeedType, 1);
    EXPECT_EQ(Sprite_Get(3)->m_numFrames, 1);  // version 2: the body after the sequence word
    ASSERT_NE(Object_Find(0), nullptr);
    EXPECT_EQ(Object_Find(0)->sprite, 1);  // named in the description
}

TEST_F(SpriteGameTest, StoredMasksMatchTheFrames) {
    const CSprite* box = Sprite_Get(0);
    // Frame 1 is the box inset by one pixel: its corner is clear, frame 0's set.
    const uint8_t* m0 = box->FrameMask(0);
    const uint8_t* m1 = box->FrameMask(1);
    ASSERT_NE(m0, nullptr);
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m0[0] & 0x80, 0x80);
    EXPECT_EQ(m1[0] & 0x80, 0);
}

TEST_F(SpriteGameTest, TrimmedFramesDrawWhereTheFullFrameWouldAndReadBackWhole) {
    CSprite* disc = Sprite_Get(1);
    // Frame 1 is the disc inset by one pixel: its border is trimmed away.
    const TexturePageEntry* e = disc->m_tpes[1];
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->x_offset, 1);
    EXPECT_EQ(e->crop_width, 18);
    disc->DrawSimple(1, 100, 50);
    Graphics_FlushBatch();
    ASSERT_EQ(dev->draws.size(), 1u);
    const auto* v = reinterpret_cast<const VertexUVCXYZ*>(dev->draws[0].vertices.data());
    EXPECT_FLOAT_EQ(v[0].x, 100.0f + e->x_offset);
    EXPECT_FLOAT_EQ(v[0].y, 50.0f + e->y_offset);
    EXPECT_FLOAT_EQ(v[2].x, 100.0f + e->x_offset + e->crop_width);

    // The page decoded from the game's PNG gives the frame back, untrimmed.
    CRGBABitmap* frame = disc->GenerateBitmapDataForFrame(1);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->width, 20);
    ASSERT_EQ(frame->height, 14);
    const auto want = Reference("disc", 20, 14, 0xFF00FF00u, 1);
    EXPECT_EQ(std::vector<uint32_t>(frame->pixels, frame->pixels + 20 * 14), want);
    delete frame;
}

TEST_F(SpriteGameTest, GameDataSpritesKeepTheirMasksAgainstRunTimeChanges) {
    CSprite* box = Sprite_Get(0);
    const float left = box->m_bboxLeft;
    box->SetCollisionMask(true, BBOX_MANUAL, 2, 2, 4, 4, MASK_ELLIPSE, 0);
    EXPECT_EQ(box->m_bboxLeft, left);
    EXPECT_EQ(box->m_numMasks, 0);
}

TEST_F(SpriteGameTest, FrameTextureValuesLiveAsLongAsTheirSprites) {
    const int64_t value = Sprite_Get(0)->GetFrameTexture(-1);
    const TexturePageEntry* e = nullptr;
    EXPECT_EQ(TextureValue_Resolve(value, &e), Sprite_Get(0)->m_tpes[1]->texture);
    EXPECT_EQ(e, Sprite_Get(0)->m_tpes[1]);
    Sprite_FreeAll();
    EXPECT_EQ(TextureValue_Resolve(value, &e), -1);  // the entry is no longer taken as one
    EXPECT_EQ(e, nullptr);
}

TEST_F(SpriteGameTest, NineSliceSpritesDrawTheirSlices) {
    CSprite* panel = Sprite_Get(2);
    panel->DrawStretched(0, 0, 0, 60, 40, 0xFFFFFF, 1);
    Graphics_FlushBatch();
    size_t n = 0;
    for (const NullDrawRecord& d : dev->draws) n += d.vertices.size() / sizeof(VertexUVCXYZ);
    // Tiled geometry: centre hidden, the top edge repeated, the rest stretched.
    EXPECT_GT(n, 0u);
    EXPECT_EQ(n % 6, 0u);
}

// Deterministic mutations of the sprite records, page items and the page's
// entry and PNG: each game
// may lose sprites, none may crash or read outside the file when its sprites
// are loaded, drawn, masked and read back (the sanitizers watch).
TEST_F(SpriteGameTest, MutatedSpriteRecordsNeverCrash) {
    const vorrel::builder::ImageLayout& layout = game.image.layout;
    const auto* sprt = layout.find("SPRT");
    const auto* tpag = layout.find("TPAG");
    const auto* txtr = layout.find("TXTR");
    ASSERT_NE(txtr, nullptr);
    ASSERT_NE(sprt, nullptr);
    ASSERT_NE(tpag, nullptr);
    std::mt19937 random(1234);
    for (int round = 0; round < 600; ++round) {
        std::vector<uint8_t> bytes = game.image.bytes;
        const auto* c = round % 3 == 2 ? tpag : round % 3 == 1 ? txtr : sprt;
        for (int k = 0; k < 1 + round % 4; ++k) {
            const size_t at = c->body + random() % c->length;
            const uint32_t kind = random() % 4;
            bytes[at] = kind == 0 ? 0xFF : kind == 1 ? 0x00 : kind == 2 ? 0x80 : uint8_t(random());
        }
        gdtest::LoadedGame mutated;
        // A refused record may end the game with its error; that ends the round.
        vtest::EndsGame([&] {
            gdtest::LoadBytes(mutated, bytes);
            for (int32_t i = 0; i < Sprite_Count(); ++i) {
                CSprite* s = Sprite_Get(i);
                if (!s) continue;
                s->DrawSimple(0, 10, 10);
                s->Draw(1, 10, 10, 2, 2, 45, 0xFFFFFF, 1);
                s->DrawPart(0, 1, 1, 3, 3, 0, 0, 1, 1, 0xFFFFFF, 1);
                s->DrawGeneral(0, 1, 1, 3, 3, 0, 0, 1, 1, 10, 1, 2, 3, 4, 1);
                s->DrawStretched(0, 0, 0, 30, 20, 0xFFFFFF, 1);
                for (int32_t f = 0; f < s->m_numFrames && f < 4; ++f) {
                    s->FrameMask(f);
                    delete s->GenerateBitmapDataForFrame(f);
                }
            }
        });
        Graphics_FlushBatch();
        dev->ClearRecords();
        GameData_Reset();
        GameData_UseImage(nullptr, 0);
    }
}

}  // namespace
