/*
 * Collects the lines and settings of one plot at a time and draws the whole of it when the plot
 * ends, because the axis limits can depend on every line. Plot_BeginPlot reserves the space and
 * resets the per-plot state, the setup calls change axes and legend, and the line calls append
 * points to two shared arrays. Plot_EndPlot then settles the limits, maps the points to pixels and
 * draws axes, lines and legend into the current window's draw list. All state sits in one context
 * that Ctx makes on first use; colormaps and fitted limits outlive the single plot.
 */
#include "overlay/plot/Plot.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Entries are packed as 0xAABBGGRR. There are eight, so a ninth line in the same plot takes the
// first colour again.
constexpr uint32_t kDefaultColours[] = {0xFFB47700u, 0xFF0E7FFFu, 0xFF2CA02Cu, 0xFF2827D6u,
                                        0xFFBD6794u, 0xFF4B568Cu, 0xFFC277E3u, 0xFF7F7F7Fu};

// The plot keeps copies of the labels it is given: a caller's label may be a
// buffer of its own that is gone by the end of the plot.
struct PlotLine {
    std::string label;
    uint32_t colour;
    // Indices rather than pointers, since the point arrays may reallocate while later lines are
    // added.
    int32_t first, count;  // into the points
};

struct Colormap {
    std::string name;
    // Must not be empty: Plot_ColormapColour takes a remainder by its size. Plot_AddColormap
    // refuses an empty list for that reason.
    std::vector<uint32_t> colours;
};

struct AxisState {
    std::string label;
    int32_t flags = 0;
    // While false, Plot_EndPlot ignores minimum and maximum and fits the axis to the data.
    bool limitsSet = false;
    double minimum = 0, maximum = 1;
};

// Fitted limits of a plot, kept from its last frame for the mouse position.
struct FittedLimits {
    ImGuiID id;
    // First index is the axis (0 is x, 1 is y), second is 0 for the minimum and 1 for the maximum.
    double limits[2][2];
};

struct PlotContext {
    PlotStyle style;
    bool open = false;
    // The kit's id of the plot's invisible button, and the key into `fitted`.
    ImGuiID id = 0;
    bool hovered = false;
    ImVec2 frameMin, frameMax;  // the whole plot, screen pixels
    ImVec2 areaMin, areaMax;    // where the data is drawn
    AxisState axes[2];
    PlotLocation legendLocation = PLOT_LOCATION_NORTH_WEST;
    bool legendHorizontal = false;
    // Counts the lines begun in this plot and picks their colours; lines hidden from the legend
    // count too.
    int32_t lineCounter = 0;
    // Always of equal length, one entry per kept point, with the lines stored one after another.
    std::vector<double> xs, ys;
    std::vector<PlotLine> lines;
    // Scratch buffer shared by both axes: each Plot_Ticks call replaces its contents, so one axis
    // must be finished before the next is computed.
    std::vector<double> ticks;
    std::vector<Colormap> colormaps;
    std::vector<int32_t> colormapStack;
    std::vector<FittedLimits> fitted;
};
PlotContext* g_plot = nullptr;

PlotContext& Ctx() {
    if (!g_plot) {
        g_plot = new PlotContext();
        // Index 0 has to exist from the start, as it is the fallback for an empty stack and for a
        // bad index.
        g_plot->colormaps.push_back({"Default", {std::begin(kDefaultColours), std::end(kDefaultColours)}});
        g_plot->xs.reserve(4096);
        g_plot->ys.reserve(4096);
        g_plot->lines.reserve(16);
        g_plot->ticks.reserve(32);
    }
    return *g_plot;
}

const Colormap& CurrentColormap() {
    PlotContext& c = Ctx();
    // The index needs no check here: Plot_PushColormap stores valid ones only, and colormaps are
    // not removed.
    const int32_t index = c.colormapStack.empty() ? 0 : c.colormapStack.back();
    return c.colormaps[size_t(index)];
}

