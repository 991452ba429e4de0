// Without a display the one monitor is the window's client area, unless a
// test names the monitors.
#include "platform/Monitors.h"
#include "platform/SharedBlock.h"
#include "platform/host/HostWindow.h"

namespace {
// Empty means no test has named monitors, so setting an empty list brings the client area back.
std::vector<MonitorRect> g_testMonitors;
}

void HostWindow_SetMonitors(const std::vector<MonitorRect>& monitors) { g_testMonitors = monitors; }

std::vector<MonitorRect> Display_ListMonitors() {
    if (!g_testMonitors.empty()) return g_testMonitors;
    const SharedVorrelBlock& b = SharedBlock();
    return {MonitorRect{0, 0, b.clientWidth, b.clientHeight}};
}

// The handle is ignored; the window's place and size come from the shared block.
MonitorRect Display_NearestMonitorRect(void*) {
    const SharedVorrelBlock& b = SharedBlock();
    std::vector<MonitorRecord> records;
    const int32_t count = Display_GetVisibleRects(0, 0, 0, 0, &records);
    const int32_t best = Display_FindBestMonitor(b.x, b.y, b.windowWidth, b.windowHeight, count, records.data(), true);
    // No match falls back to the client area at 0, 0.
    if (best < 0) return MonitorRect{0, 0, b.clientWidth, b.clientHeight};
    const double* m = records[size_t(best)].monitor;
    // The record holds doubles, and the casts cut them toward zero.
    return MonitorRect{int32_t(m[0]), int32_t(m[1]), int32_t(m[2]), int32_t(m[3])};
}
