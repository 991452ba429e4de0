/*
 * Answers the script calls that set and read the GUI size, map mouse devices into GUI coordinates
 * and control the application surface. The setters write to g_GuiSettings or g_FrameRender, and
 * GuiSide works the size out afresh at each query, so a default size follows later changes of the
 * window or surface. A change of GUI size during the GUI pass also rebuilds the matrices at once.
 * Mouse positions come through g_GuiInputHooks, whose defaults let the code run without input.
 */
#include "graphics/GuiBuiltins.h"

#include <cmath>
#include <cstdint>

#include "core/RValue.h"
#include "graphics/Device.h"
#include "graphics/RoomRender.h"
#include "graphics/Surfaces.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

GuiInputHooks g_GuiInputHooks = {
    .deviceMouse = [](int32_t, float*, float*) { return false; },
    .dotsPerInch = [](bool) { return int32_t{96}; },
};

namespace {

constexpr int32_t kMouseDevices = 10;

bool HaveAppSurface() {
    // An id can be set while its surface no longer exists, so both are checked before a size is
    // read from it.
    return g_FrameRender.appSurfaceId != SURFACE_NONE_ID && Surface_Exists(g_FrameRender.appSurfaceId);
}

// One side of the GUI: a negative setting takes the window's side when maximised or without an
// application surface, else the surface's side. The scale then divides explicit sizes too: -1 with
// a surface 640 wide and a scale of 2 gives 320.
int32_t GuiSide(int32_t set, bool horizontal) {
    double w = set;
    if (w < 0) {
        if (g_GuiSettings.maximise || !HaveAppSurface()) w = horizontal ? g_Device.windowWidth : g_Device.windowHeight;
        else
            w = horizontal ? Surface_GetWidth(g_FrameRender.appSurfaceId)
                           : Surface_GetHeight(g_FrameRender.appSurfaceId);
    }
    float s = horizontal ? g_GuiSettings.xscale : g_GuiSettings.yscale;
    if (s == 0) s = 1;
    // A tiny scale cannot take the size past the 32-bit range.
    const double v = std::trunc(w / s);
    // NaN fails comparison with itself and becomes 0. The limits are tested before the cast
    // because converting an out-of-range double to an integer is undefined.
    return v != v ? 0 : v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : int32_t(v);
}

void Rebuild() {
    if (g_FrameRender.guiPassActive) Graphics_SetGUIMatrices();
}

void F_DisplaySetGuiSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Starting from fresh settings drops any maximise flag, scale and offset from an earlier call,
    // so the latest of the two setters wins outright.
    g_GuiSettings = GuiSettings();
    g_GuiSettings.width = argc > 0 ? ZBGetInt32(args, 0) : -1;
    g_GuiSettings.height = argc > 1 ? ZBGetInt32(args, 1) : -1;
    result = RValue_MakeReal(0);
    Rebuild();
}

void F_DisplaySetGuiMaximise(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_GuiSettings = GuiSettings();
    g_GuiSettings.maximise = true;
    if (argc == 2) {
        const float a = ZBGetFloat(args, 0), b = ZBGetFloat(args, 1);
        // With exactly two arguments, (-1, -1) means no scale given and keeps the default. A
        // single -1 is taken literally: (-1, 2) sets an x scale of -1.
        if (!(a == -1 && b == -1)) g_GuiSettings.xscale = a, g_GuiSettings.yscale = b;
    } else {
        if (argc > 0) g_GuiSettings.xscale = ZBGetFloat(args, 0);
        if (argc > 1) g_GuiSettings.yscale = ZBGetFloat(args, 1);
        if (argc > 2) g_GuiSettings.xoffset = ZBGetFloat(args, 2);
        if (argc > 3) g_GuiSettings.yoffset = ZBGetFloat(args, 3);
    }
    Rebuild();
}

template <bool Height>
void F_DisplayGetGuiSize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(Height ? Gui_Height() : Gui_Width());
}

