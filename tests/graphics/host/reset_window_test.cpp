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

// Drives Graphics_ResetDevice against two fake monitors and checks where the window ends up. A
// test writes the starting state into the shared block and g_Device, and its requests into
// g_WindowState, directly or through the Window_ calls. It then runs the reset and reads the same
// globals back. That state outlives a test, so the fixture saves the shared block first and
// restores it last. The table test runs this setup and teardown again for each row, while the
// tests after it cover the Window_ calls that queue requests.
class ResetWindowTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        // Copied by value before the base setup and Window_Create run, so TearDown puts back the
        // block as it was before this SetUp touched it.
        saved = SharedBlock();
        NullGraphicsTest::SetUp();
        WindowCreateRequest request;
        request.width = kWidth;
        request.height = kHeight;
        ASSERT_TRUE(Window_Create(request));
        // Two monitors side by side: 1000 x 800 and 640 x 480 to its right.
        HostWindow_SetMonitors({{0, 0, 1000, 800}, {1000, 0, 1640, 480}});
        // Written after Window_Create, so the tests start from this position, size and mode
        // whatever the creation left in the block.
        SharedVorrelBlock& b = SharedBlock();
        b.fullscreen = 0;
        b.swapChainFullscreen = 0;
        b.borderlessFullscreen = 0;
        // -1 means no size is saved for leaving full screen. A saved size left here would be taken
        // up by a windowed reset, as the row with 320 x 240 shows, and would change the size the
        // other tests expect.
        b.windowedWidth = b.windowedHeight = -1;
        b.x = 100, b.y = 50;
        b.clientWidth = b.windowWidth = kWidth;
        b.clientHeight = b.windowHeight = kHeight;
        g_Device.deviceLog = true;
        // Cleared last, so that text logged while setting up, or by an earlier row, cannot satisfy
        // a row's search for its log lines.
        DebugOutput_ClearCapture();
    }
    // The block is restored at the very end, after the window and the base fixture are gone, so
    // nothing these steps write to it survives.
    void TearDown() override {
        HostWindow_SetMonitors({});
        Window_Destroy();
        NullGraphicsTest::TearDown();
        SharedBlock() = saved;
    }
    SharedVorrelBlock saved{};
};

// One row of the table: the state before the reset, the requests, and the result. The rows use
// designated initialisers, which C++ wants in declaration order, so moving a field here means
// moving it in the rows too.
struct ResetCase {
    const char* name;
    // Window state before the reset.
    int32_t x, y;
    // fullscreen is the mode wanted; exclusiveActive is whether the swap chain is still in
    // exclusive full screen. They can differ: a row that leaves exclusive full screen has
    // fullscreen false and exclusiveActive true.
    bool fullscreen, exclusiveActive, borderless;
    int32_t windowedW, windowedH;  // saved for leaving full screen (-1 none)
    int32_t deviceW, deviceH;      // the device's window size before
    int32_t requestW, requestH;    // -1 none
    // INT32_MIN rather than -1 marks "none", because negative coordinates are real requests: one
    // row asks for x = -300.
    int32_t pendingX, pendingY;    // INT32_MIN none
    // Centres on the monitor nearest to the window. For 64 x 48 on the first monitor that is (1000
    // - 64) / 2 = 468 and (800 - 48) / 2 = 376; on the second, 1000 + (640 - 64) / 2 = 1288 and
    // (480 - 48) / 2 = 216. A pending position wins over it.
    bool centre;
    // After.
    int32_t wantX, wantY, wantW, wantH;
    // A size asked for in full screen is stored here (-1 becomes 300), exclusive full screen
    // leaves the stored one alone (64 stays), and going back to a window uses it up (320 becomes
    // -1).
    int32_t wantWindowedW;  // the block's size for leaving full screen
    // Pieces of text that must appear in the log; an empty list checks none. The rectangles are
    // left, top, right, bottom: 64 x 48 at (100, 50) logs as 100 50 164 98.
    std::vector<std::string> logs;
};

