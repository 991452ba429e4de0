// The device, its swap chain and the screen texture every frame is drawn
// into: start-up, reset after a window change or device loss, the reporter
// of failed device calls, and shutdown.
#pragma once

#include <cstdint>

#include "graphics/GraphicsTypes.h"

struct CTexture;

struct GraphicsDeviceState {
    void* window = nullptr;
    int32_t backBufferWidth = 0, backBufferHeight = 0;
    int32_t windowWidth = 0, windowHeight = 0;
    uint32_t screenFlags = 0;
    bool vsyncWanted = false;
    bool allowTearing = true;
    bool presentRestart = true;
    bool presentDoNotWait = true;
    bool deviceLog = false;  // also on while debug_event "DebugActivation" is
    // The next swap-chain creation destroys the swap chain instead of resizing it.
    bool forceRecreate = false;
    bool deviceLostReported = false;
    bool deviceReady = false;
    int32_t maxTextureSize = 2048;
    uint32_t multisampleMask = 0;
    int32_t antialiasLevel = 0;
    // The size of the display the swap chain was placed on.
    int32_t actualDisplayWidth = 0, actualDisplayHeight = 0;
    bool interpolateAtStart = false;
    bool keepAspectRatio = false;
    CTexture* screenTexture = nullptr;
    CTexture* blankTexture = nullptr;
    CTexture* currentTarget = nullptr;  // null: the back buffer
};
extern GraphicsDeviceState g_Device;
// Whether the optional device log lines are printed.
bool Graphics_DeviceLog();
// debug_event switches: 0 allow tearing (re-creates the swap chain at the
// next reset), 1 present restart, 2 present do-not-wait.
void Graphics_SetDebugSetting(int32_t which, bool on);

struct GraphicsStartInfo {
    void* window = nullptr;
    int32_t width = 0, height = 0;              // the game's window size
    int32_t clientWidth = 0, clientHeight = 0;  // the window's client size
    uint32_t screenFlags = 0;
};

// Reports a failed device call (hr < 0) naming the call, file and line.
void D3D_CheckResult(GpuResult hr, const char* call, const char* file, int32_t line);
#define GRAPHICS_CHECK(hr, call) D3D_CheckResult((hr), (call), __FILE__, __LINE__)

// Start-up: device, swap chain, device objects, states and the default view.
// False (nothing else made) when no device or no swap chain could be made.
bool GR_D3D_Init(const GraphicsStartInfo& info);
bool Graphics_InitDevice(void* window, int32_t width, int32_t height, uint32_t flags);
void Graphics_RecreateDevice();
// Gives a new device or swap chain the recorded viewport and scissor.
void Graphics_ReapplyViewport();
void Graphics_ReleaseDeviceObjects();
void Graphics_RestoreDeviceObjects();
// Applies the window state (g_WindowState, the shared block) to the window,
// the swap chain, the screen texture and the render size: full screen over
// the nearest monitor (exclusive unless borderless), the requested size,
// the size remembered for leaving full screen, the centre request and the
// position asked for meanwhile; a window off every display is brought back
// to the nearest one. Clears the requests and the pending reset.
void GraphicsResetM();
bool Graphics_ResetDevice();
// Windowed and no exclusive full screen: gives the window the requested
// client size, keeping its top-left corner, and renders at that size.
void Window_ApplyRequestedSize();
void Graphics_Shutdown();

// Makes a texture (null: the back buffer) the colour target.
void Graphics_SetRenderTarget(CTexture* target);
void Graphics_CurrentTargetSize(int32_t* width, int32_t* height);
int32_t Surface_FormatBytesPerPixel(int32_t format);

// Size of the monitor nearest the window (the screen's size when the
// monitor cannot be read; the window's client size without a display).
void Display_GetMonitorSize(void* window, int32_t* width, int32_t* height);
