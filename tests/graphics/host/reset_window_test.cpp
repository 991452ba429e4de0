// The graphics reset places the window: the requested size and position,
// centring on the nearest monitor, full screen over the monitor and back,
// and a window that left every display brought back to the nearest one.
#include <climits>
#include <string>
#include <vector>

#include "host/NullFixture.h"
#include "platform/SharedBlock.h"
#include "platform/host/HostWindow.h"

namespace {

class ResetWindowTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        saved = SharedBlock();
        NullGraphicsTest::SetUp();
        WindowCreateRequest request;
        request.width = kWidth;
        request.height = kHeight;
        ASSERT_TRUE(Window_Create(request));
        // Two monitors side by side: 1000 x 800 and 640 x 480 to its right.
        HostWindow_SetMonitors({{0, 0, 1000, 800}, {1000, 0, 1640, 480}});
        SharedVorrelBlock& b = SharedBlock();
        b.fullscreen = 0;
        b.swapChainFullscreen = 0;
        b.borderlessFullscreen = 0;
        b.windowedWidth = b.windowedHeight = -1;
        b.x = 100, b.y = 50;
        b.clientWidth = b.windowWidth = kWidth;
        b.clientHeight = b.windowHeight = kHeight;
        g_Device.deviceLog = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        HostWindow_SetMonitors({});
        Window_Destroy();
        NullGraphicsTest::TearDown();
        SharedBlock() = saved;
    }
    SharedVorrelBlock saved{};
};

struct ResetCase {
    const char* name;
    // Window state before the reset.
    int32_t x, y;
    bool fullscreen, exclusiveActive, borderless;
    int32_t windowedW, windowedH;  // saved for leaving full screen (-1 none)
    int32_t deviceW, deviceH;      // the device's window size before
    int32_t requestW, requestH;    // -1 none
    int32_t pendingX, pendingY;    // INT32_MIN none
    bool centre;
    // After.
    int32_t wantX, wantY, wantW, wantH;
    int32_t wantWindowedW;  // the block's size for leaving full screen
    std::vector<std::string> logs;
};

