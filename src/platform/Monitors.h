#pragma once
// The monitors attached to the desktop and the choice among them: the
// visible parts of a rectangle on each monitor (window_get_visible_rects)
// and the monitor that best holds a window (the graphics reset places the
// window on it).

#include <cstdint>
#include <vector>

struct MonitorRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One record per monitor: the part of the asked rectangle on the monitor
// (left, top, right, bottom; all 0 when the rectangle misses the monitor),
// then the monitor's rectangle.
struct MonitorRecord {
    double visible[4] = {0, 0, 0, 0};
    double monitor[4] = {0, 0, 0, 0};
};

// The monitors attached to the desktop, from their registered position and
// size (on the test host one monitor the size of the window's client area).
std::vector<MonitorRect> Display_ListMonitors();

// Fills one record per monitor for the rectangle (x1, y1)-(x2, y2) and
// returns the count.
int32_t Display_ComputeVisibleRects(double x1, double y1, double x2, double y2,
                                    const std::vector<MonitorRect>& monitors, std::vector<MonitorRecord>* out);
// The same over the desktop's monitors.
int32_t Display_GetVisibleRects(double x1, double y1, double x2, double y2, std::vector<MonitorRecord>* out);

// The record whose monitor shares the largest area with the rectangle
// (x, y, w, h), the first on a tie; when none overlaps, the nearest monitor
// when `nearest` is set, else -1.
int32_t Display_FindBestMonitor(double x, double y, double w, double h, int32_t count, const MonitorRecord* records,
                                bool nearest);

// The rectangle of the monitor nearest a window (the primary screen
// when it cannot be read).
MonitorRect Display_NearestMonitorRect(void* window);
