// Start-up failures, frames, presents by timing method, device loss and
// pacing on the null device with a fake clock.
#include <algorithm>

#include "host/NullFixture.h"

namespace {

// A clock that only moves when the pacing sleeps.
int64_t g_FakeNow = 1000000;
int64_t FakeNow() { return g_FakeNow; }
// A deadline that has already passed leaves the clock alone, so fake time never runs backwards.
void FakeSleepUntil(int64_t t) {
    if (t > g_FakeNow) g_FakeNow = t;
}

// Runs the null-device fixture on fake time, so pacing tests finish at once and measure exact
// microseconds. Tests that need other behaviour replace a hook in their own body, after this
// set-up.
class FrameTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        // The clock is a global that earlier tests have moved, so each test starts it again from
        // the same value.
        g_FakeNow = 1000000;
        g_PresentHooks.now = FakeNow;
        g_PresentHooks.sleepUntil = FakeSleepUntil;
    }
};

// Uses no fixture, because the fixture would hand over a started device. Each pass therefore
// resets the graphics state and the null device itself, both before the failure and after it.
TEST(GraphicsStartUp, NoDeviceOrNoSwapChainFailsWithoutFurtherCalls) {
    for (NullCall failing : {NullCall::CreateDevice, NullCall::CreateSwapChain}) {
        GraphicsTest_Reset();
        NullDevice& dev = NullDevice_Get();
        dev.ReleaseDevice();
        dev.ClearRecords();
        g_GpuDevice = &dev;
        // Armed before the init call, so the first call of this kind made by GR_D3D_Init is the
        // one that fails.
        dev.FailNext(failing, GPU_E_FAIL);
        GraphicsStartInfo info;
        info.width = info.clientWidth = 64;
        info.height = info.clientHeight = 48;
        EXPECT_FALSE(GR_D3D_Init(info));
        // In the CreateSwapChain pass a device was already made when the failure came, so init has
        // to release it again and not just return false.
        EXPECT_FALSE(dev.HasDevice());
        EXPECT_TRUE(dev.draws.empty());
        EXPECT_EQ(dev.clears, 0u);
        EXPECT_FALSE(dev.ShadersMade());
        // Frames and drawing do nothing without a device.
        EXPECT_FALSE(Graphics_BeginFrame());
        Draw_Line(0, 0, 1, 1);
        Graphics_FlushBatch();
        EXPECT_FALSE(Graphics_EndFrame(true));
        EXPECT_TRUE(dev.presents.empty());
        GraphicsTest_Reset();
    }
}

TEST_F(FrameTest, AFramePresentsTheScreenTextureThroughTheBackBuffer) {
    ASSERT_TRUE(Graphics_BeginFrame());
    EXPECT_EQ(dev->Target(), g_Device.screenTexture);
    Draw_Rectangle(1, 1, 5, 5, ~0u, ~0u, ~0u, ~0u, false);
    ASSERT_TRUE(Graphics_EndFrame(true));
    // One draw for the rectangle's batch and one for the blit. The rectangle is still batched when
    // the frame ends, so ending the frame must flush it before the screen texture is copied.
    ASSERT_EQ(dev->draws.size(), 2u);
    EXPECT_EQ(dev->draws[0].target, g_Device.screenTexture);
    // The blit: a strip of 4 textured vertices from the screen texture into the back buffer.
    EXPECT_EQ(dev->draws[1].target, nullptr);
    EXPECT_EQ(dev->draws[1].texture, g_Device.screenTexture);
    EXPECT_EQ(dev->draws[1].call.topology, PRIM_TRIANGLESTRIP);
    EXPECT_EQ(dev->presents.size(), 1u);
    EXPECT_EQ(g_FramesEnded, 1u);
    EXPECT_EQ(dev->Target(), g_Device.screenTexture) << "the frame's target comes back after the blit";
}

// The present is asked for with true and still must not happen while a reset is pending. Pacing
// then reports false, although this test has paced no earlier frame that could serve as a
// reference.
TEST_F(FrameTest, PendingResetPresentsNothingAndPacingIsNotLate) {
    g_WindowState.graphicsResetPending = true;
    g_GameClock.targetSpeed = 60.0;
    Graphics_BeginFrame();
    Graphics_EndFrame(true);
    EXPECT_TRUE(dev->presents.empty());
    EXPECT_FALSE(Graphics_PaceFrame());
}

