/*
 * Opens and closes the frame's scene, shows the finished picture in the window and holds the game
 * to its speed. Graphics_EndFrame either goes through Flip, which blits the screen texture to the
 * back buffer, presents it and updates the display rates, or just paces the frame when nothing is
 * to be shown. Graphics_Present chooses by timing method whether a blank, the swap chain's
 * interval or a timed sleep does the waiting. Both pacing functions carry their timing error from
 * frame to frame in g_FramePresent, with times in microseconds from the present hooks' clock.
 */
#include "graphics/Frame.h"

#include <cmath>

#include "core/DebugOutput.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/Texture.h"
#include "platform/Timing.h"
#include "platform/Window.h"
#include "runtime/MainLoop.h"
#include "runtime/OverlayHooks.h"

FramePresentState g_FramePresent;

namespace {

bool HaveDevice() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

int64_t DefaultNow() { return Timing_GetTime(); }

void DefaultSleepUntil(int64_t time) {
    // The engine's precise sleep: a coarse wait up to the sleep margin
    // before the time (the timer period lowers the margin), then a spin of
    // what is left, so that an idle game leaves the processor alone.
    const int64_t left = time - Timing_GetTime();
    if (left > 0) g_MainLoopHooks.sleep(left, true);
}

// The defaults report no composition rates and no monitor, so Flip keeps the rates it has and
// skips its monitor check.
constexpr PresentHooks kDefaults = {
    .showWindow = [](void*, int32_t) {},
    .firstPresent = [](void*) {},
    .compositionRates = [](void*, float*, float*) { return false; },
    .windowMonitor = [](void*) -> void* { return nullptr; },
    .monitorFrequency = [](void*) { return 0.0f; },
    .now = DefaultNow,
    .sleepUntil = DefaultSleepUntil,
    .idleTasks = [](int64_t) {},
};

// Frame timing reads this hook, while DefaultSleepUntil reads Timing_GetTime itself. Whoever
// replaces the clock must replace sleepUntil to match.
int64_t Now() { return g_PresentHooks.now(); }

// The game speed in frames per second, 0 when none is set.
double GameSpeed() {
    const double speed = g_GameClock.targetSpeed.load();
    return speed > 0 ? speed : 0;
}

int32_t TimingMethod() { return g_MainLoopSettings.timingMethod; }

// Microseconds per vertical blank; a refresh rate that reads 0 (or less)
// counts as 60 Hz.
double RefreshPeriod() {
    // Any rate below 1 takes the fallback, so 0.5 also gives 16666.67; 144 Hz gives 6944.44.
    const double rate = g_FramePresent.refreshRate;
    return 1000000.0 / (rate >= 1 ? rate : 60.0);
}

}  // namespace

PresentHooks g_PresentHooks = kDefaults;

void PresentHooks_Reset() { g_PresentHooks = kDefaults; }

// A speed within 1 of the composition rate follows that rate, so the two do not slowly drift
// apart: 60 against 59.94 gives 16683.35, while 60 against 144 keeps 16666.67. Rates below 1 give
// 0, which Graphics_PaceFrame takes as "do not wait".
double Graphics_FramePeriod(double gameSpeed, double compositionRate) {
    double rate = std::fabs(gameSpeed - compositionRate) < 1 ? compositionRate : gameSpeed;
    if (!(rate >= 1)) rate = gameSpeed >= 1 ? gameSpeed : 0;
    return rate >= 1 ? 1000000.0 / rate : 0;
}

// ---- Scenes -------------------------------------------------------------------------------

void Graphics_BeginScene() {
    // sceneDepth is a flag and not a nesting count: a second begin does nothing, and one end
    // closes the scene.
    if (g_FramePresent.sceneDepth != 0 || !HaveDevice()) return;
    Graphics_ResetTextureStages();
    // Queued vertices go out before the target changes, or they would land on the screen texture.
    Graphics_FlushBatch();
    Graphics_SetRenderTarget(g_Device.screenTexture);
    g_FramePresent.sceneDepth = 1;
    g_OverlayHooks.sceneBegin();
}

void Graphics_EndScene() {
    if (g_FramePresent.sceneDepth == 0) return;
    // With the device gone nothing can be drawn, but the flag must still be cleared or no later
    // scene could begin.
    if (!HaveDevice()) {
        g_FramePresent.sceneDepth = 0;
        return;
    }
    // The overlay draws before the flush, so its vertices are part of this frame.
    g_OverlayHooks.sceneEnd();
    Graphics_FlushBatch();
    g_FramesEnded += 1;
    g_Batch.type = -1;
    g_Batch.count = 0;
    g_FramePresent.sceneDepth = 0;
}

