// The GUI size settings: which arguments set what, and the reset a new
// game load brings.
#include <gtest/gtest.h>

#include "platform/GuiSettings.h"

namespace {

TEST(GuiSettingsTest, MaximiseReadsScalesThenOffsetsAndResetForgetsThem) {
    const float four[4] = {2, 3, 10, 20};
    GuiSettings_SetSize(100, 50);
    GuiSettings_Maximise(4, four);
    EXPECT_TRUE(g_GuiSettings.maximise);
    EXPECT_EQ(g_GuiSettings.width, -1);  // the fixed size is gone
    EXPECT_EQ(g_GuiSettings.scaleX, 2);
    EXPECT_EQ(g_GuiSettings.scaleY, 3);
    EXPECT_EQ(g_GuiSettings.offsetX, 10);
    EXPECT_EQ(g_GuiSettings.offsetY, 20);
    // Three values give the x offset only; one the x scale only.
    GuiSettings_Maximise(3, four);
    EXPECT_EQ(g_GuiSettings.offsetX, 10);
    EXPECT_EQ(g_GuiSettings.offsetY, kGuiOffsetNotGiven);
    GuiSettings_Maximise(1, four);
    EXPECT_EQ(g_GuiSettings.scaleX, 2);
    EXPECT_EQ(g_GuiSettings.scaleY, 1);
    // A maximised GUI follows the window even when there is a surface; the
    // default one follows the surface.
    EXPECT_EQ(GuiSettings_Width(1000, 640), 500);
    GuiSettings_Reset();
    EXPECT_FALSE(g_GuiSettings.maximise);
    EXPECT_EQ(GuiSettings_Width(1000, 640), 640);
    EXPECT_EQ(GuiSettings_Height(700, -1), 700);
    // A tiny scale does not overflow the integer result.
    const float tiny[2] = {1e-30f, 1e-30f};
    GuiSettings_Maximise(2, tiny);
    EXPECT_EQ(GuiSettings_Width(1000, -1), INT32_MAX);
    GuiSettings_Reset();
}

}  // namespace
