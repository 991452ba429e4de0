#pragma once
// The main window: creation from the game's header values, caption,
// fullscreen, border, position, size, cursor and the message pump. On
// Windows a real top-level window of the class "ZBLumenkastZB"; on the test
// host a windowless stand-in that keeps the same state.
//
// The graphics device reads the window through PlatformWindow_Handle and
// PlatformWindow_ClientSize, and the size state through SharedBlock().

#include <cstdint>

constexpr const wchar_t* kMainWindowClass = L"ZBLumenkastZB";

// Header window flags the window reads.
constexpr uint32_t kWindowFlagFullscreen = 0x1;
constexpr uint32_t kWindowFlagKeepAspectWhenShrinking = 0x10;
constexpr uint32_t kWindowFlagShowCursor = 0x20;
constexpr uint32_t kWindowFlagResizable = 0x40;
constexpr uint32_t kWindowFlagBorderless = 0x4000;

// Styles kept in the shared block.
constexpr uint32_t kStyleFullscreen = 0x80000000u;  // WS_POPUP
constexpr uint32_t kStyleBorderless = 0x80080000u;  // WS_POPUP | WS_SYSMENU
constexpr uint32_t kStyleResizable = 0x00CF0000u;   // WS_OVERLAPPEDWINDOW
constexpr uint32_t kStyleFixed = 0x00CA0000u;       // caption, system menu, minimise box

struct WindowCreateRequest {
    int32_t width = 800;
    int32_t height = 480;
    uint32_t flags = 0;        // header window flags
    bool showCursor = true;    // the game's cursor option
    bool splash = false;       // a splash image will be shown: show the window at once
    bool wallpaper = false;
    // Wallpaper mode: the area the window covers (-monitor): 0 the primary
    // monitor, 1 the monitor of monitorIndex (the primary when there is no
    // such monitor), 2 all monitors together.
    int32_t monitorMode = 0;
    int32_t monitorIndex = -1;
    const char* caption = "";
};

// Window state outside the shared block.
struct WindowState {
    uint32_t windowedStyle = kStyleFixed;  // style in effect while windowed
    bool graphicsResetPending = false;     // the device applies size / fullscreen changes
    bool userRequest = false;              // the game asked for a size
    int32_t requestedWidth = -1;           // requested client size (-1 none)
    int32_t requestedHeight = -1;
    int32_t pendingX = INT32_MIN;          // position stored for the device's reset
    int32_t pendingY = INT32_MIN;
    int32_t cursorValue = 0;               // last window_set_cursor value
    bool mouseLocked = false;
    bool showCursor = true;
    bool resizable = false;
    bool wallpaper = false;
    bool destroyed = false;                // the window went away (shutdown)
    bool focusLogging = false;             // diagnostic trace of focus and size messages
    bool allowFullscreenToggle = true;     // Alt+Enter switches fullscreen (game option)
    bool centreRequest = false;            // the pending graphics reset centres the window
    bool minimised = false;                // the window is minimised (iconic)
};
extern WindowState g_WindowState;

// The client size of a request fitted to the screen: a width beyond the
// screen becomes the screen width, a height beyond (screen height -
// caption allowance) becomes that; with keepAspect the other side is scaled
// by the same factor (truncated). Sizes of 0 stay 0.
void Window_FitToScreen(int32_t* width, int32_t* height, int32_t screenWidth, int32_t screenHeight,
                        int32_t captionAllowance, bool keepAspect);

// Creates the main window; false (logged) when it could not be made.
bool Window_Create(const WindowCreateRequest& request);
// Destroys the main window (shutdown); the block outlives it.
void Window_Destroy();
// The native window handle (HWND), null when there is none.
void* PlatformWindow_Handle();
// The client area's size; false (0 x 0) without a window. A minimised
// window reports 0 x 0.
bool PlatformWindow_ClientSize(int32_t* width, int32_t* height);
// Shows the window and gives it the keyboard focus.
void Window_Focus();
// True when the game's window is the active foreground window (always
// without a window system).
bool Window_IsForeground();
// Uncloaks and shows a window that waits for its first frame (the graphics
// device does this at its first present).
void Window_Reveal();

void Window_SetCaption(const char* text, bool force);
const char* Window_GetCaption();
void Window_SetFullscreen(bool on);
void Window_SetShowBorder(bool show);
void Window_SetPosition(int32_t x, int32_t y);
void Window_SetSize(int32_t width, int32_t height);
int32_t Window_GetClientWidth();
// The client height; 0 (and the same diagnostic line as the width) when it
// cannot be read.
int32_t Window_GetClientHeight();
// The screen position of the client area's top-left corner; false (0, 0)
// without a window.
bool Window_GetClientOrigin(int32_t* x, int32_t* y);
// The window's outer rectangle on the screen; false without a window.
bool Window_GetOuterRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// Moves the window's outer frame to (x, y) keeping its size, without a
// repaint.
void Window_MoveOuter(int32_t x, int32_t y);
// The graphics reset's window changes, on the window the swap chain shows
// (the main window in a game). The windowed style (shown) and the
// window icons again; the full-screen style (the borderless style with
// borderless full screen), shown, showing a window not shown yet first.
void Window_SetWindowedStyle(void* window);
void Window_SetFullscreenStyle(void* window);
// Widens a client rectangle on the screen to the window's outer rectangle
// for the window's style (windowedFrame) or for no style at all.
void Window_FrameForClient(void* window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom,
                           bool windowedFrame);
// Places the outer frame at (x, y) with the outer size width x height (not
// top-most) and records position and sizes in the shared block.
// The top-left corner of a window's outer frame; false (0, 0) without one.
bool Window_GetFrameCorner(void* window, int32_t* x, int32_t* y);
void Window_PlaceFrame(void* window, int32_t x, int32_t y, int32_t width, int32_t height);
void Window_Minimise();
void Window_Restore();
// Whether the window is minimised.
bool Window_IsMinimised();
void Window_SetMousePosition(int32_t x, int32_t y);
void Cursor_Set(int32_t value);

// The cursor in screen coordinates; false (0, 0) when it cannot be read.
bool Display_GetCursorPos(int32_t* x, int32_t* y);
// Places the cursor at a screen position while the window has the focus.
void Display_SetCursorPos(int32_t x, int32_t y);
// The refresh rate of the primary display's current mode in hertz; 0 when
// it cannot be read.
int32_t Display_GetFrequency();

// Index into the cursor table for a window_set_cursor value (-1: the value
// changes nothing but is remembered); a locked mouse always hides it (1).
int32_t Cursor_TableIndex(int32_t value, bool mouseLocked);