bool Graphics_BeginFrame() {
    if (!HaveDevice()) return false;
    Graphics_BeginScene();
    return true;
}

bool Graphics_EndFrame(bool present) {
    if (!HaveDevice()) return false;
    Graphics_EndScene();
    g_FramePresent.sceneEndTime = Now();
    if (present) {
        const int64_t start = Now();
        Flip();
        // Flip may include a pacing wait, which is taken off: 16000 microseconds in Flip with
        // 12000 of them waiting count as 4000.
        g_FramePresent.presentDuration = Now() - start - g_FramePresent.presentWaitTime;
    } else {
        // A frame that is not shown still waits its turn; otherwise the game would run faster
        // whenever presenting is off.
        Graphics_PaceFrame();
        g_FramePresent.presentDuration = 0;
    }
    return true;
}

// ---- Present ------------------------------------------------------------------------------

void Graphics_BlitScreen() {
    if (!HaveDevice() || !g_Device.screenTexture) return;
    // The pending batch belongs to the screen texture, so it is drawn before the target moves to
    // the back buffer.
    Graphics_FlushBatch();
    // A level of its own with no targets: the back buffer (when the stack
    // is full the top level is reused).
    const bool pushed = RenderTarget_PushLevel();
    g_RenderTargetStack.levels[g_RenderTargetStack.current] = RenderTargetLevel{};
    RenderTarget_Apply();
    // Five matrices are saved although three are replaced, because the update that follows
    // recomputes the derived ones.
    Matrix saved[5];
    for (int i = 0; i < 5; ++i) saved[i] = g_Matrices[i];
    for (int i = 0; i < 3; ++i) g_Matrices[i] = Matrix_Identity();
    Graphics_UpdateDerivedMatrices();
    const DeviceStateRecord record = g_DeviceState;
    // These fields are set directly, so the state groups must be marked dirty by hand; without
    // that the device would keep the game's blend, depth and culling settings for the copy.
    g_DeviceState.colourWriteMask = 15;
    g_DeviceState.alphaTestEnable = false;
    g_DeviceState.cullMode = 0;
    g_DeviceState.depthEnable = false;
    g_DeviceState.shaderLighting = false;
    g_DeviceStateDirty |= DSG_BLEND | DSG_DEPTHSTENCIL | DSG_RASTERIZER | DSG_PIXEL_CONSTANTS;
    Graphics_SetViewportAndScissor(0, 0, g_Device.backBufferWidth, g_Device.backBufferHeight);
    VertexUVCXYZ* v = static_cast<VertexUVCXYZ*>(
        Graphics_AllocBatchVertices(PRIM_TRIANGLESTRIP, g_Device.screenTexture, VERTEX_FORMAT_UVCXYZ, 4));
    if (v) {
        // Texture row 0 goes to y = 1, the top of clip space, so the picture stands upright. The
        // strip covers the full viewport.
        v[0] = VertexUVCXYZ{0, 1, 0xFFFFFFFFu, -1, -1, 0};
        v[1] = VertexUVCXYZ{0, 0, 0xFFFFFFFFu, -1, 1, 0};
        v[2] = VertexUVCXYZ{1, 1, 0xFFFFFFFFu, 1, -1, 0};
        v[3] = VertexUVCXYZ{1, 0, 0xFFFFFFFFu, 1, 1, 0};
    }
    Graphics_FlushBatch();
    for (int i = 0; i < 5; ++i) g_Matrices[i] = saved[i];
    Graphics_UpdateDerivedMatrices();
    // The record is written back in one piece and blending is then switched on whatever it held.
    // Everything but the matrices is marked dirty, since the device still has the state of the
    // copy.
    g_DeviceState = record;
    g_DeviceState.blendEnable = true;
    g_DeviceStateDirty |= DSG_ALL & ~uint32_t(DSG_MATRICES);
    Graphics_SetViewportAndScissor(0, 0, g_Device.windowWidth, g_Device.windowHeight);
    Graphics_FlushBatch();
    if (pushed) RenderTarget_PopLevel();
    else Graphics_SetRenderTarget(g_Device.screenTexture);
}

