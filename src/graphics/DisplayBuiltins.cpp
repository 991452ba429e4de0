/*
 * Gives game scripts their display, window, mouse and vector-sprite functions. Two register
 * functions at the end bind script names to small handlers, which read their arguments with zero
 * as the default, read or change shared state, and put any answer in result. Window work goes to
 * the platform layer, and view coordinates go through the frame functions. Antialiasing and vsync
 * are only recorded here with a reset left pending, and GraphicsResetM does the actual work later.
 */
#include "graphics/DisplayBuiltins.h"

#include <algorithm>
#include <vector>

#include "core/RValue.h"
#include "gamedata/GameHeader.h"
#include "graphics/Device.h"
#include "graphics/RoomRender.h"
#include "graphics/VectorSpriteCache.h"
#include "platform/Monitors.h"
#include "platform/SharedBlock.h"
#include "platform/Window.h"
#include "runtime/Game.h"
#include "runtime/InputHooks.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

namespace {

// Argument readers that give 0 for a missing argument.
int32_t Int(int argc, RValue* args, int i) { return i < argc ? ZBGetInt32(args, i) : 0; }
bool Bool(int argc, RValue* args, int i) { return i < argc && ZBGetBool(args, i); }
float Float(int argc, RValue* args, int i) { return i < argc ? ZBGetFloat(args, i) : 0.0f; }

void Real(RValue& result, double d) { result = RValue_MakeReal(d); }
// A NaN is the one value not equal to itself and becomes 0, since std::clamp would let it through.
// 1.5 becomes 1 and -0.2 becomes 0.
float Fraction(float f) { return !(f == f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); }

// The two instance parameters have no names because no function here uses them. A function that
// does not assign result leaves it as the caller set it.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
#define UNUSED_ARGS (void)argc, (void)args

// ---- display -----------------------------------------------------------------------

BUILTIN(F_DisplayGetWidth) {
    UNUSED_ARGS;
    // Answers with the size recorded in g_Device and does not ask the system again.
    Real(result, g_Device.actualDisplayWidth);
}
BUILTIN(F_DisplayGetHeight) {
    UNUSED_ARGS;
    Real(result, g_Device.actualDisplayHeight);
}
BUILTIN(F_DisplayGetFrequency) {
    UNUSED_ARGS;
    Real(result, Display_GetFrequency());
}
// Shared by names with a fixed answer of 0, such as display_get_orientation. Arguments are
// ignored.
BUILTIN(F_Zero) {
    UNUSED_ARGS;
    Real(result, 0);
}
// Stands behind window_get_visible, which therefore reports 1 whatever the window's state.
BUILTIN(F_One) {
    UNUSED_ARGS;
    Real(result, 1);
}
// Accepts the call and leaves result untouched. Setters such as window_set_stayontop use it, so
// calling them changes nothing.
BUILTIN(F_Nothing) { UNUSED_ARGS; }

BUILTIN(F_DisplayReset) {
    // A level that is not supported becomes 0: with 2 and 4 supported, asking for 8 turns
    // antialiasing off. A missing second argument turns vsync off.
    g_Device.antialiasLevel = Display_AntialiasLevelFor(Int(argc, args, 0), Display_SupportedAntialiasLevels());
    g_Device.vsyncWanted = Bool(argc, args, 1);
    // Nothing is rebuilt during the script call; the device may be in the middle of a frame, so
    // the work waits for the pending reset.
    g_WindowState.graphicsResetPending = true;
}

BUILTIN(F_DisplayMouseGetX) {
    UNUSED_ARGS;
    int32_t x = 0, y = 0;
    // The cursor is read as a pair and one half is dropped, so x and y from two separate calls may
    // belong to different moments.
    Display_GetCursorPos(&x, &y);
    Real(result, x);
}
BUILTIN(F_DisplayMouseGetY) {
    UNUSED_ARGS;
    int32_t x = 0, y = 0;
    Display_GetCursorPos(&x, &y);
    Real(result, y);
}
BUILTIN(F_DisplayMouseSet) { Display_SetCursorPos(Int(argc, args, 0), Int(argc, args, 1)); }

BUILTIN(F_DrawEnableDrawEvent) { g_Game.drawEnabled = Bool(argc, args, 0); }

BUILTIN(F_DisplaySetTimingMethod) {
    const int32_t method = Int(argc, args, 0);
    // Any other number is ignored and the method in use stays.
    if (method != 0 && method != 1 && method != 2 && method != 3) return;
    g_MainLoopSettings.timingMethod = method;
    // Methods 0, 1 and 3 turn pacing on, and 2 turns it off. It has to change together with the
    // method.
    g_GameClock.pacing.exchange(method != 2);
}
BUILTIN(F_DisplayGetTimingMethod) {
    UNUSED_ARGS;
    Real(result, g_MainLoopSettings.timingMethod);
}
BUILTIN(F_DisplaySetSleepMargin) { g_GameOptions.sleepMargin = Int(argc, args, 0); }
BUILTIN(F_DisplayGetSleepMargin) {
    UNUSED_ARGS;
    // The stored value is read back as unsigned, so a margin set to -1 is returned as 4294967295.
    Real(result, double(uint32_t(g_GameOptions.sleepMargin)));
}

// ---- window state --------------------------------------------------------------------

BUILTIN(F_WindowSetFullscreen) { Window_SetFullscreen(Bool(argc, args, 0)); }
BUILTIN(F_WindowGetFullscreen) {
    UNUSED_ARGS;
    Real(result, SharedBlock().fullscreen ? 1 : 0);
}
BUILTIN(F_WindowSetShowBorder) { Window_SetShowBorder(Bool(argc, args, 0)); }
BUILTIN(F_WindowGetShowBorder) {
    UNUSED_ARGS;
    // No separate flag is kept: the border counts as shown only while the windowed style equals
    // the normal one.
    Real(result, g_WindowState.windowedStyle == SharedBlock().normalStyle ? 1 : 0);
}
BUILTIN(F_WindowSetCaption) {
    // A missing argument or a null string gives an empty caption, so the window code never gets a
    // null pointer.
    const char* text = argc > 0 ? ZBGetString(args, 0) : nullptr;
    Window_SetCaption(text ? text : "", false);
}
BUILTIN(F_WindowGetCaption) {
    UNUSED_ARGS;
    RValue_SetString(&result, Window_GetCaption());
}
BUILTIN(F_WindowSetCursor) { Cursor_Set(Int(argc, args, 0)); }
BUILTIN(F_WindowGetCursor) {
    UNUSED_ARGS;
    Real(result, g_WindowState.cursorValue);
}
BUILTIN(F_WindowSetColour) {
    // Keeps the low 32 bits and forces the top byte to 0xFF, which the getter masks off again:
    // 0x123456 is stored as 0xFF123456 and read back as 0x123456.
    g_GameOptions.windowColour = (argc > 0 ? uint32_t(ZBGetInt64(args, 0)) : 0u) | 0xFF000000u;
}
BUILTIN(F_WindowGetColour) {
    UNUSED_ARGS;
    Real(result, g_GameOptions.windowColour & 0xFFFFFFu);
}
// Only records the choice. No reset is asked for here, so a full-screen window is not changed by
// this call itself.
BUILTIN(F_WindowEnableBorderlessFullscreen) { SharedBlock().borderlessFullscreen = Bool(argc, args, 0) ? 1 : 0; }
BUILTIN(F_WindowGetBorderlessFullscreen) {
    UNUSED_ARGS;
    Real(result, SharedBlock().borderlessFullscreen ? 1 : 0);
}
// The four limits are stored as given, without a check of one against another, and the window is
// not resized here.
BUILTIN(F_WindowSetMinWidth) { SharedBlock().minWidth = Int(argc, args, 0); }
BUILTIN(F_WindowSetMaxWidth) { SharedBlock().maxWidth = Int(argc, args, 0); }
BUILTIN(F_WindowSetMinHeight) { SharedBlock().minHeight = Int(argc, args, 0); }
BUILTIN(F_WindowSetMaxHeight) { SharedBlock().maxHeight = Int(argc, args, 0); }

// ---- window geometry -----------------------------------------------------------------

BUILTIN(F_WindowSetPosition) { Window_SetPosition(Int(argc, args, 0), Int(argc, args, 1)); }
BUILTIN(F_WindowSetSize) { Window_SetSize(Int(argc, args, 0), Int(argc, args, 1)); }
BUILTIN(F_WindowSetRectangle) {
    // The same two calls as window_set_position and window_set_size, so a script gets the same
    // result from either way.
    Window_SetPosition(Int(argc, args, 0), Int(argc, args, 1));
    Window_SetSize(Int(argc, args, 2), Int(argc, args, 3));
}

BUILTIN(F_WindowCenter) {
    UNUSED_ARGS;
    // A full-screen window already covers its monitor, and a wallpaper window is not moved either.
    if (SharedBlock().fullscreen) return;
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!Window_GetOuterRect(&x, &y, &w, &h) || g_WindowState.wallpaper) return;
    // Centres the outer window, frame included: on a display 1920 wide, an outer width of 1296
    // gives x = 312. A window wider than the display gets a negative x, such as -40 for 2000.
    Window_MoveOuter((g_Device.actualDisplayWidth - w) / 2, (g_Device.actualDisplayHeight - h) / 2);
    // The pending reset may change the size and would otherwise keep the corner just set for the
    // old one, so it is told to centre again.
    if (g_WindowState.graphicsResetPending) g_WindowState.centreRequest = true;
}