template <bool Y>
void F_DeviceMouseToGui(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t d = argc > 0 ? ZBGetInt32(args, 0) : -1;
    float rx = 0, ry = 0;
    // A missing argument becomes device -1 and fails the range test. On failure the result is left
    // as the caller passed it.
    if (d < 0 || d >= kMouseDevices || !g_GuiInputHooks.deviceMouse(d, &rx, &ry)) return;
    const float* m = g_InverseGUIMatrix.m;
    // The point (rx, ry, 0, 1) is multiplied as a row vector, so x uses elements 0, 4 and 12 and y
    // uses 1, 5 and 13. Flooring sends -0.5 to -1 rather than 0.
    const float v = Y ? rx * m[1] + ry * m[5] + m[13] : rx * m[0] + ry * m[4] + m[12];
    result = RValue_MakeReal(std::floor(v));
}

void F_AppSurfaceDrawEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_FrameRender.appSurfaceDrawEnabled = argc > 0 && ZBGetReal(args, 0) > 0.5;
}

void F_AppSurfaceIsDrawEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_FrameRender.appSurfaceDrawEnabled ? 1 : 0);
}

void F_AppSurfaceEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FrameRenderState& f = g_FrameRender;
    // The size in use is kept as the requested one before the flag changes. A target not yet sized
    // leaves the earlier request alone.
    if (f.appSurfaceEnabled && f.frameTargetW > 0 && f.frameTargetH > 0) {
        f.requestedWidth = f.frameTargetW;
        f.requestedHeight = f.frameTargetH;
    }
    f.appSurfaceEnabled = argc > 0 && ZBGetReal(args, 0) > 0.5;
}

void F_AppSurfaceIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_FrameRender.appSurfaceEnabled ? 1 : 0);
}

// Returns left, top, right and bottom of the picture in the window, the whole window unless the
// aspect ratio is kept. A 640 x 480 target in a 1920 x 1080 window gives bars at the sides: 240,
// 0, 1680, 1080. In a 1000 x 1000 window the bars lie above and below: 0, 125, 1000, 875.
void F_ApplicationGetPosition(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const float W = float(g_Device.windowWidth), H = float(g_Device.windowHeight);
    const float w = float(g_FrameRender.frameTargetW), h = float(g_FrameRender.frameTargetH);
    double r[4] = {0, 0, W, H};
    if (g_Device.keepAspectRatio && g_FrameRender.appSurfaceActive && w > 0 && h > 0) {
        const float a = w / h;
        if (H > W / a) {
            const float o = (h / w) * W;
            const float top = std::nearbyint((H - o) * 0.5f);
            r[0] = 0, r[1] = top, r[2] = std::nearbyint(W), r[3] = std::nearbyint(o + top);
        } else {
            const float left = std::nearbyint((W - a * H) * 0.5f);
            r[0] = left, r[1] = 0, r[2] = std::nearbyint(a * H + left), r[3] = std::nearbyint(H);
        }
    }
    Array_CreateFromReals(&result, 4, r);
}

}  // namespace

int32_t Gui_Width() { return GuiSide(g_GuiSettings.width, true); }
int32_t Gui_Height() { return GuiSide(g_GuiSettings.height, false); }

// Each run at its place in the platform group.
void Gui_RegisterSizeBuiltins() {
    Function_Add("display_set_gui_size", F_DisplaySetGuiSize, 2);
    Function_Add("display_get_gui_width", F_DisplayGetGuiSize<false>, 0);
    Function_Add("display_get_gui_height", F_DisplayGetGuiSize<true>, 0);
    Function_Add("display_set_gui_maximise", F_DisplaySetGuiMaximise, 2);
    Function_Add("display_set_gui_maximize", F_DisplaySetGuiMaximise, 2);
}

void Gui_RegisterDeviceMouseBuiltins() {
    Function_Add("device_mouse_x_to_gui", F_DeviceMouseToGui<false>, 1);
    Function_Add("device_mouse_y_to_gui", F_DeviceMouseToGui<true>, 1);
}

void Gui_RegisterApplicationSurfaceBuiltins() {
    Function_Add("application_surface_draw_enable", F_AppSurfaceDrawEnable, 1);
    Function_Add("application_surface_is_draw_enabled", F_AppSurfaceIsDrawEnabled, 0);
    Function_Add("application_surface_enable", F_AppSurfaceEnable, 1);
    Function_Add("application_surface_is_enabled", F_AppSurfaceIsEnabled, 0);
    Function_Add("application_get_position", F_ApplicationGetPosition, 0);
}
