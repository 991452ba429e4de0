// Shown virtual keys drawn over the finished frame: white rectangles in
// window pixels, scaled from the GUI size and kept inside the letterbox.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/Device.h"
#include "graphics/host/NullDevice.h"
#include "input/Input.h"
#include "input/VirtualKeys.h"
#include "runtime/Game.h"
#include "support/GraphicsReset.h"

namespace {

// Checks where virtual keys land in the window, first through the geometry functions alone and
// then through a real draw on the null device. For the draw, Tap is installed as the batch tap and
// collects each submitted vertex here, so a test can compare corners, colour and depth. The
// collected vertices and batch count are shared globals that SetUp must empty before a test draws.
std::vector<VertexUVCXYZ> g_vertices;
int32_t g_batches = 0;

void Tap(int32_t type, const uint8_t* vertices, uint32_t count, int32_t format, CTexture*) {
    ++g_batches;
    EXPECT_EQ(type, PRIM_TRIANGLELIST);
    EXPECT_EQ(format, VERTEX_FORMAT_UVCXYZ);
    for (uint32_t i = 0; i < count; ++i) {
        VertexUVCXYZ v;
        // Copied out because the batch arrives as raw bytes, count vertices laid end to end.
        std::memcpy(&v, vertices + i * sizeof v, sizeof v);
        g_vertices.push_back(v);
    }
}

TEST(VirtualKeyGeometry, RectanglesScaleFromTheGuiIntoTheLetterbox) {
    struct Case {
        int32_t W, H, AW, AH, ox, oy;
    } letterbox[] = {
        {800, 600, 400, 300, 0, 0},    // same aspect
        {800, 800, 400, 300, 0, 100},  // taller window: bars above and below
        {1000, 600, 400, 300, 100, 0},
        {800, 600, 0, 0, 0, 0},  // no surface size: no offsets
    };
    for (const Case& c : letterbox) {
        // Starting at -1 shows that both offsets are written, even when the answer is 0.
        int32_t ox = -1, oy = -1;
        VirtualKeys_LetterboxOffsets(c.W, c.H, c.AW, c.AH, &ox, &oy);
        EXPECT_EQ(ox, c.ox) << c.W << "x" << c.H;
        EXPECT_EQ(oy, c.oy) << c.W << "x" << c.H;
    }
    VirtualKey k{};
    k.left = 10, k.top = 10, k.right = 110, k.bottom = 60;
    // Both axes scale by 4: 800 / 200 across, and (800 - 2 * 100) / 150 down. Top 10 becomes 140
    // and bottom 60 becomes 340, with the upper bar added.
    const VirtualKeyRect r = VirtualKeys_WindowRect(k, 200, 150, 800, 800, 0, 100);
    EXPECT_FLOAT_EQ(r.left, 40);
    EXPECT_FLOAT_EQ(r.right, 440);
    EXPECT_FLOAT_EQ(r.top, 10.0f / 150 * 600 + 100);
    EXPECT_FLOAT_EQ(r.bottom, 60.0f / 150 * 600 + 100);
}

class VirtualKeyDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        GraphicsTest_Reset();
        dev = &NullDevice_Get();
        dev->ReleaseDevice();
        dev->ClearRecords();
        g_GpuDevice = dev;
        GraphicsStartInfo info;
        info.width = info.clientWidth = 200;
        info.height = info.clientHeight = 100;
        ASSERT_TRUE(GR_D3D_Init(info));
        // Flushed before the tap goes in, so that vertices left from device setup are not counted
        // as key drawing.
        Graphics_FlushBatch();
        g_vertices.clear();
        g_batches = 0;
        g_BatchTap = Tap;
        g_Game = GameState{};
        Input_Init();
    }
    void TearDown() override {
        // The keys are global and would otherwise still be there for the next test.
        VirtualKeys_Clear();
        GraphicsTest_Reset();
        dev->ReleaseDevice();
        dev->ClearRecords();
        g_Game = GameState{};
    }
    NullDevice* dev = nullptr;
};

TEST_F(VirtualKeyDrawTest, OnlyShownKeysAreDrawnAsWhiteQuadsAndTheViewComesBack) {
    const int32_t hidden = VirtualKeys_Add(0, 0, 10, 10, 65);
    const int32_t shown = VirtualKeys_Add(20, 10, 30, 40, 66);
    ASSERT_GT(hidden, 0);
    VirtualKeys_Draw();
    EXPECT_EQ(g_batches, 0) << "nothing shown, nothing drawn";
    VirtualKeys_Show(shown);
    g_Game.requestedGuiWidth = 100;  // half the window's width
    // Saved to show that drawing in window pixels leaves the caller's view matrix byte for byte as
    // it was.
    const Matrix view = g_Matrices[MATRIX_VIEW];
    VirtualKeys_Draw();
    ASSERT_EQ(g_vertices.size(), 6u);
    // Two triangles of one quad. The key spans x 20 to 50 and y 10 to 50; a GUI width of 100 in a
    // 200 pixel window doubles x to 40 and 100, while y keeps its scale.
    const float xs[6] = {40, 100, 100, 100, 40, 40}, ys[6] = {10, 10, 50, 50, 50, 10};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(g_vertices[size_t(i)].x, xs[i]) << i;
        EXPECT_FLOAT_EQ(g_vertices[size_t(i)].y, ys[i]) << i;
        EXPECT_EQ(g_vertices[size_t(i)].colour, 0xFFFFFFFFu);
        EXPECT_FLOAT_EQ(g_vertices[size_t(i)].z, 0.5f);
    }
    EXPECT_EQ(std::memcmp(&view, &g_Matrices[MATRIX_VIEW], sizeof view), 0);
}

}  // namespace
