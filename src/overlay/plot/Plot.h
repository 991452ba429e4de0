// A small plotting layer over the GUI kit's draw lists: a plot frame with
// axis limits, line plots of arrays, ring buffers and point getters, a
// legend, and a colormap that gives each line its colour.
#pragma once

#include <cstdint>

struct ImVec2;

struct PlotStyle {
    uint32_t background = 0;  // 0: the kit's frame colour at the overlay's alpha
    float alpha = 1.0f;       // the background's opacity
};

void Plot_CreateContext();
PlotStyle& Plot_Style();

// Opens a plot of the given size (0: fill the width / 150 pixels high);
// false when it is clipped away, and then no Plot_EndPlot follows.
bool Plot_BeginPlot(const char* title, float width, float height);
// Axis limits of the open plot; without them the plot fits its data.
void Plot_SetupAxesLimits(double xMin, double xMax, double yMin, double yMax);
// A line of count values, drawn from element offset on (a ring buffer),
// x at index * xScale.
void Plot_PlotLine(const char* label, const float* values, int32_t count, int32_t offset = 0, double xScale = 1.0);
// A line of points from a getter.
void Plot_PlotLineG(const char* label, void (*getter)(void* data, int32_t index, double* x, double* y), void* data,
                    int32_t count);
void Plot_EndPlot();

// The colour of line n of the current colormap (0xAABBGGRR).
uint32_t Plot_ColormapColour(int32_t n);