BUILTIN(F_WindowGetX) {
    UNUSED_ARGS;
    int32_t x = 0, y = 0;
    Window_GetClientOrigin(&x, &y);
    Real(result, x);
}
BUILTIN(F_WindowGetY) {
    UNUSED_ARGS;
    int32_t x = 0, y = 0;
    Window_GetClientOrigin(&x, &y);
    Real(result, y);
}
BUILTIN(F_WindowGetWidth) {
    UNUSED_ARGS;
    Real(result, Window_GetClientWidth());
}
BUILTIN(F_WindowGetHeight) {
    UNUSED_ARGS;
    Real(result, Window_GetClientHeight());
}

BUILTIN(F_WindowGetVisibleRects) {
    std::vector<MonitorRecord> records;
    // The four arguments are the corners of a rectangle, not a position and a size:
    // KeepWindowOnScreen passes x + w and y + h as the last two. Missing ones count as 0.
    const int32_t n =
        Display_GetVisibleRects(argc > 0 ? ZBGetReal(args, 0) : 0, argc > 1 ? ZBGetReal(args, 1) : 0,
                                argc > 2 ? ZBGetReal(args, 2) : 0, argc > 3 ? ZBGetReal(args, 3) : 0, &records);
    std::vector<double> reals;
    // A negative count would turn into a huge unsigned size, so it is raised to 0 first.
    reals.reserve(size_t(std::max(0, n)) * 8);
    for (int32_t i = 0; i < n && size_t(i) < records.size(); ++i) {
        // Each display adds eight numbers, the four of its visible part and then the four of the
        // whole monitor. Two displays give an array of 16, and none gives an empty one.
        reals.insert(reals.end(), records[size_t(i)].visible, records[size_t(i)].visible + 4);
        reals.insert(reals.end(), records[size_t(i)].monitor, records[size_t(i)].monitor + 4);
    }
    Array_CreateFromReals(&result, int64_t(reals.size()), reals.data());
}

