// Surfaces on the null device: ids that only move forward, the stack of
// stage-0 targets with its two limits and its messages, what a set and a
// reset do to the bound targets and the viewport, resizing, read-back.
#include <string>
#include <vector>

#include "graphics/RenderTargets.h"
#include "graphics/RoomRender.h"
#include "graphics/Surfaces.h"
#include "graphics/TexturePages.h"
#include "host/NullFixture.h"
#include "vm/Error.h"

namespace {

class SurfaceTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        Error_ResetState();
        g_ErrorState.headless = true;
    }
    void TearDown() override {
        Surface_EmptyStack();
        Surface_FreeAll();
        Error_ResetState();
        NullGraphicsTest::TearDown();
    }
    static std::string LastError() { return Error_LastText(); }
};

TEST_F(SurfaceTest, IdsMoveForwardAndAFailedCreationLeavesNoRecord) {
    EXPECT_EQ(Surface_Create(8, 8, -1, 6), 0);
    EXPECT_EQ(Surface_Create(8, 8, -1, 6), 1);
    ASSERT_TRUE(Surface_RemoveRecord(0));
    EXPECT_EQ(Surface_Create(8, 8, -1, 6), 2);
    // A size the device refuses: no record stays behind.
    EXPECT_EQ(Surface_Create(0, 8, -1, 6), -1);
    EXPECT_EQ(Surface_Ids(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Surface_GetWidth(7), -1);
    EXPECT_EQ(Surface_GetTextureId(7), -1);
}

TEST_F(SurfaceTest, SetAndResetSaveAndRestoreTargetsAndViewport) {
    const int32_t a = Surface_Create(20, 10, -1, 6);
    const int32_t b = Surface_Create(30, 16, -1, 6);
    Graphics_SetViewport(1, 2, kWidth - 2, kHeight - 4);
    ASSERT_TRUE(Surface_SetTarget(0, a, -1));
    EXPECT_EQ(g_Surfaces.stageTargets[0], a);
    EXPECT_EQ(g_Surfaces.depthTarget, a);  // its own depth
    EXPECT_EQ(g_View.viewport[2], 20);
    EXPECT_EQ(g_RenderTargetStack.levels[g_RenderTargetStack.current].colour[0],
              TexturePage_GetTexture(Surface_GetTextureId(a)));
    ASSERT_TRUE(Surface_SetTarget(0, b, -1));
    EXPECT_EQ(g_View.viewport[3], 16);
    EXPECT_TRUE(Surface_IsInUse(a));  // saved in an entry
    // Resizing or freeing a surface on the stack is refused.
    EXPECT_FALSE(Surface_Resize(a, 4, 4));
    EXPECT_NE(LastError().find("can not be resized"), std::string::npos);
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(g_Surfaces.stageTargets[0], a);
    EXPECT_EQ(g_View.viewport[2], 20);
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(g_Surfaces.stageTargets[0], -1);
    EXPECT_EQ(g_RenderTargetStack.current, 0);
    const int32_t back[4] = {1, 2, kWidth - 2, kHeight - 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_View.viewport[i], back[i]) << i;
    EXPECT_TRUE(Surface_Resize(a, 4, 6));
    EXPECT_EQ(Surface_GetHeight(a), 6);

    // A pop with nothing pushed.
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_FALSE(Surface_ResetTarget());
    EXPECT_NE(LastError().find("Unbalanced surface stack. you are trying to pop a surface that has not been set."),
              std::string::npos);
}

TEST_F(SurfaceTest, TheStackRefusesThe18thSetAndThe9thChangingSet) {
    const int32_t a = Surface_Create(4, 4, -1, 6);
    // The same target again pushes an entry and no device level.
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(Surface_SetTarget(0, a, -1)) << i;
    EXPECT_EQ(g_RenderTargetStack.current, 1);
    EXPECT_FALSE(Surface_SetTarget(0, a, -1));
    EXPECT_NE(LastError().find("Surface stack is full - ensure"), std::string::npos);
    EXPECT_EQ(Surface_EmptyStack(), 17);
    EXPECT_EQ(g_RenderTargetStack.current, 0);

    std::vector<int32_t> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(Surface_Create(4, 4, -1, 6));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Surface_SetTarget(0, ids[size_t(i)], -1)) << i;
    Error_ResetState();
    g_ErrorState.headless = true;
    EXPECT_FALSE(Surface_SetTarget(0, ids[8], -1));
    EXPECT_NE(LastError().find("surface stack is full - ensure"), std::string::npos);

    // Stage 3 binds without a push; stage 4 is refused with a log line.
    Surface_EmptyStack();
    EXPECT_TRUE(Surface_SetTarget(3, ids[0], -1));
    EXPECT_EQ(g_Surfaces.stackCount, 0);
    EXPECT_FALSE(Surface_SetTarget(4, ids[0], -1));
    EXPECT_NE(Output().find("surface_set_target failing as stage not valid 4 0"), std::string::npos);
}

TEST_F(SurfaceTest, AFrameLeftOnASurfaceIsReportedAndEndsOnTheWindow) {
    const int32_t a = Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(Surface_SetTarget(0, a, -1));
    Graphics_DrawFrame();
    EXPECT_NE(LastError().find("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {1}"),
              std::string::npos)
        << LastError();
    EXPECT_EQ(g_Surfaces.stackCount, 0);
    EXPECT_EQ(g_Surfaces.stageTargets[0], -1);
    EXPECT_EQ(g_RenderTargetStack.current, 0);
}

TEST_F(SurfaceTest, ScreenshotOutsideTheSurfaceIsZeroWhereItLeavesIt) {
    const int32_t a = Surface_Create(100, 100, -1, 6);
    std::vector<uint32_t> px;
    ASSERT_TRUE(GR_Surface_Screenshot_Part(a, -5, 0, 10, 10, &px));
    ASSERT_EQ(px.size(), 100u);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(px[size_t(r * 10 + c)], 0u);
    EXPECT_NE(Output().find("Trying to grab data from outside surface bounds: x = -5"), std::string::npos);
    // Only RGBA8 surfaces are read.
    const int32_t f = Surface_Create(4, 4, -1, 10);
    EXPECT_FALSE(GR_Surface_Screenshot_Part(f, 0, 0, 4, 4, &px));
}

}  // namespace