// Takes every present result, good ones included: a non-negative result without a case of its own
// falls through to the default and does nothing.
void HandleDeviceLost(GpuResult result) {
    switch (result) {
        case GPU_DXGI_DEVICE_REMOVED:
        case GPU_DXGI_DEVICE_RESET:
            Graphics_RecreateDevice();
            break;
        case GPU_DXGI_INVALID_CALL:
            if (Graphics_DeviceLog())
                g_OutputChannel.Printf("HandleDeviceLost calling to CreateSwapChain at size %d %d focus %d\n",
                                       g_Device.backBufferWidth, g_Device.backBufferHeight, 1);
            // The swap chain is rebuilt at the same size without recreating the device. The reset
            // and the viewport follow only on success, since they need the new buffers.
            if (g_GpuDevice->CreateSwapChain(g_Device.window, g_Device.backBufferWidth, g_Device.backBufferHeight,
                                             g_Device.screenFlags)) {
                GraphicsResetM();
                Graphics_ReapplyViewport();
            }
            break;
        // Not an error: with the do-not-wait flag the present may be refused while the last one is
        // in progress, and that frame is simply not shown.
        case GPU_DXGI_WAS_STILL_DRAWING:
            break;
        default:
            if (result < 0) D3D_CheckResult(result, "", __FILE__, __LINE__);
            break;
    }
}

void Graphics_Present() {
    FramePresentState& f = g_FramePresent;
    GpuDevice* dev = g_GpuDevice;
    // DXGI accepts the tearing flag only with a sync interval of 0, so the branches below add it
    // just for such presents.
    const uint32_t tearing = g_Device.allowTearing && dev->TearingSupported() ? 0x200 : 0;
    const uint32_t restart = (g_Device.presentRestart ? 4u : 0u) | (g_Device.presentDoNotWait ? 8u : 0u);
    f.presentWaitTime = 0;
    // A pending reset skips the present and leaves presentCounter where it is.
    if (g_WindowState.graphicsResetPending) return;
    const int32_t method = TimingMethod();
    uint32_t interval = 0, flags = 0;
    if (method == 2) {
        if (g_Device.vsyncWanted) {
            // The blank has been waited for by hand, so the present uses interval 0; an interval
            // of 1 would wait for a second blank. If the wait fails, the frame is presented
            // unsynchronised below.
            const GpuResult waited = dev->WaitForVBlank();
            if (waited >= 0) {
                f.presentCounter += 1;
                HandleDeviceLost(dev->Present(0, 0));
                return;
            }
            g_OutputChannel.Printf("Failed to get containing output\n");
        }
        f.presentCounter += 1;
        HandleDeviceLost(dev->Present(0, tearing));
        return;
    }
    // Without sleep pacing the present does not wait for a blank either: the
    // wallpaper timer paces the frames (a second wait would halve their
    // rate), or nothing does (a windowless run).
    if (!g_MainLoopSettings.sleepPacingAllowed) {
        f.presentCounter += 1;
        HandleDeviceLost(dev->Present(0, restart | tearing));
        return;
    }
    // Here the swap chain's interval does the waiting and Graphics_PaceFrame is not called.
    // Graphics_WaitVBlanks sends later frames this way by setting vblankTimingFailed.
    if (method == 0 || g_MainLoopSettings.vblankTimingFailed) {
        flags = restart;
        interval = g_Device.vsyncWanted ? 1 : 0;
        if (!interval) flags |= tearing;
    } else {
        const int64_t start = Now();
        const bool late = Graphics_PaceFrame();
        f.presentWaitTime = Now() - start;
        interval = g_Device.vsyncWanted ? 1 : 0;
        // A late frame gives up the sync when vsyncInterval is 0, since waiting for the next blank
        // would make it later still. With a vsyncInterval above 0 it stays synchronised.
        if (late && (g_FrameTiming.vsyncInterval == 0 || !g_Device.vsyncWanted)) {
            interval = 0;
            // Logs one override in 4096, starting with the first, so a slow game does not flood
            // the output.
            if (g_Device.vsyncWanted && (f.syncOverrides++ % 4096) == 0)
                g_OutputChannel.Printf("Sync overridden g_SyncInterval %d overflow %d g_AllowSoftVSync %d g_Sync %d\n",
                                       g_FrameTiming.vsyncInterval, int(late), 1, int(g_Device.vsyncWanted));
        }
        flags = restart | (interval == 0 ? tearing : 0);
    }
    f.presentCounter += 1;
    HandleDeviceLost(dev->Present(interval, flags));
}

