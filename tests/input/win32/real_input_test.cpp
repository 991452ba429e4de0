// Real X input into Vorrel.exe's window under Wine: xdotool types keys,
// holds the left and then the right shift key, presses and releases three
// buttons, clicks the left one (quick clicks too) and turns the wheel on
// the virtual display; the built game logs every keyboard and mouse event it receives
// with show_debug_message, and the log must hold them in order. The walker
// example plays its sound for each of ten fast taps of the space bar.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestGames.h"
#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

// One logging script per event: "in: <text>", for the left button with the
// cursor in room space and the frame number (" f<n>").
std::string LogCode(const std::string& name, const std::string& text, bool withCursor) {
    std::string code = "[code " + name + "]\n";
    if (withCursor)
        return code +
               "push.v global.$frame$\npush.v builtin.$mouse_y$\npush.v builtin.$mouse_x$\npush.s \"in: " + text +
               " at {0} {1} f{2}\"\nconv.s.v\ncall.i show_debug_message(4)\npopz.v\n";
    return code + "push.s \"in: " + text + "\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
}

struct LoggedEvent {
    const char* event;  // "keypress 65", "mouse 53" ...
    const char* text;
    bool withCursor;
};

const LoggedEvent kEvents[] = {
    {"keypress 65", "press A", false},
    {"keyrelease 65", "release A", false},
    {"keypress 66", "press B", false},
    {"mouse 53", "left pressed", true},
    {"mouse 56", "left released", true},
    {"mouse 54", "right pressed", false},
    {"mouse 57", "right released", false},
    {"mouse 55", "middle pressed", false},
    {"mouse 58", "middle released", false},
    {"mouse 60", "wheel up", false},
    {"mouse 61", "wheel down", false},
};

// Shift's events with the state of each side (keyboard_check 160 and 161).
std::string ShiftCode(const std::string& name, const std::string& text) {
    return "[code " + name + "]\npush.i.e 161\nconv.i.v\ncall.i keyboard_check(1)\n"
           "push.i.e 160\nconv.i.v\ncall.i keyboard_check(1)\npush.s \"in: " + text +
           " left {0} right {1}\"\nconv.s.v\ncall.i show_debug_message(3)\npopz.v\n";
}

std::string Game() {
    std::string text =
        "[game]\nname = real_input\ndisplay_name = RealInputProbe\nformat_version = 17\n"
        "window_width = 200\nwindow_height = 150\ngame_speed = 60\ndebugger_disabled = true\n\n";
    // Frames are counted in the step event.
    text +=
        "[global_init]\ncode = init_globals\n\n[code init_globals]\npush.i.e 0\npop.v.i global.$frame$\n"
        "[code count_frame]\npush.v global.$frame$\npush.i.e 1\nadd.i.v\npop.v.v global.$frame$\n";
    std::string object = "[object o]\nevent step = count_frame\n";
    int n = 0;
    for (const LoggedEvent& e : kEvents) {
        const std::string name = "log_" + std::to_string(n++);
        text += LogCode(name, e.text, e.withCursor);
        object += "event " + std::string(e.event) + " = " + name + "\n";
    }
    text += ShiftCode("shift_down", "press shift") + ShiftCode("shift_up", "release shift");
    object += "event keypress 16 = shift_down\nevent keyrelease 16 = shift_up\n";
    // F2 ends the run: the typed text, then the end marker.
    text += "[code on_f2]\npush.v builtin.$keyboard_string$\n"
            "push.s \"in: typed '{0}'\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
            "push.s \"in: end\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
    object += "event keypress 113 = on_f2\n";
    return text + object + "\n[room r0]\nwidth = 200\nheight = 150\ninstance o 0 0\n";
}

// The frame number at the end of a left-button line, -1 for other lines.
int FrameOf(const std::string& line) {
    const size_t at = line.rfind(" f");
    return line.rfind("left ", 0) == 0 && at != std::string::npos ? std::atoi(line.c_str() + at + 2) : -1;
}

// The lines the game logged, in order, without the frame numbers.
std::vector<std::string> LoggedLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("in: ", 0) != 0) continue;
        line = line.substr(4);
        lines.push_back(FrameOf(line) < 0 ? line : line.substr(0, line.rfind(" f")));
    }
    return lines;
}

struct RealRun {
    bool sawWindow = false, started = false, ended = false;
    std::string log;
};

