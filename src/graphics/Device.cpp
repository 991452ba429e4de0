/*
 * Owns the Direct3D device from start-up to shutdown and keeps the window, the swap chain and the
 * screen texture at matching sizes. GR_D3D_Init calls Graphics_InitDevice, which makes the device
 * and its objects and runs one GraphicsResetM, and then sets the first matrices, states and view.
 * Later window changes are left as requests in g_WindowState and the shared block until
 * GraphicsResetM applies and clears them. The device objects are released before the device and
 * restored after a new one exists, and g_Device holds the state that these steps share.
 */
#include "graphics/Device.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GpuDevice.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/Shaders.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/VertexBuffers.h"
#include "library/DebugBuiltins.h"
#include "platform/Dialog.h"
#include "platform/Monitors.h"
#include "platform/SharedBlock.h"
#include "platform/Window.h"
#include "runtime/MainLoop.h"
#include "runtime/OverlayHooks.h"

// The display builtins write antialiasLevel and vsyncWanted here too, and then leave a reset
// pending.
GraphicsDeviceState g_Device;

namespace {

// The device layer can exist without a device, as it does between the release and the creation in
// Graphics_RecreateDevice, so both are tested.
bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

void FreeScreenTexture() {
    // The current target must not go on pointing at a freed texture. Null stands for the back
    // buffer until a target is set again.
    if (g_Device.currentTarget == g_Device.screenTexture) g_Device.currentTarget = nullptr;
    Texture_Free(g_Device.screenTexture);
    g_Device.screenTexture = nullptr;
}

void CreateScreenTexture() {
    // Freeing the old texture also drops it as the current target, so a caller that was drawing
    // into it has to bind the new one, as GraphicsResetM does.
    FreeScreenTexture();
    // Sizes below 1 are raised to 1: a window of 0 x 720 gets a texture of 1 x 720.
    const int32_t w = g_Device.windowWidth < 1 ? 1 : g_Device.windowWidth;
    const int32_t h = g_Device.windowHeight < 1 ? 1 : g_Device.windowHeight;
    g_Device.screenTexture = Texture_Create(w, h, TEXTURE_FORMAT_RGBA8, nullptr, true);
    if (HaveDevice()) g_GpuDevice->PrepareTexture(g_Device.screenTexture);
}

}  // namespace

bool Graphics_DeviceLog() { return g_Device.deviceLog || g_DebugActivation; }

void Graphics_SetDebugSetting(int32_t which, bool on) {
    switch (which) {
        case 0:
            g_Device.allowTearing = on;
            // Only this switch needs a reset: the flag makes the next swap-chain creation destroy
            // the chain, and the pending reset is what leads to that creation. The two present
            // switches just store their value.
            g_Device.forceRecreate = true;
            g_WindowState.graphicsResetPending = true;
            break;
        case 1: g_Device.presentRestart = on; break;
        case 2: g_Device.presentDoNotWait = on; break;
        default: break;
    }
}

void D3D_CheckResult(GpuResult hr, const char* call, const char* file, int32_t line) {
    // Zero and positive results count as success. Once a removed device has been reported, later
    // failures stay silent, or one loss would be reported by each call that follows.
    // Graphics_InitDevice and Graphics_RecreateDevice clear the flag.
    if (hr >= 0 || g_Device.deviceLostReported) return;
    const char* shown = file ? file : "";
    // Keeps what follows the last slash of either kind, so src/graphics/Device.cpp is shown as
    // Device.cpp.
    for (const char* p = shown; *p; ++p)
        if (*p == '/' || *p == '\\') shown = p + 1;
    char text[1024];
    char system[512];
    // The system buffer is read only when ResultMessage returns true; otherwise it may hold
    // nothing, and the report gives the code alone. snprintf cuts a report that is too long for
    // the buffer.
    if (g_GpuDevice && g_GpuDevice->ResultMessage(hr, system, sizeof system))
        std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x - %s\n\nCall: %s at line %d in file %s",
                      unsigned(hr), system, call ? call : "", int(line), shown);
    else
        std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                      unsigned(hr), call ? call : "", int(line), shown);
    std::string report = text;
    if (hr == GPU_DXGI_DEVICE_REMOVED) {
        g_Device.deviceLostReported = true;
        const GpuResult reason = g_GpuDevice ? g_GpuDevice->RemovedReason() : GPU_OK;
        char more[64];
        std::snprintf(more, sizeof more, "\nDevice lost - reason: 0x%x\n", unsigned(reason));
        report += more;
        // When the reason only repeats the removed code, the report goes to the debug output
        // without a message box. Any other reason goes on to the box below.
        if (reason == GPU_DXGI_DEVICE_REMOVED) {
            g_DebugOutputChannel.Printf("%s", report.c_str());
            return;
        }
    }
    Platform_MessageBoxUtf8(report.c_str());
}

