// Vorrel.exe under Wine: games that size and place their window in their
// create event, read back through the system once the graphics reset that
// the size asks for has run; and a game whose header starts it in full
// screen.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "TestGames.h"
#include "VorrelExeRun.h"

#ifdef VORREL_EXE
namespace {

// The # turns the number into text as written, and neighbouring string literals join into one, so
// these macros are chained without any operator.
#define PUSH_INT(n) "push.i " #n "\nconv.i.v\n"
// n must match the number of values pushed before it. They are pushed last first, so PUSH_INT(200)
// PUSH_INT(300) CALL("window_set_size", 2) asks for width 300 and height 200.
#define CALL(name, n) "call.i " name "(" #n ")\npopz.v\n"

// The header and the room are 200 x 160, unlike the sizes the scripts ask for, so a resize that
// did not happen is visible. The create text becomes the code of the one instance's create event
// and must be whole assembler lines.
std::string Game(const std::string& name, const std::string& flags, const std::string& create) {
    return "[game]\n"
           "name = " +
           name +
           "\n"
           "display_name = Reset\n"
           "format_version = 17\n"
           "window_width = 200\n"
           "window_height = 160\n"
           "flags = " +
           flags +
           "\n"
           "game_speed = 60\n"
           "debugger_disabled = true\n"
           "\n"
           "[code place]\n" +
           create +
           "\n"
           "[object obj_place]\n"
           "event create = place\n"
           "\n"
           "[room rm_main]\n"
           "width = 200\n"
           "height = 160\n"
           "instance obj_place 0 0\n";
}

struct Shown {
    POINT origin{};
    SIZE client{};
    VorrelExeRun run;
};

// The callback writes the position and size into shown while the game runs, and the run's result
// is stored when it returns. Without a window both stay zero, so callers check windowShown first.
Shown RunAndRead(const std::string& name, const std::string& text) {
    const auto image = vtest::BuildGame(text, name + ".txt");
    Shown shown;
    shown.run = VorrelExe_RunGame(VORREL_EXE, image.bytes, name, 1200, [&](HWND w) {
        POINT p{0, 0};
        ClientToScreen(w, &p);
        RECT r{};
        GetClientRect(w, &r);
        shown.origin = p;
        shown.client = SIZE{r.right, r.bottom};
    });
    return shown;
}

TEST(VorrelExeReset, SizeAndPositionInOneStepKeepBoth) {
    // The script asks for 300 x 200 and then for position x = 40, y = 60 in the same event, before
    // the reset for the new size has run. Neither request may undo the other.
    const Shown s =
        RunAndRead("vorrel_exe_reset_place", Game("reset_place", "0x0",
                                                  PUSH_INT(200) PUSH_INT(300) CALL("window_set_size", 2) PUSH_INT(60)
                                                      PUSH_INT(40) CALL("window_set_position", 2)));
    ASSERT_TRUE(s.run.windowShown) << s.run.log;
    EXPECT_EQ(s.client.cx, 300);
    EXPECT_EQ(s.client.cy, 200);
    // The position read is that of the client area, not of the window's frame.
    EXPECT_NEAR(s.origin.x, 40, 2) << s.run.log;
    EXPECT_NEAR(s.origin.y, 60, 2) << s.run.log;
}

TEST(VorrelExeReset, CentreDuringAPendingResetCentresTheNewSize) {
    // Centring has to use the size asked for, not the one still shown. On a screen 1024 wide, 320
    // gives (1024 - 320 + 1) / 2 = 352, while the old width of 200 would give 412, far outside the
    // tolerance of 2.
    const Shown s = RunAndRead(
        "vorrel_exe_reset_centre",
        Game("reset_centre", "0x0", PUSH_INT(240) PUSH_INT(320) CALL("window_set_size", 2) CALL("window_center", 0)));
    ASSERT_TRUE(s.run.windowShown) << s.run.log;
    EXPECT_EQ(s.client.cx, 320);
    EXPECT_EQ(s.client.cy, 240);
    EXPECT_NEAR(s.origin.x, (GetSystemMetrics(SM_CXSCREEN) - 320 + 1) / 2, 2) << s.run.log;
    EXPECT_NEAR(s.origin.y, (GetSystemMetrics(SM_CYSCREEN) - 240 + 1) / 2, 2) << s.run.log;
}

TEST(VorrelExeReset, AWindowPlacedOffTheScreenIsBroughtBack) {
    // At x = -3000 a window 300 wide lies wholly to the left of the screen. Its x is expected to
    // come back to 0 while y, which was on the screen, stays 100.
    const Shown s = RunAndRead("vorrel_exe_reset_offscreen",
                               Game("reset_offscreen", "0x0",
                                    PUSH_INT(200) PUSH_INT(300) CALL("window_set_size", 2) PUSH_INT(100) PUSH_INT(-3000)
                                        CALL("window_set_position", 2)));
    ASSERT_TRUE(s.run.windowShown) << s.run.log;
    EXPECT_NEAR(s.origin.x, 0, 2) << s.run.log;
    EXPECT_NEAR(s.origin.y, 100, 2) << s.run.log;
}

TEST(VorrelExeReset, HeaderFullScreenFlagCoversTheMonitor) {
    // Full screen comes from the header flags alone; the create event only logs a line and sets no
    // size.
    const Shown s =
        RunAndRead("vorrel_exe_reset_fullscreen",
                   Game("reset_fullscreen", "0x1", "push.s \"started\"\nconv.s.v\n" CALL("show_debug_message", 1)));
    ASSERT_TRUE(s.run.windowShown) << s.run.log;
    EXPECT_EQ(s.client.cx, GetSystemMetrics(SM_CXSCREEN)) << s.run.log;
    EXPECT_EQ(s.client.cy, GetSystemMetrics(SM_CYSCREEN)) << s.run.log;
    EXPECT_EQ(s.origin.x, 0);
    EXPECT_EQ(s.origin.y, 0);
    // Exclusive when the system allows it, else the window covering the
    // monitor, said so.
    const bool exclusive = s.run.log.find("Successfully set fullscreen state") != std::string::npos;
    const bool covered = s.run.log.find("Exclusive full screen unavailable") != std::string::npos;
    // Either outcome passes, but one of the two messages must be in the log, so a window that
    // covers the monitor without saying how fails.
    EXPECT_TRUE(exclusive || covered) << s.run.log;
    std::printf("exclusive full screen: %s\n", exclusive ? "entered" : "not available, covering window");
}

}  // namespace
#endif
