// The main window on Windows: class, creation, window procedure, the
// game-side message handling and the message pump.
#include "platform/Window.h"
#include "platform/win32/WideText.h"

#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/Dialog.h"
#include "platform/Monitors.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/Process.h"
#include "platform/SharedBlock.h"
#include "platform/Thread.h"
#include "platform/Wallpaper.h"
#include "platform/WindowInput.h"
#include "platform/win32/WallpaperWindow.h"

namespace {

// Null until Window_Create has finished its CreateWindowExW call and again after Window_Destroy.
// Messages sent during creation therefore reach Window_Proc while this is still null, which is why
// the procedure works with its own window argument.
HWND g_window = nullptr;
HICON g_bigIcon = nullptr;
HICON g_smallIcon = nullptr;
// The cursor that WM_SETCURSOR puts back over the client area; null shows none there.
HCURSOR g_cursor = nullptr;
HCURSOR g_cursorTable[16] = {};
// Mouse buttons now held that were pressed over the window. The capture is taken when it goes from
// 0 to 1 and given up when it returns to 0.
int32_t g_captureCount = 0;
// The UTF-8 copy behind Window_GetCaption, whose pointer holds only until the next
// Window_SetCaption.
std::string g_caption;
// The monitor the window was last seen on: a move to another one (or a
// change of the displays) makes the graphics reset place the swap chain on
// the new monitor's output.
HMONITOR g_monitor = nullptr;

// Until a monitor has been recorded there is nothing to compare with, so a first sighting asks for
// no reset. A change of the displays asks for one even when the handle stays the same, because the
// mode or position of that monitor may have changed.
void CheckMonitor(HWND window, bool displaysChanged) {
    HMONITOR now = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (displaysChanged || (g_monitor && now != g_monitor)) g_WindowState.graphicsResetPending = true;
    g_monitor = now;
}

// Returns before any formatting when focus logging is off, so calls in the message path cost
// little. A line of more than 255 characters is cut, not overrun. The attribute lets the compiler
// check the arguments against the format.
[[gnu::format(printf, 1, 2)]] void FocusLog(const char* format, ...) {
    if (!g_WindowState.focusLogging) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_PlatformEngineHooks.print(PlatformChannel::Diagnostic, text);
}

// Fills the table that Cursor_Set indexes through Cursor_TableIndex. Entries 1 and 15 have no
// system cursor and stay null, so choosing them shows no pointer. The others are shared system
// cursors, which must not be destroyed.
void LoadCursorTable() {
    const LPCWSTR ids[16] = {IDC_ARROW, nullptr,  IDC_CROSS, IDC_IBEAM,       IDC_SIZENESW, IDC_SIZENS,
                             IDC_SIZENWSE, IDC_SIZEWE, IDC_UPARROW, IDC_WAIT, IDC_HAND, IDC_NO,
                             IDC_APPSTARTING, IDC_HELP, IDC_SIZEALL, nullptr};
    for (int i = 0; i < 16; ++i) g_cursorTable[i] = ids[i] ? LoadCursorW(nullptr, ids[i]) : nullptr;
}

// The close button and Alt+F4: the game ends with its exit code, which the
// end line reports; a game that does not return to its frame loop is ended
// by the watchdog.
void GameEndByClose() { Process_RequestGameEnd(); }

// Captures the mouse at the first button held, so that a drag which leaves the window still
// delivers its moves and its release here. Left down, right down, left up, right up takes the
// count through 1, 2, 1, 0: one capture and one release. A wallpaper window takes no capture.
void ButtonDown(int32_t button, LPARAM lParam) {
    if (!g_WindowState.wallpaper && ++g_captureCount == 1) SetCapture(g_window);
    Input_OnMouseButtonDown(button, Window_LParamX(lParam), Window_LParamY(lParam));
}

void ButtonUp(int32_t button, LPARAM lParam) {
    // The test for a positive count keeps it from going below zero when a release arrives without
    // its press, as after WM_CAPTURECHANGED has cleared it. A negative count would make a later
    // press miss the step to 1 and so miss the capture.
    if (!g_WindowState.wallpaper && g_captureCount > 0 && --g_captureCount == 0) ReleaseCapture();
    Input_OnMouseButtonUp(button, Window_LParamX(lParam), Window_LParamY(lParam));
}

// Turns one key message into the key events of the game. Alt and Control are reported twice, once
// as the general key and once as the left or right one, so a test for either form works; other
// keys are reported once under the code they came with.
void KeyPair(bool down, WPARAM key, LPARAM lParam) {
    // Bit 30 is set when the key was already down before this message, which marks an auto-repeat.
    // Bit 24 marks an extended key, which tells the right Alt and Control from the left ones. The
    // repeat flag is used only for key down.
    const bool repeat = (lParam & (1 << 30)) != 0;
    const bool extended = (lParam & (1 << 24)) != 0;
    auto apply = [&](int32_t k) {
        if (down) Window_KeyDown(k, repeat);
        else Window_KeyUp(k);
    };
    switch (key) {
    case VK_MENU:
        apply(VK_MENU);
        apply(extended ? VK_RMENU : VK_LMENU);
        break;
    case VK_CONTROL:
        apply(VK_CONTROL);
        apply(extended ? VK_RCONTROL : VK_LCONTROL);
        break;
    // A key the input method editor has taken arrives as VK_PROCESSKEY and does not stand for a
    // key of the game.
    case VK_PROCESSKEY:
    case 0xF2: break;
    default: apply(static_cast<int32_t>(key)); break;
    }
}

// Handles a new client size, reached from WM_SIZE by way of WM_USER + 4. It takes the size as the
// user's only in windowed mode, for a resizable window and outside Window_SetSize; then it records
// the size, tells the engine and asks for a graphics reset.
void ProcessSize(WPARAM wParam, LPARAM lParam) {
    SharedVorrelBlock& b = SharedBlock();
    if (b.fullscreen) {
        FocusLog("LK_Size missed setting canvas width height to %d by %d wParam %d User request %d\n", b.clientWidth,
                 b.clientHeight, static_cast<int>(wParam), g_WindowState.userRequest ? 1 : 0);
        return;
    }
    // SetWindowPos sends WM_SIZE before it returns, so the resize made by Window_SetSize arrives
    // here with userRequest still set. Without this test the program's own request would be
    // reported back as a resize by the user.
    if (!g_WindowState.resizable || g_WindowState.userRequest) return;
    // The low word is the width and the high word the height: an lParam of 0x01E00320 gives 800 by
    // 480.
    const int32_t w = LOWORD(lParam);
    const int32_t h = HIWORD(lParam);
    if (w > 0 && h > 0) {
        g_WindowState.requestedWidth = w;
        g_WindowState.requestedHeight = h;
        FocusLog("LK_Size setting canvas width height to %d by %d\n", w, h);
        g_PlatformEngineHooks.clientResized(w, h);
    } else {
        // Minimised: nothing to size the back buffer to.
        g_WindowState.requestedWidth = -1;
        g_WindowState.requestedHeight = -1;
    }
    g_WindowState.graphicsResetPending = true;
}

}  // namespace

