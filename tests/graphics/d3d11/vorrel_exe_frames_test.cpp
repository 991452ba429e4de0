// Vorrel.exe under Wine draws and presents its frames: a game whose Draw
// event draws a rectangle and a circle runs in its window, and the shapes
// are read from the display at the window's client area.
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

// Arguments are pushed last first, so 0, 60, 70, 20, 10 reads as draw_rectangle(10, 20, 70, 60,
// 0), where the final 0 asks for a filled shape. Colours have red in the lowest byte: 255 is red,
// 65280 (0x00FF00) green, and the window colour 0x402010 appears as red 0x10, green 0x20, blue
// 0x40.
const char kGame[] = R"(
[game]
name = exe_shapes
display_name = Shapes
format_version = 17
window_width = 160
window_height = 120
flags = 0
game_speed = 60
debugger_disabled = true

[options]
window_colour = 0x402010

[code shape_draw]
push.i 255
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 60
conv.i.v
push.i.e 70
conv.i.v
push.i.e 20
conv.i.v
push.i.e 10
conv.i.v
call.i draw_rectangle(5)
popz.v
push.i 65280
conv.i.v
call.i draw_set_colour(1)
popz.v
push.i.e 0
conv.i.v
push.i.e 20
conv.i.v
push.i.e 80
conv.i.v
push.i.e 120
conv.i.v
call.i draw_circle(4)
popz.v

[object obj_shape]
event draw 0 = shape_draw

[room rm_main]
width = 160
height = 120
instance obj_shape 0 0
)";

TEST(VorrelExeFrames, DrawnShapesAppearInTheWindow) {
    // A red rectangle (10, 20)-(70, 60) and a green circle at (120, 80), radius 20.
    const std::string text = kGame;
    // GetTempPathA ends its result with a backslash, so the file name can be appended directly.
    char temp[MAX_PATH + 1];
    GetTempPathA(MAX_PATH + 1, temp);
    const std::string path = std::string(temp) + "vorrel_graphics_exe_shapes.win";
    const auto image = vtest::BuildGame(text, "exe_shapes.txt");
    // The stream is a temporary and closes at the end of the statement, so the whole file is on
    // disk before the game starts.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));

    // Set in this process and inherited by the game, because CreateProcessW gets no environment
    // block of its own.
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring exe = HostPath(VORREL_EXE);
    // Kept in a std::wstring because CreateProcessW may write into its command line, so a literal
    // will not do. The quotes hold paths with spaces together.
    std::wstring line = L"\"" + exe + L"\" -game \"" + std::wstring(path.begin(), path.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    HWND window = nullptr;
    // Polls for up to 400 x 50 ms, about 20 s. The process id is compared because another running
    // game may have a window of the same class.
    for (int i = 0; i < 400 && !window; ++i) {
        for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w; w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == process.dwProcessId && IsWindowVisible(w)) window = w;
        }
        if (!window) std::this_thread::sleep_for(50ms);
    }
    COLORREF red = 0, green = 0, back = 0;
    RECT client{};
    if (window) {
        std::this_thread::sleep_for(700ms);  // frames keep coming at 60 per second
        GetClientRect(window, &client);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        HDC dc = GetDC(nullptr);
        // (40, 40) is the middle of the rectangle and (121, 81) lies just off the circle's centre.
        // (150, 10) is outside both, as the circle spans x 100 to 140 and y 60 to 100.
        red = GetPixel(dc, origin.x + 40, origin.y + 40);
        green = GetPixel(dc, origin.x + 121, origin.y + 81);
        back = GetPixel(dc, origin.x + 150, origin.y + 10);
        ReleaseDC(nullptr, dc);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    // A game that does not close in 20 s is ended with code 99, so a hang also fails the exit code
    // check.
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DeleteFileA(path.c_str());
    // Checked after the handles are closed and the file is deleted, so a failure here leaves
    // nothing behind.
    ASSERT_NE(window, nullptr) << "no visible game window";
    EXPECT_EQ(client.right - client.left, 160);
    EXPECT_EQ(client.bottom - client.top, 120);
    EXPECT_EQ(red, RGB(255, 0, 0)) << "rectangle";
    EXPECT_EQ(green, RGB(0, 255, 0)) << "circle";
    EXPECT_EQ(back, RGB(0x10, 0x20, 0x40)) << "window colour";
    EXPECT_EQ(code, 0u);
}

}  // namespace
#endif