bool Flip() {
    FramePresentState& f = g_FramePresent;
    Graphics_BlitScreen();
    Graphics_Present();
    // The window is shown after the first blit and present, so it opens on a picture rather than
    // an empty area.
    if (!f.windowShown) {
        g_PresentHooks.showWindow(g_Device.window, (g_Device.screenFlags & SCREEN_SHOW_ONCE) ? 1 : 10);
        f.windowShown = true;
    }
    // Tests the counter and not the call: a first Flip that presented nothing leaves it at 0, and
    // the hook waits for the first real present.
    if (f.presentCounter == 1) g_PresentHooks.firstPresent(g_Device.window);
    float refresh = 0, composition = 0;
    if (g_PresentHooks.compositionRates(g_Device.window, &refresh, &composition)) {
        if (refresh > 0) f.refreshRate = refresh;
        if (composition > 0) f.compositionRate = composition;
    }
    void* monitor = g_PresentHooks.windowMonitor(g_Device.window);
    if (monitor) {
        // The first monitor seen is just recorded. A later change drops the blank timing samples
        // and the failure mark, which described the old display, and asks for a graphics reset.
        if (!f.monitor) {
            f.monitor = monitor;
        } else if (monitor != f.monitor) {
            f.monitor = monitor;
            g_MainLoopSettings.vblankTimingFailed = false;
            f.vblankErrors = 0;
            f.sampleRead = f.sampleWrite = 0;
            g_WindowState.graphicsResetPending = true;
            if (Graphics_DeviceLog())
                g_OutputChannel.Printf("Flip() calling to reset in response to monitor change detection\n");
        }
        // Read after the composition rates, so the monitor's own frequency wins when both are
        // known.
        const float hz = g_PresentHooks.monitorFrequency(monitor);
        if (hz > 0) f.refreshRate = hz;
    }
    g_MainLoopSettings.refreshRate = f.refreshRate;
    return true;
}

// ---- Pacing -------------------------------------------------------------------------------

bool Graphics_PaceFrame() {
    FramePresentState& f = g_FramePresent;
    const int32_t method = TimingMethod();
    // Method 2 waits inside Graphics_Present, so nothing is paced here and the frame counts as
    // late.
    if (method == 2) return true;
    if (method == 3) return Graphics_PaceFrameVBlank();
    // Copied before the -1 check below, so the first call still sees -1 here and later skips the
    // drift calculation, having no earlier frame to measure from.
    f.previousPaceTime = f.lastPaceTime;
    int64_t now = Now();
    if (f.lastPaceTime == -1) f.lastPaceTime = now;
    const double speed = GameSpeed();
    // Both periods are guarded: a rate of 0 (no speed, a display frequency
    // that reads 0) gives no division.
    const double period = Graphics_FramePeriod(speed, f.compositionRate);
    const int64_t wholePeriod = int64_t(period);
    const int64_t refresh = int64_t(RefreshPeriod());
    // Drift moves the target to cancel the last error. With a period of 16666, waking at 16700
    // instead of 16666 leaves -34, and the next target is 16700 - 34 + 16666 = 33332, back on
    // schedule.
    const int64_t target = f.previousPaceTime + f.drift + wholePeriod;
    bool late;
    if (g_WindowState.graphicsResetPending) {
        late = false;
    } else if (speed <= 0 || period <= 0) {
        late = true;
    } else if (now < target) {
        g_PresentHooks.sleepUntil(target);
        late = false;
    } else {
        late = true;
    }
    // The part of the period cut off by the whole number is saved up and paid back a microsecond
    // at a time. At 60 frames a second 0.67 is lost per frame, so about two frames in three get
    // one more.
    f.fraction += period - double(wholePeriod);
    if (f.fraction >= 1) {
        f.fraction -= 1;
        f.drift += 1;
    }
    now = Now();
    f.lastPaceTime = now;
    if (f.previousPaceTime == -1) return late;
    int64_t drift = f.previousPaceTime + f.drift + wholePeriod - now;
    // Limited to one refresh either way, so a long stall is not made up by a burst of fast frames:
    // half a second lost at 60 Hz leaves -16666.
    drift = drift < -refresh ? -refresh : drift > refresh ? refresh : drift;
    f.drift = drift;
    return late;
}

