#include "overlay/plot/Plot.h"

#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kColormap[] = {0xFFB47700u, 0xFF0E7FFFu, 0xFF2CA02Cu, 0xFF2827D6u,
                                  0xFFBD6794u, 0xFF4B568Cu, 0xFFC277E3u, 0xFF7F7F7Fu};

struct PlotLine {
    const char* label;
    uint32_t colour;
    int32_t first, count;  // into the points
};

struct PlotContext {
    PlotStyle style;
    bool open = false;
    ImVec2 min, max;  // frame in screen pixels
    bool limitsSet = false;
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    std::vector<double> xs, ys;
    std::vector<PlotLine> lines;
};
PlotContext* g_plot = nullptr;

PlotContext& Ctx() {
    if (!g_plot) g_plot = new PlotContext();
    return *g_plot;
}

void AddPoint(double x, double y) {
    PlotContext& c = Ctx();
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    c.xs.push_back(x);
    c.ys.push_back(y);
}

void BeginLine(const char* label) {
    PlotContext& c = Ctx();
    const int32_t n = int32_t(c.lines.size());
    c.lines.push_back({label, kColormap[n % 8], int32_t(c.xs.size()), 0});
}

void EndLine() {
    PlotContext& c = Ctx();
    c.lines.back().count = int32_t(c.xs.size()) - c.lines.back().first;
}

}  // namespace

void Plot_CreateContext() { Ctx(); }

PlotStyle& Plot_Style() { return Ctx().style; }

uint32_t Plot_ColormapColour(int32_t n) { return kColormap[(n < 0 ? -n : n) % 8]; }

bool Plot_BeginPlot(const char* title, float width, float height) {
    PlotContext& c = Ctx();
    if (c.open) return false;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size(width > 0 ? width : (avail.x > 50 ? avail.x : 50), height > 0 ? height : 150);
    ImGui::PushID(title);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##plot", size);
    ImGui::PopID();
    if (!ImGui::IsItemVisible()) return false;
    c.open = true;
    c.min = pos;
    c.max = ImVec2(pos.x + size.x, pos.y + size.y);
    c.limitsSet = false;
    c.xs.clear();
    c.ys.clear();
    c.lines.clear();
    (void)title;
    return true;
}

void Plot_SetupAxesLimits(double xMin, double xMax, double yMin, double yMax) {
    PlotContext& c = Ctx();
    if (!std::isfinite(xMin) || !std::isfinite(xMax) || !std::isfinite(yMin) || !std::isfinite(yMax)) return;
    c.limitsSet = true;
    c.xMin = xMin, c.xMax = xMax, c.yMin = yMin, c.yMax = yMax;
}

void Plot_PlotLine(const char* label, const float* values, int32_t count, int32_t offset, double xScale) {
    if (!Ctx().open || !values || count <= 0) return;
    BeginLine(label);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = int32_t((int64_t(offset) + i) % count);
        AddPoint(double(i) * xScale, double(values[k < 0 ? k + count : k]));
    }
    EndLine();
}

void Plot_PlotLineG(const char* label, void (*getter)(void*, int32_t, double*, double*), void* data, int32_t count) {
    if (!Ctx().open || !getter || count <= 0) return;
    BeginLine(label);
    for (int32_t i = 0; i < count; ++i) {
        double x = 0, y = 0;
        getter(data, i, &x, &y);
        AddPoint(x, y);
    }
    EndLine();
}

void Plot_EndPlot() {
    PlotContext& c = Ctx();
    if (!c.open) return;
    c.open = false;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
    bg.w = c.style.alpha;
    draw->AddRectFilled(c.min, c.max, c.style.background ? c.style.background : ImGui::GetColorU32(bg));
    draw->AddRect(c.min, c.max, ImGui::GetColorU32(ImGuiCol_Border));
    double xMin = c.xMin, xMax = c.xMax, yMin = c.yMin, yMax = c.yMax;
    if (!c.limitsSet && !c.xs.empty()) {
        xMin = yMin = DBL_MAX;
        xMax = yMax = -DBL_MAX;
        for (size_t i = 0; i < c.xs.size(); ++i) {
            xMin = std::fmin(xMin, c.xs[i]), xMax = std::fmax(xMax, c.xs[i]);
            yMin = std::fmin(yMin, c.ys[i]), yMax = std::fmax(yMax, c.ys[i]);
        }
    }
    if (!(xMax > xMin)) xMax = xMin + 1;
    if (!(yMax > yMin)) yMax = yMin + 1;
    const float w = c.max.x - c.min.x, h = c.max.y - c.min.y;
    draw->PushClipRect(c.min, c.max, true);
    float legendY = c.min.y + 4;
    for (const PlotLine& line : c.lines) {
        for (int32_t i = 1; i < line.count; ++i) {
            const size_t a = size_t(line.first + i - 1), b = size_t(line.first + i);
            const ImVec2 p0(c.min.x + float((c.xs[a] - xMin) / (xMax - xMin)) * w,
                            c.max.y - float((c.ys[a] - yMin) / (yMax - yMin)) * h);
            const ImVec2 p1(c.min.x + float((c.xs[b] - xMin) / (xMax - xMin)) * w,
                            c.max.y - float((c.ys[b] - yMin) / (yMax - yMin)) * h);
            draw->AddLine(p0, p1, line.colour, 1.5f);
        }
        // Legend: a swatch and the label in the top right corner.
        if (line.label && line.label[0] && line.label[0] != '#') {
            const ImVec2 text = ImGui::CalcTextSize(line.label);
            const float x = c.max.x - text.x - 18;
            draw->AddRectFilled(ImVec2(x, legendY + 3), ImVec2(x + 10, legendY + 13), line.colour);
            draw->AddText(ImVec2(x + 14, legendY), ImGui::GetColorU32(ImGuiCol_Text), line.label);
            legendY += text.y + 2;
        }
    }
    draw->PopClipRect();
}