// Handles the messages that act on the game. Window_Proc passes some of its messages on to it, and
// MessagePump_Process calls it directly for messages without a window. The WM_USER numbers are the
// program's own: key down, key up, button down, button up and size, in that order.
void Window_ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE:
        // Pauses only when the window becomes inactive (low word 0) and the message names no other
        // window. If it names the window that takes over, the change is just logged.
        if (LOWORD(wParam) == 0 && lParam == 0) {
            FocusLog("WM_ACTIVATE called with wParam %d raising pause event\n", static_cast<int>(wParam));
            g_PlatformEngineHooks.focusLostPause();
        } else {
            FocusLog("WM_ACTIVATE called with wParam %d being ignored\n", static_cast<int>(wParam));
        }
        break;
    case WM_CLOSE: GameEndByClose(); break;
    case WM_ACTIVATEAPP:
        // Runs both on gaining and on losing the application's activation. Keys released while
        // another program was active send nothing here and would otherwise stay down.
        WindowInput_ClearKeyboard();
        WindowInput_ClearMouse();
        break;
    case WM_CHAR: Window_Char(static_cast<uint32_t>(wParam)); break;
    case WM_MOUSEMOVE: Window_MouseMove(lParam); break;
    // The wheel distance is signed, so the high word has to go through int16_t: 0xFF88 becomes
    // -120, a step towards the user, where the plain word would read as 65416.
    case WM_MOUSEWHEEL: Window_MouseWheel(static_cast<int16_t>(HIWORD(wParam))); break;
    case WM_USER:
        // Key codes run from 0 to 255; a larger value is dropped before it reaches the key state.
        // Bit 0 of lParam carries the repeat flag here, unlike bit 30 in a real key message.
        if (wParam <= 255) Window_KeyDown(static_cast<int32_t>(wParam), (lParam & 1) != 0);
        break;
    case WM_USER + 1:
        if (wParam <= 255) Window_KeyUp(static_cast<int32_t>(wParam));
        break;
    case WM_USER + 2:
        Input_OnMouseButtonDown(static_cast<int32_t>(wParam), Window_LParamX(lParam), Window_LParamY(lParam));
        break;
    case WM_USER + 3:
        Input_OnMouseButtonUp(static_cast<int32_t>(wParam), Window_LParamX(lParam), Window_LParamY(lParam));
        break;
    case WM_USER + 4: ProcessSize(wParam, lParam); break;
    case WM_DEVICECHANGE: g_PlatformEngineHooks.deviceChanged(); break;
    default: break;
    }
}

