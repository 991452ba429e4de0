// The desktop's monitors as the display settings place them.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/Monitors.h"

namespace {

TEST(MonitorsWin32Test, TheDesktopMonitorsCoverThePrimaryScreen) {
    const std::vector<MonitorRect> monitors = Display_ListMonitors();
    ASSERT_FALSE(monitors.empty());
    // The primary monitor sits at the origin with the screen's size, and a
    // window on it finds it.
    std::vector<MonitorRecord> records;
    const int32_t count = Display_GetVisibleRects(10, 10, 50, 50, &records);
    const int32_t best = Display_FindBestMonitor(10, 10, 40, 40, count, records.data(), false);
    ASSERT_GE(best, 0);
    const MonitorRecord& r = records[static_cast<size_t>(best)];
    EXPECT_EQ(r.monitor[0], 0);
    EXPECT_EQ(r.monitor[1], 0);
    EXPECT_EQ(r.monitor[2], GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(r.monitor[3], GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(r.visible[0], 10);
    EXPECT_EQ(r.visible[2], 50);
}

}  // namespace