int32_t Surface_FormatBytesPerPixel(int32_t format) {
    // Formats not listed count as one byte, so a caller never gets 0. A 64 x 64 surface of format
    // 14 needs 64 * 64 * 8 = 32768 bytes.
    switch (format) {
        case 6: case 8: case 10: return 4;
        case 9: case 11: case 13: return 2;
        case 14: return 8;
        case 15: return 16;
        default: return 1;
    }
}

void Graphics_SetRenderTarget(CTexture* target) {
    // Without a device this does nothing, so GraphicsResetM can call it unchecked.
    if (!HaveDevice()) return;
    RenderTarget_Set(0, target, target);
}

void Graphics_CurrentTargetSize(int32_t* width, int32_t* height) {
    // With no target set, the window size stands in for the back buffer. It can differ from
    // backBufferWidth and backBufferHeight between a window change and the next swap-chain
    // creation.
    if (g_Device.currentTarget) {
        *width = g_Device.currentTarget->width;
        *height = g_Device.currentTarget->height;
    } else {
        *width = g_Device.windowWidth;
        *height = g_Device.windowHeight;
    }
}

bool Graphics_InitDevice(void* window, int32_t width, int32_t height, uint32_t flags) {
    // The sizes and flags are recorded before any device exists, because
    // Graphics_RestoreDeviceObjects takes the size of the screen texture from them.
    g_Device.antialiasLevel = 0;
    g_Device.vsyncWanted = (flags & SCREEN_VSYNC) != 0;
    g_Device.window = window;
    g_Device.screenFlags = flags;
    g_Device.windowWidth = g_Device.backBufferWidth = width;
    g_Device.windowHeight = g_Device.backBufferHeight = height;
    g_Device.deviceLostReported = false;
    // Starting in full screen replaces the asked size with the monitor's. The local width and
    // height change too, since the swap chain below is made from them.
    if (SharedBlock().fullscreen && !g_WindowState.wallpaper) {
        Display_GetMonitorSize(window, &width, &height);
        g_Device.windowWidth = g_Device.backBufferWidth = width;
        g_Device.windowHeight = g_Device.backBufferHeight = height;
    }
    // The window's monitor until the swap chain names its output.
    Display_GetMonitorSize(window, &g_Device.actualDisplayWidth, &g_Device.actualDisplayHeight);
    // Without a device or a swap chain nothing further is made or called.
    if (!g_GpuDevice || !g_GpuDevice->CreateDevice()) {
        g_OutputChannel.Printf("Graphics: no Direct3D 11 device could be created\n");
        return false;
    }
    // A failure here releases the device as well, so a false result leaves neither behind.
    if (!g_GpuDevice->CreateSwapChain(window, width, height, flags) || !g_GpuDevice->HasSwapChain()) {
        g_OutputChannel.Printf("Graphics: no swap chain could be created for the window\n");
        g_GpuDevice->ReleaseSwapChain();
        g_GpuDevice->ReleaseDevice();
        return false;
    }
    const int32_t level = g_GpuDevice->FeatureLevel();
    // The levels are Direct3D feature levels: 0xb000 is 11_0, 0xa000 is 10_0 and 0x9300 is 9_3.
    // Each range takes the limit of its lowest level, so 10_1 (0xa100) gets 8192.
    g_Device.maxTextureSize = level >= 0xb000 ? 16384 : level >= 0xa000 ? 8192 : level >= 0x9300 ? 4096 : 2048;
    Graphics_RestoreDeviceObjects();
    g_Device.interpolateAtStart = (flags & SCREEN_INTERPOLATE) != 0;
    // Bit n: colour and depth targets both take n samples.
    g_Device.multisampleMask = 0;
    // Tries 2, 4, 8 and 16 samples. Support for 2 and 4 alone gives bits 2 and 4, which is 0x14;
    // Display_SupportedAntialiasLevels turns this back into sample counts.
    for (uint32_t n = 2; n <= 16; n *= 2)
        if (g_GpuDevice->MultisampleSupported(n, false) && g_GpuDevice->MultisampleSupported(n, true))
            g_Device.multisampleMask |= 1u << n;
    g_Device.keepAspectRatio = (flags & SCREEN_KEEP_ASPECT) != 0;
    // Runs the ordinary reset once, so requests left in g_WindowState before the device existed
    // are applied now.
    GraphicsResetM();
    return true;
}

