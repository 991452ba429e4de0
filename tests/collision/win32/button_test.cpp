// A button under real X input in Vorrel.exe under Wine: xdotool moves the
// cursor onto the button's sprite in the game window, presses and releases
// the left button a few frames apart, moves away and presses beside it; the
// game logs the mouse events the button and the global pass receive.
#include <gtest/gtest.h>
#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestGames.h"

#ifdef VORREL_EXE
namespace {

using namespace std::chrono_literals;

std::string LogCode(const std::string& name, const std::string& text) {
    return "[code " + name + "]\npush.s \"in: " + text + "\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
}

// The button: a 40x40 precise box at (80, 50) in a 200x150 room.
std::string Game() {
    std::string text =
        "[game]\nname = button_probe\ndisplay_name = ButtonProbe\nformat_version = 17\n"
        "window_width = 200\nwindow_height = 150\ngame_speed = 60\ndebugger_disabled = true\n\n"
        "[sprite spr_button]\nsize = 40 40\nmask_type = 1\n\n";
    const std::pair<const char*, const char*> events[] = {
        {"mouse 10", "Mouse Enter"}, {"mouse 4", "Left Pressed"},  {"mouse 53", "Glob Left Pressed"},
        {"mouse 0", "Left Button"},  {"mouse 7", "Left Released"}, {"mouse 11", "Mouse Leave"},
    };
    std::string object = "[object o_button]\nsprite = spr_button\n";
    int n = 0;
    for (const auto& [event, name] : events) {
        const std::string code = "log_" + std::to_string(n++);
        text += LogCode(code, name);
        object += "event " + std::string(event) + " = " + code + "\n";
    }
    text += LogCode("on_f2", "end") + LogCode("on_f3", "start");
    object += "event keypress 113 = on_f2\nevent keypress 114 = on_f3\n";
    return text + object + "\n[room r0]\nwidth = 200\nheight = 150\ninstance o_button 80 50\n";
}

// The lines the game logged, in order.
std::vector<std::string> LoggedLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("in: ", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
}

// The lines logged after "start", with repeats of a held event (one per
// frame) folded.
std::vector<std::string> Folded(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool started = false;
    for (const std::string& l : lines) {
        if (l == "start") {
            started = true;
            continue;
        }
        if (started && (out.empty() || out.back() != l)) out.push_back(l);
    }
    return out;
}

// What a run of Vorrel.exe under real X input gave.
struct MouseRun {
    bool window = false, started = false, ended = false;
    std::string log;
};

// Runs the game in Vorrel.exe, focuses its window (titled `title`) and plays
// the xdotool script that `script` makes from the window, whose client
// points `at` turns into screen positions; the game logs "in: end" when the
// script is done.
template <typename Script>
MouseRun PlayGame(const std::string& text, const std::string& name, const std::string& title, Script&& script) {
    MouseRun run;
    const std::string path = TempFolder() + "vorrel_" + name + ".win";
    const auto image = vtest::BuildGame(text, name + ".txt");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    const std::string outPath = TempFolder() + "vorrel_" + name + "_out.txt";

    // The pointer starts in a screen corner, away from where the window opens.
    RunXdotool("mousemove 0 0");
    std::this_thread::sleep_for(300ms);

    PROCESS_INFORMATION process;
    const bool launched = VorrelExe_Start(VORREL_EXE, path, outPath, &process);
    if (!launched) return run;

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
    run.window = window != nullptr;
    if (window) {
        std::this_thread::sleep_for(500ms);
        auto at = [window](int32_t x, int32_t y) {
            POINT p{x, y};
            ClientToScreen(window, &p);
            return std::to_string(p.x) + " " + std::to_string(p.y);
        };
        run.started = RunXdotool("search --sync --name ^" + title + "$ windowfocus --sync");
        std::this_thread::sleep_for(1s);
        run.started = run.started && RunXdotool(script(at));
        for (int i = 0; run.started && i < 400 && !run.ended; ++i) {
            run.ended = ReadAll(outPath).find("in: end") != std::string::npos;
            if (!run.ended) std::this_thread::sleep_for(50ms);
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.log = ReadAll(outPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(path.c_str());
    return run;
}

TEST(RealMouse, ButtonSeesEnterPressHoldReleaseLeaveAndNothingBesideIt) {
    const MouseRun run = PlayGame(Game(), "button_probe", "ButtonProbe", [](auto at) {
        // F3 marks the start: whatever the pointer did before is not compared.
        return "mousemove " + at(10, 10) + " sleep 0.3 key F3 sleep 0.3 mousemove " + at(100, 70) +
               " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1 sleep 0.3 mousemove " + at(10, 10) +
               " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1 sleep 0.3 key F2";
    });
    ASSERT_TRUE(run.window) << "no visible game window\n" << run.log;
    ASSERT_TRUE(run.started) << "xdotool could not be started (scripts/setup.sh installs it)";
    EXPECT_TRUE(run.ended) << run.log;
    const std::vector<std::string> expected = {
        "Mouse Enter",   "Left Pressed", "Glob Left Pressed", "Left Button",
        "Left Released", "Mouse Leave",  "Glob Left Pressed",  // the press beside the button
        "end",
    };
    EXPECT_EQ(Folded(LoggedLines(run.log)), expected) << run.log;
}

// A button on a UI layer of the views (collision space 1) at (10, 10) of a
// 640x480 room seen through a 320x240 view at x = 100: the press at window
// (20, 20) is on it in view space, though room point (120, 20) is not.
std::string ViewLayerGame() {
    std::string text =
        "[game]\nname = view_button\ndisplay_name = ViewButton\nformat_version = 17\n"
        "window_width = 320\nwindow_height = 240\ngame_speed = 60\ndebugger_disabled = true\n\n"
        "[sprite spr_button]\nsize = 40 40\n\n";
    text += LogCode("lp", "Left Pressed") + LogCode("glp", "Glob Left Pressed") + LogCode("on_f2", "end") +
            LogCode("on_f3", "start");
    // The controller makes the UI layer and puts the button on it.
    text +=
        "[code make_button]\n"
        "push.s \"my_gui_layer\"\nconv.s.v\npush.i.e 0\nconv.i.v\ncall.i layer_create(2)\n"
        "pop.v.v global.$ui$\n"
        "push.i.e 1\nconv.i.v\npush.v global.$ui$\npush.i.e 10\nconv.i.v\npush.i.e 10\nconv.i.v\n"
        "call.i instance_create_layer(4)\npopz.v\n\n";
    text +=
        "[object o_controller]\nevent create = make_button\nevent keypress 113 = on_f2\nevent keypress 114 = "
        "on_f3\n\n"
        "[object o_button]\nsprite = spr_button\nevent mouse 4 = lp\nevent mouse 53 = glp\n\n"
        "[room r0]\nwidth = 640\nheight = 480\nviews_enabled = true\n"
        "view visible=1 x=100 y=0 w=320 h=240 port_x=0 port_y=0 port_w=320 port_h=240 border_x=0 border_y=0 "
        "speed_x=-1 speed_y=-1\n"
        "instance o_controller 0 0\n";
    return text;
}

TEST(RealMouse, AButtonOnAViewLayerTakesThePressInViewSpace) {
    const MouseRun run = PlayGame(ViewLayerGame(), "view_button", "ViewButton", [](auto at) {
        return "mousemove " + at(200, 200) + " sleep 0.3 key F3 sleep 0.3 mousedown 1 sleep 0.2 mouseup 1" +
               " sleep 0.3 mousemove " + at(20, 20) + " sleep 0.3 mousedown 1 sleep 0.2 mouseup 1 sleep 0.3 key F2";
    });
    ASSERT_TRUE(run.window) << "no visible game window\n" << run.log;
    ASSERT_TRUE(run.started) << "xdotool could not be started (scripts/setup.sh installs it)";
    EXPECT_TRUE(run.ended) << run.log;
    // The press beside the button, then the one on it.
    const std::vector<std::string> expected = {"Glob Left Pressed", "Left Pressed", "Glob Left Pressed", "end"};
    EXPECT_EQ(Folded(LoggedLines(run.log)), expected) << run.log;
}

}  // namespace
#endif
