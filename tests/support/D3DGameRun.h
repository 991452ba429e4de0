// A game built from the builder's text form, run through the run sequence
// on the Direct3D 11 device with a visible window of its own: the window is
// opened, the load prepared with the test's modules, the game loaded,
// graphics started (in the window step or after the load), frames ticked
// and the screen texture read back. Everything is undone when the run goes
// out of scope, also after a failed assertion.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestGames.h"
#include "d3d11/D3DFixture.h"
#include "gamedata/GameData.h"
#include "graphics/GraphicsStartup.h"
#include "runtime/Game.h"
#include "runtime/GameRun.h"
#include "runtime/MainLoop.h"
#include "runtime/SubsystemHooks.h"

class D3DGameRun {
public:
    static constexpr int32_t kWidth = 64, kHeight = 48;

    // Opens the run's window at (x, y) on a fresh platform device; false when
    // no window could be made.
    bool Open(int32_t x, int32_t y) {
        PlatformDialog_SetScripted(true);
        GraphicsTest_Reset();
        SubsystemHooks_Reset();
        g_GpuDevice = GpuDevice_CreatePlatform();
        window = D3DTest_CreateWindow(kWidth, kHeight, true, x, y);
        s_window = window;
        return window != nullptr;
    }

    // Prepares the load with `modules`. With `graphicsInWindowStep` the
    // device starts in the run's window step, before the chunks are read
    // (a game whose shaders are compiled at load needs it); otherwise the
    // test calls StartGraphics after the load.
    void Prepare(ModuleList modules, bool graphicsInWindowStep) {
        GameRunSetup setup;
        setup.modules = modules;
        setup.fatalExit = NoExit;
        if (graphicsInWindowStep) setup.window = WindowStep;
        Runtime_PrepareGameLoad(setup);
    }

    // Builds the game from `text` (named `origin` in messages) and loads it.
    bool Load(const std::string& text, const char* origin, std::string* why) {
        game = vtest::BuildGame(text, origin);
        GameData_UseImage(game.bytes.data(), game.bytes.size());
        return Runtime_LoadGameImage(why);
    }

    bool StartGraphics() { return Graphics_StartUp(window, kWidth, kHeight); }

    // Starts the game and runs up to `frames` frames of the main loop, each
    // followed by the window messages; false when the game did not start.
    bool RunFrames(int32_t frames) {
        g_MainLoopSettings.timingMethod = 0;
        if (!Runtime_StartGame()) return false;
        for (int32_t i = 0; i < frames && g_Game.running; ++i) {
            MainLoop_Tick();
            MessagePump_Process();
        }
        return true;
    }

    // The screen texture's pixels (0xAABBGGRR) into *screen; false when the
    // device could not read them.
    bool ReadScreen(std::vector<uint32_t>* screen) {
        screen->assign(size_t(kWidth) * kHeight, 0);
        return g_GpuDevice->ReadPixels(g_Device.screenTexture, 0, 0, kWidth, kHeight, screen->data());
    }

    ~D3DGameRun() {
        Runtime_EndGame();
        Runtime_UnloadGame();
        GameData_UseImage(nullptr, 0);
        GraphicsTest_Reset();
        SubsystemHooks_Reset();
        if (window) DestroyWindow(window);
        s_window = nullptr;
    }

    HWND window = nullptr;
    vorrel::builder::GameImage game;

private:
    static void NoExit(int) {}
    static bool WindowStep(std::string* why) {
        if (Graphics_StartUp(s_window, kWidth, kHeight)) return true;
        *why = "no graphics device";
        return false;
    }
    static inline HWND s_window = nullptr;
};
