// The display the swap chain is placed on, under Wine: its size comes from
// the adapter output on the window's monitor, and a change of the displays
// asks for a graphics reset that places the swap chain again.
#include <windows.h>

#include "D3DFixture.h"
#include "platform/SharedBlock.h"
#include "platform/Window.h"

namespace {

class D3DDisplayTest : public D3DGraphicsTest {
protected:
    void SetUp() override { Start(true); }
};

TEST_F(D3DDisplayTest, TheDisplaySizeIsTheOutputOnTheWindowsMonitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info));
    EXPECT_EQ(g_Device.actualDisplayWidth, info.rcMonitor.right - info.rcMonitor.left);
    EXPECT_EQ(g_Device.actualDisplayHeight, info.rcMonitor.bottom - info.rcMonitor.top);
    // A reset for a new window size keeps the display and the swap chain's
    // output.
    g_WindowState.requestedWidth = 80;
    g_WindowState.requestedHeight = 60;
    ASSERT_TRUE(Graphics_ResetDevice());
    int32_t w = 0, h = 0;
    D3D11Device_BackBufferSize(&w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 60);
    EXPECT_EQ(g_Device.actualDisplayWidth, info.rcMonitor.right - info.rcMonitor.left);
}

TEST(Win32MainWindow, AChangeOfTheDisplaysAsksForAGraphicsReset) {
    PlatformDialog_SetScripted(true);
    g_WindowState = WindowState{};
    WindowCreateRequest request;
    request.width = 120;
    request.height = 90;
    ASSERT_TRUE(Window_Create(request));
    HWND window = static_cast<HWND>(PlatformWindow_Handle());
    ASSERT_NE(window, nullptr);
    g_WindowState.graphicsResetPending = false;
    // A move on the same monitor asks for nothing.
    SetWindowPos(window, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_FALSE(g_WindowState.graphicsResetPending);
    SendMessageW(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 1024));
    EXPECT_TRUE(g_WindowState.graphicsResetPending);
    Window_Destroy();
    g_WindowState = WindowState{};
}

}  // namespace