bool Graphics_PaceFrameVBlank() {
    FramePresentState& f = g_FramePresent;
    const double R = RefreshPeriod();
    int64_t now = Now();
    // Unlike in Graphics_PaceFrame, the start time is set before it is copied, so the first call
    // already has a valid previous time.
    if (f.lastPaceTime == -1) f.lastPaceTime = now;
    f.previousPaceTime = f.lastPaceTime;
    const double speed = GameSpeed();
    const double F = speed > 0 ? 1000000.0 / speed : 0;
    double target = double(f.lastPaceTime + f.drift) + F;
    double phase = 0, expected = 0;
    const int64_t reference = g_FrameTiming.lastSyncTime;
    if (g_FrameTiming.vsyncInterval > 0 && reference >= 0) {
        const double m = target - double(reference);
        const double whole = std::floor(m / R) * R;
        // Nudges the target towards the middle between two blanks, where small timing errors
        // cannot move the frame across one. With R = 16000 and a target 4000 after a blank, (8000
        // - 4000) / 8 moves it 500 later; the eighth makes the correction gradual.
        phase = (R * 0.5 - (m - whole)) * 0.125;
        expected = double(reference) + whole;
        target += phase;
    }
    bool late;
    if (g_WindowState.graphicsResetPending) {
        late = false;
    } else if (speed > 0) {
        const double margin = double(int64_t(R * 0.1));
        // Counts the blanks that fit before the target, less a tenth of a period. With the target
        // 33000 away and R = 16667 that is 31334 / 16667, cut to 1. The sleep below covers the
        // rest.
        int32_t n = int32_t((target - margin - double(now)) / R);
        // When none fits but the last blank before the target is still more than the margin away,
        // that blank is waited for too.
        if (n == 0 && double(now) < expected - margin && expected > 0) n = 1;
        Graphics_WaitVBlanks(n);
        now = Now();
        if (double(now) < target) {
            int64_t left = int64_t(target) - now;
            // Idle work is offered the time left, at most one second, and the sleep then covers
            // what it did not use.
            g_PresentHooks.idleTasks(left < 1000000 ? left : 1000000);
            g_PresentHooks.sleepUntil(int64_t(target));
            late = false;
        } else {
            late = true;
        }
    } else {
        late = true;
    }
    now = Now();
    f.lastPaceTime = now;
    // The phase shift belongs to the planned time, so it is included; otherwise the next frame
    // would count it as an error and undo it. The limit is one game frame either way, and without
    // a speed F is 0 and so is the drift.
    double drift = double(f.previousPaceTime) + double(f.drift) + phase + F - double(now);
    drift = drift > F ? F : drift < -F ? -F : drift;
    f.drift = int64_t(drift);
    return late;
}

bool Graphics_WaitVBlanks(int32_t count) {
    FramePresentState& f = g_FramePresent;
    if (count <= 0 || !HaveDevice()) return true;
    // A wait of over 1.1 periods counts as an error, which at 60 Hz is more than 18333
    // microseconds.
    const double threshold = 1.1 * RefreshPeriod();
    for (int32_t i = 0; i < count; ++i) {
        const int64_t start = Now();
        const GpuResult r = g_GpuDevice->WaitForVBlank();
        const int64_t took = Now() - start;
        if (r < 0) {
            // A refusal on the first wait means this output has no blank timing at all, so the
            // method is given up at once rather than after ten errors.
            if (i == 0 && r == GPU_DXGI_NOT_CURRENTLY_AVAILABLE) {
                g_OutputChannel.Printf(
                    "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
                f.vblankErrors = 0;
                f.sampleRead = f.sampleWrite = 0;
                g_MainLoopSettings.vblankTimingFailed = true;
                return true;
            }
            g_OutputChannel.Printf("Error 0x%08x waiting for vblank\n", unsigned(r));
            f.vblankErrors += 1;
        }
        const int32_t next = (f.sampleWrite + 1) % 60;
        // The ring of 60 slots is full at 59 samples, because one stays empty to tell full from
        // empty. The oldest sample leaves, and if it had counted as too long its error leaves with
        // it.
        if (next == f.sampleRead) {
            if (double(f.vblankSamples[f.sampleRead]) > threshold) f.vblankErrors -= 1;
            f.sampleRead = (f.sampleRead + 1) % 60;
        }
        f.vblankSamples[f.sampleWrite] = took;
        if (double(took) > threshold) f.vblankErrors += 1;
        f.sampleWrite = next;
        // The tenth error turns blank timing off. The counter and the ring start afresh, so a
        // later monitor change can try again without old samples.
        if (f.vblankErrors > 9) {
            g_OutputChannel.Printf("Vsync wait times out of bounds - reverting to sleep based timing\n");
            g_MainLoopSettings.vblankTimingFailed = true;
            f.vblankErrors = 0;
            f.sampleRead = f.sampleWrite = 0;
            break;
        }
    }
    return true;
}