// A window outside both monitors is moved just far enough to lie wholly on the nearest one, each
// axis by itself. From (1300, 600) x is kept and y becomes 480 - 48 = 432; from (3000, 2000) x
// becomes 1640 - 64 = 1576 as well; from x = -500 it becomes 0. A requested position is corrected
// the same way. In full screen the window takes the whole rectangle of its monitor, so the second
// one gives (1000, 0) and 640 x 480.
const ResetCase kCases[] = {
    {.name = "KeepsPlaceAndSize",
     .x = 100,
     .y = 50,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 100,
     .wantY = 50,
     .wantW = 64,
     .wantH = 48,
     .wantWindowedW = -1,
     .logs = {"GraphicsResetM called with -1 -1\n",
              "GraphicsResetM setting windowrect to 100 50 164 98 pos to 100 50\n"}},
    {.name = "RequestedSizeKeepsTheCorner",
     .x = 100,
     .y = 50,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = 120,
     .requestH = 90,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 100,
     .wantY = 50,
     .wantW = 120,
     .wantH = 90,
     .wantWindowedW = -1,
     .logs = {"GraphicsResetM called with 120 90\n", "GraphicsResetM(2) setting width to 120 height to 90\n",
              "GraphicsResetM(3) setting width to 120 height to 90\n"}},
    {.name = "RequestedPositionOverridesTheCorner",
     .x = 100,
     .y = 50,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = 120,
     .requestH = 90,
     .pendingX = 10,
     .pendingY = 20,
     .centre = false,
     .wantX = 10,
     .wantY = 20,
     .wantW = 120,
     .wantH = 90,
     .wantWindowedW = -1,
     .logs = {"GraphicsResetM setting windowrect to 10 20 130 110 pos to 10 20\n"}},
    {.name = "CentresOnTheNearestMonitor",
     .x = 100,
     .y = 50,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = true,
     .wantX = 468,
     .wantY = 376,
     .wantW = 64,
     .wantH = 48,
     .wantWindowedW = -1,
     .logs = {"Resizing window...\n", "GraphicsResetM2 setting windowrect to 468 376 532 424 pos to 468 376\n"}},
    {.name = "CentresOnTheSecondMonitor",
     .x = 1200,
     .y = 100,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = true,
     .wantX = 1288,
     .wantY = 216,
     .wantW = 64,
     .wantH = 48,
     .wantWindowedW = -1,
     .logs = {}},
    {.name = "RequestedPositionOverridesTheCentre",
     .x = 100,
     .y = 50,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = 7,
     .pendingY = 9,
     .centre = true,
     .wantX = 7,
     .wantY = 9,
     .wantW = 64,
     .wantH = 48,
     .wantWindowedW = -1,
     .logs = {"GraphicsResetM2 setting windowrect to 7 9 71 57 pos to 7 9\n"}},
    {.name = "OffTheLeftComesBack",
     .x = -500,
     .y = 100,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 0,
     .wantY = 100,
     .wantW = 64,
     .wantH = 48,
     .wantWindowedW = -1,
     .logs = {}},
    {.name = "BelowTheSecondMonitorComesBackToItsEdge",
     .x = 1300,
     .y = 600,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 1300,
     .wantY = 432,
     .wantW = 64,
     .wantH = 48,
     .wantWindowedW = -1,
     .logs = {}},
    {.name = "FarRightAndBelowComesBackToTheCorner",
     .x = 3000,
     .y = 2000,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 1576,
     .wantY = 432,
     .wantW = 64,
     .wantH = 48,
     .wantWindowedW = -1,
     .logs = {}},
    {.name = "AskedPositionOffScreenComesBack",
     .x = 100,
     .y = 50,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = -300,
     .pendingY = 50,
     .centre = false,
     .wantX = 0,
     .wantY = 50,
     .wantW = 64,
     .wantH = 48,
     .wantWindowedW = -1,
     .logs = {}},
    {.name = "FullScreenCoversTheMonitor",
     .x = 100,
     .y = 50,
     .fullscreen = true,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 0,
     .wantY = 0,
     .wantW = 1000,
     .wantH = 800,
     .wantWindowedW = -1,
     .logs = {"GraphicsResetM setting width to 1000 height to 800\n", "Resizing fullscreen window...\n",
              "GraphicsResetM3 setting windowrect to 0 0 1000 800 pos to 0 0\n"}},
    {.name = "BorderlessFullScreenOnTheSecondMonitor",
     .x = 1100,
     .y = 50,
     .fullscreen = true,
     .exclusiveActive = false,
     .borderless = true,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = -1,
     .requestH = -1,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 1000,
     .wantY = 0,
     .wantW = 640,
     .wantH = 480,
     .wantWindowedW = -1,
     .logs = {}},
    {.name = "SizeAskedInFullScreenIsKeptForLeaving",
     .x = 100,
     .y = 50,
     .fullscreen = true,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = -1,
     .windowedH = -1,
     .deviceW = 64,
     .deviceH = 48,
     .requestW = 300,
     .requestH = 200,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 0,
     .wantY = 0,
     .wantW = 1000,
     .wantH = 800,
     .wantWindowedW = 300,
     .logs = {}},
    {.name = "ExclusiveFullScreenKeepsItsSize",
     .x = 0,
     .y = 0,
     .fullscreen = true,
     .exclusiveActive = true,
     .borderless = false,
     .windowedW = 64,
     .windowedH = 48,
     .deviceW = 1000,
     .deviceH = 800,
     .requestW = 300,
     .requestH = 200,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 0,
     .wantY = 0,
     .wantW = 1000,
     .wantH = 800,
     .wantWindowedW = 64,
     .logs = {"GraphicsResetM called with 300 200\n"}},
    {.name = "LeavingFullScreenGivesBackTheWindowedSize",
     .x = 0,
     .y = 0,
     .fullscreen = false,
     .exclusiveActive = false,
     .borderless = false,
     .windowedW = 320,
     .windowedH = 240,
     .deviceW = 1000,
     .deviceH = 800,
     .requestW = -1,
     .requestH = -1,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 0,
     .wantY = 0,
     .wantW = 320,
     .wantH = 240,
     .wantWindowedW = -1,
     .logs = {"GraphicsResetM(3) setting width to 320 height to 240\n"}},
    {.name = "LeavingExclusiveFullScreenAtTheAskedSize",
     .x = 0,
     .y = 0,
     .fullscreen = false,
     .exclusiveActive = true,
     .borderless = false,
     .windowedW = 320,
     .windowedH = 240,
     .deviceW = 1000,
     .deviceH = 800,
     .requestW = 200,
     .requestH = 100,
     .pendingX = INT32_MIN,
     .pendingY = INT32_MIN,
     .centre = false,
     .wantX = 0,
     .wantY = 0,
     .wantW = 200,
     .wantH = 100,
     .wantWindowedW = -1,
     .logs = {}},
};

