// A small plotting layer over the GUI kit's draw lists: a plot frame with
// axes (labels, limits, fitted to the data, ticks with their values and grid
// lines), line plots of arrays, ring buffers and point getters, a legend,
// the mouse position in plot units while the pointer is over the plot, and
// colormaps that give each line its colour.
#pragma once

#include <cstdint>
#include <vector>

struct PlotStyle {
    uint32_t background = 0;  // 0: the kit's frame colour at the overlay's alpha
    float alpha = 1.0f;       // the background's opacity
};

enum PlotAxis : int32_t { PLOT_AXIS_X = 0, PLOT_AXIS_Y = 1 };

// Axis flags: fit the axis to the plotted data each frame; draw no
// highlight on the axis while the pointer is over it.
enum PlotAxisFlags : int32_t { PLOT_AXIS_AUTO_FIT = 1, PLOT_AXIS_NO_HIGHLIGHT = 2 };

// Legend places; a horizontal legend lays its entries out in one row.
enum PlotLocation : int32_t { PLOT_LOCATION_NORTH_WEST = 0, PLOT_LOCATION_NORTH_EAST = 1 };

void Plot_CreateContext();
PlotStyle& Plot_Style();

// Opens a plot of the given size (0 or less: fill the width / 150 pixels
// high); false when it is clipped away, and then no Plot_EndPlot follows.
bool Plot_BeginPlot(const char* title, float width, float height);
// Axis labels (null: none) and flags of the open plot.
void Plot_SetupAxes(const char* xLabel, const char* yLabel, int32_t xFlags, int32_t yFlags);
// Limits of one axis, applied this frame; an axis without limits fits its data.
void Plot_SetupAxisLimits(PlotAxis axis, double minimum, double maximum);
void Plot_SetupAxesLimits(double xMin, double xMax, double yMin, double yMax);
void Plot_SetupLegend(PlotLocation location, bool horizontal);
// A line of count values, drawn from element offset on (a ring buffer),
// x at xStart + index * xScale.
void Plot_PlotLine(const char* label, const float* values, int32_t count, int32_t offset = 0, double xScale = 1.0,
                   double xStart = 0.0);
// A line of points from a getter.
void Plot_PlotLineG(const char* label, void (*getter)(void* data, int32_t index, double* x, double* y), void* data,
                    int32_t count);
void Plot_EndPlot();

// Whether the pointer is over the open plot's area, and its position there in
// plot units (valid from the first line on; the limits of the last frame
// before the plot's first EndPlot).
bool Plot_IsPlotHovered();
void Plot_GetPlotMousePos(double* x, double* y);

// The tick values of an axis from minimum to maximum: multiples of a step of
// 1, 2 or 5 times a power of ten, about `count` of them.
void Plot_Ticks(double minimum, double maximum, int32_t count, std::vector<double>& out);

// Colormaps: the default one, and those a window registers by name (the
// same name again returns the same index). Lines take the colours of the
// pushed colormap in turn.
int32_t Plot_AddColormap(const char* name, const uint32_t* colours, int32_t count);
void Plot_PushColormap(int32_t index);
void Plot_PopColormap();
// The colour of line n of the current colormap (0xAABBGGRR).
uint32_t Plot_ColormapColour(int32_t n);
