// Graphics started on the Direct3D 11 device with a window of its own (the
// tests do not need the game's window code).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "graphics/Texture.h"
#include "graphics/d3d11/D3D11Device.h"
#include "platform/Dialog.h"
#include "support/GraphicsReset.h"

// Creates a borderless window and starts the graphics on it for each test, then takes both down
// again. The window class is registered once per process, on the first call. The fixture's Start
// resets the graphics state, creates the device and the window, and only then initialises, since
// the initialisation needs the window handle and its size. Tests draw and then compare the pixels
// that ReadScreen returns.
inline HWND D3DTest_CreateWindow(int32_t width, int32_t height, bool visible, int32_t x = 100, int32_t y = 100) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VorrelGraphicsTest";
        RegisterClassW(&wc);
        registered = true;
    }
    const DWORD style = WS_POPUP;
    RECT r{0, 0, width, height};
    AdjustWindowRect(&r, style, FALSE);
    HWND hwnd = CreateWindowExW(0, L"VorrelGraphicsTest", L"graphics test", style | (visible ? WS_VISIBLE : 0), x, y,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
    return hwnd;
}

class D3DGraphicsTest : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 64, kHeight = 48;

    void SetUp() override { Start(false); }

    void Start(bool visible, int32_t x = 100, int32_t y = 100) {
        PlatformDialog_SetScripted(true);
        GraphicsTest_Reset();
        // Clears any failure an earlier test injected before the new device is created.
        D3D11Device_InjectFailure("", 0);
        g_GpuDevice = GpuDevice_CreatePlatform();
        window = D3DTest_CreateWindow(kWidth, kHeight, visible, x, y);
        ASSERT_NE(window, nullptr);
        GraphicsStartInfo info;
        info.window = window;
        info.width = info.clientWidth = kWidth;
        info.height = info.clientHeight = kHeight;
        ASSERT_TRUE(GR_D3D_Init(info));
        g_DrawState.primitiveOffset = 0.0f;
        Draw_SetCirclePrecision(24);
    }

    void TearDown() override {
        D3D11Device_InjectFailure("", 0);
        // The graphics are released while their window still exists.
        GraphicsTest_Reset();
        // Start can stop at a failed assertion before it has a window, and TearDown still runs
        // then.
        if (window) DestroyWindow(window);
        window = nullptr;
    }

    // The screen texture's pixels (0xAABBGGRR).
    std::vector<uint32_t> ReadScreen() {
        std::vector<uint32_t> px(size_t(kWidth) * kHeight, 0);
        // Draws still waiting in the batch would be missing from the pixels read.
        Graphics_FlushBatch();
        EXPECT_TRUE(g_GpuDevice->ReadPixels(g_Device.screenTexture, 0, 0, kWidth, kHeight, px.data()));
        return px;
    }

    HWND window = nullptr;
};