bool GR_D3D_Init(const GraphicsStartInfo& info) {
    int32_t w = info.width, h = info.height;
    // The game's size is cut to the client area but never enlarged: 1920 x 1080 in a client area
    // of 1280 x 720 starts as 1280 x 720. A client size of zero or less is ignored.
    if (info.clientWidth > 0 && w > info.clientWidth) w = info.clientWidth;
    if (info.clientHeight > 0 && h > info.clientHeight) h = info.clientHeight;
    if (info.clientWidth > 0) g_View.windowSize[0] = info.clientWidth;
    if (info.clientHeight > 0) g_View.windowSize[1] = info.clientHeight;
    if (!Graphics_InitDevice(info.window, w, h, info.screenFlags)) return false;
    g_View.renderSize[0] = w;
    g_View.renderSize[1] = h;
    Graphics_FlushBatch();
    g_Matrices[MATRIX_WORLD] = Matrix_Identity();
    Graphics_UpdateDerivedMatrices();
    TexturePage_FreeAll();
    g_RenderStateManager.Reset();
    g_DeviceStateDirty |= DSG_MATRICES | 0x3FFE;
    g_Batch.baseStage = 0;
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
    Graphics_SetTexture(0, nullptr);
    Graphics_SetTextureInterpolation(g_Device.interpolateAtStart);
    Graphics_FlushBatch();
    // A new device knows none of the cached states, so all are marked before the flush sends them.
    g_RenderStateManager.MarkAllDirty();
    g_RenderStateManager.Flush();
    // The screen texture has to be the target before the clear, or the clear would reach something
    // else.
    Graphics_SetRenderTarget(g_Device.screenTexture);
    Graphics_Clear(0, 1.0f, 0, 7);
    Graphics_FlushBatch();
    // Read again from g_Device, because the reset inside Graphics_InitDevice may have changed the
    // window size, for example to that of a monitor.
    const int32_t ww = g_Device.windowWidth, wh = g_Device.windowHeight;
    g_View.viewport[0] = g_View.viewport[1] = 0;
    g_View.viewport[2] = ww, g_View.viewport[3] = wh;
    Graphics_SetViewportAndScissor(0, 0, ww, wh);
    Graphics_SetView2D(0, 0, float(ww), float(wh), 0);
    // The main loop's first frame time: 15 frames per second.
    g_GameClock.frameTime = 66667;
    g_OverlayHooks.deviceStarted();
    // A negative index means that no page has been made yet. The pixel has all bytes 0xFF, so the
    // channel order does not matter.
    if (g_WhitePixelPage < 0) {
        const uint32_t white = 0xFFFFFFFFu;
        g_WhitePixelPage = TexturePage_CreateFromPixels(1, 1, TEXTURE_FORMAT_RGBA8, &white);
    }
    Draw_SetCirclePrecision(g_DrawState.circlePrecision);
    return true;
}