TEST_F(FrameTest, PresentIntervalAndFlagsByTimingMethod) {
    struct Case {
        int32_t method;
        bool vsync;
        bool vblankFailed;
        uint32_t interval, flags;
        bool waitsVBlank;
        bool timerPaced = false;  // the wallpaper timer paces the frames
    };
    // Methods 0 and 1 carry 4 | 8 and method 2 carries neither. 0x200 goes with interval 0, except
    // for method 2 with vsync on, which has interval 0 and no flags.
    const Case cases[] = {
        {0, true, false, 1, 4 | 8, false},
        {0, false, false, 0, 4 | 8 | 0x200, false},
        {1, false, true, 0, 4 | 8 | 0x200, false},
        {2, true, false, 0, 0, true},
        {2, false, false, 0, 0x200, false},
        // The timer waits a period: the present waits for no blank as well.
        {0, true, false, 0, 4 | 8 | 0x200, false, true},
        {1, true, false, 0, 4 | 8 | 0x200, false, true},
    };
    for (const Case& c : cases) {
        dev->ClearRecords();
        g_MainLoopSettings.sleepPacingAllowed = !c.timerPaced;
        g_MainLoopSettings.timingMethod = c.method;
        g_MainLoopSettings.vblankTimingFailed = c.vblankFailed;
        g_Device.vsyncWanted = c.vsync;
        Graphics_Present();
        ASSERT_EQ(dev->presents.size(), 1u) << "method " << c.method;
        EXPECT_EQ(dev->presents[0].interval, c.interval) << "method " << c.method << " vsync " << c.vsync;
        EXPECT_EQ(dev->presents[0].flags, c.flags) << "method " << c.method << " vsync " << c.vsync;
    }
    // The last rows leave this global false, so it is put back by hand.
    g_MainLoopSettings.sleepPacingAllowed = true;
}

// The two failures have different costs: an invalid call needs only a new swap chain, while a
// removed device means releasing everything and creating the device and its shaders again.
TEST_F(FrameTest, DeviceLossRebuildsTheDeviceAndInvalidCallTheSwapChain) {
    const int32_t chainsBefore = dev->swapChainCreations;
    dev->FailNext(NullCall::Present, GPU_DXGI_INVALID_CALL);
    Graphics_Present();
    EXPECT_GT(dev->swapChainCreations, chainsBefore);
    ASSERT_NE(g_Device.screenTexture, nullptr);

    dev->ClearRecords();
    dev->FailNext(NullCall::Present, GPU_DXGI_DEVICE_REMOVED);
    Graphics_Present();
    ASSERT_TRUE(dev->HasDevice());
    EXPECT_NE(std::find(dev->calls.begin(), dev->calls.end(), "ReleaseDevice"), dev->calls.end());
    EXPECT_NE(std::find(dev->calls.begin(), dev->calls.end(), "CreateDevice"), dev->calls.end());
    EXPECT_TRUE(dev->ShadersMade());
    // Drawing goes on with the new device.
    Graphics_BeginFrame();
    Draw_Line(0, 0, 4, 4);
    Graphics_EndFrame(true);
    EXPECT_FALSE(dev->draws.empty());
}

TEST_F(FrameTest, FailedRecreationLeavesNoDeviceAndLaterFramesDoNothing) {
    dev->FailNext(NullCall::CreateDevice, GPU_E_FAIL);
    // Failures are armed per kind of call, so the order here does not matter: the present fails
    // first, and the recreation it starts then fails in CreateDevice.
    dev->FailNext(NullCall::Present, GPU_DXGI_DEVICE_RESET);
    Graphics_Present();
    EXPECT_FALSE(dev->HasDevice());
    EXPECT_FALSE(Graphics_BeginFrame());
    Draw_Rectangle(0, 0, 5, 5, 1, 1, 1, 1, false);
    Graphics_FlushBatch();
    EXPECT_FALSE(Graphics_EndFrame(true));
}

TEST_F(FrameTest, PacingHoldsTheGameSpeedAndGuardsZeroRates) {
    g_MainLoopSettings.timingMethod = 1;
    g_GameClock.targetSpeed = 50.0;
    g_FramePresent.compositionRate = 60;
    Graphics_PaceFrame();  // first frame has no reference and is late
    // Taken after the first call, so the measured span holds only paced frames. At 50 frames a
    // second each lasts 20000 microseconds, and 100 of them make 2000000; the tolerance is one
    // frame.
    const int64_t start = g_FakeNow;
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(Graphics_PaceFrame()) << i;
    EXPECT_NEAR(double(g_FakeNow - start), 2000000.0, 20000.0);

    // A game speed within 1 of the composition rate paces to that rate.
    EXPECT_DOUBLE_EQ(Graphics_FramePeriod(59.5, 60.0), 1000000.0 / 60.0);
    EXPECT_DOUBLE_EQ(Graphics_FramePeriod(30.0, 60.0), 1000000.0 / 30.0);
    // Rates of 0 divide nothing.
    EXPECT_DOUBLE_EQ(Graphics_FramePeriod(0.0, 0.0), 0.0);
    // 0.5 is within 1 of a composition rate of 0, so the snap would pick 0 as the divisor; the
    // result must be 0 instead.
    EXPECT_DOUBLE_EQ(Graphics_FramePeriod(0.5, 0.0), 0.0);
    g_GameClock.targetSpeed = 0.0;
    g_FramePresent.refreshRate = 0;
    g_FramePresent.compositionRate = 0;
    EXPECT_TRUE(Graphics_PaceFrame());
    g_MainLoopSettings.timingMethod = 3;
    g_GameClock.targetSpeed = 60.0;
    // Nothing is compared here: the call only has to return while the refresh rate is still 0.
    Graphics_PaceFrameVBlank();
}