BUILTIN(F_WindowMinimise) {
    UNUSED_ARGS;
    Window_Minimise();
    // Sets the answer outright, so the script gets undefined and not what result held before.
    result = RValue_MakeUndefined();
}
BUILTIN(F_WindowRestore) {
    UNUSED_ARGS;
    Window_Restore();
    result = RValue_MakeUndefined();
}

// ---- mouse ---------------------------------------------------------------------------

void MouseWindow(float* x, float* y) { g_InputHooks.mouseWindowPosition(x, y); }

BUILTIN(F_WindowMouseGetX) {
    UNUSED_ARGS;
    float x = 0, y = 0;
    MouseWindow(&x, &y);
    // The window position is a float and is passed on with its fraction, unlike the whole numbers
    // that the view functions give.
    Real(result, x);
}
BUILTIN(F_WindowMouseGetY) {
    UNUSED_ARGS;
    float x = 0, y = 0;
    MouseWindow(&x, &y);
    Real(result, y);
}
BUILTIN(F_WindowMouseSet) { Window_SetMousePosition(Int(argc, args, 0), Int(argc, args, 1)); }
BUILTIN(F_WindowMouseSetLocked) {
    const bool locked = Bool(argc, args, 0);
    // Setting the state that already holds does nothing, so the hook is called only for real
    // changes.
    if (locked == g_WindowState.mouseLocked) return;
    // The hook runs while mouseLocked still has the old value, so code in it that reads the flag
    // sees the state being left.
    g_InputHooks.mouseLockChanged();
    g_WindowState.mouseLocked = locked;
    // The cursor value itself is unchanged. It is set again so that the cursor is worked out with
    // the new lock state.
    Cursor_Set(g_WindowState.cursorValue);
}
BUILTIN(F_WindowMouseGetLocked) {
    UNUSED_ARGS;
    result = RValue_MakeBool(g_WindowState.mouseLocked);
}
BUILTIN(F_WindowMouseGetDeltaX) {
    UNUSED_ARGS;
    int32_t x = 0, y = 0;
    // Both axes are fetched at once and only one is returned, so a script that wants both calls
    // two functions.
    g_InputHooks.mouseDelta(&x, &y);
    Real(result, x);
}
BUILTIN(F_WindowMouseGetDeltaY) {
    UNUSED_ARGS;
    int32_t x = 0, y = 0;
    g_InputHooks.mouseDelta(&x, &y);
    Real(result, y);
}

