// Vorrel.exe under Wine: a game that places, sizes, limits and names its
// window on a left click, logs what the display and window builtins read on
// a right click, minimises the window on a middle click and logs the frames
// that os_is_paused marks. The pointer is moved with xdotool; the test reads
// the window back through the system, checks the size limits hold when the
// window is sized from outside, and brings a window of its own to the front.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "TestGames.h"
#include "VorrelExeRun.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

#define PUSH_INT(n) "push.i " #n "\nconv.i.v\n"
#define CALL(name, n) "call.i " name "(" #n ")\npopz.v\n"

const char kGame[] =
    "[game]\n"
    "name = exe_display\n"
    "display_name = Display\n"
    "format_version = 17\n"
    "window_width = 200\n"
    "window_height = 160\n"
    "flags = 0x40\n"
    "game_speed = 60\n"
    "debugger_disabled = true\n"
    "\n"
    "[code apply_geometry]\n"
    "push.s \"Display probe\"\nconv.s.v\n" CALL("window_set_caption", 1)  //
    PUSH_INT(250) CALL("window_set_min_width", 1)                           //
    PUSH_INT(400) CALL("window_set_max_width", 1)                           //
    PUSH_INT(150) CALL("window_set_min_height", 1)                          //
    PUSH_INT(300) CALL("window_set_max_height", 1)                          //
    PUSH_INT(90) PUSH_INT(120) CALL("window_set_position", 2)               //
    PUSH_INT(200) PUSH_INT(320) CALL("window_set_size", 2)                  //
    "\n"
    "[code log_probe]\n"
    "call.i display_mouse_get_y(0)\n"
    "call.i display_mouse_get_x(0)\n"
    "call.i window_get_height(0)\n"
    "call.i window_get_width(0)\n"
    "call.i window_get_y(0)\n"
    "call.i window_get_x(0)\n"
    "call.i display_get_height(0)\n"
    "call.i display_get_width(0)\n"
    "push.s \"probe {0} {1} {2} {3} {4} {5} {6} {7} end\"\nconv.s.v\n" CALL("show_debug_message", 9)
    "\n"
    "[code minimise]\n" CALL("window_minimise", 0)
    "\n"
    "[code note_pause]\n"
    "call.i os_is_paused(0)\npush.i.e 1\nset.i.v eq\nbf not_paused\n"
    "push.s \"paused frame\"\nconv.s.v\n" CALL("show_debug_message", 1)
    "not_paused:\n"
    "\n"
    "[object obj_probe]\n"
    "event mouse 53 = apply_geometry\n"
    "event mouse 54 = log_probe\n"
    "event mouse 55 = minimise\n"
    "event step 0 = note_pause\n"
    "\n"
    "[room rm_main]\n"
    "width = 200\n"
    "height = 160\n"
    "instance obj_probe 0 0\n";

POINT ClientOrigin(HWND window) {
    POINT p{0, 0};
    ClientToScreen(window, &p);
    return p;
}

SIZE ClientSize(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return SIZE{r.right, r.bottom};
}

// Sizes the window's frame for a client area of w x h, as a user's drag would.
void SizeFromOutside(HWND window, int w, int h) {
    RECT outer{}, inner{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &inner);
    const int frameW = (outer.right - outer.left) - inner.right, frameH = (outer.bottom - outer.top) - inner.bottom;
    SetWindowPos(window, nullptr, 0, 0, w + frameW, h + frameH, SWP_NOMOVE | SWP_NOZORDER);
}

