#pragma once
// The GUI layer's size settings: a fixed size, or the window scaled and
// offset (display_set_gui_size, display_set_gui_maximise). Frame rendering
// builds the GUI matrices from them.

#include <cstdint>

// An offset of 2^31 was not given and counts as 0.
constexpr float kGuiOffsetNotGiven = 2147483648.0f;

struct GuiSettings {
    int32_t width = -1;  // -1: follow the application surface or the window
    int32_t height = -1;
    bool maximise = false;
    float scaleX = 1, scaleY = 1;
    float offsetX = kGuiOffsetNotGiven, offsetY = kGuiOffsetNotGiven;
};
extern GuiSettings g_GuiSettings;

// Back to the settings of a freshly loaded game.
void GuiSettings_Reset();
// A fixed GUI size.
void GuiSettings_SetSize(int32_t width, int32_t height);
// The window as GUI space, scaled and offset by up to four values (xscale,
// yscale, xoffset, yoffset); two values of -1 keep the scale at 1.
void GuiSettings_Maximise(int32_t count, const float* values);
// The GUI width (height) for a window of that width (height) and the
// application surface's (-1: none): the set size, else the window when
// maximised or without a surface, else the surface; divided by the scale (a
// scale of 0 counts as 1) and truncated.
int32_t GuiSettings_Width(int32_t windowWidth, int32_t surfaceWidth);
int32_t GuiSettings_Height(int32_t windowHeight, int32_t surfaceHeight);
