// Vorrel.exe under Wine: a 160 x 120 game whose window is made twice as
// large reads mouse_x / mouse_y as room positions. The pointer is moved
// and clicked with xdotool; the game logs the position of the click.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "TestGames.h"
#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

// The pushes run from last argument to first: mouse_y, mouse_x, then the format text. So {0} is x
// and {1} is y, and the logged line reads "click at x y".
const char kGame[] = R"(
[game]
name = exe_mouse
display_name = Mouse
format_version = 17
window_width = 160
window_height = 120
flags = 0x40
game_speed = 60
debugger_disabled = true

[code log_click]
push.v builtin.$mouse_y$
push.v builtin.$mouse_x$
push.s "click at {0} {1}"
conv.s.v
call.i show_debug_message(3)
popz.v

[object obj_probe]
event mouse 53 = log_click

[room rm_main]
width = 160
height = 120
instance obj_probe 0 0
)";

TEST(VorrelExeMouse, AClickInAWindowTwiceTheRoomsSizeIsARoomPosition) {
    if (GetFileAttributesW(kXdotoolPath) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no xdotool";
    const std::string path = TempFolder() + "vorrel_graphics_exe_mouse.win";
    const std::string outPath = TempFolder() + "vorrel_graphics_exe_mouse_out.txt";
    const auto image = vtest::BuildGame(kGame, "exe_mouse.txt");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    // The pointer is put in the screen's corner before the game starts, so the later move over the
    // window is a real movement.
    RunXdotool("mousemove 0 0");
    std::this_thread::sleep_for(300ms);

    PROCESS_INFORMATION process;
    // VorrelExe_Start fills in the process record, which is not initialised here; the ASSERT keeps
    // the code below from using it after a failed start.
    ASSERT_TRUE(VorrelExe_Start(VORREL_EXE, path, outPath, &process));
    HWND window = nullptr;
    // Waits up to about 20 s for a visible window that belongs to this process, not to another
    // game with the same class.
    for (int i = 0; i < 400 && !window; ++i) {
        for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w;
             w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == process.dwProcessId && IsWindowVisible(w)) window = w;
        }
        if (!window) std::this_thread::sleep_for(50ms);
    }
    RECT client{};
    if (window) {
        std::this_thread::sleep_for(500ms);
        // The client area made 320 x 240.
        RECT outer{}, inner{};
        GetWindowRect(window, &outer);
        GetClientRect(window, &inner);
        // SetWindowPos takes the outer size, so the border and title bar are measured and added to
        // the wanted client size. A client rectangle starts at (0, 0), so its right and bottom are
        // its width and height.
        const int frameW = (outer.right - outer.left) - inner.right, frameH = (outer.bottom - outer.top) - inner.bottom;
        SetWindowPos(window, nullptr, 0, 0, 320 + frameW, 240 + frameH, SWP_NOMOVE | SWP_NOZORDER);
        std::this_thread::sleep_for(700ms);
        // The client area is measured again after the resize, for the check below and to find
        // where the click must land.
        GetClientRect(window, &client);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        // Client point (200, 100) in a window at twice the room's size is room position (100, 50).
        // The two numbers differ, so swapped axes would show.
        const std::string at = std::to_string(origin.x + 200) + " " + std::to_string(origin.y + 100);
        // The button is held for 0.2 s, about twelve steps at 60 per second, so the press spans
        // several steps.
        RunXdotool("mousemove " + at + " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1");
        std::this_thread::sleep_for(1500ms);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Read once the process has ended, so the log is complete, and before the file is deleted.
    const std::string log = ReadAll(outPath);
    DeleteFileA(path.c_str());
    DeleteFileA(outPath.c_str());
    ASSERT_NE(window, nullptr) << "no visible game window";
    ASSERT_EQ(client.right, 320) << "the window could not be resized";
    EXPECT_NE(log.find("click at 100 50"), std::string::npos) << log;
}

}  // namespace
#endif