// Runs a built game in Vorrel.exe, focuses its window (found by its
// caption), and plays the xdotool script made from the window's client
// point (50, 40) on the screen; waits for "in: end" in the log.
RealRun RunWithXInput(const std::string& gameText, const char* caption, const char* fileName,
                      std::string (*script)(POINT at)) {
    RealRun run;
    const std::string path = TempFolder() + fileName + ".win";
    const auto image = vtest::BuildGame(gameText, std::string(fileName) + ".txt");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    const std::string outPath = TempFolder() + fileName + "_out.txt";

    PROCESS_INFORMATION process;
    if (!VorrelExe_Start(VORREL_EXE, path, outPath, &process)) return run;

    HWND window = nullptr;
    for (int i = 0; i < 400 && !window; ++i) {
        for (HWND w = FindWindowW(L"ZBLumenkastZB", nullptr); w; w = FindWindowExW(nullptr, w, L"ZBLumenkastZB", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == process.dwProcessId && IsWindowVisible(w)) window = w;
        }
        if (!window) std::this_thread::sleep_for(50ms);
    }
    if (window) {
        run.sawWindow = true;
        std::this_thread::sleep_for(500ms);  // the first frames run
        POINT at{50, 40};
        ClientToScreen(window, &at);
        // The keys go to the window with the X input focus: make sure it is
        // the game's.
        run.started = RunXdotool(std::string("search --sync --name ^") + caption + "$ windowfocus --sync");
        std::this_thread::sleep_for(1s);
        run.started = run.started && RunXdotool(script(at));
        for (int i = 0; run.started && i < 400 && !run.ended; ++i) {
            run.ended = ReadAll(outPath).find("in: end") != std::string::npos;
            if (!run.ended) std::this_thread::sleep_for(50ms);
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    VorrelExe_Wait(process, 20000);
    run.log = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(path.c_str());
    return run;
}

TEST(RealInput, KeysShiftButtonsAndWheelReachTheGameInOrder) {
    // Each step waits long enough for a frame (60 per second) to see it.
    // The shift keys go by their X key codes (50 left, 62 right): by name
    // xdotool holds the left shift as a modifier for the right one.
    const RealRun run = RunWithXInput(Game(), "RealInputProbe", "vorrel_real_input", [](POINT at) {
        return "mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
               " sleep 0.3 key a sleep 0.3"
               " keydown 50 sleep 0.3 key b sleep 0.3 keyup 50 sleep 0.3"
               " keydown 62 sleep 0.3 keyup 62 sleep 0.3"
               " mousedown 1 sleep 0.3 mouseup 1 sleep 0.3 click 1 sleep 0.3"
               " mousedown 3 sleep 0.3 mouseup 3 sleep 0.3 mousedown 2 sleep 0.3 mouseup 2 sleep 0.3"
               " click 4 sleep 0.3 click 5 sleep 0.3 key h i sleep 0.3 key F2";
    });
    const bool& ended = run.ended;
    const std::string& log = run.log;
    ASSERT_TRUE(run.sawWindow) << "no visible game window\n" << log;
    ASSERT_TRUE(run.started) << "xdotool could not be started (scripts/setup.sh installs it)";
    EXPECT_TRUE(ended) << log;
    const std::vector<std::string> expected = {
        "press A",
        "release A",
        "press shift left 1 right 0",
        "press B",
        "release shift left 0 right 0",
        "press shift left 0 right 1",
        "release shift left 0 right 0",
        "left pressed at 50 40",
        "left released at 50 40",
        "left pressed at 50 40",  // a click: its press even within one frame
        "left released at 50 40",
        "right pressed",
        "right released",
        "middle pressed",
        "middle released",
        "wheel up",
        "wheel down",
        "typed 'aBhi'",
        "end",
    };
    EXPECT_EQ(LoggedLines(log), expected) << log;
}

// Quick clicks, as a touchpad taps: xdotool presses and lets go at once,
// mostly between two frames. Every click raises its press and then its
// release, in the frame after the press at the latest.
TEST(RealInput, QuickClicksEachRaiseTheirPress) {
    const RealRun run = RunWithXInput(Game(), "RealInputProbe", "vorrel_real_quick", [](POINT at) {
        return "mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
               " sleep 0.3 click --repeat 5 --delay 120 1 sleep 0.3 click --repeat 3 --delay 120 3"
               " sleep 0.3 key F2";
    });
    ASSERT_TRUE(run.sawWindow) << "no visible game window\n" << run.log;
    ASSERT_TRUE(run.started) << "xdotool could not be started (scripts/setup.sh installs it)";
    EXPECT_TRUE(run.ended) << run.log;
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {"left pressed at 50 40", "left released at 50 40"});
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"right pressed", "right released"});
    expected.insert(expected.end(), {"typed ''", "end"});
    EXPECT_EQ(LoggedLines(run.log), expected) << run.log;
    // Each release comes in the press's frame or the one after.
    std::istringstream in(run.log);
    std::string line;
    int pressFrame = -1;
    while (std::getline(in, line)) {
        if (line.rfind("in: ", 0) != 0) continue;
        const int frame = FrameOf(line.substr(4));
        if (line.find("left pressed") != std::string::npos) pressFrame = frame;
        if (line.find("left released") != std::string::npos) {
            EXPECT_LE(frame - pressFrame, 1) << run.log;
        }
    }
}

