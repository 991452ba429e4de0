// Vorrel.exe under Wine draws a built room: a background layer's colour,
// sprites of instances without Draw events on layers of different depths
// (the deeper one under), an invisible instance not drawn, two views of
// the same part of the room side by side, and a GUI bar from a Draw GUI
// event; the pixels are read from the display at the window's client area.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "TestGames.h"
#include "WineTestPaths.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

// Colours have red in the lowest byte: 0xFF0000FF is red, the background 0xFF808000 shows as (0,
// 128, 128) and 65535 is yellow. The GUI rectangle, pushed last argument first, runs from (0, 110)
// to (159, 119). Both views show room x 0 to 79, the second one 80 pixels further right, while the
// GUI bar spans the whole window.
const char kGame[] = R"(
[game]
name = exe_room
display_name = Room
format_version = 17
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x000000

[sprite spr_red]
size = 30 30
colour = 0xFF0000FF

[sprite spr_green]
size = 30 30
colour = 0xFF00FF00

[sprite spr_blue]
size = 20 20
colour = 0xFFFF0000

[code gui_draw]
push.i 65535
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 119
conv.i.v
push.i.e 159
conv.i.v
push.i.e 110
conv.i.v
push.i.e 0
conv.i.v
call.i draw_rectangle(5)
popz.v

[object obj_red]
sprite = spr_red

[object obj_green]
sprite = spr_green

[object obj_blue]
sprite = spr_blue
visible = false

[object obj_gui]
event draw 64 = gui_draw

[room rm_main]
width = 160
height = 120
views_enabled = true
view visible=1 x=0 y=0 w=80 h=120 port_x=0 port_y=0 port_w=80 port_h=120
view visible=1 x=0 y=0 w=80 h=120 port_x=80 port_y=0 port_w=80 port_h=120
layer Back type=background depth=200 sprite=-1 colour=0xFF808000
layer Low type=instances depth=100
instance obj_red 10 10
layer High type=instances depth=-100
instance obj_green 25 25
instance obj_blue 40 70
instance obj_gui 0 0
)";

TEST(VorrelExeRoom, LayersViewsAndTheGuiAppearInTheWindow) {
    char temp[MAX_PATH + 1];
    // The path comes back with a trailing backslash, so the file name follows directly.
    GetTempPathA(MAX_PATH + 1, temp);
    const std::string path = std::string(temp) + "vorrel_graphics_exe_room.win";
    const auto image = vtest::BuildGame(kGame, "exe_room.txt");
    // The temporary stream closes at the end of this statement, before the game opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));

    // The game inherits this variable, since it is started without an environment of its own.
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring exe = HostPath(VORREL_EXE);
    // CreateProcessW needs a command line it may change, hence a string object and not a literal.
    std::wstring line = L"\"" + exe + L"\" -game \"" + std::wstring(path.begin(), path.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    HWND window = nullptr;
    // Gives the game about 20 s to show a window. The inner loop goes through the windows of this
    // class and takes a visible one of the started process.
    for (int i = 0; i < 400 && !window; ++i) {
        for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w;
             w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == process.dwProcessId && IsWindowVisible(w)) window = w;
        }
        if (!window) std::this_thread::sleep_for(50ms);
    }
    struct Probe {
        int x, y;
        COLORREF want;
        const char* what;
    };
    // Red covers 10 to 39 and green 25 to 54 in both directions, so (30, 30) is in the overlap,
    // where the layer of depth -100 must win over the one of depth 100. Points in the second view
    // are the room's x plus 80: 95 is room x 15. (45, 75) lies inside the place of the invisible
    // blue square, 40 to 59 by 70 to 89, so blue there would mean that it was drawn.
    const Probe probes[] = {
        {15, 15, RGB(255, 0, 0), "red, deeper layer"},
        {30, 30, RGB(0, 255, 0), "green over red"},
        {50, 50, RGB(0, 255, 0), "green alone"},
        {95, 15, RGB(255, 0, 0), "red in the second view"},
        {110, 30, RGB(0, 255, 0), "green in the second view"},
        {45, 75, RGB(0, 128, 128), "invisible instance: background"},
        {70, 100, RGB(0, 128, 128), "background layer"},
        {20, 115, RGB(255, 255, 0), "GUI bar"},
        {150, 115, RGB(255, 255, 0), "GUI bar across both views"},
    };
    // One entry for each probe, black until read; no probe expects black.
    COLORREF seen[sizeof probes / sizeof probes[0]] = {};
    RECT client{};
    if (window) {
        // Leaves time for frames to be drawn and presented after the window first becomes visible.
        std::this_thread::sleep_for(700ms);
        GetClientRect(window, &client);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        for (size_t i = 0; i < sizeof probes / sizeof probes[0]; ++i)
            seen[i] = GetPixel(dc, origin.x + probes[i].x, origin.y + probes[i].y);
        ReleaseDC(nullptr, dc);
        // Posted after the pixels are read, so the game ends by itself and its exit code can be
        // checked.
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    // A game still running after 20 s is stopped with 99, which the check for code 0 reports.
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DeleteFileA(path.c_str());
    // Comes after the handles and the file are dealt with, as a failed ASSERT returns from the
    // test at once.
    ASSERT_NE(window, nullptr) << "no visible game window";
    EXPECT_EQ(client.right - client.left, 160);
    EXPECT_EQ(client.bottom - client.top, 120);
    // Compared exactly, without a tolerance: these are flat colours drawn without a filter.
    for (size_t i = 0; i < sizeof probes / sizeof probes[0]; ++i)
        EXPECT_EQ(seen[i], probes[i].want) << probes[i].what << " at " << probes[i].x << "," << probes[i].y;
    EXPECT_EQ(code, 0u);
}

}  // namespace
#endif