// The window procedure. It keeps the focus flag, the mouse capture and the monitor check itself
// and hands the rest to Window_ProcessMessage or the input calls. A case that ends in break still
// reaches DefWindowProcW at the bottom; a case that returns keeps the system's default handling
// from running.
LRESULT CALLBACK Window_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SharedVorrelBlock& b = SharedBlock();
    switch (message) {
    case WM_DESTROY: PostMessageW(window, WM_QUIT, 0, 0); break;
    case WM_SIZE: Window_ProcessMessage(WM_USER + 4, wParam, lParam); break;
    case WM_ACTIVATE:
        Window_ProcessMessage(message, wParam, lParam);
        // Exclusive full screen holds the monitor, so the window is minimised when it goes
        // inactive and restored when it comes back. Borderless full screen is an ordinary window
        // and stays where it is.
        if (b.fullscreen && !b.borderlessFullscreen) ShowWindow(window, LOWORD(wParam) ? SW_RESTORE : SW_MINIMIZE);
        break;
    case WM_SETFOCUS:
        b.focus = 1;
        FocusLog("WM_SETFOCUS setting focus to true\n");
        break;
    case WM_KILLFOCUS:
        b.focus = 0;
        FocusLog("WM_KILLFOCUS setting focus to false\n");
        Pointer_ReleaseAll();
        break;
    // Returning 0 keeps DefWindowProcW from destroying the window at once; the game ends by its
    // own route first.
    case WM_CLOSE: GameEndByClose(); return 0;
    case WM_ACTIVATEAPP:
        if (b.focus) FocusLog("WM_ACTIVATEAPP when we do already have focus, setting it to %d\n", wParam != 0);
        else FocusLog("WM_ACTIVATEAPP when we don't have focus, setting it to %d\n", wParam != 0);
        Window_ProcessMessage(message, wParam, lParam);
        // Set after the log lines above, which report the old state, and after the input has been
        // cleared.
        b.focus = wParam != 0;
        break;
    case WM_SETCURSOR:
        // Only the client area shows the game's cursor. Over the frame the default handling picks
        // the sizing arrows. Returning 1 ends the search for a cursor, which would otherwise put
        // the class arrow back.
        if (LOWORD(lParam) == HTCLIENT) {
            SetCursor(g_WindowState.showCursor ? g_cursor : nullptr);
            return 1;
        }
        break;
    // Claims the background is already erased, so the black class brush does not flash over the
    // picture during a resize.
    case WM_ERASEBKGND: return 1;
    case WM_GETMINMAXINFO:
        // The limits in the block are for the client area, but Windows wants outer sizes, so the
        // frame is added. With a frame of 16 by 39, a minimum of 640 by 480 becomes 656 by 519. A
        // limit of 0 or less leaves the system's value.
        if (b.clientWidth > 0) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            // The frame around the client area as the window has it now: the
            // block's outer size is not kept when the size changes from
            // outside or through the graphics reset.
            int32_t bw = b.windowWidth - b.clientWidth;
            int32_t bh = b.windowHeight - b.clientHeight;
            RECT outer{}, inner{};
            if (GetWindowRect(window, &outer) && GetClientRect(window, &inner) && inner.right > 0 && inner.bottom > 0) {
                bw = (outer.right - outer.left) - inner.right;
                bh = (outer.bottom - outer.top) - inner.bottom;
            }
            if (b.minWidth > 0) info->ptMinTrackSize.x = b.minWidth + bw;
            if (b.minHeight > 0) info->ptMinTrackSize.y = b.minHeight + bh;
            if (b.maxWidth > 0) info->ptMaxTrackSize.x = b.maxWidth + bw;
            if (b.maxHeight > 0) info->ptMaxTrackSize.y = b.maxHeight + bh;
        }
        break;
    case WM_NCACTIVATE:
        // The caption is being drawn as active although the focus flag is clear, so flag and
        // keyboard focus are brought into line with it.
        if (!b.focus && wParam == 1) {
            b.focus = 1;
            SetFocus(window);
            FocusLog("WM_NCACTIVATE when we don't have focus, forcing focus\n");
        } else {
            FocusLog("WM_NCACTIVATE when we do already have focus\n");
        }
        // The block asks for exclusive full screen but the swap chain does not have it. The window
        // has to be restored before the reset is tried again, hence the order here.
        if (b.fullscreen && !b.borderlessFullscreen && !b.swapChainFullscreen) {
            FocusLog("Trying to reset display as we're not in fullscreen but should be\n");
            if (IsIconic(window)) {
                FocusLog("Restoring minimized window before retrying fullscreen\n");
                ShowWindow(window, SW_RESTORE);
            }
            g_WindowState.graphicsResetPending = true;
        }
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Alt+F4 goes on to DefWindowProcW, which turns it into a close and so into WM_CLOSE.
        // Other system keys end in the return below, so F10 or Alt alone does not open menu mode
        // and stall the game.
        if (message == WM_SYSKEYDOWN && wParam == VK_F4) break;
        KeyPair(true, wParam, lParam);
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP: KeyPair(false, wParam, lParam); return 0;
    case WM_CHAR: Window_ProcessMessage(message, wParam, lParam); return 0;
    case WM_SYSCOMMAND:
        // Alt+Enter comes in as a menu key command with the carriage return, 13, in lParam. The
        // low four bits of wParam are used by the system itself and must be masked off before the
        // comparison. Returning 0 also prevents the beep for a menu key that matches nothing.
        if ((wParam & 0xFFF0) == SC_KEYMENU && lParam == 13) {
            if (g_WindowState.allowFullscreenToggle) {
                FocusLog("Toggle fullscreen\n");
                Window_SetFullscreen(!b.fullscreen);
            }
            return 0;
        }
        break;
    // The high word 1 tells Windows to close the menu, which avoids the beep for an Alt
    // combination without a menu entry.
    case WM_MENUCHAR: return 0x10000;
    case WM_MOUSEMOVE:
    case WM_DEVICECHANGE: Window_ProcessMessage(message, wParam, lParam); break;
    case WM_LBUTTONDOWN: ButtonDown(1, lParam); break;
    case WM_RBUTTONDOWN: ButtonDown(2, lParam); break;
    case WM_MBUTTONDOWN: ButtonDown(3, lParam); break;
    case WM_XBUTTONDOWN: ButtonDown(HIWORD(wParam) == XBUTTON1 ? 4 : 5, lParam); break;
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP: ButtonUp(1, lParam); break;
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP: ButtonUp(2, lParam); break;
    case WM_MBUTTONUP:
    case WM_NCMBUTTONUP: ButtonUp(3, lParam); break;
    case WM_XBUTTONUP:
    case WM_NCXBUTTONUP: ButtonUp(HIWORD(wParam) == XBUTTON1 ? 4 : 5, lParam); break;
    case WM_MOUSEWHEEL:
        // A wheel message without any distance is not passed on to the game.
        if (HIWORD(wParam) == 0) return 1;
        Window_ProcessMessage(message, wParam, lParam);
        return 0;
    case WM_SIZING: return 0;
    // The end of a drag makes up for the WM_MOVE checks skipped below, so crossing to another
    // monitor asks for one reset and not for one at each step.
    case WM_EXITSIZEMOVE: CheckMonitor(window, false); return 0;
    case WM_MOVE:
        // Moves while dragging are checked when the drag ends.
        if (GetCapture() != window) CheckMonitor(window, false);
        break;
    case WM_DISPLAYCHANGE: CheckMonitor(window, true); break;
    case WM_CAPTURECHANGED:
        // lParam names the window that takes the capture and is 0 after the plain ReleaseCapture
        // in ButtonUp, so a normal release clears nothing. When another window takes it, the
        // button releases may never arrive here; the count goes to 0 so that the next press
        // captures again.
        if (lParam != 0 && reinterpret_cast<HWND>(lParam) != window) {
            g_captureCount = 0;
            FocusLog("WM_CAPTURECHANGED: capture taken by another window, clearing stuck mouse state\n");
            Pointer_ReleaseAll();
            WindowInput_ClearMouse();
        }
        break;
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP: {
        // Pointer messages carry screen coordinates, unlike the client ones of the mouse messages,
        // so they are converted first.
        POINT p{Window_LParamX(lParam), Window_LParamY(lParam)};
        ScreenToClient(window, &p);
        const int32_t id = LOWORD(wParam);
        const bool taken = message == WM_POINTERDOWN     ? Pointer_Down(id, p.x, p.y)
                           : message == WM_POINTERUPDATE ? Pointer_Update(id, p.x, p.y)
                                                         : Pointer_Up(id, p.x, p.y);
        // A pointer that was taken must not reach DefWindowProcW, which can make mouse messages of
        // it and so deliver the same touch twice.
        if (taken) return 0;
        break;
    }
    case WM_IME_NOTIFY:
        // The candidate list of an input method is a window of its own, and leaving full screen
        // gives it a place to appear.
        if (wParam == IMN_OPENCANDIDATE) Window_SetFullscreen(false);
        break;
    case WM_DPICHANGED:
        FocusLog("WM_DPICHANGED  %d %d\n", static_cast<int>(wParam), static_cast<int>(lParam));
        break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Creates the main window in a fixed order: choose the area, settle the client size, fill the