// Pointers are set to null after freeing because Graphics_Shutdown frees the same textures just
// before it calls this.
void Graphics_ReleaseDeviceObjects() {
    Texture_Free(g_Device.blankTexture);
    g_Device.blankTexture = nullptr;
    FreeScreenTexture();
    Graphics_ReleaseBatchObjects();
    ShaderProgram_ReleaseAll();
    VertexBuffer_ReleaseDeviceBuffers();
    // The state manager drops each texture before the flush, so no cached binding outlives its
    // device texture.
    for (CTexture* t = g_TextureList; t; t = t->next) g_RenderStateManager.ForgetTexture(t);
    Texture_FlushAll();
    Graphics_ReleaseStateObjects();
    g_Device.deviceReady = false;
}

void Graphics_RestoreDeviceObjects() {
    // Frees an earlier blank texture first, so a repeated call does not leak it.
    Texture_Free(g_Device.blankTexture);
    // 16 x 16 opaque white, bound wherever a texture is missing.
    const std::vector<uint32_t> white(16 * 16, 0xFFFFFFFFu);
    g_Device.blankTexture = Texture_Create(16, 16, TEXTURE_FORMAT_RGBA8, white.data(), false);
    CreateScreenTexture();
    Graphics_CreateBuiltInShaders();
    ShaderProgram_RestoreAll();
    g_Device.deviceReady = true;
    // A new device starts with none of the recorded state, so every group has to be sent again.
    g_DeviceStateDirty = DSG_ALL;
}

void Graphics_RecreateDevice() {
    if (!g_GpuDevice) return;
    // What was made from the device goes first and the device last. If a creation below fails, the
    // function returns with deviceReady still false, as Graphics_ReleaseDeviceObjects left it.
    g_GpuDevice->ReleaseSwapChain();
    Graphics_FlushBatch();
    Graphics_ReleaseDeviceObjects();
    g_GpuDevice->ReleaseDevice();
    g_Device.deviceLostReported = false;
    if (!g_GpuDevice->CreateDevice()) return;
    // Uses the recorded back-buffer size, not the window size, which may already belong to a
    // change that has not been applied.
    if (!g_GpuDevice->CreateSwapChain(g_Device.window, g_Device.backBufferWidth, g_Device.backBufferHeight,
                                      g_Device.screenFlags))
        return;
    Graphics_RestoreDeviceObjects();
    Graphics_SetRenderTarget(g_Device.screenTexture);
    Graphics_ReapplyViewport();
}

void Graphics_ReapplyViewport() {
    if (!HaveDevice()) return;
    const int32_t* v = g_View.deviceViewport;
    const int32_t* s = g_View.deviceScissor;
    g_GpuDevice->SetViewport(v[0], v[1], v[2], v[3]);
    g_GpuDevice->SetScissor(s[0], s[1], s[2], s[3]);
}

