// Without a display the one monitor is the window's client area.
#include <gtest/gtest.h>

#include "platform/Monitors.h"
#include "platform/SharedBlock.h"

namespace {

// Sets the shared client size to 1024 x 768, checks that a rectangle starting at -10 is clipped to
// 0 while its right edge stays 100, then restores the size for other tests.
TEST(MonitorsTest, TestHostHasOneMonitorTheSizeOfTheClientArea) {
    SharedVorrelBlock& b = SharedBlock();
    const int32_t w = b.clientWidth, h = b.clientHeight;
    b.clientWidth = 1024;
    b.clientHeight = 768;
    std::vector<MonitorRecord> r;
    ASSERT_EQ(Display_GetVisibleRects(-10, -10, 100, 50, &r), 1);
    EXPECT_EQ(r[0].monitor[2], 1024);
    EXPECT_EQ(r[0].monitor[3], 768);
    EXPECT_EQ(r[0].visible[0], 0);
    EXPECT_EQ(r[0].visible[2], 100);
    b.clientWidth = w;
    b.clientHeight = h;
}

}  // namespace