TEST(VorrelExeDisplay, TheGamePlacesSizesAndLimitsItsWindowAndReadsThePointer) {
    if (GetFileAttributesW(kXdotoolPath) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no xdotool";
    const auto image = vtest::BuildGame(kGame, "exe_display.txt");
    std::wstring caption;
    SIZE applied{}, tooLarge{}, tooSmall{};
    POINT origin{}, pointer{};
    bool minimised = false;
    std::string logAfterSwitch;
    const VorrelExeRun run =
        VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_graphics_exe_display", 500, [&](HWND w) {
            POINT o = ClientOrigin(w);
            RunXdotool("mousemove " + std::to_string(o.x + 20) + " " + std::to_string(o.y + 20) +
                           " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1",
                       5000);
            std::this_thread::sleep_for(1500ms);
            wchar_t text[64] = {};
            GetWindowTextW(w, text, 64);
            caption = text;
            applied = ClientSize(w);
            origin = ClientOrigin(w);
            SizeFromOutside(w, 1000, 900);
            std::this_thread::sleep_for(300ms);
            tooLarge = ClientSize(w);
            SizeFromOutside(w, 20, 10);
            std::this_thread::sleep_for(300ms);
            tooSmall = ClientSize(w);
            std::this_thread::sleep_for(700ms);
            origin = ClientOrigin(w);
            pointer = POINT{origin.x + 33, origin.y + 44};
            RunXdotool("mousemove " + std::to_string(pointer.x) + " " + std::to_string(pointer.y) +
                           " sleep 0.3 mousedown 3 sleep 0.2 mouseup 3",
                       5000);
            std::this_thread::sleep_for(1500ms);
            // Another program's window comes to the front: the game's window is
            // deactivated and the game sees one paused frame.
            HWND other = CreateWindowExW(0, L"STATIC", L"other program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100,
                                         80, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            SetForegroundWindow(other);
            for (int i = 0; i < 20; ++i) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
                std::this_thread::sleep_for(50ms);
            }
            logAfterSwitch = ReadAll(TempFolder() + "vorrel_graphics_exe_display_out.txt");
            DestroyWindow(other);
            // window_minimise on a middle click.
            RunXdotool("mousemove " + std::to_string(pointer.x) + " " + std::to_string(pointer.y) +
                           " sleep 0.3 mousedown 2 sleep 0.2 mouseup 2",
                       5000);
            std::this_thread::sleep_for(1000ms);
            minimised = IsIconic(w) != FALSE;
        });
    ASSERT_TRUE(run.windowShown) << run.log;
    EXPECT_EQ(caption, L"Display probe");
    EXPECT_EQ(applied.cx, 320);
    EXPECT_EQ(applied.cy, 200);
    // The client area sits where the game put it (within a frame's slack).
    EXPECT_NEAR(origin.x, 120, 16);
    EXPECT_NEAR(origin.y, 90, 40);
    // The limits hold against sizes from outside.
    EXPECT_EQ(tooLarge.cx, 400);
    EXPECT_EQ(tooLarge.cy, 300);
    EXPECT_EQ(tooSmall.cx, 250);
    EXPECT_EQ(tooSmall.cy, 150);

    const size_t at = run.log.find("probe ");
    ASSERT_NE(at, std::string::npos) << run.log;
    int values[8] = {};
    ASSERT_EQ(std::sscanf(run.log.c_str() + at, "probe %d %d %d %d %d %d %d %d end", &values[0], &values[1], &values[2],
                          &values[3], &values[4], &values[5], &values[6], &values[7]),
              8)
        << run.log;
    EXPECT_EQ(values[0], GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(values[1], GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(values[2], origin.x);
    EXPECT_EQ(values[3], origin.y);
    EXPECT_EQ(values[4], 250);
    EXPECT_EQ(values[5], 150);
    EXPECT_EQ(values[6], pointer.x);
    EXPECT_EQ(values[7], pointer.y);

    EXPECT_TRUE(minimised);
    const size_t paused = logAfterSwitch.find("paused frame");
    EXPECT_NE(paused, std::string::npos) << logAfterSwitch;
    EXPECT_EQ(logAfterSwitch.find("paused frame", paused + 1), std::string::npos) << "paused in one frame only\n"
                                                                                  << logAfterSwitch;
}

}  // namespace
#endif
