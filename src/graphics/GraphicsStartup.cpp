/*
 * Brings the graphics device up on a window and connects it to the runtime. Graphics_StartUp makes
 * the device, sets the draw state from the game's options and then fills the hook tables, through
 * which the runtime later begins and ends frames. Graphics_DrawSplash bypasses those hooks and
 * runs a complete frame of its own, so it must not be called inside another frame.
 */
#include "graphics/GraphicsStartup.h"

#include "core/DebugOutput.h"
#include "gamedata/GameHeader.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/RoomRender.h"
#include "graphics/Texture.h"
#include "library/DebugBuiltins.h"
#include "platform/Dialog.h"
#include "platform/SharedBlock.h"
#include "platform/Timing.h"
#include "platform/Window.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/Instance.h"
#include "runtime/ObjectTypes.h"
#include "runtime/Room.h"

namespace {
void DisplayReset() {
    // Several requests before this call lead to one reset, since the flag is cleared only after
    // the device has been reset.
    if (!g_WindowState.graphicsResetPending) return;
    Graphics_ResetDevice();
    g_WindowState.graphicsResetPending = false;
}

// The window is revealed by the first frames' presents; the first present
// also counts in the shared block (a game that handed over waits for it).
void ShowWindowAfterPresent(void*, int32_t pumps) {
    Window_Reveal();
    for (int32_t i = 0; i < pumps; ++i) MessagePump_Process();
}

void FirstPresent(void*) {
    Window_Reveal();
    SharedBlock().presentCounter += 1;
}

int64_t EndFrame(bool present) {
    // The time is read after the frame has ended, so any wait inside the present counts towards
    // it.
    Graphics_EndFrame(present);
    return Timing_GetTime();
}
}  // namespace

bool Graphics_DrawSplash(const uint32_t* pixels, int32_t width, int32_t height, float left, float top, float right,
                         float bottom) {
    if (!g_GpuDevice || !g_GpuDevice->HasDevice() || !pixels || width < 1 || height < 1) return false;
    CTexture* image = Texture_Create(width, height, TEXTURE_FORMAT_RGBA8, pixels, false);
    Graphics_BeginFrame();
    Graphics_ClearColour(0xFF000000u);
    // The view covers the window in pixels from (0, 0), so the caller's rectangle is in window
    // coordinates.
    Graphics_SetView2D(0, 0, float(g_Device.windowWidth), float(g_Device.windowHeight), 0);
    VertexUVCXYZ* v = static_cast<VertexUVCXYZ*>(
        Graphics_AllocBatchVertices(PRIM_TRIANGLESTRIP, image, VERTEX_FORMAT_UVCXYZ, 4));
    // Without vertex space the frame is still presented, showing just the black clear.
    if (v) {
        // Strip order: top left, top right, bottom left, bottom right. White vertices leave the
        // image's own colours unchanged.
        v[0] = VertexUVCXYZ{0, 0, 0xFFFFFFFFu, left, top, 0};
        v[1] = VertexUVCXYZ{1, 0, 0xFFFFFFFFu, right, top, 0};
        v[2] = VertexUVCXYZ{0, 1, 0xFFFFFFFFu, left, bottom, 0};
        v[3] = VertexUVCXYZ{1, 1, 0xFFFFFFFFu, right, bottom, 0};
    }
    Graphics_EndFrame(true);
    // The queued quad refers to the texture, so it is freed only once the frame has ended.
    Texture_Free(image);
    return true;
}

void Graphics_InstallHooks() {
    // Game start: the state pushed by the previous run comes back and is
    // saved again (a first run has nothing to take back).
    g_GraphicsHooks.renderStateReestablish = [] {
        // Without this pop, each new run would leave one more saved state on the stack.
        if (g_RenderStateManager.StackDepth() > 0) g_RenderStateManager.PopState(false);
        g_RenderStateManager.PushState();
    };
    g_GraphicsHooks.renderStateFlush = [] { g_RenderStateManager.Flush(); };
    g_GraphicsHooks.gameEndCleanup = [] { g_RenderStateManager.Reset(); };
    RoomRender_InstallHooks();
    g_GraphicsHooks.displayReset = DisplayReset;
    g_GraphicsHooks.beginFrame = [] { Graphics_BeginFrame(); };
    g_GraphicsHooks.endFrame = EndFrame;
    // Timing method 3 measures the frame time from the swap chain's
    // presentation statistics.
    g_GraphicsHooks.frameStatistics = [](uint32_t* presentCount, int64_t* syncTime) {
        return g_GpuDevice && g_GpuDevice->FrameStatistics(presentCount, syncTime);
    };
    g_GraphicsHooks.performanceFrequency = Timing_CounterFrequency;
    g_LibraryHooks.graphicsSetting = Graphics_SetDebugSetting;
    g_PresentHooks.showWindow = ShowWindowAfterPresent;
    g_PresentHooks.firstPresent = FirstPresent;
}

bool Graphics_StartUp(void* window, int32_t clientWidth, int32_t clientHeight) {
    // A device object already in place is kept, so a second start-up does not replace it.
    if (!g_GpuDevice) g_GpuDevice = GpuDevice_CreatePlatform();
    GraphicsStartInfo info;
    info.window = window;
    // A header without a size takes the window's default size.
    info.width = g_GameHeader.windowWidth > 0 ? g_GameHeader.windowWidth : 800;
    info.height = g_GameHeader.windowHeight > 0 ? g_GameHeader.windowHeight : 480;
    // A missing client size falls back to the window size above: a header of 0 x 0 and a client of
    // 640 x 0 give a window of 800 x 480 and a client of 640 x 480.
    info.clientWidth = clientWidth > 0 ? clientWidth : info.width;
    info.clientHeight = clientHeight > 0 ? clientHeight : info.height;
    info.screenFlags = g_GameHeader.windowFlags;
    if (!GR_D3D_Init(info)) {
        Platform_MessageBoxUtf8("Failed to initialise the graphics device: no Direct3D 11 device or swap chain "
                                "could be created.");
        return false;
    }
    // Reached only with a working device, so a failed start leaves the draw state and the hooks
    // untouched by this function.
    g_DrawState.primitiveOffset = g_GameOptions.lineDrawOffset;
    Draw_ResetColour();
    Graphics_InstallHooks();
    return true;
}
