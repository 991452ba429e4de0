// Physics particles drawn into the null device's batches: which particles
// a type mask and category pick, where the quads go, their colours and
// texture coordinates, rotation, and runs the batch can hold.
#include <cmath>
#include <cstring>
#include <vector>

#include "../PhysicsTest.h"

#include "assets/Sprite.h"
#include "assets/SpriteRuntime.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/TexturePages.h"
#include "graphics/host/NullDevice.h"
#include "support/GraphicsReset.h"
#include "vm/RefTypes.h"

namespace {

// Checks what the particle draw builtins send to the batch by capturing vertices on their way to
// the null device. SetUp brings up the graphics state, installs Tap as g_BatchTap and makes one
// sprite of four frames; Tap then appends each run to g_drawn and keeps its texture in g_texture.
// A draw has to be followed by Graphics_FlushBatch before either global is read, and the Draw
// helper does both and counts six vertices to a quad.
std::vector<VertexUVCXYZ> g_drawn;
CTexture* g_texture = nullptr;

// Other formats are skipped because the copy below takes count vertices of sizeof(VertexUVCXYZ).
// Runs are appended, so a draw split over several batches still adds up, while g_texture keeps
// only the last run's texture.
void Tap(int32_t, const uint8_t* v, uint32_t count, int32_t format, CTexture* texture) {
    if (format != VERTEX_FORMAT_UVCXYZ) return;
    g_texture = texture;
    const size_t at = g_drawn.size();
    g_drawn.resize(at + count);
    std::memcpy(g_drawn.data() + at, v, count * sizeof(VertexUVCXYZ));
}

class ParticleDrawTest : public PhysicsTest {
protected:
    void SetUp() override {
        PhysicsTest::SetUp();
        GraphicsTest_Reset();
        dev = &NullDevice_Get();
        dev->ReleaseDevice();
        dev->ClearRecords();
        g_GpuDevice = dev;
        GraphicsStartInfo info;
        info.width = info.clientWidth = 64;
        info.height = info.clientHeight = 48;
        ASSERT_TRUE(GR_D3D_Init(info));
        // Flushed before the tap is installed, so vertices still pending from the set-up do not
        // land in g_drawn.
        Graphics_FlushBatch();
        g_drawn.clear();
        g_BatchTap = Tap;
        // Four 4x4 frames; origin (1, 2).
        sprite = Sprite_AppendSlot(nullptr);
        Sprite_EnterName(sprite);
        // A strip 16 pixels wide and 4 high, cut into four frames: 4 * 4 * 4 = 64 white pixels.
        std::vector<uint32_t> px(4 * 4 * 4, 0xFFFFFFFFu);
        ASSERT_TRUE(g_Sprites[size_t(sprite)]->LoadFromPixels(px.data(), 16, 4, 4, 1, false, false, 0, 0, true));
        g_Sprites[size_t(sprite)]->m_xOrigin = 1;
        g_Sprites[size_t(sprite)]->m_yOrigin = 2;
    }
    void TearDown() override {
        // Removed first, so nothing drawn during the rest of the teardown reaches Tap.
        g_BatchTap = nullptr;
        Sprite_FreeAll();
        GraphicsTest_Reset();
        dev->ReleaseDevice();
        dev->ClearRecords();
        PhysicsTest::TearDown();
    }
    void Add(double x, double y, double flags, double category, double colour = 0xFFFFFF, double alpha = 1) {
        Call("physics_particle_create",
             {Num(flags), Num(x), Num(y), Num(0), Num(0), Num(colour), Num(alpha), Num(category)});
    }
    // Quads drawn by a call (six vertices each).
    size_t Draw(double mask, double category, double subimage = 0) {
        g_drawn.clear();
        Call("physics_particle_draw", {Num(mask), Num(category), RValue_MakeRef(REFTAG_SPRITE, sprite), Num(subimage)});
        Graphics_FlushBatch();
        return g_drawn.size() / 6;
    }
    NullDevice* dev = nullptr;
    int32_t sprite = -1;
};

TEST_F(ParticleDrawTest, TypeMaskAndCategoryPickTheParticles) {
    Add(10, 10, 0, 0);
    Add(20, 10, 4, 0);
    Add(30, 10, 4, 7);
    Add(40, 10, 1, 7);
    // The counts follow from two rules: a particle without flags passes whatever the mask, and
    // category 0 matches all categories. Mask 4 with category 0 thus finds the first three
    // particles, while mask 4 with category 7 finds only the third.
    struct Case {
        double mask, category;
        size_t quads;
    } cases[] = {
        {0, 0, 1},  // only flags 0
        {4, 0, 3}, {1, 0, 2}, {5, 0, 4}, {4, 7, 1}, {5, 7, 2}, {0, 7, 0}, {2, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Draw(c.mask, c.category), c.quads) << c.mask << " " << c.category;
}

TEST_F(ParticleDrawTest, QuadsSitAtTheParticleWithItsColour) {
    Add(20, 30, 0, 0, 0x0000FF, 0.5);
    ASSERT_EQ(Draw(0, 0, -1), 1u);
    const CSprite* s = Sprite_Get(sprite);
    const TexturePageEntry* e = s->m_tpes.empty() ? nullptr : s->m_tpes[3];
    // The sprite's origin (1, 2) is put on the particle, which gives 19 and 28, and the frame's
    // offset within its page entry is added.
    const float left = 20 - 1 + (e ? e->x_offset : 0), top = 30 - 2 + (e ? e->y_offset : 0);
    EXPECT_NEAR(g_drawn[0].x, left, 1e-3);
    EXPECT_NEAR(g_drawn[0].y, top, 1e-3);
    EXPECT_NEAR(g_drawn[2].x, left + 4, 1e-3);
    EXPECT_NEAR(g_drawn[2].y, top + 4, 1e-3);
    // Alpha 0.5 becomes 127.5, cut to 0x7F in the top byte; the colour fills the low 24 bits
    // unchanged.
    for (const VertexUVCXYZ& v : g_drawn) EXPECT_EQ(v.colour, 0x7F0000FFu);
    // Subimage -1 of four frames is frame 3 (each frame of this sprite has
    // a page of its own).
    const CTexture* last = g_texture;
    Draw(0, 0, 3);
    EXPECT_EQ(g_texture, last);
    Draw(0, 0, 0);
    EXPECT_NE(g_texture, last);

    // Corner ids mark the corners in the colours.
    g_DrawState.cornerIds = true;
    Draw(0, 0, 0);
    g_DrawState.cornerIds = false;
    const uint32_t corners[6] = {0, 1, 0x10000, 0x10000, 0x10001, 0};
    // Vertices 0 to 2 and 3 to 5 are two triangles; 3 repeats the corner of 2, and 5 that of 0.
    // The corner number is split over bits 0 and 16. The particle's colour has bit 0 set, so the
    // zeros show that the ids replace these bits.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g_drawn[size_t(i)].colour & 0x10001u, corners[i]) << i;
}

TEST_F(ParticleDrawTest, TheExtendedFormScalesAndTurns) {
    Add(20, 30, 0, 0, 0x0000FF, 1);
    auto drawExt = [&](double angle) {
        g_drawn.clear();
        Call("physics_particle_draw_ext", {Num(0), Num(0), RValue_MakeRef(REFTAG_SPRITE, sprite), Num(0), Num(2),
                                           Num(3), Num(angle), Num(0x00FF00), Num(1)});
        Graphics_FlushBatch();
    };
    drawExt(0.0005);  // below the turning threshold
    ASSERT_EQ(g_drawn.size(), 6u);
    // Scaling works from the origin: its offset (1, 2) grows to (2, 6) under scales 2 and 3, so
    // the corner is at (18, 24).
    EXPECT_NEAR(g_drawn[0].x, 20 - 1 * 2, 1e-3);
    EXPECT_NEAR(g_drawn[0].y, 30 - 2 * 3, 1e-3);
    EXPECT_NEAR(g_drawn[2].x, 20 - 2 + 4 * 2, 1e-3);
    EXPECT_NEAR(g_drawn[2].y, 30 - 6 + 4 * 3, 1e-3);
    for (const VertexUVCXYZ& v : g_drawn) EXPECT_EQ(v.colour & 0xFFFFFFu, 0x00FF00u);  // not the particle's
    // At 90 degrees the top-right corner (6 right, 6 up) ends up 6 left and 6 up.
    drawExt(90);
    // Before turning, the corner is (4 - 1) * 2 = 6 right of the origin and 2 * 3 = 6 above it.
    EXPECT_NEAR(g_drawn[1].x, 20 - 6, 1e-4);
    EXPECT_NEAR(g_drawn[1].y, 30 - 6, 1e-4);
}

TEST_F(ParticleDrawTest, ManyParticlesGoInRunsAndBadSpritesAreRefused) {
    for (int i = 0; i < 3000; ++i) Add(i % 60, i / 60, 0, 0);
    const uint32_t before = g_Batch.allocations;
    EXPECT_EQ(Draw(0, 0), 3000u);
    // Compared as a difference, since the counter may not start at zero. 2,730 quads make 16,380
    // vertices.
    EXPECT_EQ(g_Batch.allocations - before, 2u);  // 2,730 particles, then 270

    // -1 lies below the sprite table and 99 beyond it. The 3,000 particles still exist, so an
    // empty g_drawn means the call was refused.
    for (const int32_t bad : {-1, 99}) {
        raised.clear();
        g_drawn.clear();
        Call("physics_particle_draw", {Num(0), Num(0), RValue_MakeRef(REFTAG_SPRITE, bad), Num(0)});
        Graphics_FlushBatch();
        EXPECT_TRUE(g_drawn.empty());
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_NE(raised[0].find("argument 3 invalid reference to (sprite) - requested " + std::to_string(bad)),
                  std::string::npos)
            << raised[0];
    }
}

}  // namespace