void AddPoint(double x, double y) {
    PlotContext& c = Ctx();
    // A point with a NaN or infinite coordinate is dropped whole, which keeps xs and ys in step
    // and the fitted limits finite. The line is not broken there; its neighbours are joined
    // directly.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    c.xs.push_back(x);
    c.ys.push_back(y);
}

void BeginLine(const char* label) {
    PlotContext& c = Ctx();
    // The line starts at the current end of the arrays. Its count stays 0 until EndLine measures
    // how many points were really added, which can be fewer than the caller's count.
    c.lines.push_back({label ? label : "", Plot_ColormapColour(c.lineCounter++), int32_t(c.xs.size()), 0});
}

void EndLine() {
    PlotContext& c = Ctx();
    c.lines.back().count = int32_t(c.xs.size()) - c.lines.back().first;
}

// The pointer is good only until `fitted` next grows.
FittedLimits* FindFitted(ImGuiID id) {
    for (FittedLimits& f : Ctx().fitted)
        if (f.id == id) return &f;
    return nullptr;
}

// The limits the axis shows this frame: set ones, else those fitted last frame.
void ShownLimits(int32_t axis, double* minimum, double* maximum) {
    // On a plot's first frame an axis without set limits has no stored entry yet, so it reads as 0
    // to 1 until Plot_EndPlot has fitted it.
    PlotContext& c = Ctx();
    const AxisState& a = c.axes[axis];
    if (a.limitsSet) {
        *minimum = a.minimum, *maximum = a.maximum;
    } else if (const FittedLimits* f = FindFitted(c.id)) {
        *minimum = f->limits[axis][0], *maximum = f->limits[axis][1];
    } else {
        *minimum = 0, *maximum = 1;
    }
}

// A tick's text: as short as the step allows.
void TickText(char* out, size_t size, double value, double step) {
    // Rounding can leave a tick at zero as a tiny negative number, which would print with a minus
    // sign.
    if (std::fabs(value) < step * 1e-6) value = 0;
    // A step of 0.05 gives 1.3, rounded up to 2 decimals; a step of 20 gives none. The 1e-9 keeps
    // a step of 0.1 at one decimal when its logarithm comes out a hair off.
    const int32_t decimals = step >= 1 ? 0 : int32_t(std::ceil(-std::log10(step) - 1e-9));
    std::snprintf(out, size, "%.*f", decimals > 9 ? 9 : decimals, value);
}

// Text turned a quarter anticlockwise, its centre at `centre`.
void AddVerticalText(ImDrawList* draw, ImVec2 centre, uint32_t colour, const char* text) {
    const ImVec2 size = ImGui::CalcTextSize(text);
    // Everything appended after this index belongs to the text, so only those vertices are turned.
    const int32_t first = draw->VtxBuffer.Size;
    draw->AddText(ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f), colour, text);
    for (int32_t i = first; i < draw->VtxBuffer.Size; ++i) {
        ImDrawVert& v = draw->VtxBuffer[i];
        const float dx = v.pos.x - centre.x, dy = v.pos.y - centre.y;
        // With y growing downwards this maps (dx, dy) to (dy, -dx): the right end of the text at
        // (20, 0) goes to (0, -20), above the centre, so the text reads upwards.
        v.pos = ImVec2(centre.x + dy, centre.y - dx);
    }
}

