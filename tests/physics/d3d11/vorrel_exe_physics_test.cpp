// Vorrel.exe under Wine draws a room's physics world: a static floor drawn by
// physics_world_draw_debug in its Draw event is read from the display at the
// window's client area, in the library's colour for static bodies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestGames.h"
#include "VorrelExeRun.h"

#ifdef VORREL_EXE
namespace {

const char kGame[] = R"(
[game]
name = exe_physics
display_name = Physics
format_version = 17
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x402010

[sprite spr_floor]
size = 80 40
shape = box
colour = 0xFFFFFFFF

[code floor_draw]
push.i 1
conv.i.v
call.i physics_world_draw_debug(1)
popz.v

[object obj_floor]
sprite = spr_floor
physics = true
physics_shape = 1
physics_density = 0
point = 0 0
point = 80 0
point = 80 40
point = 0 40
event draw 0 = floor_draw

[room rm_main]
width = 160
height = 120
physics_world = true
gravity = 0 10
pixels_to_metres = 0.1
instance obj_floor 40 40
)";

::testing::AssertionResult Near(COLORREF got, COLORREF want) {
    const int d[3] = {std::abs(GetRValue(got) - GetRValue(want)), std::abs(GetGValue(got) - GetGValue(want)),
                      std::abs(GetBValue(got) - GetBValue(want))};
    if (d[0] <= 3 && d[1] <= 3 && d[2] <= 3) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << int(GetRValue(got)) << "," << int(GetGValue(got)) << ","
                                         << int(GetBValue(got)) << " want " << int(GetRValue(want)) << ","
                                         << int(GetGValue(want)) << "," << int(GetBValue(want));
}

TEST(VorrelExePhysics, TheWorldsDebugDrawingAppearsInTheWindow) {
    using namespace std::chrono_literals;
    const auto image = vtest::BuildGame(kGame, "exe_physics.txt");
    const std::string path = TempFolder() + "vorrel_physics_exe.win";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring exe = HostPath(VORREL_EXE);
    std::wstring line = L"\"" + exe + L"\" -game \"" + std::wstring(path.begin(), path.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    HWND window = nullptr;
    for (int i = 0; i < 400 && !window; ++i) {
        for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w;
             w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == process.dwProcessId && IsWindowVisible(w)) window = w;
        }
        if (!window) std::this_thread::sleep_for(50ms);
    }
    COLORREF floor = 0, back = 0;
    if (window) {
        std::this_thread::sleep_for(700ms);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        floor = GetPixel(dc, origin.x + 80, origin.y + 60);
        back = GetPixel(dc, origin.x + 10, origin.y + 10);
        ReleaseDC(nullptr, dc);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DeleteFileA(path.c_str());
    ASSERT_NE(window, nullptr) << "no visible game window";
    // The library fills static bodies in (0.5, 0.9, 0.5): 128, 230, 128.
    EXPECT_TRUE(Near(floor, RGB(128, 230, 128))) << "floor";
    EXPECT_TRUE(Near(back, RGB(0x10, 0x20, 0x40))) << "window colour";
    EXPECT_EQ(code, 0u);
}

}  // namespace
#endif