const ResetCase kCases[] = {
    {"KeepsPlaceAndSize",
     100,
     50,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     INT32_MIN,
     INT32_MIN,
     false,
     100,
     50,
     64,
     48,
     -1,
     {"GraphicsResetM called with -1 -1\n", "GraphicsResetM setting windowrect to 100 50 164 98 pos to 100 50\n"}},
    {"RequestedSizeKeepsTheCorner",
     100,
     50,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     120,
     90,
     INT32_MIN,
     INT32_MIN,
     false,
     100,
     50,
     120,
     90,
     -1,
     {"GraphicsResetM called with 120 90\n", "GraphicsResetM(2) setting width to 120 height to 90\n",
      "GraphicsResetM(3) setting width to 120 height to 90\n"}},
    {"RequestedPositionOverridesTheCorner",
     100,
     50,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     120,
     90,
     10,
     20,
     false,
     10,
     20,
     120,
     90,
     -1,
     {"GraphicsResetM setting windowrect to 10 20 130 110 pos to 10 20\n"}},
    {"CentresOnTheNearestMonitor",
     100,
     50,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     INT32_MIN,
     INT32_MIN,
     true,
     468,
     376,
     64,
     48,
     -1,
     {"Resizing window...\n", "GraphicsResetM2 setting windowrect to 468 376 532 424 pos to 468 376\n"}},
    {"CentresOnTheSecondMonitor",
     1200,
     100,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     INT32_MIN,
     INT32_MIN,
     true,
     1288,
     216,
     64,
     48,
     -1,
     {}},
    {"RequestedPositionOverridesTheCentre",
     100,
     50,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     7,
     9,
     true,
     7,
     9,
     64,
     48,
     -1,
     {"GraphicsResetM2 setting windowrect to 7 9 71 57 pos to 7 9\n"}},
    {"OffTheLeftComesBack",
     -500,
     100,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     INT32_MIN,
     INT32_MIN,
     false,
     0,
     100,
     64,
     48,
     -1,
     {}},
    {"BelowTheSecondMonitorComesBackToItsEdge",
     1300,
     600,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     INT32_MIN,
     INT32_MIN,
     false,
     1300,
     432,
     64,
     48,
     -1,
     {}},
    {"FarRightAndBelowComesBackToTheCorner",
     3000,
     2000,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     INT32_MIN,
     INT32_MIN,
     false,
     1576,
     432,
     64,
     48,
     -1,
     {}},
    {"AskedPositionOffScreenComesBack",
     100,
     50,
     false,
     false,
     false,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     -300,
     50,
     false,
     0,
     50,
     64,
     48,
     -1,
     {}},
    {"FullScreenCoversTheMonitor",
     100,
     50,
     true,
     false,
     false,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     INT32_MIN,
     INT32_MIN,
     false,
     0,
     0,
     1000,
     800,
     -1,
     {"GraphicsResetM setting width to 1000 height to 800\n", "Resizing fullscreen window...\n",
      "GraphicsResetM3 setting windowrect to 0 0 1000 800 pos to 0 0\n"}},
    {"BorderlessFullScreenOnTheSecondMonitor",
     1100,
     50,
     true,
     false,
     true,
     -1,
     -1,
     64,
     48,
     -1,
     -1,
     INT32_MIN,
     INT32_MIN,
     false,
     1000,
     0,
     640,
     480,
     -1,
     {}},
    {"SizeAskedInFullScreenIsKeptForLeaving",
     100,
     50,
     true,
     false,
     false,
     -1,
     -1,
     64,
     48,
     300,
     200,
     INT32_MIN,
     INT32_MIN,
     false,
     0,
     0,
     1000,
     800,
     300,
     {}},
    {"ExclusiveFullScreenKeepsItsSize",
     0,
     0,
     true,
     true,
     false,
     64,
     48,
     1000,
     800,
     300,
     200,
     INT32_MIN,
     INT32_MIN,
     false,
     0,
     0,
     1000,
     800,
     64,
     {"GraphicsResetM called with 300 200\n"}},
    {"LeavingFullScreenGivesBackTheWindowedSize",
     0,
     0,
     false,
     false,
     false,
     320,
     240,
     1000,
     800,
     -1,
     -1,
     INT32_MIN,
     INT32_MIN,
     false,
     0,
     0,
     320,
     240,
     -1,
     {"GraphicsResetM(3) setting width to 320 height to 240\n"}},
    {"LeavingExclusiveFullScreenAtTheAskedSize",
     0,
     0,
     false,
     true,
     false,
     320,
     240,
     1000,
     800,
     200,
     100,
     INT32_MIN,
     INT32_MIN,
     false,
     0,
     0,
     200,
     100,
     -1,
     {}},
};