namespace {

void SetWindowSizeState(int32_t w, int32_t h) {
    // Three records of the client size must change together: g_Device, the shared block and
    // g_View. The back-buffer size stays as it is until a swap chain of the new size exists.
    SharedVorrelBlock& block = SharedBlock();
    g_Device.windowWidth = w;
    g_Device.windowHeight = h;
    block.clientWidth = w;
    block.clientHeight = h;
    g_View.windowSize[0] = w;
    g_View.windowSize[1] = h;
}

// INT32_MIN marks a position that was not asked for, since zero and negative coordinates are valid
// on a desktop with several monitors.
bool HavePendingPosition() { return g_WindowState.pendingX != INT32_MIN && g_WindowState.pendingY != INT32_MIN; }

// Centres a client area of w x h on the monitor nearest the window; the
// outer rectangle (with or without the windowed frame) is returned.
MonitorRect CentredFrame(int32_t w, int32_t h, bool windowedFrame) {
    const MonitorRect m = Display_NearestMonitorRect(g_Device.window);
    MonitorRect r;
    // The added 1 gives the odd pixel to the left or top side. On a monitor from 0 to 1920, a
    // width of 1279 gives (1920 - 1279 + 1) / 2 = 321, and 1280 gives 320.
    r.left = m.left + (m.right - m.left - w + 1) / 2;
    r.top = m.top + (m.bottom - m.top - h + 1) / 2;
    r.right = r.left + w;
    r.bottom = r.top + h;
    // The frame is added around the finished rectangle, so the client area is what ends up
    // centred, not the outer window.
    Window_FrameForClient(g_Device.window, &r.left, &r.top, &r.right, &r.bottom, windowedFrame);
    return r;
}

// A window whose client area lies on no display is moved to the edge of the
// nearest one.
void KeepWindowOnScreen() {
    const SharedVorrelBlock& block = SharedBlock();
    int32_t x = 0, y = 0;
    if (!Window_GetClientOrigin(&x, &y)) return;
    const int32_t w = block.clientWidth, h = block.clientHeight;
    std::vector<MonitorRecord> records;
    const int32_t count = Display_GetVisibleRects(x, y, double(x) + w, double(y) + h, &records);
    // The first search leaves a window alone that a display already holds. Only when it finds none
    // does the second, with its last argument true, pick the display to move to.
    if (count < 1 || Display_FindBestMonitor(x, y, w, h, count, records.data(), false) >= 0) return;
    const int32_t best = Display_FindBestMonitor(x, y, w, h, count, records.data(), true);
    if (best < 0) return;
    const double* m = records[size_t(best)].monitor;
    // Each axis moves no further than it must. With a monitor from 0 to 1920 and a width of 800, x
    // = -900 becomes 0 and x = 2500 becomes 1920 - 800 = 1120.
    if (double(x) + w < m[0]) x = int32_t(m[0]);
    else if (x > m[2]) x = int32_t(m[2]) - w;
    if (double(y) + h < m[1]) y = int32_t(m[1]);
    else if (y > m[3]) y = int32_t(m[3]) - h;
    // The reset is applying the position itself: it is not kept for later.
    g_WindowState.graphicsResetPending = false;
    Window_SetPosition(x, y);
    Window_SetSize(w, h);
}

}  // namespace

