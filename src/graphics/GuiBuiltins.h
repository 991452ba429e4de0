#pragma once
#include <cstdint>
// The GUI size, device-mouse-to-GUI and application-surface builtins
// (display_set_gui_size, application_surface_enable ...), registered by the
// platform group at their places.
void Gui_RegisterSizeBuiltins();
void Gui_RegisterDeviceMouseBuiltins();
void Gui_RegisterApplicationSurfaceBuiltins();

// What the GUI builtins read of the input code above (defaults: no device
// position, 96 dots per inch).
struct GuiInputHooks {
    // The raw window position of a mouse device 0..9; false for none.
    bool (*deviceMouse)(int32_t device, float* x, float* y);
    int32_t (*dotsPerInch)(bool vertical);
};
extern GuiInputHooks g_GuiInputHooks;
// The GUI size display_get_gui_width / _height report.
int32_t Gui_Width();
int32_t Gui_Height();
