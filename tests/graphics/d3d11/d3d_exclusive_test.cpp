// Exclusive full screen on Direct3D 11: entered through the swap chain on
// the window's output, left before the swap chain goes and when the game
// leaves full screen; when the system refuses it the window covers the
// monitor instead and the log says so.
#include "d3d11/D3DFixture.h"

#include <dxgi.h>

#include <string>

#include "core/DebugOutput.h"
#include "graphics/d3d11/D3D11Device.h"
#include "platform/SharedBlock.h"
#include "platform/Window.h"

namespace {

using D3DExclusiveTest = D3DGraphicsTest;

bool SwapChainFullscreen() {
    GpuAdapterInfo info;
    if (!g_GpuDevice->AdapterInfo(&info)) return false;
    auto* chain = static_cast<IDXGISwapChain*>(info.swapChain);
    BOOL on = FALSE;
    return chain && SUCCEEDED(chain->GetFullscreenState(&on, nullptr)) && on;
}

TEST_F(D3DExclusiveTest, EnteredOnTheOutputLeftCleanlyOrRefusedToACoveringWindow) {
    SharedVorrelBlock& block = SharedBlock();
    const SharedVorrelBlock saved = block;
    int32_t monitorW = 0, monitorH = 0;
    Display_GetMonitorSize(window, &monitorW, &monitorH);
    g_WindowState.windowedStyle = kStyleBorderless;
    g_DebugOutputSinks.captureEnabled = true;
    struct Case {
        const char* what;
        bool refused;
    } cases[] = {{"refused", true}, {"entered", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DebugOutput_ClearCapture();
        block.fullscreen = 1;
        block.borderlessFullscreen = 0;
        block.windowedWidth = kWidth;
        block.windowedHeight = kHeight;
        if (c.refused) D3D11Device_InjectFailure("SetFullscreenState", int32_t(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE));
        g_WindowState.graphicsResetPending = true;
        ASSERT_TRUE(Graphics_ResetDevice());
        D3D11Device_InjectFailure("", 0);
        const std::string log = DebugOutput_CapturedText();
        RECT client{};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, monitorW);
        EXPECT_EQ(client.bottom, monitorH);
        int32_t w = 0, h = 0;
        D3D11Device_BackBufferSize(&w, &h);
        EXPECT_EQ(w, monitorW);
        EXPECT_EQ(h, monitorH);
        if (c.refused) {
            EXPECT_NE(log.find("Couldn't set app to fullscreen (HRESULT: 0x887A0022). Will try again later...\n"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("Exclusive full screen unavailable"), std::string::npos) << log;
            EXPECT_EQ(block.swapChainFullscreen, 0);
            EXPECT_FALSE(SwapChainFullscreen());
        } else {
            EXPECT_NE(log.find("Successfully set fullscreen state during resize\n"), std::string::npos) << log;
            EXPECT_EQ(block.swapChainFullscreen, 1);
            EXPECT_TRUE(SwapChainFullscreen());
            // A frame is drawn and presented in exclusive full screen.
            ASSERT_TRUE(Graphics_BeginFrame());
            Graphics_ClearColour(0xFF0000FFu);
            EXPECT_TRUE(Graphics_EndFrame(true));
        }
        // Leaving full screen leaves the exclusive mode before anything else.
        block.fullscreen = 0;
        g_WindowState.graphicsResetPending = true;
        ASSERT_TRUE(Graphics_ResetDevice());
        EXPECT_FALSE(SwapChainFullscreen());
        EXPECT_EQ(block.swapChainFullscreen, 0);
        D3D11Device_BackBufferSize(&w, &h);
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
    }
    // Shutdown with the swap chain in exclusive full screen leaves it first.
    DebugOutput_ClearCapture();
    block.fullscreen = 1;
    g_WindowState.graphicsResetPending = true;
    ASSERT_TRUE(Graphics_ResetDevice());
    EXPECT_TRUE(SwapChainFullscreen());
    g_GpuDevice->ReleaseSwapChain();
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("Exiting fullscreen before destroying swap chain\n"),
              std::string::npos);
    EXPECT_EQ(block.swapChainFullscreen, 0);
    block = saved;
    DebugOutput_ResetSinks();
}

}  // namespace