// The order matters: style and recorded size first, then swap chain and window frame, then the
// screen texture, and the requests are cleared last because the earlier steps read them.
void GraphicsResetM() {
    WindowState& ws = g_WindowState;
    SharedVorrelBlock& block = SharedBlock();
    const bool log = Graphics_DeviceLog();
    if (log) g_OutputChannel.Printf("GraphicsResetM called with %d %d\n", ws.requestedWidth, ws.requestedHeight);
    g_MainLoopSettings.vblankTimingFailed = false;
    const bool fullscreen = block.fullscreen != 0;
    bool requested = ws.requestedWidth > 0 && ws.requestedHeight > 0;
    // Leaving full screen gives back the size the window had before.
    bool restoreStyle = block.swapChainFullscreen != 0;
    // The saved size was stored on entering full screen. A newer request takes precedence over it,
    // and in both cases it is set to -1 so that it is used only once.
    if (!fullscreen && block.windowedWidth > 0 && block.windowedHeight > 0) {
        if (!requested) {
            ws.requestedWidth = block.windowedWidth;
            ws.requestedHeight = block.windowedHeight;
            requested = true;
        }
        block.windowedWidth = block.windowedHeight = -1;
        restoreStyle = true;
    }
    // In full screen the block above was skipped, so restoreStyle still tells whether the swap
    // chain itself is full screen. In that case the window's style and size are left alone.
    const bool exclusive = fullscreen && restoreStyle;
    const int32_t targetW = (!requested || exclusive) ? g_Device.windowWidth : ws.requestedWidth;
    const int32_t targetH = (!requested || exclusive) ? g_Device.windowHeight : ws.requestedHeight;
    const bool unchanged = exclusive || (targetW == g_Device.windowWidth && targetH == g_Device.windowHeight);

    if (!fullscreen) {
        // An ordinary resize leaves the style as it is; only leaving full screen puts the windowed
        // one back.
        if (restoreStyle) Window_SetWindowedStyle(g_Device.window);
    } else if (!exclusive) {
        Window_SetFullscreenStyle(g_Device.window);
        int32_t mw = 0, mh = 0;
        Display_GetMonitorSize(g_Device.window, &mw, &mh);
        // Must come before CentredFrame and the swap chain, which both take their size from
        // g_Device.
        SetWindowSizeState(mw, mh);
        if (log) g_OutputChannel.Printf("GraphicsResetM setting width to %d height to %d\n", mw, mh);
        g_Device.actualDisplayWidth = mw;
        g_Device.actualDisplayHeight = mh;
        // A full-screen window covers its monitor: its old place is no
        // longer where it shows.
        ws.centreRequest = true;
    }
    if (requested && !exclusive && !fullscreen) {
        SetWindowSizeState(ws.requestedWidth, ws.requestedHeight);
        if (log)
            g_OutputChannel.Printf("GraphicsResetM(2) setting width to %d height to %d\n", ws.requestedWidth,
                                   ws.requestedHeight);
    }

    const auto createSwapChain = [] {
        // A window without an area skips the creation. The back-buffer size follows only on
        // success, so after a failure it still describes the earlier swap chain.
        if (HaveDevice() && g_Device.windowWidth > 0 && g_Device.windowHeight > 0 &&
            g_GpuDevice->CreateSwapChain(g_Device.window, g_Device.windowWidth, g_Device.windowHeight,
                                         g_Device.screenFlags)) {
            g_Device.backBufferWidth = g_Device.windowWidth;
            g_Device.backBufferHeight = g_Device.windowHeight;
        }
    };
    if (fullscreen) {
        // A size asked for in full screen is kept for later: with a request of 1280 x 720 on a
        // 1920 x 1080 monitor, the window covers the monitor now and gets 1280 x 720 on leaving.
        if (requested && !exclusive) {
            block.windowedWidth = ws.requestedWidth;
            block.windowedHeight = ws.requestedHeight;
        }
        if (ws.centreRequest) {
            if (log) g_OutputChannel.Printf("Resizing fullscreen window...\n");
            const MonitorRect r = CentredFrame(g_Device.windowWidth, g_Device.windowHeight, false);
            Window_PlaceFrame(g_Device.window, r.left, r.top, r.right - r.left, r.bottom - r.top);
            if (log)
                g_OutputChannel.Printf("GraphicsResetM3 setting windowrect to %d %d %d %d pos to %d %d\n", r.left,
                                       r.top, r.right, r.bottom, r.left, r.top);
        }
        createSwapChain();
    } else {
        if (!unchanged) {
            SetWindowSizeState(targetW, targetH);
            if (log) g_OutputChannel.Printf("GraphicsResetM(3) setting width to %d height to %d\n", targetW, targetH);
        }
        createSwapChain();
        MonitorRect r;
        if (ws.centreRequest) {
            g_OutputChannel.Printf("Resizing window...\n");
            r = CentredFrame(g_Device.windowWidth, g_Device.windowHeight, true);
        } else {
            int32_t x = 0, y = 0;
            // Keeps the outer top-left corner. The frame is measured around 0, 0 only for its
            // size: a result of -8, -31, 1288, 728 means an outer window of 1296 x 759 placed at
            // x, y.
            Window_GetFrameCorner(g_Device.window, &x, &y);
            r = MonitorRect{0, 0, g_Device.windowWidth, g_Device.windowHeight};
            Window_FrameForClient(g_Device.window, &r.left, &r.top, &r.right, &r.bottom, true);
            r = MonitorRect{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
        }
        // A position asked for meanwhile replaces the corner, even a centred one, but not the
        // size.
        if (HavePendingPosition()) {
            const int32_t w = r.right - r.left, h = r.bottom - r.top;
            r = MonitorRect{ws.pendingX, ws.pendingY, ws.pendingX + w, ws.pendingY + h};
        }
        Window_PlaceFrame(g_Device.window, r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (log)
            g_OutputChannel.Printf(ws.centreRequest ? "GraphicsResetM2 setting windowrect to %d %d %d %d pos to %d %d\n"
                                                    : "GraphicsResetM setting windowrect to %d %d %d %d pos to %d %d\n",
                                   r.left, r.top, r.right, r.bottom, r.left, r.top);
        // The main window's client area is kept on a display (a test may
        // show the swap chain in a window of its own).
        if (g_Device.window == PlatformWindow_Handle()) KeepWindowOnScreen();
    }

    // Has to be read before CreateScreenTexture, which sets currentTarget to null when it frees
    // the old texture.
    const bool targetWasScreen = g_Device.currentTarget == g_Device.screenTexture;
    CreateScreenTexture();
    if (targetWasScreen) Graphics_SetRenderTarget(g_Device.screenTexture);
    Graphics_SetRenderSize(g_Device.windowWidth, g_Device.windowHeight);
    Graphics_Clear(0, 1.0f, 0, 7);
    // A request left set here would be applied again by the next reset.
    ws.pendingX = ws.pendingY = INT32_MIN;
    ws.centreRequest = false;
    ws.requestedWidth = ws.requestedHeight = -1;
    ws.userRequest = false;
    ws.graphicsResetPending = false;
}

void Window_ApplyRequestedSize() {
    const WindowState& ws = g_WindowState;
    const SharedVorrelBlock& block = SharedBlock();
    // Only the window frame and the render size change here. The request stays set, so a later
    // GraphicsResetM still sees it and makes the swap chain fit.
    if (block.fullscreen || block.swapChainFullscreen || ws.requestedWidth <= 0 || ws.requestedHeight <= 0) return;
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!Window_GetOuterRect(&x, &y, &w, &h)) return;
    MonitorRect r{0, 0, ws.requestedWidth, ws.requestedHeight};
    Window_FrameForClient(PlatformWindow_Handle(), &r.left, &r.top, &r.right, &r.bottom, true);
    Window_PlaceFrame(PlatformWindow_Handle(), x, y, r.right - r.left, r.bottom - r.top);
    Graphics_SetRenderSize(ws.requestedWidth, ws.requestedHeight);
}

bool Graphics_ResetDevice() {
    // Surfaces are made again by the game after a reset: new ones take the
    // antialias level the reset applies, as the screen texture does.
    Graphics_FlushBatch();
    // The batch is flushed before this because waiting vertices may still use a surface that is
    // about to be freed.
    Surface_FreeAll();
    GraphicsResetM();
    Graphics_Clear(0, 1.0f, 0, 7);
    g_RenderStateManager.MarkAllDirty();
    g_RenderStateManager.Flush();
    return true;
}

void Graphics_Shutdown() {
    // Targets are unbound before their textures are freed. This part also runs without a device;
    // with one, the remaining objects are released before the device itself.
    RenderTarget_Reset();
    Texture_Free(g_Device.blankTexture);
    g_Device.blankTexture = nullptr;
    FreeScreenTexture();
    Graphics_ReleaseBatchObjects();
    Graphics_ReleaseStateObjects();
    TexturePage_Shutdown();
    if (g_GpuDevice) {
        g_GpuDevice->ReleaseSwapChain();
        if (g_GpuDevice->HasDevice()) {
            Graphics_ReleaseDeviceObjects();
            g_GpuDevice->ReleaseDevice();
        }
    }
    g_Device.deviceReady = false;
    // Leaves the batch empty, with no storage and no texture, so it refers to nothing that was
    // freed above. Clearing a vector keeps its memory, so shrink_to_fit asks for it to be given
    // back.
    g_Batch.staging.clear();
    g_Batch.staging.shrink_to_fit();
    g_Batch.base = nullptr;
    g_Batch.capacity = 0;
    g_Batch.type = -1;
    g_Batch.unmergeable = true;
    g_Batch.count = 0;
    g_Batch.texture = nullptr;
}
