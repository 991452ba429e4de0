// Puts every piece of graphics state back to its start-up value (tests run
// several cases in one process on Windows).
#pragma once

#include "graphics/Batch.h"
#include "graphics/Cameras.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/Frame.h"
#include "graphics/GpuDevice.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/RoomRender.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "platform/Window.h"
#include "runtime/MainLoop.h"

// Subsystems are shut down through their own functions first, then the plain records are
// overwritten with freshly constructed ones. A new field in one of these structs is therefore
// covered by its default, while a new global needs its own line here.
inline void GraphicsTest_Reset() {
    Surfaces_Reset();
    RoomRender_Reset();
    Cameras_Shutdown();
    Graphics_Shutdown();
    g_RenderStateManager = RenderStateManager{};
    g_DeviceState = DeviceStateRecord{};
    // Set to the full mask rather than cleared, so that the defaults just stored count as not yet
    // applied.
    g_DeviceStateDirty = DSG_ALL;
    g_DrawState = GraphicsDrawState{};
    g_View = ViewState{};
    g_FramePresent = FramePresentState{};
    PresentHooks_Reset();
    g_WindowState = WindowState{};
    g_Device = GraphicsDeviceState{};
    g_Batch = BatchState{};
    RenderTarget_Reset();
    g_FramesEnded = 0;
    g_BatchTap = nullptr;
    for (Matrix& m : g_Matrices) m = Matrix_Identity();
    g_MainLoopSettings = MainLoopSettings{};
    g_GameClock.targetSpeed = 0.0;
    g_FrameTiming = FrameTiming{};
}