// Needs each maximum above its minimum, since both axes divide by the difference; Plot_EndPlot
// ensures it.
void DrawAxes(ImDrawList* draw, const double limits[2][2]) {
    PlotContext& c = Ctx();
    const uint32_t text = ImGui::GetColorU32(ImGuiCol_Text);
    const uint32_t grid = ImGui::GetColorU32(ImGuiCol_Text, 0.15f);
    const float w = c.areaMax.x - c.areaMin.x, h = c.areaMax.y - c.areaMin.y;
    const float font = ImGui::GetFontSize();
    char label[32];
    // x: ticks along the bottom edge, their values below.
    {
        const double lo = limits[0][0], hi = limits[0][1];
        const ImVec2 stripMin(c.areaMin.x, c.areaMax.y), stripMax(c.areaMax.x, c.frameMax.y);
        if (!(c.axes[0].flags & PLOT_AXIS_NO_HIGHLIGHT) && ImGui::IsMouseHoveringRect(stripMin, stripMax))
            draw->AddRectFilled(stripMin, stripMax, ImGui::GetColorU32(ImGuiCol_FrameBgHovered));
        // One tick for about every 90 pixels and at least two asked for: an area 450 pixels wide
        // asks for 5.
        Plot_Ticks(lo, hi, std::max(2, int32_t(w / 90)), c.ticks);
        // The ticks are evenly spaced, so the first gap is the step that decides the decimals.
        // With fewer than two ticks, 1 stands in and the text has no decimals.
        const double step = c.ticks.size() > 1 ? c.ticks[1] - c.ticks[0] : 1;
        for (double t : c.ticks) {
            const float x = c.areaMin.x + float((t - lo) / (hi - lo)) * w;
            draw->AddLine(ImVec2(x, c.areaMin.y), ImVec2(x, c.areaMax.y), grid);
            draw->AddLine(ImVec2(x, c.areaMax.y), ImVec2(x, c.areaMax.y + 4), text);
            TickText(label, sizeof label, t, step);
            const float lw = ImGui::CalcTextSize(label).x;
            // Values at the ends of the axis are pushed inwards so that they stay within the
            // plot's frame.
            const float lx = std::clamp(x - lw * 0.5f, c.frameMin.x, c.frameMax.x - lw);
            draw->AddText(ImVec2(lx, c.areaMax.y + 5), text, label);
        }
        if (!c.axes[0].label.empty()) {
            const char* name = c.axes[0].label.c_str();
            const float lw = ImGui::CalcTextSize(name).x;
            // One text row below the tick values, which start 5 pixels under the area.
            // Plot_SetupAxes has raised the area's bottom edge to make room for both rows.
            draw->AddText(ImVec2(c.areaMin.x + (w - lw) * 0.5f, c.areaMax.y + 7 + font), text, name);
        }
    }
    // y: ticks along the left edge, their values to their left.
    {
        const double lo = limits[1][0], hi = limits[1][1];
        const ImVec2 stripMin(c.frameMin.x, c.areaMin.y), stripMax(c.areaMin.x, c.areaMax.y);
        if (!(c.axes[1].flags & PLOT_AXIS_NO_HIGHLIGHT) && ImGui::IsMouseHoveringRect(stripMin, stripMax))
            draw->AddRectFilled(stripMin, stripMax, ImGui::GetColorU32(ImGuiCol_FrameBgHovered));
        Plot_Ticks(lo, hi, std::max(2, int32_t(h / 40)), c.ticks);
        const double step = c.ticks.size() > 1 ? c.ticks[1] - c.ticks[0] : 1;
        for (double t : c.ticks) {
            // Screen y grows downwards, so values are measured up from the bottom edge: with
            // limits 0 to 10 and a height of 100, 2.5 lies 25 pixels above it.
            const float y = c.areaMax.y - float((t - lo) / (hi - lo)) * h;
            draw->AddLine(ImVec2(c.areaMin.x, y), ImVec2(c.areaMax.x, y), grid);
            draw->AddLine(ImVec2(c.areaMin.x - 4, y), ImVec2(c.areaMin.x, y), text);
            TickText(label, sizeof label, t, step);
            const float lw = ImGui::CalcTextSize(label).x;
            // Right-aligned to end 6 pixels left of the area, clear of the 4 pixel tick mark, and
            // centred on the tick's height.
            draw->AddText(ImVec2(c.areaMin.x - 6 - lw, y - font * 0.5f), text, label);
        }
        if (!c.axes[1].label.empty())
            AddVerticalText(draw, ImVec2(c.frameMin.x + 3 + font * 0.5f, (c.areaMin.y + c.areaMax.y) * 0.5f), text,
                            c.axes[1].label.c_str());
    }
}