// shared block, derive the outer frame and position, then register the class and create the
// window. The block is filled first because Window_Proc reads it for the messages sent during
// creation. Returns false only when the window itself cannot be created.
bool Window_Create(const WindowCreateRequest& request) {
    SharedVorrelBlock& b = SharedBlock();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    int32_t screenW = GetSystemMetrics(SM_CXSCREEN);
    int32_t screenH = GetSystemMetrics(SM_CYSCREEN);
    // Wallpaper mode: the shell's layer behind the icons, and the area the
    // window covers, which stands in for the screen.
    WallpaperParent desktop;
    int32_t originX = 0, originY = 0;
    int32_t areaW = 0, areaH = 0;
    if (request.wallpaper) {
        desktop = Wallpaper_FindParent();
        Wallpaper_SetParentWindow(desktop.parent);
        const std::vector<MonitorRect> monitors = Display_ListMonitors();
        size_t primary = 0;
        for (size_t i = 0; i < monitors.size(); ++i)
            if (monitors[i].left == 0 && monitors[i].top == 0) primary = i;
        MonitorRect area = monitors[primary];
        // Mode 2 covers the rectangle around all monitors: 1920 by 1080 at 0,0 and 1280 by 1024 at
        // -1280,0 give 3200 by 1080 starting at -1280. Mode 1 takes the monitor of the given
        // index; an index out of range leaves the primary one.
        if (request.monitorMode == 2) {
            for (const MonitorRect& m : monitors) {
                area.left = std::min(area.left, m.left);
                area.top = std::min(area.top, m.top);
                area.right = std::max(area.right, m.right);
                area.bottom = std::max(area.bottom, m.bottom);
            }
        } else if (request.monitorMode == 1 && request.monitorIndex >= 0 &&
                   size_t(request.monitorIndex) < monitors.size()) {
            area = monitors[size_t(request.monitorIndex)];
        }
        originX = area.left;
        originY = area.top;
        areaW = area.right - area.left;
        areaH = area.bottom - area.top;
        screenW = areaW;
        screenH = areaH;
        Platform_Print(PlatformChannel::Diagnostic,
                       desktop.parent ? "Wallpaper window: behind the desktop icons\n"
                                      : "Wallpaper window: no desktop layer, a top-level window over the area\n");
    }
    const bool borderless = (request.flags & kWindowFlagBorderless) != 0;
    const bool fullscreen = (request.flags & kWindowFlagFullscreen) != 0;
    g_WindowState.resizable = (request.flags & kWindowFlagResizable) != 0;
    g_WindowState.wallpaper = request.wallpaper;
    g_WindowState.destroyed = false;

    // A game change hands over the parent's client area: same place, same size.
    const bool handOver = Process_TakeInheritedBlock() && b.clientWidth > 0 && b.clientHeight > 0;
    int32_t width = handOver ? b.clientWidth : request.width > 0 ? request.width : 800;
    int32_t height = handOver ? b.clientHeight : request.height > 0 ? request.height : 480;
    if (request.wallpaper) {
        width = areaW;
        height = areaH;
    }
    // Copied now, because the block's position is overwritten further down.
    const int32_t handX = b.x, handY = b.y;
    // The height taken by the frame and the caption, so that the fitting can leave room for them:
    // a frame of 4 and a caption of 23 give 31. A window without a border needs none.
    const int32_t allowance =
        (borderless || request.wallpaper) ? 0 : 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION);
    Window_FitToScreen(&width, &height, screenW, screenH, allowance,
                       (request.flags & kWindowFlagKeepAspectWhenShrinking) != 0);

    // Provisional outer size, equal to the client area; it is replaced once the style has been
    // applied to the rectangle below.
    b.clientWidth = width;
    b.clientHeight = height;
    b.windowWidth = width;
    b.windowHeight = height;
    b.borderlessStyle = kStyleBorderless;
    b.normalStyle = g_WindowState.resizable ? kStyleResizable : kStyleFixed;
    g_WindowState.windowedStyle = (borderless || request.wallpaper) ? kStyleBorderless : b.normalStyle;
    b.windowedStyle = g_WindowState.windowedStyle;
    DWORD style = g_WindowState.windowedStyle;
    // A window that starts in full screen (or as the wallpaper) returns to
    // the header's size; a windowed one has nothing to return to.
    const bool popup = fullscreen || request.wallpaper;
    if (!handOver) {
        // Has to run before full screen swaps width and height for those of the monitor, or the
        // size to return to would be lost. The -1 fails the test for positive sizes in
        // ApplyWindowedStyle, which then keeps the client size.
        b.windowedWidth = popup ? width : -1;
        b.windowedHeight = popup ? height : -1;
    }
    // The header's full-screen flag: the graphics reset takes the monitor
    // (exclusively unless borderless full screen is on).
    if (!handOver) b.fullscreen = fullscreen ? 1 : 0;
    b.swapChainFullscreen = 0;
    if (fullscreen || request.wallpaper) {
        style = kStyleFullscreen;
        // Full screen covers the monitor; the header's size is the size to
        // return to.
        if (fullscreen && !handOver) {
            width = screenW;
            height = screenH;
            b.clientWidth = width;
            b.clientHeight = height;
        }
    }
    // Centres the client area, lets the style grow the rectangle, then centres again by the outer
    // size. For 800 by 480 on 1920 by 1080 with a frame of 8 at the sides and below and 31 above,
    // the outer size is 816 by 519 and the corner 552,280.
    RECT r{(screenW - width) / 2, (screenH - height) / 2, 0, 0};
    if (handOver) r = RECT{handX, handY, 0, 0};
    r.right = r.left + width;
    r.bottom = r.top + height;
    AdjustWindowRectEx(&r, style, FALSE, 0);
    // A handover skips the centring: its rectangle started at the old client position, so the
    // grown corner puts the new client area in the same place.
    int32_t x = handOver ? r.left : (r.left - r.right + screenW) / 2 + originX;
    int32_t y = handOver ? r.top : (r.top - r.bottom + screenH) / 2 + originY;
    // A child window is placed relative to its parent's client area. If the layer starts at screen
    // x -1280, screen x 0 becomes 1280.
    if (desktop.parent) {
        POINT p{x, y};
        ScreenToClient(desktop.parent, &p);
        x = p.x;
        y = p.y;
    }
    b.windowWidth = r.right - r.left;
    b.windowHeight = r.bottom - r.top;
    b.x = x;
    b.y = y;

    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    g_bigIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(152), IMAGE_ICON, cx, cy, 0));
    if (!g_bigIcon) Platform_Print(PlatformChannel::Main, "Unable to load icon\n");
    g_smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(152), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (!g_smallIcon) Platform_Print(PlatformChannel::Main, "Unable to load small icon\n");

    Platform_Print(PlatformChannel::StartupTrace, "RegisterClassEx\n");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | (request.wallpaper && !handOver ? CS_PARENTDC : 0);
    wc.lpfnWndProc = Window_Proc;
    wc.hInstance = instance;
    wc.hIcon = g_bigIcon;
    wc.hIconSm = g_smallIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kMainWindowClass;
    // The class outlives Window_Destroy, so a second window in the same process finds it
    // registered already; that is no failure.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        Platform_Print(PlatformChannel::Main, "RegisterClassEx failed\n");

    Platform_Print(PlatformChannel::StartupTrace, "CreateWindowEx\n");
    HWND window = CreateWindowExW(request.wallpaper ? WS_EX_LAYERED : 0, kMainWindowClass, L"", style, x, y,
                                  b.windowWidth, b.windowHeight, desktop.parent, nullptr, instance, nullptr);
    if (!window) {
        Platform_Print(PlatformChannel::Main, "Failed to create mainwindow\n");
        return false;
    }
    // Cloaking lets the window count as shown for the system while nothing of it appears on the
    // desktop. It must come before ShowWindow, or an empty window would flash up; Window_Reveal
    // lifts it.
    if (!fullscreen && !request.wallpaper && request.splash) {
        BOOL cloak = TRUE;
        DwmSetWindowAttribute(window, DWMWA_CLOAK, &cloak, sizeof cloak);
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    }
    if (request.wallpaper) {
        // Into the desktop layer (when the shell has one); a layered window
        // shows nothing until its alpha is set.
        if (desktop.parent) SetParent(window, desktop.parent);
        SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
        if (desktop.shell) {
            // Gives the shell at most a second to answer, so that a shell that hangs cannot hold
            // up the start for good.
            SendMessageTimeoutW(desktop.shell, WM_SETTINGCHANGE, 0, 0, SMTO_NORMAL, 1000, nullptr);
            InvalidateRect(desktop.shell, nullptr, TRUE);
        }
    }
    b.windowHandle = reinterpret_cast<uint64_t>(window);
    // Set before the caption, because Window_SetCaption writes the title only when it finds a
    // window here.
    g_window = window;
    g_monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    Window_SetCaption(request.caption, true);
    if (HWND console = GetConsoleWindow()) {
        SendMessageW(console, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_bigIcon));
        SendMessageW(console, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_smallIcon));
    }
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_bigIcon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_smallIcon));

    LoadCursorTable();
    g_WindowState.showCursor = request.showCursor;
    // Index 0 is the arrow. The value -1 records that no cursor is shown.
    if (request.showCursor) {
        g_cursor = g_cursorTable[0];
        g_WindowState.cursorValue = 0;
    } else {
        g_cursor = nullptr;
        g_WindowState.cursorValue = -1;
    }
    SetCursor(g_cursor);
    return true;
}