TEST_F(ResetWindowTest, ResetPlacesAndSizesTheWindow) {
    for (const ResetCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SharedVorrelBlock& b = SharedBlock();
        b.x = c.x, b.y = c.y;
        b.fullscreen = c.fullscreen;
        b.swapChainFullscreen = c.exclusiveActive;
        b.borderlessFullscreen = c.borderless;
        b.windowedWidth = c.windowedW, b.windowedHeight = c.windowedH;
        b.clientWidth = b.windowWidth = c.deviceW;
        b.clientHeight = b.windowHeight = c.deviceH;
        g_Device.windowWidth = c.deviceW, g_Device.windowHeight = c.deviceH;
        g_WindowState.requestedWidth = c.requestW, g_WindowState.requestedHeight = c.requestH;
        g_WindowState.pendingX = c.pendingX, g_WindowState.pendingY = c.pendingY;
        g_WindowState.centreRequest = c.centre;
        g_WindowState.graphicsResetPending = true;
        ASSERT_TRUE(Graphics_ResetDevice());
        EXPECT_EQ(b.x, c.wantX);
        EXPECT_EQ(b.y, c.wantY);
        EXPECT_EQ(b.clientWidth, c.wantW);
        EXPECT_EQ(b.clientHeight, c.wantH);
        EXPECT_EQ(g_Device.windowWidth, c.wantW);
        EXPECT_EQ(g_Device.windowHeight, c.wantH);
        EXPECT_EQ(dev->swapChainSize[0], c.wantW);
        EXPECT_EQ(dev->swapChainSize[1], c.wantH);
        ASSERT_NE(g_Device.screenTexture, nullptr);
        EXPECT_EQ(g_Device.screenTexture->width, c.wantW);
        EXPECT_EQ(b.windowedWidth, c.wantWindowedW);
        for (const std::string& line : c.logs) EXPECT_NE(Output().find(line), std::string::npos) << line << Output();
        // Every request is used up.
        EXPECT_EQ(g_WindowState.requestedWidth, -1);
        EXPECT_EQ(g_WindowState.pendingX, INT32_MIN);
        EXPECT_FALSE(g_WindowState.centreRequest);
        EXPECT_FALSE(g_WindowState.graphicsResetPending);
        TearDown();
    }
}

// The game sizes and places its window in one step: the position asked for
// after the size waits for the reset and is not lost.
TEST_F(ResetWindowTest, SizeThenPositionInOneStepKeepsBoth) {
    Window_SetSize(200, 150);
    EXPECT_TRUE(g_WindowState.graphicsResetPending);
    Window_SetPosition(30, 40);
    EXPECT_EQ(SharedBlock().x, 100) << "the window does not move before the reset";
    ASSERT_TRUE(Graphics_ResetDevice());
    EXPECT_EQ(SharedBlock().x, 30);
    EXPECT_EQ(SharedBlock().y, 40);
    EXPECT_EQ(g_Device.windowWidth, 200);
    EXPECT_EQ(g_Device.windowHeight, 150);
    EXPECT_EQ(g_View.renderSize[0], 200);
    // Without a pending reset the position applies at once.
    Window_SetPosition(5, 6);
    EXPECT_EQ(SharedBlock().x, 5);
    EXPECT_EQ(SharedBlock().y, 6);
}

TEST_F(ResetWindowTest, FullScreenAndBackRestoresTheWindowedSize) {
    Window_SetSize(200, 150);
    ASSERT_TRUE(Graphics_ResetDevice());
    Window_SetFullscreen(true);
    EXPECT_TRUE(g_WindowState.graphicsResetPending);
    ASSERT_TRUE(Graphics_ResetDevice());
    EXPECT_EQ(g_Device.windowWidth, 1000);
    EXPECT_EQ(g_Device.actualDisplayWidth, 1000);
    EXPECT_EQ(g_Device.actualDisplayHeight, 800);
    Window_SetFullscreen(false);
    ASSERT_TRUE(Graphics_ResetDevice());
    EXPECT_EQ(g_Device.windowWidth, 200);
    EXPECT_EQ(g_Device.windowHeight, 150);
    EXPECT_EQ(SharedBlock().windowedWidth, -1);
}

TEST_F(ResetWindowTest, ApplyRequestedSizeOnlyWhenWindowed) {
    struct Case {
        bool fullscreen, exclusive;
        int32_t request;
        int32_t wantW;
    } cases[] = {{false, false, 150, 150}, {true, false, 150, 64}, {false, true, 150, 64}, {false, false, -1, 64}};
    for (const Case& c : cases) {
        SharedVorrelBlock& b = SharedBlock();
        b.clientWidth = b.windowWidth = 64;
        b.fullscreen = c.fullscreen;
        b.swapChainFullscreen = c.exclusive;
        g_WindowState.requestedWidth = g_WindowState.requestedHeight = c.request;
        Window_ApplyRequestedSize();
        EXPECT_EQ(b.clientWidth, c.wantW);
        EXPECT_EQ(b.x, 100) << "the corner stays";
    }
}

}  // namespace