void DrawLegend(ImDrawList* draw) {
    PlotContext& c = Ctx();
    const uint32_t text = ImGui::GetColorU32(ImGuiCol_Text);
    const float font = ImGui::GetFontSize();
    constexpr float kSwatch = 10, kGap = 4, kPad = 5;
    // Entry widths first: a north-east legend is placed by its total width.
    float total = 0, widest = 0;
    int32_t shown = 0;
    for (const PlotLine& line : c.lines) {
        // Lines without a label, or with one starting with '#', are drawn but not listed. The
        // drawing loop below must skip the same ones, or the box would not fit its entries.
        if (line.label.empty() || line.label[0] == '#') continue;
        const float ew = kSwatch + kGap + ImGui::CalcTextSize(line.label.c_str(), nullptr, true).x;
        // The gap between entries equals the step the drawing loop adds to x after each one.
        total += ew + (shown ? 2 * kPad : 0);
        widest = std::max(widest, ew);
        ++shown;
    }
    if (!shown) return;
    const float boxW = (c.legendHorizontal ? total : widest) + 2 * kPad;
    // Three stacked entries at a font size of 13 take 3 * 15 - 2 = 43 pixels, plus 10 of padding.
    const float boxH = (c.legendHorizontal ? font : shown * (font + 2) - 2) + 2 * kPad;
    const float left = c.legendLocation == PLOT_LOCATION_NORTH_EAST ? c.areaMax.x - 5 - boxW : c.areaMin.x + 5;
    const float top = c.areaMin.y + 5;
    draw->AddRectFilled(ImVec2(left, top), ImVec2(left + boxW, top + boxH), ImGui::GetColorU32(ImGuiCol_PopupBg, 0.6f));
    draw->AddRect(ImVec2(left, top), ImVec2(left + boxW, top + boxH), ImGui::GetColorU32(ImGuiCol_Border));
    float x = left + kPad, y = top + kPad;
    for (const PlotLine& line : c.lines) {
        if (line.label.empty() || line.label[0] == '#') continue;
        const float sy = y + (font - kSwatch) * 0.5f;
        draw->AddRectFilled(ImVec2(x, sy), ImVec2(x + kSwatch, sy + kSwatch), line.colour);
        const char* label = line.label.c_str();
        // Text from "##" on is not shown, matching the width measured above: "FPS##2" reads "FPS".
        const char* end = ImGui::FindRenderedTextEnd(label);
        draw->AddText(ImVec2(x + kSwatch + kGap, y), text, label, end);
        if (c.legendHorizontal) x += kSwatch + kGap + ImGui::CalcTextSize(label, end).x + 2 * kPad;
        else y += font + 2;
    }
}

}  // namespace

void Plot_CreateContext() { Ctx(); }

PlotStyle& Plot_Style() { return Ctx().style; }

uint32_t Plot_ColormapColour(int32_t n) {
    const std::vector<uint32_t>& colours = CurrentColormap().colours;
    // The remainder wraps round the colormap: with 8 colours, 10 gives entry 2 and -3 gives entry
    // 3. Negating in 64 bits keeps the lowest 32-bit value from overflowing.
    return colours[size_t((n < 0 ? -int64_t(n) : int64_t(n)) % int64_t(colours.size()))];
}

// A known name wins before the colours are looked at, so registering it again does not change its
// colours. A new name without colours yields 0, the default colormap.
int32_t Plot_AddColormap(const char* name, const uint32_t* colours, int32_t count) {
    PlotContext& c = Ctx();
    const std::string key = name ? name : "";
    for (size_t i = 0; i < c.colormaps.size(); ++i)
        if (c.colormaps[i].name == key) return int32_t(i);
    if (!colours || count <= 0) return 0;
    c.colormaps.push_back({key, std::vector<uint32_t>(colours, colours + count)});
    return int32_t(c.colormaps.size()) - 1;
}