TEST_F(ResetWindowTest, ResetPlacesAndSizesTheWindow) {
    for (const ResetCase& c : kCases) {
        // All rows share one test, so the trace is what tells which row a failure belongs to.
        SCOPED_TRACE(c.name);
        // Each row needs a fresh window and block, since the reset before it has moved and resized
        // them.
        SetUp();
        SharedVorrelBlock& b = SharedBlock();
        b.x = c.x, b.y = c.y;
        b.fullscreen = c.fullscreen;
        b.swapChainFullscreen = c.exclusiveActive;
        b.borderlessFullscreen = c.borderless;
        b.windowedWidth = c.windowedW, b.windowedHeight = c.windowedH;
        // The block and g_Device each hold the window size. Both start out equal here, and both
        // are checked after the reset.
        b.clientWidth = b.windowWidth = c.deviceW;
        b.clientHeight = b.windowHeight = c.deviceH;
        g_Device.windowWidth = c.deviceW, g_Device.windowHeight = c.deviceH;
        g_WindowState.requestedWidth = c.requestW, g_WindowState.requestedHeight = c.requestH;
        g_WindowState.pendingX = c.pendingX, g_WindowState.pendingY = c.pendingY;
        g_WindowState.centreRequest = c.centre;
        // Set by hand because the requests above bypass Window_SetSize, which would raise it.
        // Without this the check below that the reset clears the flag would prove nothing.
        g_WindowState.graphicsResetPending = true;
        // A failed reset ends the whole test, so the rows after it are not run.
        ASSERT_TRUE(Graphics_ResetDevice());
        EXPECT_EQ(b.x, c.wantX);
        EXPECT_EQ(b.y, c.wantY);
        EXPECT_EQ(b.clientWidth, c.wantW);
        EXPECT_EQ(b.clientHeight, c.wantH);
        EXPECT_EQ(g_Device.windowWidth, c.wantW);
        EXPECT_EQ(g_Device.windowHeight, c.wantH);
        // The swap chain and the screen texture must follow the window, or the frame would be
        // drawn at the old size.
        EXPECT_EQ(dev->swapChainSize[0], c.wantW);
        EXPECT_EQ(dev->swapChainSize[1], c.wantH);
        // Fatal on failure, because the next check reads through the pointer.
        ASSERT_NE(g_Device.screenTexture, nullptr);
        EXPECT_EQ(g_Device.screenTexture->width, c.wantW);
        EXPECT_EQ(b.windowedWidth, c.wantWindowedW);
        // Searches for each line anywhere in the captured text, so neither their order nor extra
        // lines matter.
        for (const std::string& line : c.logs) EXPECT_NE(Output().find(line), std::string::npos) << line << Output();
        // Every request is used up.
        EXPECT_EQ(g_WindowState.requestedWidth, -1);
        // A position left pending would move the window again at the next reset.
        EXPECT_EQ(g_WindowState.pendingX, INT32_MIN);
        EXPECT_FALSE(g_WindowState.centreRequest);
        EXPECT_FALSE(g_WindowState.graphicsResetPending);
        TearDown();
    }
}