// The window mouse through one view; the window position itself when the
// view does not map it.
template <bool Y>
BUILTIN(F_WindowViewMouseGet) {
    float x = 0, y = 0;
    MouseWindow(&x, &y);
    // Cut to whole numbers as the fallback: a window position of 100.7 gives 100 when the view
    // leaves rx and ry as they are.
    int32_t rx = int32_t(x), ry = int32_t(y);
    Frame_ViewWindowToRoom(Int(argc, args, 0), x, y, &rx, &ry);
    Real(result, Y ? ry : rx);
}

template <bool Y>
BUILTIN(F_WindowViewsMouseGet) {
    UNUSED_ARGS;
    float x = 0, y = 0;
    MouseWindow(&x, &y);
    // Without a room there are no views to map through, so the window position is returned,
    // fraction included. With a room the answer is in whole room units.
    if (!g_CurrentRoom) {
        Real(result, Y ? y : x);
        return;
    }
    int32_t rx = 0, ry = 0;
    Frame_WindowToRoom(x, y, &rx, &ry);
    // Y is a template argument, so the x and y functions share this body and differ only in the
    // number they return.
    Real(result, Y ? ry : rx);
}

// ---- vector sprites ------------------------------------------------------------------

BUILTIN(F_DrawEnableSwfAa) { g_VectorSpriteSettings.swfAntialias = Bool(argc, args, 0); }
// The getter returns the limited value, so a level set to 3 reads back as 1. The level is stored
// apart from the on switch and survives turning antialiasing off and on.
BUILTIN(F_DrawSetSwfAaLevel) { g_VectorSpriteSettings.swfAntialiasLevel = Fraction(Float(argc, args, 0)); }
BUILTIN(F_DrawGetSwfAaLevel) {
    UNUSED_ARGS;
    Real(result, g_VectorSpriteSettings.swfAntialiasLevel);
}
BUILTIN(F_DrawEnableSvgAa) { g_VectorSpriteSettings.svgAntialias = Bool(argc, args, 0); }
BUILTIN(F_DrawSetSvgAaLevel) { g_VectorSpriteSettings.svgAntialiasLevel = Fraction(Float(argc, args, 0)); }
BUILTIN(F_DrawGetSvgAaLevel) {
    UNUSED_ARGS;
    Real(result, g_VectorSpriteSettings.svgAntialiasLevel);
}
// The limit goes through a cache function, while the prune fraction and age are written straight
// into the cache record.
BUILTIN(F_VectorCacheLimit) { VectorSpriteCache_SetLimit(Int(argc, args, 0)); }
BUILTIN(F_VectorCachePruneFraction) { g_VectorSpriteCache.pruneFraction = Fraction(Float(argc, args, 0)); }
BUILTIN(F_VectorCachePruneAge) { g_VectorSpriteCache.pruneAge = Int(argc, args, 0); }
BUILTIN(F_VectorCacheGetLimit) {
    UNUSED_ARGS;
    // The cache counts are returned as integers, where most functions here return reals.
    result = RValue_MakeInt32(g_VectorSpriteCache.limit);
}
BUILTIN(F_VectorCacheGetPruneFraction) {
    UNUSED_ARGS;
    Real(result, g_VectorSpriteCache.pruneFraction);
}
BUILTIN(F_VectorCacheGetPruneAge) {
    UNUSED_ARGS;
    result = RValue_MakeInt32(g_VectorSpriteCache.pruneAge);
}
BUILTIN(F_VectorCacheGetUsed) {
    UNUSED_ARGS;
    result = RValue_MakeInt32(g_VectorSpriteCache.used);
}
BUILTIN(F_VectorCacheGetMaxUsed) {
    UNUSED_ARGS;
    result = RValue_MakeInt32(g_VectorSpriteCache.peakUsed);
}
BUILTIN(F_VectorCacheGetOldestEntryAge) {
    UNUSED_ARGS;
    // The age is measured against the current frame number, so it changes from frame to frame
    // without any use of the cache.
    result = RValue_MakeInt64(VectorSpriteCache_OldestEntryAge(g_FrameTiming.frameNumber));
}

}  // namespace