void Plot_PushColormap(int32_t index) {
    PlotContext& c = Ctx();
    // A bad index pushes the default instead of nothing, so that the caller's matching pop does
    // not remove someone else's entry.
    c.colormapStack.push_back(index >= 0 && index < int32_t(c.colormaps.size()) ? index : 0);
}

void Plot_PopColormap() {
    PlotContext& c = Ctx();
    if (!c.colormapStack.empty()) c.colormapStack.pop_back();
}

void Plot_Ticks(double minimum, double maximum, int32_t count, std::vector<double>& out) {
    out.clear();
    // Written as !(maximum > minimum) to reject equal and reversed limits alike; `out` is then
    // left empty.
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || !(maximum > minimum) || count < 1) return;
    const double raw = (maximum - minimum) / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    // Rounds the raw step to 1, 2, 5 or 10 times its power of ten. For 0 to 60 and a count of 4,
    // raw is 15, power 10 and fraction 1.5, so the step is 20 and the ticks are 0, 20, 40 and 60.
    const double step = (fraction < 1.5 ? 1 : fraction < 3.5 ? 2 : fraction < 7.5 ? 5 : 10) * power;
    if (!(step > 0) || !std::isfinite(step)) return;
    // Index of the first multiple inside the range. The small allowance keeps a minimum that is
    // itself a multiple from being skipped through rounding.
    const double first = std::ceil(minimum / step - 1e-9);
    // Ticks are computed as k * step rather than by adding up, so errors do not build. The cap
    // also ends the loop when k is so large that adding 1 no longer changes it.
    for (double k = first; out.size() < 1000; ++k) {
        const double t = k * step;
        if (t > maximum + step * 1e-9) break;
        out.push_back(t);
    }
}

// Plots do not nest: a second begin before the end returns false and leaves the open plot alone.
// The title is hashed with the kit's id stack, so the same title in two windows keeps separate
// fitted limits.
bool Plot_BeginPlot(const char* title, float width, float height) {
    PlotContext& c = Ctx();
    if (c.open) return false;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size(width > 0 ? width : (avail.x > 50 ? avail.x : 50), height > 0 ? height : 150);
    ImGui::PushID(title);
    // Read before the button is placed, because placing it moves the cursor on.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Takes up the space in the layout even when the plot turns out to be clipped, so the window's
    // scroll range stays the same. The id, visibility and hover queries below refer to this item
    // and must come before any other.
    ImGui::InvisibleButton("##plot", size);
    c.id = ImGui::GetItemID();
    ImGui::PopID();
    if (!ImGui::IsItemVisible()) return false;
    c.open = true;
    c.hovered = ImGui::IsItemHovered();
    c.frameMin = pos;
    c.frameMax = ImVec2(pos.x + size.x, pos.y + size.y);
    // Setup from the previous plot ends here, so the setup calls belong after this one.
    c.axes[0] = AxisState{};
    c.axes[1] = AxisState{};
    c.legendLocation = PLOT_LOCATION_NORTH_WEST;
    c.legendHorizontal = false;
    c.lineCounter = 0;
    c.xs.clear();
    c.ys.clear();
    c.lines.clear();
    // The data area leaves room for the tick values and the axis labels.
    const float font = ImGui::GetFontSize();
    c.areaMin = ImVec2(pos.x + ImGui::CalcTextSize("-0.000").x + 10, pos.y + 6);
    c.areaMax = ImVec2(c.frameMax.x - 8, c.frameMax.y - font - 8);
    return true;
}