// Takes the window down and resets the state so that Window_Create can run again. DestroyWindow
// goes first, because the messages it sends still pass through Window_Proc and may use g_window.
// Without a window the rest still runs, so a second call does no harm.
void Window_Destroy() {
    if (g_window) {
        DestroyWindow(g_window);
        // The quit that the window's destruction posted ends this pass: the
        // next pass of the program (-exit) must not find it in the queue.
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
    }
    g_window = nullptr;
    WallpaperInput_Stop();
    Wallpaper_SetParentWindow(nullptr);
    g_WindowState.destroyed = true;
    // A button held while the window went away sends no release here; a count left above 0 would
    // keep the next window from capturing.
    g_captureCount = 0;
}

void* PlatformWindow_Handle() { return g_window; }

// Both outputs are written in either case: 0 by 0 with false when there is no window or it cannot
// be measured.
bool PlatformWindow_ClientSize(int32_t* width, int32_t* height) {
    RECT r{};
    if (!g_window || !GetClientRect(g_window, &r)) {
        *width = 0;
        *height = 0;
        return false;
    }
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return true;
}

void Window_Focus() {
    if (!g_window) return;
    ShowWindow(g_window, SW_SHOW);
    UpdateWindow(g_window);
    SetFocus(g_window);
}

bool Window_IsForeground() { return g_window && GetForegroundWindow() == g_window; }

