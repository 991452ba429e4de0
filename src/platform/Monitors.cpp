// Rectangle arithmetic over the monitor list, shared by both builds.
#include "platform/Monitors.h"

#include <algorithm>
#include <cmath>

int32_t Display_ComputeVisibleRects(double x1, double y1, double x2, double y2,
                                    const std::vector<MonitorRect>& monitors, std::vector<MonitorRecord>* out) {
    // Resetting each record clears what the caller's vector held and leaves visible all zero for a
    // monitor the rectangle misses.
    out->assign(monitors.size(), MonitorRecord{});
    for (size_t i = 0; i < monitors.size(); ++i) {
        const MonitorRect& m = monitors[i];
        MonitorRecord& r = (*out)[i];
        r.monitor[0] = m.left;
        r.monitor[1] = m.top;
        r.monitor[2] = m.right;
        r.monitor[3] = m.bottom;
        // Strict comparisons, so a rectangle that only touches an edge misses. With monitors
        // spanning x 0-1920 and 1920-3840, a rectangle from 1800 to 2000 yields 1800-1920 on the
        // first and 1920-2000 on the second.
        if (x2 > m.left && x1 < m.right && y2 > m.top && y1 < m.bottom) {
            r.visible[0] = std::max<double>(x1, m.left);
            r.visible[1] = std::max<double>(y1, m.top);
            r.visible[2] = std::min<double>(x2, m.right);
            r.visible[3] = std::min<double>(y2, m.bottom);
        }
    }
    return static_cast<int32_t>(out->size());
}

int32_t Display_GetVisibleRects(double x1, double y1, double x2, double y2, std::vector<MonitorRecord>* out) {
    return Display_ComputeVisibleRects(x1, y1, x2, y2, Display_ListMonitors(), out);
}

int32_t Display_FindBestMonitor(double x, double y, double w, double h, int32_t count, const MonitorRecord* records,
                                bool nearest) {
    const double x2 = x + w, y2 = y + h;
    int32_t best = -1, closest = -1;
    double bestArea = 0, closestDistance = 0;
    // With null records or no count the loop never runs, and the result is -1 even when nearest is
    // set.
    for (int32_t i = 0; records && i < count; ++i) {
        const double left = records[i].monitor[0], top = records[i].monitor[1];
        const double right = records[i].monitor[2], bottom = records[i].monitor[3];
        if (x2 > left && x < right && y2 > top && y < bottom) {
            const double area = (std::min(x2, right) - std::max(x, left)) * (std::min(y2, bottom) - std::max(y, top));
            // The best < 0 test lets a zero-sized rectangle inside a monitor win with area 0; the
            // strict > keeps the first on a tie.
            if (best < 0 || area > bestArea) best = i, bestArea = area;
            continue;
        }
        // The gap between the nearest points of the two rectangles.
        const double dx = std::max({0.0, left - x2, x - right});
        const double dy = std::max({0.0, top - y2, y - bottom});
        // On an axis where the two overlap the gap is 0. A window starting at x 2000 beside a
        // monitor ending at 1920, level with it, is 80 away.
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (closest < 0 || distance < closestDistance) closest = i, closestDistance = distance;
    }
    if (best >= 0) return best;
    return nearest ? closest : -1;
}