// The game sizes and places its window in one step: the position asked for
// after the size waits for the reset and is not lost.
TEST_F(ResetWindowTest, SizeThenPositionInOneStepKeepsBoth) {
    // Only queues the size and marks a reset as pending; that mark makes the following
    // Window_SetPosition wait too.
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
    // The reset has cleared the pending mark, so this position went straight into the block.
    EXPECT_EQ(SharedBlock().x, 5);
    EXPECT_EQ(SharedBlock().y, 6);
}

TEST_F(ResetWindowTest, FullScreenAndBackRestoresTheWindowedSize) {
    // Applied with its own reset first, so there is a windowed size to come back to. No size
    // request is pending when full screen is left, so 200 x 150 must have been kept across the
    // full screen reset.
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
    // The saved size is used up on return; otherwise a later windowed reset would bring it back
    // over a newer size.
    EXPECT_EQ(SharedBlock().windowedWidth, -1);
}

// Window_ApplyRequestedSize works without a reset. It takes the request only if neither full
// screen flag is set and the request is not -1; otherwise the width stays 64.
TEST_F(ResetWindowTest, ApplyRequestedSizeOnlyWhenWindowed) {
    struct Case {
        bool fullscreen, exclusive;
        int32_t request;
        int32_t wantW;
    } cases[] = {{false, false, 150, 150}, {true, false, 150, 64}, {false, true, 150, 64}, {false, false, -1, 64}};
    for (const Case& c : cases) {
        SharedVorrelBlock& b = SharedBlock();
        // Put back for every row, because the first one leaves the width at 150 and the others
        // expect 64.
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