// Lifts the cloak set by Window_Create for a start with a splash. For a window that was never
// cloaked it simply shows it.
void Window_Reveal() {
    if (!g_window) return;
    BOOL cloak = FALSE;
    DwmSetWindowAttribute(g_window, DWMWA_CLOAK, &cloak, sizeof cloak);
    ShowWindow(g_window, SW_SHOW);
    UpdateWindow(g_window);
}

// Keeps its own copy first, so a caption set before the window exists is not lost to
// Window_GetCaption. A null text counts as empty. The title is converted to UTF-16 for the system
// call.
void Window_SetCaption(const char* text, bool) {
    g_caption = text ? text : "";
    Platform_SetCaption(g_caption.c_str());
    if (g_window) SetWindowTextW(g_window, WideText_FromUtf8(g_caption.c_str()).c_str());
}

const char* Window_GetCaption() { return g_caption.c_str(); }

namespace {

// Applies a style change while windowed: keeps the client area in place.
void ApplyWindowedStyle(DWORD style, bool leavingFullscreen) {
    SharedVorrelBlock& b = SharedBlock();
    RECT window{};
    GetWindowRect(g_window, &window);
    int32_t x = window.left, y = window.top;
    int32_t w = b.clientWidth, h = b.clientHeight;
    // The saved size counts only on the way out of full screen; -1 means none was saved.
    if (leavingFullscreen && b.windowedWidth > 0 && b.windowedHeight > 0) {
        w = b.windowedWidth;
        h = b.windowedHeight;
    }
    // Without a frame, the window's corner moves in to where the client area began. An outer size
    // of 816 by 519 around 800 by 480 with a caption of 23 moves it by 8 and by (39 - 23) / 2 + 23
    // = 31.
    if (style == kStyleBorderless) {
        const int32_t caption = GetSystemMetrics(SM_CYCAPTION);
        x += (b.windowWidth - b.clientWidth) / 2;
        y += (b.windowHeight - b.clientHeight - caption) / 2 + caption;
    } else {
        // The way back: the frame around a client area at 0,0 has negative left and top, such as
        // -8 and -31, so adding them moves the corner out by the same amount and the picture stays
        // in place.
        RECT r{0, 0, w, h};
        AdjustWindowRectEx(&r, style, FALSE, 0);
        x += r.left;
        y += r.top;
        w = r.right - r.left;
        h = r.bottom - r.top;
    }
    g_WindowState.graphicsResetPending = true;
    // This replaces the whole style, so WS_VISIBLE has to be added or the window would count as
    // hidden. Windows keeps using the old frame until SWP_FRAMECHANGED makes it compute a new one.
    SetWindowLongPtrW(g_window, GWL_STYLE, static_cast<LONG_PTR>(style | WS_VISIBLE));
    SetWindowPos(g_window, HWND_NOTOPMOST, x, y, w, h, SWP_FRAMECHANGED | SWP_NOZORDER);
}

}  // namespace

// Switches between windowed and full screen. With exclusive full screen only the flag changes and
// the pending graphics reset does the work; with borderless full screen the window's style changes
// here as well.
void Window_SetFullscreen(bool on) {
    SharedVorrelBlock& b = SharedBlock();
    // Asking for the current state must end here: a second switch to full screen would save the
    // full-screen size as the windowed one.
    if (on == (b.fullscreen != 0)) return;
    if (on) {
        b.windowedWidth = b.clientWidth;
        b.windowedHeight = b.clientHeight;
    }
    // Set before the style change, since the WM_SIZE sent by that change makes ProcessSize look at
    // this flag.
    b.fullscreen = on;
    if (!b.borderlessFullscreen) {
        g_WindowState.graphicsResetPending = true;
        return;
    }
    if (!g_window) return;
    ApplyWindowedStyle(on ? kStyleBorderless : g_WindowState.windowedStyle, !on);
}

void Window_SetShowBorder(bool show) {
    SharedVorrelBlock& b = SharedBlock();
    const uint32_t style = show ? b.normalStyle : b.borderlessStyle;
    if (style == g_WindowState.windowedStyle) return;
    g_WindowState.windowedStyle = style;
    b.windowedStyle = style;
    // In full screen the new style is only remembered; it is used when the window returns to
    // windowed mode.
    if (b.fullscreen || !g_window) return;
    ApplyWindowedStyle(style, false);
}