// The held button after another button is let go, the button queries, and
// a room change: the new room starts with no typed text, key or button.
TEST(RealInput, ButtonReleaseAndRoomChangeLeaveNoInputBehind) {
    const std::string game =
        "[game]\nname = real_input_room\ndisplay_name = RealInputRoom\nformat_version = 17\n"
        "window_width = 200\nwindow_height = 150\ngame_speed = 60\ndebugger_disabled = true\n\n"
        // F3: mouse_button and the left and right button queries.
        "[code on_f3]\npush.i.e 2\nconv.i.v\ncall.i mouse_check_button(1)\npush.i.e 1\nconv.i.v\n"
        "call.i mouse_check_button(1)\npush.v builtin.$mouse_button$\n"
        "push.s \"in: button {0} left {1} right {2}\"\nconv.s.v\ncall.i show_debug_message(4)\npopz.v\n"
        // F2: on to the next room.
        "[code on_f2]\ncall.i room_goto_next(0)\npopz.v\n"
        "[code on_create]\npush.v builtin.$mouse_button$\npush.v builtin.$keyboard_lastkey$\n"
        "push.v builtin.$keyboard_string$\npush.s \"in: next room '{0}' lastkey {1} button {2}\"\nconv.s.v\n"
        "call.i show_debug_message(4)\npopz.v\npush.s \"in: end\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
        "[object o]\nevent keypress 114 = on_f3\nevent keypress 113 = on_f2\n"
        "[object o_next]\nevent create = on_create\n"
        "[room r0]\nwidth = 200\nheight = 150\ninstance o 0 0\n"
        "[room r1]\nwidth = 200\nheight = 150\ninstance o_next 0 0\n";
    const RealRun run = RunWithXInput(game, "RealInputRoom", "vorrel_real_input_room", [](POINT at) {
        return "mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
               " sleep 0.3 mousedown 1 sleep 0.3 mousedown 3 sleep 0.3 mouseup 3 sleep 0.3 key F3 sleep 0.3"
               " mouseup 1 sleep 0.3 key h e l l o sleep 0.3 keydown F2 sleep 0.3 keyup F2";
    });
    ASSERT_TRUE(run.sawWindow) << "no visible game window\n" << run.log;
    ASSERT_TRUE(run.started) << "xdotool could not be started (scripts/setup.sh installs it)";
    EXPECT_TRUE(run.ended) << run.log;
    const std::vector<std::string> expected = {
        "button 0 left 1 right 0",
        "next room '' lastkey 0 button 0",
        "end",
    };
    EXPECT_EQ(LoggedLines(run.log), expected) << run.log;
}

// Ten taps of the space bar into the walker example, each let go at once
// (1 ms down, 50 ms up): each one plays its sound. A tap that goes down and
// up between two steps is the one the key state alone misses (an edge kept
// over keyboard_check played 8 or 9 of the 10; with 30 ms down it played
// all of them).
TEST(RealInput, TheWalkerPlaysItsSoundForEachFastTap) {
    std::ifstream in(std::string(VORREL_SOURCE_DIR) + "/examples/walker/game.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto image = vtest::BuildGame(text.str(), std::string(VORREL_SOURCE_DIR) + "/examples/walker/game.txt");
    bool typed = false;
    int plays = 0;
    const VorrelExeRun run = VorrelExe_RunGame(VORREL_EXE, image.bytes, "vorrel_walker_taps", 500, [&](HWND) {
        if (!RunXdotool("search --sync --name ^Walker.Example$ windowfocus --sync")) return;
        std::this_thread::sleep_for(1s);
        std::string taps;
        for (int i = 0; i < 10; ++i) taps += " keydown space sleep 0.001 keyup space sleep 0.05";
        typed = RunXdotool(taps.substr(1));
        const std::string outPath = TempFolder() + "vorrel_walker_taps_out.txt";
        for (int i = 0; typed && i < 200 && plays < 10; ++i) {
            std::this_thread::sleep_for(50ms);
            const std::string out = ReadAll(outPath);
            plays = 0;
            for (size_t at = out.find("walker: space, sound "); at != std::string::npos;
                 at = out.find("walker: space, sound ", at + 1))
                ++plays;
        }
        std::this_thread::sleep_for(500ms);  // no eleventh
    });
    ASSERT_TRUE(run.windowShown) << "no visible game window\n" << run.log;
    ASSERT_TRUE(typed) << "xdotool could not be started (scripts/setup.sh installs it)";
    std::istringstream lines(run.log);
    std::vector<std::string> sounds;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("walker: space, sound ", 0) == 0) sounds.push_back(line.substr(21));
    }
    EXPECT_EQ(sounds.size(), 10u) << run.log;
    for (const std::string& id : sounds) EXPECT_NE(id, "-1") << "a tap's sound did not play\n" << run.log;
}

}  // namespace
#endif
