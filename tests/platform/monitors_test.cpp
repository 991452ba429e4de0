// The visible parts of a rectangle on each monitor and the choice of the
// monitor that best holds a window.
#include <gtest/gtest.h>

#include "platform/Monitors.h"

namespace {

// Two 1920 x 1080 monitors side by side, a third below the first, leaving
// a gap: the second starts at x 2000.
const std::vector<MonitorRect> kDesk = {{0, 0, 1920, 1080}, {2000, 0, 3920, 1080}, {0, 1080, 1920, 2160}};

std::vector<MonitorRecord> Records() {
    std::vector<MonitorRecord> r;
    Display_ComputeVisibleRects(0, 0, 0, 0, kDesk, &r);
    return r;
}

TEST(MonitorsTest, VisibleRectsClipTheRectangleToEachMonitor) {
    std::vector<MonitorRecord> r;
    ASSERT_EQ(Display_ComputeVisibleRects(1800, 1000, 2100, 1200, kDesk, &r), 3);
    const double expected[3][8] = {
        {1800, 1000, 1920, 1080, 0, 0, 1920, 1080},     // clipped by the first
        {2000, 1000, 2100, 1080, 2000, 0, 3920, 1080},  // and by the second
        {1800, 1080, 1920, 1200, 0, 1080, 1920, 2160},  // and the one below
    };
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(k < 4 ? r[i].visible[k] : r[i].monitor[k - 4], expected[i][k]) << i << "," << k;

    // A rectangle that only touches an edge does not overlap: the visible
    // half stays empty while the monitor half is still filled in.
    Display_ComputeVisibleRects(1920, 0, 2000, 100, kDesk, &r);
    for (const MonitorRecord& m : r)
        for (double v : m.visible) EXPECT_EQ(v, 0);
    EXPECT_EQ(r[1].monitor[0], 2000);
}

TEST(MonitorsTest, BestMonitorIsTheLargestOverlapThenTheNearestWhenAsked) {
    const std::vector<MonitorRecord> r = Records();
    const struct {
        double x, y, w, h;
        bool nearest;
        int32_t expected;
    } cases[] = {
        {100, 100, 640, 480, false, 0},   // inside the first
        {1800, 100, 640, 480, false, 1},  // more on the second (440 wide) than the first (120)
        {1600, 100, 720, 480, false, 0},  // 320 wide on each: the first listed wins
        {100, 900, 640, 480, false, 2},   // 180 rows on the first, 300 on the one below
        {1930, 100, 60, 60, false, -1},   // in the gap between the first two
        {1930, 100, 60, 60, true, 0},     // 10 from the first, 10 from the second: the first
        {1950, 100, 40, 60, true, 1},     // 30 from the first, 10 from the second
        {-500, -500, 100, 100, true, 0},  // above and left of everything
        {5000, 3000, 10, 10, false, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Display_FindBestMonitor(c.x, c.y, c.w, c.h, 3, r.data(), c.nearest), c.expected)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    // A tie in area goes to the first monitor listed.
    EXPECT_EQ(Display_FindBestMonitor(1820, 980, 200, 200, 3, r.data(), false), 0);
    // No monitors at all: nothing to choose.
    EXPECT_EQ(Display_FindBestMonitor(0, 0, 10, 10, 0, r.data(), true), -1);
    EXPECT_EQ(Display_FindBestMonitor(0, 0, 10, 10, 3, nullptr, true), -1);
}

}  // namespace