int32_t Display_AntialiasLevelFor(int32_t requested, int32_t supportedLevels) {
    // Only the low byte counts, so 0x104 is taken as 4. With supported levels 2 + 4 + 8 = 14, a
    // request for 4 shares a bit and is returned, while 16 shares none and gives 0.
    const int32_t low = requested & 0xFF;
    return low != 0 && (low & supportedLevels) != 0 ? low : 0;
}

int32_t Display_SupportedAntialiasLevels() {
    int32_t levels = 0;
    // In the mask, bit n stands for n samples; in the result, the number n is itself the bit. A
    // mask of 0x14 has bits 2 and 4 set and gives 2 + 4 = 6, the form that
    // Display_AntialiasLevelFor tests against.
    for (int32_t n = 2; n <= 16; n *= 2)
        if (g_Device.multisampleMask & (1u << n)) levels |= n;
    return levels;
}

void Display_RegisterWindowBuiltins() {
    Function_Add("display_get_width", F_DisplayGetWidth, 0);
    Function_Add("display_get_height", F_DisplayGetHeight, 0);
    Function_Add("display_get_frequency", F_DisplayGetFrequency, 0);
    Function_Add("display_get_orientation", F_Zero, 0);
    Function_Add("display_reset", F_DisplayReset, 1);
    Function_Add("display_mouse_get_x", F_DisplayMouseGetX, 0);
    Function_Add("display_mouse_get_y", F_DisplayMouseGetY, 0);
    Function_Add("display_mouse_set", F_DisplayMouseSet, 2);
    Function_Add("draw_enable_drawevent", F_DrawEnableDrawEvent, 1);
    // Names that do nothing here are still registered with a stub, so a script that calls them
    // finds a function.
    Function_Add("display_set_windows_alternate_sync", F_Zero, 1);
    Function_Add("display_set_ui_visibility", F_Zero, 1);
    Function_Add("display_set_timing_method", F_DisplaySetTimingMethod, 1);
    Function_Add("display_get_timing_method", F_DisplayGetTimingMethod, 0);
    Function_Add("display_set_sleep_margin", F_DisplaySetSleepMargin, 1);
    Function_Add("display_get_sleep_margin", F_DisplayGetSleepMargin, 0);

    Function_Add("window_set_visible", F_Nothing, 1);
    Function_Add("window_get_visible", F_One, 0);
    Function_Add("window_set_fullscreen", F_WindowSetFullscreen, 1);
    Function_Add("window_get_fullscreen", F_WindowGetFullscreen, 0);
    Function_Add("window_set_showicons", F_Nothing, 1);
    Function_Add("window_get_showicons", F_Zero, 0);
    Function_Add("window_set_stayontop", F_Nothing, 1);
    Function_Add("window_get_stayontop", F_Zero, 0);
    Function_Add("window_set_sizeable", F_Nothing, 1);
    Function_Add("window_get_sizeable", F_Zero, 0);
    Function_Add("window_set_showborder", F_WindowSetShowBorder, 1);
    Function_Add("window_get_showborder", F_WindowGetShowBorder, 0);
    Function_Add("window_set_caption", F_WindowSetCaption, 1);
    Function_Add("window_get_caption", F_WindowGetCaption, 0);
    Function_Add("window_set_cursor", F_WindowSetCursor, 1);
    Function_Add("window_get_cursor", F_WindowGetCursor, 0);
    // Both spellings share one function, so they cannot drift apart. The same holds for the getter
    // and for minimise.
    Function_Add("window_set_color", F_WindowSetColour, 1);
    Function_Add("window_set_colour", F_WindowSetColour, 1);
    Function_Add("window_get_color", F_WindowGetColour, 0);
    Function_Add("window_get_colour", F_WindowGetColour, 0);
    Function_Add("window_enable_borderless_fullscreen", F_WindowEnableBorderlessFullscreen, 1);
    Function_Add("window_get_borderless_fullscreen", F_WindowGetBorderlessFullscreen, 0);
    Function_Add("window_set_min_width", F_WindowSetMinWidth, 1);
    Function_Add("window_set_max_width", F_WindowSetMaxWidth, 1);
    Function_Add("window_set_min_height", F_WindowSetMinHeight, 1);
    Function_Add("window_set_max_height", F_WindowSetMaxHeight, 1);
    Function_Add("window_set_position", F_WindowSetPosition, 2);
    Function_Add("window_set_size", F_WindowSetSize, 2);
    Function_Add("window_set_rectangle", F_WindowSetRectangle, 4);
    Function_Add("window_center", F_WindowCenter, 0);
    Function_Add("window_default", F_Nothing, 0);
    Function_Add("window_get_x", F_WindowGetX, 0);
    Function_Add("window_get_y", F_WindowGetY, 0);
    Function_Add("window_get_width", F_WindowGetWidth, 0);
    Function_Add("window_get_height", F_WindowGetHeight, 0);
    Function_Add("window_get_visible_rects", F_WindowGetVisibleRects, 4);
    Function_Add("window_minimise", F_WindowMinimise, 0);
    Function_Add("window_minimize", F_WindowMinimise, 0);
    Function_Add("window_restore", F_WindowRestore, 0);
    Function_Add("window_mouse_get_x", F_WindowMouseGetX, 0);
    Function_Add("window_mouse_get_y", F_WindowMouseGetY, 0);
    Function_Add("window_mouse_set", F_WindowMouseSet, 2);
    Function_Add("window_mouse_set_locked", F_WindowMouseSetLocked, 1);
    Function_Add("window_mouse_get_locked", F_WindowMouseGetLocked, 0);
    Function_Add("window_mouse_get_delta_x", F_WindowMouseGetDeltaX, 0);
    Function_Add("window_mouse_get_delta_y", F_WindowMouseGetDeltaY, 0);
    // The two forms of one template: false returns x and true returns y. Swapping them would swap
    // the axes without a compile error.
    Function_Add("window_view_mouse_get_x", F_WindowViewMouseGet<false>, 1);
    Function_Add("window_view_mouse_get_y", F_WindowViewMouseGet<true>, 1);
    Function_Add("window_view_mouse_set", F_Nothing, 3);
    Function_Add("window_views_mouse_get_x", F_WindowViewsMouseGet<false>, 0);
    Function_Add("window_views_mouse_get_y", F_WindowViewsMouseGet<true>, 0);
    Function_Add("window_views_mouse_set", F_Nothing, 2);
}