// Takes the position of the client area and works back to the outer corner. With a border of 8 and
// 31 above the client area, a request for 100,100 moves the frame to 92,69. Full screen and
// wallpaper windows are not moved.
void Window_SetPosition(int32_t x, int32_t y) {
    SharedVorrelBlock& b = SharedBlock();
    if (b.fullscreen || g_WindowState.wallpaper || !g_window) return;
    const int32_t border = (b.windowWidth - b.clientWidth) / 2;
    const int32_t caption = g_WindowState.windowedStyle == b.normalStyle ? GetSystemMetrics(SM_CYCAPTION) : 0;
    y -= (b.windowHeight - b.clientHeight - caption) / 2 + caption;
    // With a graphics reset pending the move is not made now; the corner, already corrected for
    // the frame, is left in pendingX and pendingY.
    if (!g_WindowState.graphicsResetPending) {
        MoveWindow(g_window, x - border, y, b.windowWidth, b.windowHeight, FALSE);
    } else {
        g_WindowState.pendingX = x - border;
        g_WindowState.pendingY = y;
    }
}

// Records the requested client size and, in windowed mode, resizes the window at once. A size of 0
// or less, or the present one, changes nothing, so no needless graphics reset is asked for.
void Window_SetSize(int32_t width, int32_t height) {
    SharedVorrelBlock& b = SharedBlock();
    if (width <= 0 || height <= 0 || (width == b.clientWidth && height == b.clientHeight)) return;
    g_WindowState.userRequest = true;
    g_WindowState.requestedWidth = width;
    g_WindowState.requestedHeight = height;
    if (b.fullscreen) return;
    g_WindowState.graphicsResetPending = true;
    // Until the graphics device applies requested sizes, the window does.
    if (!g_window) return;
    RECT r{0, 0, width, height};
    // Reads the live style, so the frame is computed for the border the window has at this moment.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(g_window, GWL_STYLE));
    AdjustWindowRectEx(&r, style, FALSE, 0);
    SetWindowPos(g_window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    // The block is brought up to date by hand, because ProcessSize skipped the WM_SIZE of this
    // resize. Only then is userRequest cleared, so that later resizes by the user count again.
    b.clientWidth = width;
    b.clientHeight = height;
    b.windowWidth = r.right - r.left;
    b.windowHeight = r.bottom - r.top;
    g_WindowState.userRequest = false;
}

int32_t Window_GetClientWidth() {
    RECT r{};
    if (!g_window || !GetClientRect(g_window, &r)) {
        Platform_Print(PlatformChannel::Diagnostic, "GetClientRect failed (%d)\n", static_cast<int>(GetLastError()));
        return 0;
    }
    return r.right - r.left;
}

int32_t Window_GetClientHeight() {
    RECT r{};
    if (!g_window || !GetClientRect(g_window, &r)) {
        Platform_Print(PlatformChannel::Diagnostic, "GetClientRect failed (%d)\n", static_cast<int>(GetLastError()));
        return 0;
    }
    return r.bottom - r.top;
}

bool Window_GetClientOrigin(int32_t* x, int32_t* y) {
    POINT p{0, 0};
    RECT r{};
    // ClientToScreen turns the client corner 0,0 into its place on the screen, which leaves the
    // frame and caption out, unlike Window_GetOuterRect.
    if (!g_window || !GetClientRect(g_window, &r) || !ClientToScreen(g_window, &p)) {
        *x = *y = 0;
        return false;
    }
    *x = p.x + r.left;
    *y = p.y + r.top;
    return true;
}

bool Window_GetOuterRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    RECT r{};
    // On failure the outputs keep what the caller put there, so the result has to be checked
    // before they are used.
    if (!g_window || !GetWindowRect(g_window, &r)) return false;
    *x = r.left, *y = r.top, *width = r.right - r.left, *height = r.bottom - r.top;
    return true;
}

// Moves the frame's own corner without the correction for border and caption that
// Window_SetPosition makes, and keeps the outer size.
void Window_MoveOuter(int32_t x, int32_t y) {
    RECT r{};
    if (!g_window || !GetWindowRect(g_window, &r)) return;
    MoveWindow(g_window, x, y, r.right - r.left, r.bottom - r.top, FALSE);
}

void Window_SetWindowedStyle(void* handle) {
    HWND window = static_cast<HWND>(handle);
    if (!window) return;
    // Changes only the style bits; the new frame takes effect with a following SWP_FRAMECHANGED,
    // which Window_PlaceFrame passes.
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(g_WindowState.windowedStyle | WS_VISIBLE));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_bigIcon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_smallIcon));
}

void Window_SetFullscreenStyle(void* handle) {
    HWND window = static_cast<HWND>(handle);
    if (!window) return;
    // A hidden window is shown and its messages are handled before the style changes. The pump
    // runs inside this call, so message handlers, and what they change, can run before it returns.
    if (!IsWindowVisible(window) && !g_WindowState.wallpaper) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        MessagePump_Process();
    }
    const DWORD style = SharedBlock().borderlessFullscreen ? kStyleBorderless : kStyleFullscreen;
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(style | WS_VISIBLE));
}

// Grows a client rectangle in place to the outer one. With windowedFrame set it uses the live
// style of the given window, or the remembered windowed style when there is no window yet.
void Window_FrameForClient(void* window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom,
                           bool windowedFrame) {
    RECT r{*left, *top, *right, *bottom};
    DWORD style = 0;
    if (windowedFrame)
        style = window ? static_cast<DWORD>(GetWindowLongPtrW(static_cast<HWND>(window), GWL_STYLE))
                       : g_WindowState.windowedStyle;
    AdjustWindowRectEx(&r, style, FALSE, 0);
    *left = r.left, *top = r.top, *right = r.right, *bottom = r.bottom;
}