TEST_F(FrameTest, TenLongVBlankWaitsSwitchVBlankTimingOff) {
    g_FramePresent.refreshRate = 60;
    // Every wait "takes" 20 ms: the fake clock moves in WaitForVBlank.
    struct SlowVBlank {
        static GpuResult Wait() { return GPU_OK; }
    };
    // Each reading of the clock moves it 20000 microseconds, so a wait timed between two readings
    // looks longer than the 16667 of one blank at 60 Hz.
    g_PresentHooks.now = [] {
        g_FakeNow += 20000;
        return g_FakeNow;
    };
    Graphics_WaitVBlanks(9);
    EXPECT_FALSE(g_MainLoopSettings.vblankTimingFailed);
    // The count of long waits carries over between calls: nine are tolerated, and the tenth, in a
    // separate call, switches the timing off.
    Graphics_WaitVBlanks(1);
    EXPECT_TRUE(g_MainLoopSettings.vblankTimingFailed);
    EXPECT_NE(Output().find("Vsync wait times out of bounds - reverting to sleep based timing\n"), std::string::npos);
}

TEST_F(FrameTest, MonitorChangeRequestsAResetAndReenablesVBlankTiming) {
    static int monitorA, monitorB;
    // Static, so that the captureless lambda below can read it; the hook is a plain function
    // pointer. The two ints serve only as distinct addresses.
    static void* current = &monitorA;
    g_PresentHooks.windowMonitor = [](void*) { return current; };
    Flip();
    EXPECT_FALSE(g_WindowState.graphicsResetPending);
    // Set by hand to show that moving to another monitor gives vblank timing a new try.
    g_MainLoopSettings.vblankTimingFailed = true;
    current = &monitorB;
    Flip();
    EXPECT_TRUE(g_WindowState.graphicsResetPending);
    EXPECT_FALSE(g_MainLoopSettings.vblankTimingFailed);
    g_WindowState.graphicsResetPending = false;
}

TEST_F(FrameTest, RequestedWindowSizeResizesSwapChainAndScreenTexture) {
    g_WindowState.requestedWidth = 100;
    g_WindowState.requestedHeight = 80;
    g_WindowState.graphicsResetPending = true;
    ASSERT_TRUE(Graphics_ResetDevice());
    EXPECT_FALSE(g_WindowState.graphicsResetPending);
    // -1 means that no size is requested, so a later reset does not apply this one again.
    EXPECT_EQ(g_WindowState.requestedWidth, -1);
    EXPECT_EQ(dev->swapChainSize[0], 100);
    EXPECT_EQ(dev->swapChainSize[1], 80);
    ASSERT_NE(g_Device.screenTexture, nullptr);
    EXPECT_EQ(g_Device.screenTexture->width, 100);
    EXPECT_EQ(g_Device.screenTexture->height, 80);
    EXPECT_EQ(g_View.renderSize[0], 100);
    EXPECT_EQ(dev->viewport[2], 100);
}

}  // namespace

namespace {

TEST_F(FrameTest, DebugSwitchesChangeThePresentFlagsAndTearingAsksForAReset) {
    g_MainLoopSettings.timingMethod = 0;
    g_Device.vsyncWanted = false;
    Graphics_SetDebugSetting(0, false);
    EXPECT_TRUE(g_WindowState.graphicsResetPending);
    EXPECT_TRUE(g_Device.forceRecreate);
    g_WindowState.graphicsResetPending = false;
    Graphics_SetDebugSetting(1, false);
    Graphics_Present();
    ASSERT_EQ(dev->presents.size(), 1u);
    EXPECT_EQ(dev->presents[0].flags, 8u);  // no tearing, no restart
    Graphics_SetDebugSetting(2, false);
    Graphics_Present();
    // With method 0 and no vsync the flags start as 4 | 8 | 0x200. Switch 0 takes away 0x200 and
    // switch 1 takes away 4, which leaves 8; switch 2 takes that too. The records were not cleared
    // in between, hence index 1.
    EXPECT_EQ(dev->presents[1].flags, 0u);
}

}  // namespace