// A separate group from the window names; these functions touch only the vector-sprite settings
// and cache and need no window.
void Display_RegisterVectorSpriteBuiltins() {
    Function_Add("draw_enable_swf_aa", F_DrawEnableSwfAa, 1);
    Function_Add("draw_set_swf_aa_level", F_DrawSetSwfAaLevel, 1);
    Function_Add("draw_get_swf_aa_level", F_DrawGetSwfAaLevel, 0);
    Function_Add("draw_enable_svg_aa", F_DrawEnableSvgAa, 1);
    Function_Add("draw_set_svg_aa_level", F_DrawSetSvgAaLevel, 1);
    Function_Add("draw_get_svg_aa_level", F_DrawGetSvgAaLevel, 0);
    Function_Add("vector_sprite_cache_limit", F_VectorCacheLimit, 1);
    Function_Add("vector_sprite_cache_prune_fraction", F_VectorCachePruneFraction, 1);
    Function_Add("vector_sprite_cache_prune_age", F_VectorCachePruneAge, 1);
    Function_Add("vector_sprite_cache_get_limit", F_VectorCacheGetLimit, 0);
    Function_Add("vector_sprite_cache_get_prune_fraction", F_VectorCacheGetPruneFraction, 0);
    Function_Add("vector_sprite_cache_get_prune_age", F_VectorCacheGetPruneAge, 0);
    Function_Add("vector_sprite_cache_get_used", F_VectorCacheGetUsed, 0);
    Function_Add("vector_sprite_cache_get_max_used", F_VectorCacheGetMaxUsed, 0);
    Function_Add("vector_sprite_cache_get_oldest_entry_age", F_VectorCacheGetOldestEntryAge, 0);
}