void Plot_SetupAxes(const char* xLabel, const char* yLabel, int32_t xFlags, int32_t yFlags) {
    PlotContext& c = Ctx();
    if (!c.open) return;
    const float font = ImGui::GetFontSize();
    c.axes[0].label = xLabel ? xLabel : "";
    c.axes[1].label = yLabel ? yLabel : "";
    c.axes[0].flags = xFlags;
    c.axes[1].flags = yFlags;
    // Computed from the frame and not from the current area, so calling this twice does not shrink
    // the area twice.
    if (!c.axes[0].label.empty()) c.areaMax.y = c.frameMax.y - 2 * font - 12;
    if (!c.axes[1].label.empty()) c.areaMin.x = c.frameMin.x + ImGui::CalcTextSize("-0.000").x + font + 14;
}

void Plot_SetupAxisLimits(PlotAxis axis, double minimum, double maximum) {
    PlotContext& c = Ctx();
    if (!c.open || (axis != PLOT_AXIS_X && axis != PLOT_AXIS_Y)) return;
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) return;
    AxisState& a = c.axes[axis];
    // Works on the flags set so far: Plot_SetupAxes has to come first for auto-fit to override the
    // limits given here.
    if (a.flags & PLOT_AXIS_AUTO_FIT) return;
    a.limitsSet = true;
    a.minimum = minimum;
    a.maximum = maximum;
}

void Plot_SetupAxesLimits(double xMin, double xMax, double yMin, double yMax) {
    Plot_SetupAxisLimits(PLOT_AXIS_X, xMin, xMax);
    Plot_SetupAxisLimits(PLOT_AXIS_Y, yMin, yMax);
}

void Plot_SetupLegend(PlotLocation location, bool horizontal) {
    PlotContext& c = Ctx();
    // Plot_BeginPlot resets both values, so a call made before it has no effect on that plot.
    c.legendLocation = location;
    c.legendHorizontal = horizontal;
}

void Plot_PlotLine(const char* label, const float* values, int32_t count, int32_t offset, double xScale,
                   double xStart) {
    // A line without values returns before BeginLine: it gets no legend entry and uses up no
    // colour, so the lines after it move up by one colour.
    if (!Ctx().open || !values || count <= 0) return;
    BeginLine(label);
    for (int32_t i = 0; i < count; ++i) {
        // The sum is 64-bit so that a large offset cannot overflow. With 4 values, offset 6 reads
        // 2, 3, 0, 1; offset -1 gives a remainder of -1, moved to 3, and reads 3, 0, 1, 2. x
        // follows i, the drawing order, not the array index.
        const int32_t k = int32_t((int64_t(offset) + i) % count);
        AddPoint(xStart + double(i) * xScale, double(values[k < 0 ? k + count : k]));
    }
    EndLine();
}

void Plot_PlotLineG(const char* label, void (*getter)(void*, int32_t, double*, double*), void* data, int32_t count) {
    if (!Ctx().open || !getter || count <= 0) return;
    BeginLine(label);
    for (int32_t i = 0; i < count; ++i) {
        // A getter that leaves a coordinate unwritten yields 0 for it. The getter is not kept
        // after this call, so `data` need only live that long.
        double x = 0, y = 0;
        getter(data, i, &x, &y);
        AddPoint(x, y);
    }
    EndLine();
}

bool Plot_IsPlotHovered() {
    const PlotContext& c = Ctx();
    // The button covers the whole frame, so the rectangle test narrows the hover to the data area.
    // False again once the plot has ended.
    return c.open && c.hovered && ImGui::IsMouseHoveringRect(c.areaMin, c.areaMax);
}

void Plot_GetPlotMousePos(double* x, double* y) {
    PlotContext& c = Ctx();
    const ImVec2 m = ImGui::GetMousePos();
    double lo, hi;
    ShownLimits(0, &lo, &hi);
    // Linear between the limits: 40 pixels into an area 200 wide, limits 0 to 50, gives 10. There
    // is no clamping, so a pointer outside the area gives values beyond the limits.
    if (x) *x = lo + double((m.x - c.areaMin.x) / (c.areaMax.x - c.areaMin.x)) * (hi - lo);
    ShownLimits(1, &lo, &hi);
    if (y) *y = lo + double((c.areaMax.y - m.y) / (c.areaMax.y - c.areaMin.y)) * (hi - lo);
}