bool Window_GetFrameCorner(void* handle, int32_t* x, int32_t* y) {
    RECT r{};
    if (!handle || !GetWindowRect(static_cast<HWND>(handle), &r)) {
        *x = *y = 0;
        return false;
    }
    *x = r.left, *y = r.top;
    return true;
}

void Window_PlaceFrame(void* handle, int32_t x, int32_t y, int32_t width, int32_t height) {
    HWND window = static_cast<HWND>(handle);
    if (!window) return;
    // Leaves the activation alone, so a graphics reset cannot pull the focus from another program.
    SetWindowPos(window, HWND_NOTOPMOST, x, y, width, height, SWP_FRAMECHANGED | SWP_NOACTIVATE);
    if (window != g_window) return;
    SharedVorrelBlock& b = SharedBlock();
    RECT outer{}, inner{};
    // The block takes the measured sizes, not the requested ones, since Windows may hold the
    // window to the limits given in WM_GETMINMAXINFO. Another window than the main one does not
    // touch the block.
    if (GetWindowRect(window, &outer) && GetClientRect(window, &inner)) {
        b.x = outer.left;
        b.y = outer.top;
        b.windowWidth = outer.right - outer.left;
        b.windowHeight = outer.bottom - outer.top;
        // A minimised window has an empty client area; the last real size is kept for it.
        if (inner.right > 0 && inner.bottom > 0) {
            b.clientWidth = inner.right;
            b.clientHeight = inner.bottom;
        }
    }
}

void Window_Minimise() {
    if (g_window) ShowWindow(g_window, SW_MINIMIZE);
}

void Window_Restore() {
    if (g_window) ShowWindow(g_window, SW_RESTORE);
}

bool Window_IsMinimised() { return g_window && IsIconic(g_window); }

bool Display_GetCursorPos(int32_t* x, int32_t* y) {
    POINT p{};
    if (!GetCursorPos(&p)) {
        *x = *y = 0;
        return false;
    }
    *x = p.x;
    *y = p.y;
    return true;
}

void Display_SetCursorPos(int32_t x, int32_t y) {
    // Without the focus the pointer belongs to another program and is not moved.
    if (SharedBlock().focus) SetCursorPos(x, y);
}

int32_t Display_GetFrequency() {
    DEVMODEA mode{};
    // Windows reads this size to know which layout of the structure it was given, so it must be
    // set before the call. A failure gives 0.
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return 0;
    return static_cast<int32_t>(mode.dmDisplayFrequency);
}

bool Window_CursorClientPosition(int32_t* x, int32_t* y) {
    POINT p{};
    // On failure the outputs stay untouched, unlike Display_GetCursorPos, which sets them to 0.
    if (!g_window || !GetCursorPos(&p) || !ScreenToClient(g_window, &p)) return false;
    *x = p.x;
    *y = p.y;
    return true;
}

// The key state as of the messages the window has read so far.
bool Window_SystemKeyDown(int32_t key) {
    // The high bit means the key is down, while the low bit is its toggle state: Caps Lock
    // switched on but not held gives 1 and counts as up. Codes outside 0 to 255 are never down.
    return key >= 0 && key <= 255 && (GetKeyState(key) & 0x8000) != 0;
}

void Window_SetMousePosition(int32_t x, int32_t y) {
    if (!g_window || !SharedBlock().focus) return;
    POINT p{x, y};
    // MapWindowPoints returns the offset it applied, so 0 may mean a failure or a client area that
    // starts at screen 0,0. Only the error code tells them apart, and it has to be cleared first
    // because success does not reset it.
    SetLastError(0);
    if (MapWindowPoints(g_window, nullptr, &p, 1) == 0 && GetLastError() != 0) {
        // The fallback counts from the outer corner, which matches the client area only when the
        // window has no frame.
        RECT r{};
        GetWindowRect(g_window, &r);
        p.x = r.left + x;
        p.y = r.top + y;
    }
    SetCursorPos(p.x, p.y);
}

void Cursor_Set(int32_t value) {
    // The value is kept even when it has no table entry or the cursor is hidden, so the state
    // reports what was asked for.
    g_WindowState.cursorValue = value;
    const int32_t index = Cursor_TableIndex(value, g_WindowState.mouseLocked);
    if (index < 0) return;
    if (g_WindowState.showCursor) {
        g_cursor = g_cursorTable[index];
        // Applied at once, since WM_SETCURSOR comes only when the mouse next moves; g_cursor then
        // keeps the choice in place.
        SetCursor(g_cursor);
    }
}

// Empties the message queue without waiting. A message queue belongs to one thread and the
// window's messages come to the one that created it, so calls from other threads return at once.
void MessagePump_Process() {
    if (!Thread_IsMain()) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Stops at the quit and leaves any messages behind it in the queue.
        if (msg.message == WM_QUIT) {
            g_PlatformEngineHooks.quitReceived();
            return;
        }
        // A message posted to the thread has no window, and DispatchMessageW would drop it, so it
        // goes straight to the game-side handler.
        if (!msg.hwnd) {
            Window_ProcessMessage(msg.message, msg.wParam, msg.lParam);
            continue;
        }
        // Tab, Enter and Escape reach a modeless dialog of the game.
        if (HWND dialog = static_cast<HWND>(PlatformDialog_ModelessHandle()); dialog && IsDialogMessageW(dialog, &msg))
            continue;
        // Makes the WM_CHAR messages out of key presses; without it Window_Char would receive no
        // typed text.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
