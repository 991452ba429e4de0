/*
 * Keeps one global record of the GUI size settings and computes the GUI width and height from it
 * on request. Each setter starts from a default record, so a fixed size and the maximised state
 * replace one another.
 */
#include "platform/GuiSettings.h"

GuiSettings g_GuiSettings;

void GuiSettings_Reset() { g_GuiSettings = GuiSettings{}; }

void GuiSettings_SetSize(int32_t width, int32_t height) {
    g_GuiSettings = GuiSettings{};
    g_GuiSettings.width = width;
    g_GuiSettings.height = height;
}

void GuiSettings_Maximise(int32_t count, const float* values) {
    GuiSettings& g = g_GuiSettings;
    g = GuiSettings{};
    g.maximise = true;
    if (count == 2) {
        if (!(values[0] == -1.0f && values[1] == -1.0f)) {
            g.scaleX = values[0];
            g.scaleY = values[1];
        }
        return;
    }
    // Only the exact two-value form reads a pair of -1 as defaults; here a -1 is stored as the
    // scale.
    if (count >= 1) g.scaleX = values[0];
    if (count >= 2) g.scaleY = values[1];
    if (count >= 3) g.offsetX = values[2];
    if (count >= 4) g.offsetY = values[3];
}

namespace {

int32_t GuiSide(int32_t set, int32_t window, int32_t surface, float scale) {
    double side = set;
    if (set < 0) side = (g_GuiSettings.maximise || surface < 0) ? window : surface;
    const double s = scale == 0.0f ? 1.0 : static_cast<double>(scale);
    // A side of 1920 at scale 1.5 gives 1280. A NaN quotient fails the first negated test below
    // and becomes INT32_MIN.
    const double v = side / s;
    // Out-of-range quotients (a tiny scale) saturate instead of overflowing.
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

}  // namespace

int32_t GuiSettings_Width(int32_t windowWidth, int32_t surfaceWidth) {
    return GuiSide(g_GuiSettings.width, windowWidth, surfaceWidth, g_GuiSettings.scaleX);
}
int32_t GuiSettings_Height(int32_t windowHeight, int32_t surfaceHeight) {
    return GuiSide(g_GuiSettings.height, windowHeight, surfaceHeight, g_GuiSettings.scaleY);
}