void Plot_EndPlot() {
    PlotContext& c = Ctx();
    if (!c.open) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
    bg.w = c.style.alpha;
    // The alpha applies to the kit's colour only; a background set in the style is drawn with the
    // alpha it carries.
    draw->AddRectFilled(c.frameMin, c.frameMax, c.style.background ? c.style.background : ImGui::GetColorU32(bg));
    draw->AddRect(c.frameMin, c.frameMax, ImGui::GetColorU32(ImGuiCol_Border));
    // Limits: the set ones, else the data's extent on that axis.
    double limits[2][2];
    for (int32_t axis = 0; axis < 2; ++axis) {
        const AxisState& a = c.axes[axis];
        const std::vector<double>& values = axis == 0 ? c.xs : c.ys;
        double lo = a.minimum, hi = a.maximum;
        if (!a.limitsSet) {
            lo = 0, hi = 1;
            if (!values.empty()) {
                lo = DBL_MAX, hi = -DBL_MAX;
                for (double v : values) lo = std::fmin(lo, v), hi = std::fmax(hi, v);
            }
        }
        // Keeps the later divisions away from zero: if every value is 60, the axis runs from 60 to
        // 61.
        if (!(hi > lo)) hi = lo + 1;
        limits[axis][0] = lo, limits[axis][1] = hi;
    }
    if (!c.axes[0].limitsSet || !c.axes[1].limitsSet) {
        FittedLimits* f = FindFitted(c.id);
        if (!f) f = &c.fitted.emplace_back(FittedLimits{c.id, {}});
        // Stored before the mouse position is read below, so that the readout uses this frame's
        // limits and not the last ones.
        std::memcpy(f->limits, limits, sizeof limits);
    }
    const bool hovered = Plot_IsPlotHovered();
    double mouseX = 0, mouseY = 0;
    if (hovered) Plot_GetPlotMousePos(&mouseX, &mouseY);
    // Cleared only after the hover test, which is false for a closed plot.
    c.open = false;
    const double xMin = limits[0][0], xMax = limits[0][1], yMin = limits[1][0], yMax = limits[1][1];
    DrawAxes(draw, limits);
    const float w = c.areaMax.x - c.areaMin.x, h = c.areaMax.y - c.areaMin.y;
    draw->PushClipRect(c.areaMin, c.areaMax, true);
    for (const PlotLine& line : c.lines) {
        // Each segment joins a point to the one before it, so a line of a single point draws
        // nothing though it still appears in the legend.
        for (int32_t i = 1; i < line.count; ++i) {
            const size_t a = size_t(line.first + i - 1), b = size_t(line.first + i);
            const ImVec2 p0(c.areaMin.x + float((c.xs[a] - xMin) / (xMax - xMin)) * w,
                            c.areaMax.y - float((c.ys[a] - yMin) / (yMax - yMin)) * h);
            const ImVec2 p1(c.areaMin.x + float((c.xs[b] - xMin) / (xMax - xMin)) * w,
                            c.areaMax.y - float((c.ys[b] - yMin) / (yMax - yMin)) * h);
            draw->AddLine(p0, p1, line.colour, 1.5f);
        }
    }
    // Drawn after the lines to lie on top of them, and inside the clip rectangle so that a wide
    // legend is cut at the area's edge.
    DrawLegend(draw);
    // Hovered: the pointer's position in plot units in the bottom right corner.
    if (hovered) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4g, %.4g", mouseX, mouseY);
        const ImVec2 size = ImGui::CalcTextSize(text);
        draw->AddText(ImVec2(c.areaMax.x - size.x - 5, c.areaMax.y - size.y - 5), ImGui::GetColorU32(ImGuiCol_Text),
                      text);
    }
    draw->PopClipRect();
    draw->AddRect(c.areaMin, c.areaMax, ImGui::GetColorU32(ImGuiCol_Border, 0.5f));
}
